// The host's attendee list in a meeting of three: the foot menu's attendee
// button widens the window by the column and lists the host first, then the
// others by their ordering key; a speaker's row shows the microphone's level;
// who leaves leaves the list and the tab's count; the tab's menu moves the
// list into a window of its own and its combine button brings it back; in
// full screen the attendee button opens and closes that window instead.
// The clients draw plain-coloured pictures for their named images, so a grab
// of a view tells which image it shows.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

namespace meeting_attendee_panel_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingAttendeePanelTest : public MeetingTest {};

// Names of one, three and seven characters: the rows tell who is who by the
// width of the name they show.
constexpr const char* kHostName = "甲 主持";
constexpr const char* kShortName = "乙";
constexpr const char* kLongName = "丙 第三位参会者";

// The foot menu: the bottom 56 points; the microphone button from 6 points
// in; the host's middle row holds share, security, invite, attendees,
// subtitles, chat, settings and feedback, 60 points each, centred in the
// meeting view.
constexpr int kMicrophoneX = 6 + 24;
constexpr int kHostFootButtons = 8;
constexpr int kAttendeeButtonIndex = 3;

// The column and the widening rule: 360 more when the screen is 360 wider
// than the window, else up to 1300.
int expansionFor(int screenWidth, int windowWidth) {
  if (screenWidth - windowWidth >= kColumnWidth) return kColumnWidth;
  if (windowWidth > kWidestWithColumn) return 0;
  return kWidestWithColumn - windowWidth;
}

// The attendee page under the 32-point tab bar: its list 48 points down,
// rows of 64; in a row the avatar (32 x 32, 16 in), the name from 56 points
// in (13 down over a suffix line, else 22), the microphone icon 20 x 20 at
// 296, vertically centred.
constexpr int kListTop = 48;
constexpr int kRowHeight = 64;
const QRect kAvatar(16, 16, 32, 32);
const QRect kNameArea(56, 8, 200, 40);
const QRect kSuffixBand(56, 43, 200, 8);
constexpr int kNameTopWithSuffix = 13;
const QRect kMicIcon(296, 22, 20, 20);
// The tab's title, right of its 16-point menu button.
const QRect kTabTitle(26, 6, 200, 20);

// The pop-out window: 360 x 540, centred horizontally on the screen, its
// bottom at half the screen's height less 350 (the frame's origin from the
// screen's bottom); a 28-point title bar over the page.
constexpr int kWindowWidth = 360;
constexpr int kWindowHeight = 540;
constexpr int kWindowBottom = kScreenHeight / 2 - 350;
constexpr int kTitleBarHeight = 28;
constexpr const char* kTitleOfThree = "成员·3";
constexpr const char* kTitleOfTwo = "成员·2";

// The flow log's lines of the toggle, the pop-out and the count's refresh.
constexpr const char* kToggledAttendees = "[mac-rtc] 右侧社区点击 :1 （0:字幕 1:成员列表 2:聊天）";
constexpr const char* kPoppedAttendees = "[mac-rtc] 右侧社区 独立弹出 :1 （0:字幕 1:成员列表 2:聊天）";
constexpr const char* kCountRefreshed = "[mac-rtc] 右侧社区 - attendeeCountChangeAction 结束";

// The pictures of the named images: plain colours, the level images blue
// with their level in the red channel.
constexpr QRgb kMicOpenColour = 0xFF00C800;
constexpr QRgb kMicClosedColour = 0xFFC80000;
constexpr int kLevelStep = 20;
constexpr QRgb kTabMenuColour = 0xFFFF00FF;
constexpr QRgb kPopOutColour = 0xFF00FFFF;
constexpr QRgb kCombineColour = 0xFFFF8000;
constexpr QRgb kFullScreenColour = 0xFFFFFF00;
constexpr int kLevels = 10;

std::map<std::string, QImage> testImages() {
  const auto plain = [](QRgb colour) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  };
  std::map<std::string, QImage> images = {
      {"qvim_right_micro_open", plain(kMicOpenColour)}, {"qvim_right_micro_close", plain(kMicClosedColour)},
      {"qvim_right_tab", plain(kTabMenuColour)},        {"qvim_right_single", plain(kPopOutColour)},
      {"qvim_right_combine", plain(kCombineColour)},    {"qvim_full_enter", plain(kFullScreenColour)}};
  for (int level = 1; level <= kLevels; ++level)
    images["qvim_attendee_mic_" + std::to_string(level)] = plain(qRgb(level * kLevelStep, 0, 255));
  return images;
}

// What a microphone icon shows: its middle's colour read back into the image.
struct MicShown {
  enum Kind { kBlank, kOpen, kClosed, kLevel } kind = kBlank;
  int level = 0;
  std::string text() const {
    switch (kind) {
      case kOpen: return "open";
      case kClosed: return "closed";
      case kLevel: return "level " + std::to_string(level);
      default: return "blank";
    }
  }
};

MicShown micShown(const QImage& icon) {
  if (icon.isNull()) return {};
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = icon.height() / 4; y < icon.height() * 3 / 4; ++y)
    for (int x = icon.width() / 4; x < icon.width() * 3 / 4; ++x) {
      const QRgb p = icon.pixel(x, y);
      sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), ++n;
    }
  const QRgb mean = qRgb(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n));
  if (near(mean, kMicOpenColour, 30)) return {MicShown::kOpen, 0};
  if (near(mean, kMicClosedColour, 30)) return {MicShown::kClosed, 0};
  if (qBlue(mean) > 220 && qGreen(mean) < 30)
    return {MicShown::kLevel, static_cast<int>(std::lround(static_cast<double>(qRed(mean)) / kLevelStep))};
  return {};
}

int differingPixels(const QImage& a, const QImage& b, int tolerance = 40) {
  if (a.isNull() || b.isNull() || a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += !near(a.pixel(x, y), b.pixel(x, y), tolerance);
  return n;
}

// One row of a list as a grab of the page shows it (y of the list's top in
// the grab).
struct RowSeen {
  bool present = false;  // its avatar is drawn
  int nameWidth = 0;     // the dark name's ink, left to right
  int nameTop = -1;      // its top row in the row
  bool suffix = false;   // a line under the name
};

RowSeen rowSeen(const QImage& page, int listTop, int index) {
  RowSeen seen;
  const int top = listTop + index * kRowHeight;
  if (top + kRowHeight > page.height()) return seen;
  int coloured = 0;
  for (int y = kAvatar.top(); y <= kAvatar.bottom(); ++y)
    for (int x = kAvatar.left(); x <= kAvatar.right(); ++x) coloured += !near(page.pixel(x, top + y), 0xFFFFFFFF, 40);
  seen.present = coloured > kAvatar.width() * kAvatar.height() / 3;
  int left = page.width(), right = -1;
  for (int y = kNameArea.top(); y <= kNameArea.bottom(); ++y)
    for (int x = kNameArea.left(); x <= kNameArea.right(); ++x) {
      if (qGray(page.pixel(x, top + y)) >= 100) continue;
      left = std::min(left, x), right = std::max(right, x);
      if (seen.nameTop < 0) seen.nameTop = y;
    }
  seen.nameWidth = right < 0 ? 0 : right - left + 1;
  int ink = 0;
  for (int y = kSuffixBand.top(); y <= kSuffixBand.bottom(); ++y)
    for (int x = kSuffixBand.left(); x <= kSuffixBand.right(); ++x) ink += qGray(page.pixel(x, top + y)) < 220;
  seen.suffix = ink > 10;
  return seen;
}

std::vector<RowSeen> rowsOf(const QImage& page, int listTop) {
  std::vector<RowSeen> rows;
  for (int i = 0; i < 6; ++i) {
    RowSeen row = rowSeen(page, listTop, i);
    if (!row.present) break;
    rows.push_back(row);
  }
  return rows;
}

std::string describe(const std::vector<RowSeen>& rows) {
  std::ostringstream text;
  text << rows.size() << " rows:";
  for (const RowSeen& row : rows)
    text << " [name " << row.nameWidth << " wide from " << row.nameTop << (row.suffix ? ", suffix]" : "]");
  return text.str();
}

// The middle of the pixels of a colour in a part of a grab; none when it is not there.
std::optional<QPoint> middleOf(const QImage& image, QRgb colour, const QRect& within) {
  const std::optional<QRect> found = areaOfColour(image.copy(within), colour, 20, 20);
  if (!found) return std::nullopt;
  return within.topLeft() + found->center();
}

size_t countOf(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

std::vector<std::string> soundSwitches(MeetingServices& services, const std::string& account) {
  std::vector<std::string> found;
  for (const json& c : services.meetingCommands(account, "SOUND_SWITCH"))
    found.push_back(c.value("data", json::object()).value("switchStatus", ""));
  return found;
}

long long msSince(Clock::time_point from) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

TEST_F(MeetingAttendeePanelTest, TheHostsListWidensTheWindowShowsLevelsAndLeavingAndPopsOutAndBack) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha104", kHostName);
  MeetingClient& b = addClient("bravo104", kShortName);
  MeetingClient& c = addClient("charlie104", kLongName);
  ASSERT_TRUE(a.useImages(testImages()));
  for (MeetingClient* client : {&a, &b, &c}) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] {
      return (services().inRtcRoom(client->accountId()) && !soundSwitches(services(), client->accountId()).empty()) ||
             !client->running();
    })) << client->diagnostics();
  }
  // B's microphone off and on again after C's came on: B's is the latest
  // microphone change, which ranks B above C.
  const Clock::time_point cOn = Clock::now();
  const std::optional<Geometry> bWindow = b.geometry();
  ASSERT_TRUE(bWindow.has_value());
  ASSERT_TRUE(b.click(kMicrophoneX, bWindow->height - kFootMenuHeight / 2));
  ASSERT_TRUE(blackbox::pollUntil([&] { return soundSwitches(services(), b.accountId()).size() >= 2; })) << b.diagnostics();
  std::this_thread::sleep_until(cOn + 1500ms);
  ASSERT_TRUE(b.click(kMicrophoneX, bWindow->height - kFootMenuHeight / 2));
  ASSERT_TRUE(blackbox::pollUntil([&] { return soundSwitches(services(), b.accountId()).size() >= 3; })) << b.diagnostics();
  EXPECT_EQ(soundSwitches(services(), b.accountId()), (std::vector<std::string>{"on", "off", "on"}));
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));

  // The host's window at the screen's left edge, so the widened window stays on the screen.
  char windowId[16];
  std::snprintf(windowId, sizeof windowId, "0x%x", a.window());
  int moved = -1;
  a.onDisplay({"wmctrl", "-i", "-r", windowId, "-e", "0,0,-1,-1,-1"}, &moved);
  ASSERT_EQ(moved, 0);
  std::optional<Geometry> before;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (before = a.geometry()) && before->x < 20; }, 5s));
  // The right-hand column as the screen shows it now; a null image without a window.
  const auto column = [&] {
    const std::optional<Geometry> at = a.geometry();
    return at ? a.grabArea(QRect(at->x + at->width - kColumnWidth, at->y, kColumnWidth, at->height)) : QImage();
  };
  const auto columnRows = [&] { return rowsOf(column(), kTabBarHeight + kListTop); };

  // --- 1. The attendee button: the window widens by the column, which lists A, B, C. ---
  const int footY = before->height - kFootMenuHeight / 2;
  const int attendeeX = footButtonX(before->width, kHostFootButtons, kAttendeeButtonIndex);
  const int widened = before->width + expansionFor(kScreenWidth, before->width);
  ASSERT_TRUE(a.click(attendeeX, footY));
  const Clock::time_point pressed = Clock::now();
  std::optional<Geometry> open;
  EXPECT_TRUE(blackbox::pollUntil([&] { return (open = a.geometry()) && open->width == widened; }, 5s))
      << "the window is " << (open ? open->width : -1) << " wide, not " << widened << a.diagnostics();
  ASSERT_TRUE(open.has_value());
  std::printf("[ figures  ] the window %d -> %d wide (at x %d -> %d) %lld ms after the press\n", before->width,
              open->width, before->x, open->x, msSince(pressed));
  EXPECT_EQ(open->x, before->x) << "the origin moved";
  EXPECT_EQ(open->height, before->height);
  EXPECT_TRUE(a.waitForLog(kToggledAttendees, 2s).has_value()) << a.diagnostics();
  std::vector<RowSeen> rows;
  const bool listed = blackbox::pollUntil(
      [&] {
        rows = columnRows();
        // B's latest microphone change may reach A's list a moment later.
        return rows.size() == 3 && rows[1].nameWidth < rows[0].nameWidth && rows[2].nameWidth > rows[0].nameWidth;
      },
      5s);
  a.screenshot("column-of-three");
  ASSERT_EQ(rows.size(), 3u) << describe(rows) << a.diagnostics();
  EXPECT_TRUE(listed) << describe(rows);
  std::printf("[ figures  ] the column: %s\n", describe(rows).c_str());
  // A, with "(主持人、我)" under its name; then B and C, each alone on its line.
  EXPECT_TRUE(rows[0].suffix && rows[0].nameTop < kNameTopWithSuffix + 8) << describe(rows);
  EXPECT_FALSE(rows[1].suffix || rows[2].suffix) << describe(rows);
  EXPECT_LT(rows[1].nameWidth + 10, rows[0].nameWidth) << "the second row is not B's short name: " << describe(rows);
  EXPECT_GT(rows[2].nameWidth, rows[0].nameWidth + 10) << "the third row is not C's long name: " << describe(rows);
  const QImage titleOfThree = column().copy(kTabTitle);

  // --- 2. Speech into B's microphone: B's row shows level images above the first. ---
  const auto bIcon = [&] {
    const std::optional<Geometry> at = a.geometry();
    if (!at) return QImage();
    const int top = at->y + kTabBarHeight + kListTop + kRowHeight;
    return a.grabArea(kMicIcon.translated(at->x + at->width - kColumnWidth, top));
  };
  const QImage silent = bIcon();
  const MicShown quiet = micShown(silent);
  std::printf("[ figures  ] B's row's microphone before the speech: %s\n", quiet.text().c_str());
  EXPECT_TRUE(quiet.kind == MicShown::kOpen || (quiet.kind == MicShown::kLevel && quiet.level == 1)) << quiet.text();
  auto speech = b.speak("Good morning everyone, this is Bravo speaking. The figures are on the shared page.");
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  const Clock::time_point spoken = Clock::now();
  MicShown loudest = quiet;
  QImage loudestIcon = silent;
  std::optional<long long> firstLevelMs;
  std::map<int, int> levelsSeen;
  while (!speech->finished()) {
    const QImage icon = bIcon();
    const MicShown shown = micShown(icon);
    if (shown.kind == MicShown::kLevel) ++levelsSeen[shown.level];
    if (shown.kind == MicShown::kLevel && shown.level >= 2 && !firstLevelMs) {
      firstLevelMs = msSince(spoken);
      a.screenshot("b-speaking");
    }
    if (shown.kind == MicShown::kLevel && (loudest.kind != MicShown::kLevel || shown.level > loudest.level)) {
      loudest = shown;
      loudestIcon = icon;
    }
    std::this_thread::sleep_for(30ms);
  }
  std::string spread;
  for (const auto& [level, times] : levelsSeen) spread += " " + std::to_string(level) + ":" + std::to_string(times);
  std::printf("[ figures  ] B's row while B spoke: loudest %s, first above level 1 after %lld ms; grabs by level:%s\n",
              loudest.text().c_str(), firstLevelMs.value_or(-1), spread.c_str());
  EXPECT_EQ(loudest.kind, MicShown::kLevel);
  EXPECT_GE(loudest.level, 2) << "B's row showed no level above the first while B spoke";
  const int changed = differingPixels(silent, loudestIcon);
  std::printf("[ figures  ] B's microphone icon: %d of %d pixels differ from the silent one\n", changed,
              kMicIcon.width() * kMicIcon.height());
  EXPECT_GT(changed, kMicIcon.width() * kMicIcon.height() / 2);

  // --- 3. C leaves: its row goes and the tab counts two, within 2 s. ---
  const size_t refreshes = countOf(a.flowLog(), kCountRefreshed);
  ASSERT_TRUE(c.hostSends("Quit_Meeting"));
  const Clock::time_point quit = Clock::now();
  QImage titleOfTwo;
  const bool gone = blackbox::pollUntil(
      [&] {
        const QImage shot = column();
        rows = rowsOf(shot, kTabBarHeight + kListTop);
        titleOfTwo = shot.copy(kTabTitle);
        return rows.size() == 2 && differingPixels(titleOfThree, titleOfTwo) > 0;
      },
      2s);
  const long long goneMs = msSince(quit);
  a.screenshot("column-of-two");
  EXPECT_TRUE(gone) << describe(rows) << ", the title's pixels changed: "
                    << differingPixels(titleOfThree, titleOfTwo) << a.diagnostics();
  std::printf("[ figures  ] C's row gone and the tab's title changed (%d pixels) %lld ms after C's host's word\n",
              differingPixels(titleOfThree, titleOfTwo), goneMs);
  EXPECT_GT(countOf(a.flowLog(), kCountRefreshed), refreshes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].suffix);
  EXPECT_LT(rows[1].nameWidth + 10, rows[0].nameWidth) << "B's row is not second: " << describe(rows);
  EXPECT_TRUE(c.waitForExit(10s)) << c.diagnostics();

  // --- 4. The tab's menu pops the list out into a window of its own; its combine button brings it back. ---
  {
    const std::optional<Geometry> at = a.geometry();
    ASSERT_TRUE(at.has_value());
    const std::optional<QPoint> menuButton =
        middleOf(column(), kTabMenuColour, QRect(0, 0, kColumnWidth, kTabBarHeight));
    ASSERT_TRUE(menuButton.has_value()) << "no menu button on the tab";
    ASSERT_TRUE(a.clickOnScreen(at->x + at->width - kColumnWidth + menuButton->x(), at->y + menuButton->y()));
  }
  std::vector<uint32_t> popups;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(popups = a.popups()).empty(); }, 3s)) << "no tab menu";
  {
    const std::optional<Geometry> menu = a.geometryOf(popups.back());
    ASSERT_TRUE(menu.has_value());
    const QImage shot = a.grabArea(QRect(menu->x, menu->y, menu->width, menu->height));
    const std::optional<QPoint> single = middleOf(shot, kPopOutColour, shot.rect());
    ASSERT_TRUE(single.has_value()) << "no \"独立弹出\" row in the tab menu";
    // On the row's title, right of its icon.
    ASSERT_TRUE(a.clickOnScreen(menu->x + single->x() + 30, menu->y + single->y()));
  }
  const Clock::time_point popped = Clock::now();
  const uint32_t window = a.windowTitled(kTitleOfTwo, 5s);
  ASSERT_NE(window, 0u) << "no window titled " << kTitleOfTwo << a.diagnostics();
  std::optional<Geometry> detached = a.geometryOf(window);
  ASSERT_TRUE(detached.has_value());
  std::printf("[ figures  ] the pop-out window %dx%d at (%d, %d) %lld ms after the choice\n", detached->width,
              detached->height, detached->x, detached->y, msSince(popped));
  EXPECT_EQ(detached->width, kWindowWidth);
  EXPECT_EQ(detached->height, kWindowHeight);
  EXPECT_EQ(detached->x, (kScreenWidth - kWindowWidth) / 2);
  EXPECT_EQ(detached->y, kScreenHeight - kWindowBottom - kWindowHeight);
  EXPECT_TRUE(a.waitForLog(kPoppedAttendees, 2s).has_value()) << a.diagnostics();
  std::optional<Geometry> narrowed;
  EXPECT_TRUE(blackbox::pollUntil([&] { return (narrowed = a.geometry()) && narrowed->width == before->width; }, 3s))
      << "the meeting window is " << (narrowed ? narrowed->width : -1) << " wide";
  std::printf("[ figures  ] the meeting window %d wide with the list popped out\n", narrowed ? narrowed->width : -1);
  {
    const QImage page = a.grabArea(QRect(detached->x, detached->y, detached->width, detached->height));
    a.screenshotOf(window, "pop-out");
    rows = rowsOf(page, kTitleBarHeight + kListTop);
    EXPECT_EQ(rows.size(), 2u) << "the window's list: " << describe(rows);
    const std::optional<QPoint> combine = middleOf(page, kCombineColour, QRect(0, 0, kWindowWidth, kTitleBarHeight));
    ASSERT_TRUE(combine.has_value()) << "no combine button in the window's title bar";
    ASSERT_TRUE(a.clickOnScreen(detached->x + combine->x(), detached->y + combine->y()));
  }
  const Clock::time_point combined = Clock::now();
  EXPECT_TRUE(blackbox::pollUntil([&] { return a.windowTitled(kTitleOfTwo, 0ms) == 0; }, 3s)) << "the window stayed";
  std::optional<Geometry> back;
  EXPECT_TRUE(blackbox::pollUntil([&] { return (back = a.geometry()) && back->width == widened; }, 3s))
      << "the meeting window is " << (back ? back->width : -1) << " wide after combining";
  ASSERT_TRUE(back.has_value());
  const bool returned = blackbox::pollUntil(
      [&] {
        rows = columnRows();
        return rows.size() == 2;
      },
      3s);
  std::printf("[ figures  ] combined: window gone, meeting window %d wide, %s, %lld ms after the click\n", back->width,
              describe(rows).c_str(), msSince(combined));
  a.screenshot("combined");
  EXPECT_TRUE(returned) << describe(rows);
  // The same title as after C left: "成员·2" again.
  EXPECT_EQ(differingPixels(column().copy(kTabTitle), titleOfTwo), 0);

  // --- 5. In full screen the attendee button opens the pop-out window, and a second press closes it. ---
  // The bars hide while the pointer rests on the meeting view, and show while it moves.
  const auto wakeBars = [&](int x, int y) {
    a.onDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
  };
  {
    wakeBars(back->x + kColumnWidth, back->y + back->height / 2);
    const QImage header = a.grabArea(QRect(back->x, back->y, back->width - kColumnWidth, kHeaderHeight));
    const std::optional<QPoint> full = middleOf(header, kFullScreenColour, header.rect());
    ASSERT_TRUE(full.has_value()) << "no full-screen button in the header";
    ASSERT_TRUE(a.clickOnScreen(back->x + full->x(), back->y + full->y()));
  }
  std::optional<Geometry> whole;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return (whole = a.geometry()) && whole->width == kScreenWidth && whole->height == kScreenHeight; }, 5s))
      << "not full screen: " << (whole ? whole->width : -1) << "x" << (whole ? whole->height : -1) << a.diagnostics();
  const int fullAttendeeX = footButtonX(whole->width, kHostFootButtons, kAttendeeButtonIndex);
  const int fullFootY = whole->height - kFootMenuHeight / 2;
  const auto pressInFullScreen = [&] {
    wakeBars(fullAttendeeX - 40, fullFootY - 40);
    return a.clickOnScreen(fullAttendeeX, fullFootY);
  };
  ASSERT_TRUE(pressInFullScreen());
  const uint32_t fullWindow = a.windowTitled(kTitleOfTwo, 5s);
  a.screenScreenshot("full-screen-pop-out");
  ASSERT_NE(fullWindow, 0u) << "the attendee button opened no window in full screen" << a.diagnostics();
  const std::optional<Geometry> fullDetached = a.geometryOf(fullWindow);
  ASSERT_TRUE(fullDetached.has_value());
  EXPECT_EQ(fullDetached->width, kWindowWidth);
  EXPECT_EQ(fullDetached->height, kWindowHeight);
  EXPECT_EQ(a.geometry().value_or(Geometry{}).width, kScreenWidth) << "the column opened in full screen";
  // In front of the full-screen meeting window: its title bar's combine button shows on the screen.
  std::optional<QPoint> seen;
  blackbox::pollUntil(
      [&] {
        const QImage bar = a.grabArea(QRect(fullDetached->x, fullDetached->y, fullDetached->width, kTitleBarHeight));
        return (seen = middleOf(bar, kCombineColour, bar.rect())).has_value();
      },
      2s);
  std::printf("[ figures  ] full screen %dx%d: the pop-out window %dx%d at (%d, %d) %s\n", whole->width, whole->height,
              fullDetached->width, fullDetached->height, fullDetached->x, fullDetached->y,
              seen ? "in front" : "behind the meeting window");
  EXPECT_TRUE(seen.has_value()) << "the pop-out window is hidden behind the full-screen meeting window";
  std::this_thread::sleep_for(900ms);
  ASSERT_TRUE(pressInFullScreen());
  const Clock::time_point secondPress = Clock::now();
  EXPECT_TRUE(blackbox::pollUntil([&] { return a.windowTitled(kTitleOfTwo, 0ms) == 0; }, 3s))
      << "the second press left the window" << a.diagnostics();
  std::printf("[ figures  ] the second press closed the pop-out window within %lld ms\n", msSince(secondPress));

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

}  // namespace
}  // namespace meeting_attendee_panel_test
