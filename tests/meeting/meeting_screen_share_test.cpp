// A host shares its desktop with an attendee, each client on a display of
// its own: the share button's picker with the desktop first and without the
// client's own window; the confirmed choice hides the meeting window and
// shows the share toolbar at the top of the screen; the publication of the
// screen reaches the attendee's big view as the host's desktop picture; the
// toolbar follows a change of desktop; its stop button brings the meeting
// window back and takes the share out of the attendee's window.
#include "tests/meeting/meeting_fixture.h"

#include "tests/support/x11_test_pattern.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

namespace meeting_screen_share_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using testsupport::XvfbDisplay;

class MeetingScreenShareTest : public MeetingTest {};

// The window's bands: header, foot menu, and the column at the right.
constexpr int kHeaderHeight = 32;
constexpr int kFootHeight = 56;
constexpr int kColumnWidth = 176;
// The host's middle row: share, security, invite, attendees, subtitles, chat,
// settings, feedback, 60 points each, centred.
constexpr int kHostFootButtons = 8;

// The picker: a sheet of 680 x 480 in the window's content; tiles and the
// confirm button fill 3574FF where selected, the sheet 28292A; the button
// area is the sheet's lowest 76 points.
constexpr int kPickerWidth = 680;
constexpr int kPickerHeight = 480;
constexpr QRgb kPickerBackground = 0xFF28292A;
constexpr QRgb kSelectedBlue = 0xFF3574FF;
constexpr int kPickerButtonArea = 76;

// The toolbar of a host: a titled window 492 x 116 with its title bar, at
// the top of the screen; its content, the toolbar's two rows, 492 x 88.
constexpr const char* kToolbarTitle = "您正在共享屏幕";
constexpr int kToolbarWidth = 492;
constexpr int kToolbarHeight = 88;
constexpr int kToolbarFrameHeight = 116;
// Its stop button, 72 x 28: right edge 16 inside, top 14 below the divider under the upper row.
constexpr int kStopButtonCentreX = kToolbarWidth - 16 - 72 / 2;
constexpr int kStopButtonCentreY = 33 + 14 + 28 / 2;
// The elapsed time: 40 x 24 in the upper row (32 high) of the toolbar and the header.
constexpr int kUpperRowHeight = 32;

// Motif window-manager hints: the functions field is set, and its bits.
constexpr unsigned long kMotifFunctions = 1;
constexpr unsigned long kMotifAll = 1, kMotifMinimise = 8, kMotifMaximise = 16, kMotifClose = 32;

// The desktop picture's seed and the share's frames: cut to multiples of
// 32, so the lowest rows of the screen are not sent.
constexpr uint32_t kDesktopSeed = 7;
constexpr int kFrameWidth = kScreenWidth / 32 * 32;
constexpr int kFrameHeight = kScreenHeight / 32 * 32;
// The share border's band along the screen's edges, with room for its
// blurred edge once coded.
constexpr int kBorderBand = 8;
constexpr double kLeastPsnr = 25;

constexpr const char* kSourcesSet = "[mac-rtc] 共享屏幕，共享窗口选择控制器 set sources - 执行完成";
constexpr const char* kSourceCount = "[mac-rtc] 共享屏幕，可共享窗口数 ";
constexpr const char* kConfirmed = "[mac-rtc] 点击 <确认共享> : ";
constexpr const char* kWindowHidden = "[mac-rtc] 隐藏主窗口";
constexpr const char* kStopped = "[mac-rtc] rootctrl 结束共享 - 隐藏顶部共享工具栏，显示主窗口";

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The last line of the log that holds the text; empty when none does.
std::string lineWith(const std::string& log, const std::string& text) {
  const size_t at = log.rfind(text);
  if (at == std::string::npos) return {};
  const size_t end = log.find('\n', at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Polls until the check holds; the time it first did.
template <typename Check>
std::optional<Clock::time_point> waitFor(Check check, std::chrono::milliseconds bound,
                                         std::chrono::milliseconds pause = 50ms) {
  const auto deadline = Clock::now() + bound;
  do {
    if (check()) return Clock::now();
    std::this_thread::sleep_for(pause);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// The RTC service's publish requests of a user whose video is the screen.
std::vector<json> screenPublications(MeetingServices& services, const std::string& user) {
  std::vector<json> found;
  for (const json& m : services.rtcMessages(user, "publish")) {
    const json media = m.value("json", json::object()).value("params", json::object()).value("media", json::object());
    if (media.contains("video") && media["video"].value("source", "") == "screen") found.push_back(m);
  }
  return found;
}

// The desktop picture as the screen shows it, and as a share frame holds it.
QImage desktopPicture() {
  QImage image(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
  for (int y = 0; y < kScreenHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kScreenWidth; ++x)
      line[x] = 0xFF000000u | testsupport::x11TestDesktopPixel(kDesktopSeed, kScreenWidth, kScreenHeight, x, y);
  }
  return image;
}

// The big view's area of a window shot: between header and foot, left of the column.
QRect bigViewArea(const QImage& window) {
  return QRect(0, kHeaderHeight, window.width() - kColumnWidth, window.height() - kHeaderHeight - kFootHeight);
}

// A picture of the frame's aspect fitted whole into the area, centred.
QRect fitted(const QRect& area, int width, int height) {
  int w = area.width(), h = w * height / width;
  if (h > area.height()) {
    h = area.height();
    w = h * width / height;
  }
  return QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

// What of the shared screen is compared: the frame less the border's band,
// the toolbar's frame and the desktop's seed band (which no coding keeps).
struct Compared {
  QRect frame{0, 0, kFrameWidth, kFrameHeight};
  std::vector<QRect> left_out;
  bool contains(int x, int y) const {
    if (x < kBorderBand || y < kBorderBand || x >= frame.width() - kBorderBand || y >= frame.height() - kBorderBand)
      return false;
    for (const QRect& r : left_out)
      if (r.contains(x, y)) return false;
    return true;
  }
};

// RGB PSNR of the view's picture against the frame scaled to it, over the
// compared part of the screen; and the pixels it was taken over.
std::pair<double, long> psnrOf(const QImage& shot, const QRect& picture, const QImage& frame, const Compared& compared) {
  const QImage seen = shot.copy(picture).convertToFormat(QImage::Format_RGB32);
  const QImage reference =
      frame.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
  const double sx = static_cast<double>(frame.width()) / picture.width();
  const double sy = static_cast<double>(frame.height()) / picture.height();
  double squares = 0;
  long pixels = 0;
  for (int y = 0; y < seen.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
    for (int x = 0; x < seen.width(); ++x) {
      // The pixel's whole footprint on the screen must be compared.
      const int x0 = static_cast<int>(x * sx), y0 = static_cast<int>(y * sy);
      const int x1 = static_cast<int>((x + 1) * sx), y1 = static_cast<int>((y + 1) * sy);
      if (!compared.contains(x0, y0) ||
          !compared.contains(std::min(x1, compared.frame.width() - 1), std::min(y1, compared.frame.height() - 1)))
        continue;
      for (auto [u, v] : {std::pair{qRed(a[x]), qRed(b[x])}, std::pair{qGreen(a[x]), qGreen(b[x])},
                          std::pair{qBlue(a[x]), qBlue(b[x])}})
        squares += double(u - v) * double(u - v);
      ++pixels;
    }
  }
  if (pixels == 0) return {0, 0};
  const double mse = squares / (3.0 * pixels);
  return {mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), pixels};
}

// The picture on a tile: the rows and columns from its top that are not
// mostly the tile's own colour (the name below it is a few strokes a row).
std::optional<QRect> thumbnailIn(const QImage& image, const QRect& tile) {
  const auto mostlyPicture = [&](const QRect& line) {
    return pixelsOfColour(image, line, kSelectedBlue, 10) < line.width() * line.height() / 2;
  };
  int top = tile.top();
  while (top < tile.bottom() && !mostlyPicture(QRect(tile.left(), top, tile.width(), 1))) ++top;
  int bottom = top;
  while (bottom < tile.bottom() && mostlyPicture(QRect(tile.left(), bottom + 1, tile.width(), 1))) ++bottom;
  if (bottom - top < 20) return std::nullopt;
  int left = tile.left();
  while (left < tile.right() && !mostlyPicture(QRect(left, top, 1, bottom - top + 1))) ++left;
  int right = left;
  while (right < tile.right() && mostlyPicture(QRect(right + 1, top, 1, bottom - top + 1))) ++right;
  if (right - left < 20) return std::nullopt;
  return QRect(left, top, right - left + 1, bottom - top + 1);
}

// The manager's record of a window: "_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, ..." and the like.
std::string property(MeetingClient& client, uint32_t window, const char* name) {
  return client.onDisplay({"xprop", "-id", std::to_string(window), name});
}

// What the manager's frame adds to a window: left, right, top, bottom.
std::optional<std::array<int, 4>> frameExtents(MeetingClient& client, uint32_t window) {
  const std::string text = property(client, window, "_NET_FRAME_EXTENTS");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)"))) return std::nullopt;
  return std::array<int, 4>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The managed windows bottom to top.
std::vector<uint32_t> stacking(MeetingClient& client) {
  std::vector<uint32_t> order;
  const std::string text = client.onDisplay({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::regex id("0x[0-9a-fA-F]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
    order.push_back(static_cast<uint32_t>(std::stoul(it->str(), nullptr, 16)));
  return order;
}

// Whether `upper` is listed above `lower` (both listed).
bool above(const std::vector<uint32_t>& order, uint32_t upper, uint32_t lower) {
  const auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
  return u != order.end() && l != order.end() && u > l;
}

// The desktop a window is on (wmctrl -l's second column; -1 for all of them).
std::optional<int> desktopOf(MeetingClient& client, uint32_t window) {
  std::istringstream lines(client.onDisplay({"wmctrl", "-l"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id;
    int desktop = 0;
    if (fields >> id >> desktop && std::stoul(id, nullptr, 16) == window) return desktop;
  }
  return std::nullopt;
}

// A run of text in a strip: its columns and, row by row, which of its
// pixels are ink (brighter than the strip's background by a margin).
struct Ink {
  int left = 0, right = -1;
  int height = 0;
  std::vector<bool> mask;
  int width() const { return right - left + 1; }
};

// The runs of text along a strip, split at gaps of `gap` empty columns; the
// background of each row is the strip's first pixel in it.
std::vector<Ink> textRuns(const QImage& image, const QRect& strip, int gap = 6) {
  const QRect r = strip.intersected(image.rect());
  const auto inked = [&](int x, int y) { return qGray(image.pixel(x, y)) > qGray(image.pixel(r.left(), y)) + 60; };
  std::vector<bool> column(r.width(), false);
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom() && !column[x - r.left()]; ++y) column[x - r.left()] = inked(x, y);
  std::vector<Ink> runs;
  for (int x = 0; x < r.width();) {
    if (!column[x]) {
      ++x;
      continue;
    }
    Ink ink;
    ink.left = ink.right = x;
    for (int empty = 0; x < r.width() && empty < gap; ++x) {
      if (column[x]) ink.right = x, empty = 0;
      else ++empty;
    }
    ink.left += r.left();
    ink.right += r.left();
    ink.height = r.height();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int xx = ink.left; xx <= ink.right; ++xx) ink.mask.push_back(inked(xx, y));
    runs.push_back(std::move(ink));
  }
  return runs;
}

// The elapsed time in an upper row (the header's or the toolbar's): the
// run of text after the meeting number's digits, the first run wider than
// the elapsed time can be.
constexpr int kLongestTimeText = 50;
std::optional<Ink> timeText(const QImage& image, const QRect& strip) {
  const std::vector<Ink> runs = textRuns(image, strip);
  size_t i = 0;
  while (i < runs.size() && runs[i].width() <= kLongestTimeText) ++i;
  if (i + 1 < runs.size() && runs[i + 1].width() >= 20 && runs[i + 1].width() <= kLongestTimeText) return runs[i + 1];
  return std::nullopt;
}

// Whether two runs hold the same text: the same width and, laid on each
// other by their lowest inked rows, nearly the same ink over the rows both
// show (the two draw their texts in other alphas over other backgrounds,
// and the top of the header's may lie under the toolbar).
bool sameText(const Ink& a, const Ink& b) {
  if (a.width() != b.width()) return false;
  const auto rows = [](const Ink& ink) {
    int top = ink.height, bottom = -1;
    for (int y = 0; y < ink.height; ++y)
      for (int x = 0; x < ink.width(); ++x)
        if (ink.mask[y * ink.width() + x]) top = std::min(top, y), bottom = std::max(bottom, y);
    return std::make_pair(top, bottom);
  };
  const auto [ta, ba] = rows(a);
  const auto [tb, bb] = rows(b);
  const int shown = std::min(ba - ta, bb - tb) + 1;
  if (shown < 5) return false;
  int differ = 0, inked = 0;
  for (int y = 0; y < shown; ++y)
    for (int x = 0; x < a.width(); ++x) {
      const bool p = a.mask[(ba - y) * a.width() + x], q = b.mask[(bb - y) * b.width() + x];
      differ += p != q;
      inked += p || q;
    }
  return inked > 0 && differ * 8 <= inked;
}

// The widest run of text in a strip (runs split at gaps wider than a space).
std::optional<Ink> widestText(const QImage& image, const QRect& strip) {
  std::optional<Ink> widest;
  for (const Ink& run : textRuns(image, strip, 8))
    if (!widest || run.width() > widest->width()) widest = run;
  return widest;
}

// The run without its last glyph (the columns from the last empty one on).
Ink allButLastGlyph(const Ink& ink) {
  const auto inked = [&](int x) {
    for (int y = 0; y < ink.height; ++y)
      if (ink.mask[y * ink.width() + x]) return true;
    return false;
  };
  int x = ink.width() - 1;
  while (x > 0 && inked(x)) --x;
  Ink prefix = ink;
  prefix.right = ink.left + x - 1;
  prefix.mask.clear();
  for (int y = 0; y < ink.height; ++y)
    for (int xx = 0; xx < x; ++xx) prefix.mask.push_back(ink.mask[y * ink.width() + xx]);
  return prefix;
}

void printFigure(const char* format, double value) {
  std::printf("[ figures  ] ");
  std::printf(format, value);
  std::printf("\n");
}

TEST_F(MeetingScreenShareTest, TheHostSharesItsDesktopWithTheToolbarAtTheTopAndItsStopBringsTheWindowBack) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host102", "主持人 甲");
  MeetingClient& guest = addClient("guest102", "参会者 乙");
  // The host's desktop: the picture at the screen's size, and one window beside the client's.
  auto desktop = host.openTestWindow({"--type", "desktop", "--title", "desktop", "--geometry",
                                      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "+0+0",
                                      "--seed", std::to_string(kDesktopSeed)});
  ASSERT_NE(desktop, nullptr);
  auto notes = host.openTestWindow({"--title", "Notes", "--class", "notes,Notes", "--geometry", "360x240+1040+620",
                                    "--seed", "9"});
  ASSERT_NE(notes, nullptr);
  host.start();
  guest.start();
  for (MeetingClient* client : {&host, &guest}) {
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return !services().meetingCommands(client->accountId(), "SOUND_SWITCH").empty(); }))
        << client->diagnostics();
  }
  const uint32_t meetingWindow = host.window();
  const std::optional<XvfbDisplay::Geometry> window = host.geometry();
  ASSERT_TRUE(window.has_value());
  std::printf("[ figures  ] host window %d x %d at %d,%d; in the meeting %.1f s after the start\n", window->width,
              window->height, window->x, window->y, secondsBetween(begun, Clock::now()));

  // --- The share button: the picker over the window, its sources listed, the desktop first and selected. ---
  const int shareX = footButtonX(window->width, kHostFootButtons, 0);
  ASSERT_TRUE(host.click(shareX, window->height - kFootHeight / 2));
  ASSERT_TRUE(host.waitForLog(kSourcesSet, 8s).has_value()) << "no sources in the picker" << host.diagnostics();
  const std::string listed = lineWith(host.flowLog(), kSourceCount);
  EXPECT_EQ(listed, std::string(kSourceCount) + "2") << "the desktop and Notes, not the client's own window";
  EXPECT_NE(host.flowLog().find("source name:Notes 符合共享窗口条件"), std::string::npos);
  EXPECT_EQ(host.flowLog().find(std::string("source name:") + kWindowTitle), std::string::npos);
  // The sheet: 680 x 480 at the top of the window's content, centred.
  const QRect sheet((window->width - kPickerWidth) / 2, 0, kPickerWidth, kPickerHeight);
  const QRect grid(sheet.x(), sheet.y(), sheet.width(), sheet.height() - kPickerButtonArea);
  const QRect buttonArea(sheet.x(), sheet.bottom() - kPickerButtonArea, sheet.width(), kPickerButtonArea);
  QImage picker;
  std::optional<QRect> selected, confirm;
  EXPECT_TRUE(waitFor([&] {
    picker = host.screenshot("picker");
    if (pixelsOfColour(picker, sheet, kPickerBackground, 2) < sheet.width() * sheet.height() / 3) return false;
    // The selected tile in the grid, the confirm button below it.
    selected = areaOfColour(picker.copy(grid), kSelectedBlue, 6, 500);
    confirm = areaOfColour(picker.copy(buttonArea), kSelectedBlue, 6, 300);
    return selected && confirm;
  }, 4s)) << "no picker with a selected tile" << host.diagnostics();
  // The sheet ends at its height: the rows under it are the window's.
  EXPECT_LT(pixelsOfColour(picker, QRect(sheet.x() + 40, sheet.bottom() + 3, sheet.width() - 80, 1), kPickerBackground, 2),
            sheet.width() / 2)
      << "the sheet is higher than " << kPickerHeight;
  if (selected) {
    // The first tile: top left of the grid.
    EXPECT_LT(selected->left(), grid.width() / 3) << "the selected tile is not the first";
    EXPECT_LT(selected->top(), grid.height() / 2) << "the selected tile is not the first";
  }
  if (confirm) confirm = confirm->translated(buttonArea.topLeft());
  // A point of the sheet's hint bar, to tell when the sheet has gone.
  const QPoint hintAt(sheet.x() + 10, 64);
  const QRgb hint = picker.isNull() ? 0 : picker.pixel(hintAt);
  // Its thumbnail is the host's screen: the desktop picture around the meeting window.
  if (selected) {
    const QRect tile = selected->translated(grid.topLeft()).translated(window->x, window->y);
    const QImage screen = host.screenScreenshot("picker-screen");
    const std::optional<QRect> thumb = thumbnailIn(screen, tile);
    ASSERT_TRUE(thumb.has_value()) << "no thumbnail on the first tile";
    Compared aroundWindow;
    aroundWindow.frame = QRect(0, 0, kScreenWidth, kScreenHeight);
    aroundWindow.left_out.push_back(QRect(window->x - 4, window->y - 30, window->width + 8, window->height + 34));
    const double seen = psnrOf(screen, *thumb, desktopPicture(), aroundWindow).first;
    printFigure("the first tile's thumbnail against the desktop picture: PSNR %.1f dB", seen);
    EXPECT_GE(seen, 14) << "the first tile does not show the desktop";
  }
  ASSERT_TRUE(confirm.has_value()) << "no confirm button" << host.diagnostics();

  // --- Confirmed: the toolbar at once, the meeting window hidden 0.75 s later, the capture 1.5 s after. ---
  notes.reset();
  std::this_thread::sleep_for(300ms);
  const Clock::time_point chosen = Clock::now();
  const int64_t chosenAt = wallMs();
  ASSERT_TRUE(host.click(confirm->center().x(), confirm->center().y()));
  // Until the meeting window goes: each grab's header time, and the
  // toolbar's once it shows; the windows are looked up on their own.
  std::optional<Clock::time_point> hidden;
  std::atomic<bool> watching{true};
  std::atomic<uint32_t> toolbarFound{0};
  std::thread watcher([&] {
    while (watching && Clock::now() - chosen < 4s) {
      if (!host.viewable(meetingWindow)) {
        hidden = Clock::now();
        break;
      }
      if (toolbarFound == 0) toolbarFound = host.windowTitled(kToolbarTitle, 0ms);
      std::this_thread::sleep_for(5ms);
    }
    watching = false;
  });
  std::optional<XvfbDisplay::Geometry> bar;
  // The header's rows that the toolbar's frame may cover are not read.
  const int clear = std::max(window->y, kToolbarFrameHeight + 8);
  const QRect headerRow(window->x, clear, window->width / 2, window->y + kUpperRowHeight - clear);
  std::vector<Ink> headerTimes;  // each new text the header showed
  std::optional<Clock::time_point> headerFirstRead;
  int pairs = 0, agreeing = 0, behind = 0;
  // The header's row and the toolbar's upper row, in one grab of the screen's top.
  // (The toolbar's row lies under its title bar.)
  const QRect top(window->x, 0, std::max(window->width, (kScreenWidth + kToolbarWidth) / 2 - window->x),
                  std::max(window->y, kToolbarFrameHeight - kToolbarHeight) + kUpperRowHeight);
  while (watching) {
    const QImage grab = host.grabArea(top);
    const auto local = [&](const QRect& r) { return r.translated(-top.topLeft()); };
    // The picker covers the header until it has gone.
    const bool readable = !grab.isNull() && watching &&
                          !pixelsOfColour(grab, local(QRect(window->x + hintAt.x(), window->y + hintAt.y(), 1, 1)), hint, 1);
    const std::optional<Ink> header = readable ? timeText(grab, local(headerRow)) : std::nullopt;
    if (header && !headerFirstRead) headerFirstRead = Clock::now();
    if (header && (headerTimes.empty() || !sameText(headerTimes.back(), *header))) headerTimes.push_back(*header);
    const std::optional<Ink> shown =
        header && bar ? timeText(grab, local(QRect(bar->x, bar->y, bar->width, kUpperRowHeight))) : std::nullopt;
    if (shown) {
      // The toolbar's clock starts from the header's count and ticks on its
      // own: it may still show the header's last second for up to one tick.
      // When the header ticked before it could first be read, only the last
      // digit may differ.
      ++pairs;
      const bool previous = headerTimes.size() >= 2 && sameText(*shown, headerTimes[headerTimes.size() - 2]);
      const bool tickedAtOnce = headerTimes.size() == 1 && *headerFirstRead - chosen < 400ms &&
                                sameText(allButLastGlyph(*shown), allButLastGlyph(*header));
      if (sameText(*shown, *header) || previous || tickedAtOnce)
        ++agreeing, behind += !sameText(*shown, *header);
      else
        grab.save(QString::fromStdString(std::string(CORANDEL_TEST_OUTPUT_DIR) + "/meeting/times-differ.png"));
    }
    if (!bar && toolbarFound != 0) bar = host.geometryOf(toolbarFound);
    std::this_thread::sleep_for(10ms);
  }
  watcher.join();
  const uint32_t toolbar = toolbarFound;
  ASSERT_TRUE(hidden.has_value()) << "the meeting window stayed" << host.diagnostics();
  printFigure("meeting window hidden %.2f s after the choice", secondsBetween(chosen, *hidden));
  EXPECT_GE(secondsBetween(chosen, *hidden), 0.6);
  EXPECT_LE(secondsBetween(chosen, *hidden), 1.6);
  EXPECT_EQ(lineWith(host.flowLog(), kConfirmed), std::string(kConfirmed) + "桌面1") << "not the first desktop";
  EXPECT_NE(host.flowLog().find(kWindowHidden), std::string::npos);
  ASSERT_NE(toolbar, 0u) << "no toolbar" << host.diagnostics();

  bar = host.geometryOf(toolbar);
  const std::optional<std::array<int, 4>> extents = frameExtents(host, toolbar);
  ASSERT_TRUE(bar.has_value() && extents.has_value());
  const QRect barFrame(bar->x - (*extents)[0], bar->y - (*extents)[2], bar->width + (*extents)[0] + (*extents)[1],
                       bar->height + (*extents)[2] + (*extents)[3]);
  std::printf("[ figures  ] toolbar %d x %d at %d,%d; the manager's frame %d x %d at %d,%d\n", bar->width, bar->height,
              bar->x, bar->y, barFrame.width(), barFrame.height(), barFrame.x(), barFrame.y());
  EXPECT_EQ(bar->width, kToolbarWidth);
  EXPECT_EQ(bar->height, kToolbarHeight);
  // The manager's frame at the top of the screen, its title bar on the
  // screen where the user can grab it, the toolbar just under it.
  EXPECT_EQ(barFrame.y(), 0) << "the manager's frame is not at the top of the screen";
  EXPECT_GT((*extents)[2], 0) << "no title bar above the toolbar";
  EXPECT_EQ(bar->y, (*extents)[2]) << "the toolbar is not just under its title bar";
  EXPECT_NEAR(bar->x + bar->width / 2.0, kScreenWidth / 2.0, 1) << "not centred";
  // Its size is fixed: the manager's frame has no resize handle under it (its border only).
  EXPECT_LE((*extents)[3], (*extents)[0]) << "a resize handle under the toolbar";
  const std::string state = property(host, toolbar, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  // No close, minimise or zoom: the window asks the manager for none of them
  // (which openbox draws all the same, in its title bar).
  std::smatch hints;
  const std::string motif = property(host, toolbar, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(std::regex_search(motif, hints, std::regex("= (0x[0-9a-f]+), (0x[0-9a-f]+)"))) << motif;
  const unsigned long flags = std::stoul(hints[1], nullptr, 16), functions = std::stoul(hints[2], nullptr, 16);
  EXPECT_TRUE((flags & kMotifFunctions) && !(functions & (kMotifAll | kMotifMinimise | kMotifMaximise | kMotifClose)))
      << motif;

  std::printf("[ figures  ] %d grabs with the header's and the toolbar's time, %d with the toolbar a second behind\n",
              pairs, behind);
  EXPECT_GT(pairs, 0) << "no grab with both the header's and the toolbar's time";
  EXPECT_EQ(agreeing, pairs) << "the toolbar's time is not the header's";

  std::vector<json> published;
  ASSERT_TRUE(waitFor([&] { return !(published = screenPublications(services(), host.accountId())).empty(); }, 6s))
      << "no screen publication" << host.diagnostics();
  const double publishedAfter = (published[0].value("time_ms", int64_t(0)) - chosenAt) / 1000.0;
  printFigure("screen published %.2f s after the choice", publishedAfter);
  EXPECT_GE(publishedAfter, 1.3);
  EXPECT_LE(publishedAfter, 2.5);

  // --- The attendee's big view: the host's desktop within 3 s, then at full size. ---
  const QImage frame = desktopPicture().copy(0, 0, kFrameWidth, kFrameHeight);
  Compared compared;
  compared.left_out.push_back(barFrame);
  compared.left_out.push_back(QRect(0, testsupport::x11TestDesktopSeedBandTop(kScreenHeight), kScreenWidth, kScreenHeight));
  std::optional<Clock::time_point> firstShown;
  double bestPsnr = 0;
  Clock::time_point bestAt = Clock::now();
  // The window is made anew when the share's view enters it: looked up until it is there.
  std::optional<XvfbDisplay::Geometry> view;
  ASSERT_TRUE(waitFor([&] { return (view = guest.geometry()).has_value(); }, 3s)) << guest.diagnostics();
  const Clock::time_point looking = Clock::now();
  while (Clock::now() - looking < 14s && bestPsnr < 99) {
    // Straight from the server, for the time; the window is alone on its screen.
    const QImage shot = guest.grabArea(QRect(view->x, view->y, view->width, view->height));
    if (shot.isNull()) continue;
    const QRect picture = fitted(bigViewArea(shot), kFrameWidth, kFrameHeight);
    const auto [psnr, pixels] = psnrOf(shot, picture, frame, compared);
    if (psnr >= 18 && !firstShown) firstShown = Clock::now();
    if (psnr > bestPsnr + 0.3) bestPsnr = psnr, bestAt = Clock::now();
    if (firstShown && Clock::now() - bestAt > 4s) break;
  }
  ASSERT_TRUE(firstShown.has_value()) << "the desktop never showed in the attendee's big view" << guest.diagnostics();
  guest.screenshot("share-view");
  printFigure("desktop in the attendee's big view %.2f s after the choice", secondsBetween(chosen, *firstShown));
  printFigure("best PSNR %.2f dB", bestPsnr);
  printFigure("reached %.2f s after the choice", secondsBetween(chosen, bestAt));
  EXPECT_LE(secondsBetween(chosen, *firstShown), publishedAfter + 3.0);
  EXPECT_GE(bestPsnr, kLeastPsnr);

  // The sharer's name on the share's tile: the same text as on the host's camera tile in the column.
  {
    const QImage shot = guest.screenshot("share-name");
    const QRect big = bigViewArea(shot);
    const std::optional<Ink> shareName = widestText(shot, QRect(0, big.bottom() - 27, big.width() / 2, 26));
    ASSERT_TRUE(shareName.has_value()) << "no name on the share's tile";
    int matching = 0;
    for (int y = kHeaderHeight; y + 20 < shot.height() - kFootHeight; y += 2)
      for (const Ink& run : textRuns(shot, QRect(shot.width() - kColumnWidth, y, kColumnWidth, 20), 8))
        matching += sameText(run, *shareName) && run.height == 20;
    EXPECT_GT(matching, 0) << "the share's tile does not carry the host's name";
    EXPECT_NE(guest.flowLog().find("当前可见区域用户 - " + host.accountId() + "+sub, " + host.name()), std::string::npos)
        << "the big view's stream is not the host's share";
  }

  // --- Above other windows: a window opened now stays under the toolbar. ---
  {
    auto other = host.openTestWindow({"--title", "Later", "--class", "later,Later", "--geometry", "600x300+420+0",
                                      "--seed", "11"});
    ASSERT_NE(other, nullptr);
    std::vector<uint32_t> order;
    EXPECT_TRUE(waitFor([&] {
      order = stacking(host);
      return std::find(order.begin(), order.end(), other->window()) != order.end();
    }, 2s));
    // (Only the share's border may lie above it.)
    EXPECT_TRUE(above(order, toolbar, other->window())) << "a new window went over the toolbar";
  }

  // --- Another desktop: the toolbar comes along. ---
  ASSERT_EQ(host.onDisplay({"wmctrl", "-s", "1"}).size(), 0u);
  EXPECT_TRUE(waitFor([&] { return host.currentDesktop() == 1 && host.viewable(toolbar); }, 3s))
      << "the toolbar is not on the new desktop" << host.diagnostics();
  const std::optional<int> on = desktopOf(host, toolbar);
  EXPECT_TRUE(on && (*on == 1 || *on == -1)) << (on ? *on : -2);

  // --- The stop: the toolbar goes, the meeting window comes back, the attendee's share tile goes within 1 s. ---
  const std::optional<XvfbDisplay::Geometry> barNow = host.geometryOf(toolbar);
  ASSERT_TRUE(barNow.has_value());
  ASSERT_TRUE(host.clickOnScreen(barNow->x + kStopButtonCentreX, barNow->y + kStopButtonCentreY));
  const Clock::time_point stopped = Clock::now();
  EXPECT_TRUE(host.waitForLog(kStopped, 4s).has_value()) << host.diagnostics();
  EXPECT_TRUE(waitFor([&] { return !host.viewable(toolbar); }, 3s)) << "the toolbar stayed";
  EXPECT_TRUE(waitFor([&] { return host.viewable(host.window()); }, 3s)) << "the meeting window did not come back";
  std::optional<Clock::time_point> gone;
  int64_t goneAt = 0;
  gone = waitFor([&] {
    goneAt = wallMs();
    const QImage shot = guest.screenshot("share-gone");
    return !shot.isNull() && psnrOf(shot, fitted(bigViewArea(shot), kFrameWidth, kFrameHeight), frame, compared).first < 15;
  }, 5s, 20ms);
  ASSERT_TRUE(gone.has_value()) << "the share stayed in the attendee's window" << guest.diagnostics();
  printFigure("share gone from the attendee's window %.2f s after the stop", secondsBetween(stopped, *gone));
  const std::vector<json> withdrawn = services().rtcMessages(host.accountId(), "unpublish");
  ASSERT_FALSE(withdrawn.empty()) << "the screen was not unpublished";
  const double goneAfter = (goneAt - withdrawn.back().value("time_ms", int64_t(0))) / 1000.0;
  printFigure("and %.2f s after its unpublication", goneAfter);
  EXPECT_LE(goneAfter, 1.0);

  desktop.reset();
  expectNoSecretInAnyLog();
  printFigure("scenario %.1f s", secondsBetween(begun, Clock::now()));
}

}  // namespace
}  // namespace meeting_screen_share_test
