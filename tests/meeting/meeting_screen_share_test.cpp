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
constexpr int kFootButtonWidth = 60;
constexpr int kHostFootButtons = 8;

// The picker: a sheet of 680 x 480 in the window's content; tiles and the
// confirm button fill 3574FF where selected, the sheet 28292A; the button
// area is the sheet's lowest 76 points.
constexpr int kPickerWidth = 680;
constexpr int kPickerHeight = 480;
constexpr QRgb kPickerBackground = 0xFF28292A;
constexpr QRgb kSelectedBlue = 0xFF3574FF;
constexpr int kPickerButtonArea = 76;

// The toolbar of a host: 492 x 116, titled, at the top of the screen.
constexpr const char* kToolbarTitle = "您正在共享屏幕";
constexpr int kToolbarWidth = 492;
constexpr int kToolbarHeight = 116;
// Its stop button, 72 x 28: right edge 16 inside, top 14 below the divider under the upper row.
constexpr int kStopButtonCentreX = kToolbarWidth - 16 - 72 / 2;
constexpr int kStopButtonCentreY = 33 + 14 + 28 / 2;
// The elapsed time: 40 x 24 in the upper row (32 high) of the toolbar and the header.
constexpr int kUpperRowHeight = 32;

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
      if (!compared.contains(x0, y0) || !compared.contains(std::min(x1, kFrameWidth - 1), std::min(y1, kFrameHeight - 1)))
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

// The manager's record of a window: "_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, ..." and the like.
std::string property(MeetingClient& client, uint32_t window, const char* name) {
  return client.onDisplay({"xprop", "-id", std::to_string(window), name});
}

// The frame the manager puts around a window (its title bar included), in root coordinates.
std::optional<XvfbDisplay::Geometry> frameOf(MeetingClient& client, uint32_t window) {
  const std::string info = client.onDisplay({"xwininfo", "-frame", "-id", std::to_string(window)});
  std::smatch m;
  XvfbDisplay::Geometry g;
  if (!std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?[0-9]+)"))) return std::nullopt;
  g.x = std::stoi(m[1]);
  if (!std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?[0-9]+)"))) return std::nullopt;
  g.y = std::stoi(m[1]);
  if (!std::regex_search(info, m, std::regex("Width: +([0-9]+)"))) return std::nullopt;
  g.width = std::stoi(m[1]);
  if (!std::regex_search(info, m, std::regex("Height: +([0-9]+)"))) return std::nullopt;
  g.height = std::stoi(m[1]);
  return g;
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

// Text pixels of a strip: brighter than its background by a margin, as a
// mask of the columns from the first to the last such pixel.
struct Ink {
  int left = -1, right = -1;
  std::vector<bool> mask;  // (right - left + 1) x height, row by row
  int height = 0;
};

// The rightmost run of text in the strip (runs split at gaps of `gap` empty columns).
Ink lastTextRun(const QImage& image, const QRect& strip, int gap) {
  const QRect r = strip.intersected(image.rect());
  const auto background = [&](int y) { return qGray(image.pixel(r.right(), y)); };
  std::vector<bool> inked(r.width(), false);
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y)
      if (qGray(image.pixel(x, y)) > background(y) + 60) inked[x - r.left()] = true;
  Ink ink;
  ink.height = r.height();
  int x = r.width() - 1;
  while (x >= 0 && !inked[x]) --x;
  if (x < 0) return ink;
  ink.right = x;
  for (int empty = 0; x >= 0 && empty < gap; --x) {
    if (inked[x]) {
      ink.left = x;
      empty = 0;
    } else {
      ++empty;
    }
  }
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int xx = ink.left; xx <= ink.right; ++xx)
      ink.mask.push_back(qGray(image.pixel(r.left() + xx, y)) > background(y) + 60);
  ink.left += r.left();
  ink.right += r.left();
  return ink;
}

// Whether two runs of text are the same text: the same width and, laid on
// each other by their tops, nearly the same pixels.
bool sameText(const Ink& a, const Ink& b) {
  if (a.left < 0 || b.left < 0 || a.right - a.left != b.right - b.left) return false;
  const auto rows = [](const Ink& ink) {
    int top = ink.height, bottom = -1;
    const int w = ink.right - ink.left + 1;
    for (int y = 0; y < ink.height; ++y)
      for (int x = 0; x < w; ++x)
        if (ink.mask[y * w + x]) top = std::min(top, y), bottom = std::max(bottom, y);
    return std::make_pair(top, bottom);
  };
  const auto [ta, ba] = rows(a);
  const auto [tb, bb] = rows(b);
  if (ba - ta != bb - tb) return false;
  const int w = a.right - a.left + 1;
  int differ = 0, inked = 0;
  for (int y = 0; y <= ba - ta; ++y)
    for (int x = 0; x < w; ++x) {
      const bool p = a.mask[(ta + y) * w + x], q = b.mask[(tb + y) * w + x];
      differ += p != q;
      inked += p || q;
    }
  return inked > 0 && differ * 10 <= inked;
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
  const int shareX = (window->width - kHostFootButtons * kFootButtonWidth) / 2 + kFootButtonWidth / 2;
  ASSERT_TRUE(host.click(shareX, window->height - kFootHeight / 2));
  ASSERT_TRUE(host.waitForLog(kSourcesSet, 8s).has_value()) << "no sources in the picker" << host.diagnostics();
  const std::string listed = lineWith(host.flowLog(), kSourceCount);
  EXPECT_EQ(listed, std::string(kSourceCount) + "2") << "the desktop and Notes, not the client's own window";
  EXPECT_NE(host.flowLog().find("source name:Notes 符合共享窗口条件"), std::string::npos);
  EXPECT_EQ(host.flowLog().find(std::string("source name:") + kWindowTitle), std::string::npos);
  QImage picker;
  std::optional<QRect> sheet, selected;
  EXPECT_TRUE(waitFor([&] {
    picker = host.screenshot("picker");
    sheet = areaOfColour(picker, kPickerBackground, 2, 20000);
    if (!sheet) return false;
    // The selected tile above the button area.
    const QRect grid(sheet->x(), sheet->y(), sheet->width(), sheet->height() - kPickerButtonArea);
    const std::optional<QRect> found = areaOfColour(picker.copy(grid), kSelectedBlue, 6, 500);
    if (found) selected = found->translated(grid.topLeft());
    return selected.has_value();
  }, 4s)) << "no picker with a selected tile" << host.diagnostics();
  if (sheet) {
    EXPECT_NEAR(sheet->width(), kPickerWidth, 4);
    EXPECT_NEAR(sheet->height(), kPickerHeight, 4);
  }
  if (sheet && selected) {
    // The first tile: top left of the grid.
    EXPECT_LT(selected->left() - sheet->left(), sheet->width() / 3) << "the selected tile is not the first";
    EXPECT_LT(selected->top() - sheet->top(), sheet->height() / 2) << "the selected tile is not the first";
  }
  // The button area's blue: the confirm button.
  std::optional<QRect> confirm;
  if (sheet) {
    const QRect area(sheet->x(), sheet->bottom() - kPickerButtonArea, sheet->width(), kPickerButtonArea);
    if (const auto found = areaOfColour(picker.copy(area), kSelectedBlue, 6, 300)) confirm = found->translated(area.topLeft());
  }
  ASSERT_TRUE(confirm.has_value()) << "no confirm button" << host.diagnostics();

  // --- Confirmed: the toolbar at once, the meeting window hidden 0.75 s later, the capture 1.5 s after. ---
  notes.reset();
  std::this_thread::sleep_for(300ms);
  const Clock::time_point chosen = Clock::now();
  const int64_t chosenAt = wallMs();
  ASSERT_TRUE(host.click(confirm->center().x(), confirm->center().y()));
  uint32_t toolbar = 0;
  QImage both;
  std::optional<Clock::time_point> hidden;
  waitFor([&] {
    if (toolbar == 0) toolbar = host.windowTitled(kToolbarTitle, 0ms);
    // The header and the toolbar on one grab, while both show.
    if (toolbar != 0 && both.isNull() && host.viewable(meetingWindow)) both = host.screenScreenshot("toolbar-and-header");
    if (!host.viewable(meetingWindow)) hidden = Clock::now();
    return hidden.has_value();
  }, 4s, 10ms);
  ASSERT_TRUE(hidden.has_value()) << "the meeting window stayed" << host.diagnostics();
  printFigure("meeting window hidden %.2f s after the choice", secondsBetween(chosen, *hidden));
  EXPECT_GE(secondsBetween(chosen, *hidden), 0.6);
  EXPECT_LE(secondsBetween(chosen, *hidden), 1.3);
  EXPECT_EQ(lineWith(host.flowLog(), kConfirmed), std::string(kConfirmed) + "桌面1") << "not the first desktop";
  EXPECT_NE(host.flowLog().find(kWindowHidden), std::string::npos);
  ASSERT_NE(toolbar, 0u) << "no toolbar" << host.diagnostics();

  const std::optional<XvfbDisplay::Geometry> bar = host.geometryOf(toolbar);
  const std::optional<XvfbDisplay::Geometry> barFrame = frameOf(host, toolbar);
  ASSERT_TRUE(bar.has_value() && barFrame.has_value());
  std::printf("[ figures  ] toolbar %d x %d at %d,%d, framed %d x %d at %d,%d\n", bar->width, bar->height, bar->x,
              bar->y, barFrame->width, barFrame->height, barFrame->x, barFrame->y);
  EXPECT_EQ(bar->width, kToolbarWidth);
  EXPECT_EQ(bar->height, kToolbarHeight);
  EXPECT_EQ(barFrame->y, 0) << "not at the top of the screen";
  EXPECT_NEAR(barFrame->x + barFrame->width / 2.0, kScreenWidth / 2.0, 1) << "not centred";
  const std::string state = property(host, toolbar, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  const std::string actions = property(host, toolbar, "_NET_WM_ALLOWED_ACTIONS");
  for (const char* button : {"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"})
    EXPECT_EQ(actions.find(button), std::string::npos) << "a window button: " << actions;
  {
    const std::vector<uint32_t> order = stacking(host);
    EXPECT_TRUE(!order.empty() && order.back() == toolbar) << "the toolbar is not above the other windows";
  }

  // The toolbar's elapsed time is the header's: the last text of each upper row.
  if (!both.isNull()) {
    const QRect header(window->x, window->y, window->width / 2, kUpperRowHeight);
    const QRect upper(bar->x, bar->y, bar->width, kUpperRowHeight);
    const Ink headerTime = lastTextRun(both, header, 30);
    const Ink toolbarTime = lastTextRun(both, upper, 30);
    EXPECT_TRUE(sameText(headerTime, toolbarTime)) << "the times differ: header " << headerTime.left << "-"
                                                   << headerTime.right << ", toolbar " << toolbarTime.left << "-"
                                                   << toolbarTime.right;
  } else {
    ADD_FAILURE() << "no grab with both the header and the toolbar";
  }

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
  compared.left_out.push_back(QRect(barFrame->x, barFrame->y, barFrame->width, barFrame->height));
  compared.left_out.push_back(QRect(0, testsupport::x11TestDesktopSeedBandTop(kScreenHeight), kScreenWidth, kScreenHeight));
  std::optional<Clock::time_point> firstShown;
  double bestPsnr = 0;
  Clock::time_point bestAt = Clock::now();
  const Clock::time_point watching = Clock::now();
  while (Clock::now() - watching < 14s && bestPsnr < 99) {
    const QImage shot = guest.screenshot("share-view");
    if (shot.isNull()) continue;
    const QRect picture = fitted(bigViewArea(shot), kFrameWidth, kFrameHeight);
    const auto [psnr, pixels] = psnrOf(shot, picture, frame, compared);
    if (psnr >= 18 && !firstShown) firstShown = Clock::now();
    if (psnr > bestPsnr + 0.3) bestPsnr = psnr, bestAt = Clock::now();
    if (firstShown && Clock::now() - bestAt > 4s) break;
  }
  ASSERT_TRUE(firstShown.has_value()) << "the desktop never showed in the attendee's big view" << guest.diagnostics();
  printFigure("desktop in the attendee's big view %.2f s after the choice", secondsBetween(chosen, *firstShown));
  printFigure("best PSNR %.2f dB", bestPsnr);
  printFigure("reached %.2f s after the choice", secondsBetween(chosen, bestAt));
  EXPECT_LE(secondsBetween(chosen, *firstShown), publishedAfter + 3.0);
  EXPECT_GE(bestPsnr, kLeastPsnr);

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
  gone = waitFor([&] {
    const QImage shot = guest.screenshot("share-gone");
    return !shot.isNull() && psnrOf(shot, fitted(bigViewArea(shot), kFrameWidth, kFrameHeight), frame, compared).first < 15;
  }, 5s, 20ms);
  ASSERT_TRUE(gone.has_value()) << "the share stayed in the attendee's window" << guest.diagnostics();
  printFigure("share gone from the attendee's window %.2f s after the stop", secondsBetween(stopped, *gone));

  desktop.reset();
  expectNoSecretInAnyLog();
  printFigure("scenario %.1f s", secondsBetween(begun, Clock::now()));
}

}  // namespace
}  // namespace meeting_screen_share_test
