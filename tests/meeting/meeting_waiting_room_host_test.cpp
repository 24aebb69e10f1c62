// The host's side of the waiting room, three clients: a person started for
// the waiting room raises the host's arrival notice; from the host's waiting
// tab the person is admitted (and enters the meeting, its tile reaching the
// others) or removed (and its waiting room says so and ends).
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace meeting_waiting_room_host_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingWaitingRoomHostTest : public MeetingTest {};

constexpr const char* kWaitingTitle = "Corandel";
constexpr const char* kAdmissionHandled = "[mac-rtc][mac-websocket][mac-wait] onNotifyWaitingRoomEnterMeeting 处理";
constexpr const char* kRemovalHandled = "[mac-rtc][mac-websocket][mac-wait] onNotifyRemoveWaitingRoom 处理";
constexpr const char* kMeetingWindowShown = "[mac-rtc][mac-ui] 会中窗口已显示";
// The host's handling of the service's answers.
constexpr const char* kAdmitAnswered = "[mac-rtc][mac-wait] 准入等候室";
constexpr const char* kRemoveAnswered = "[mac-rtc][mac-wait] 移除等候室";

// The arrival notice: a white banner 432 x 48, centred, 60 below the top of
// the meeting window's content (its header is part of it); "查看等候室"
// 68 x 28 whose right edge is 48 inside the banner's (close button 16 wide,
// 16 from the edge, 16 between).
constexpr int kBannerWidth = 432;
constexpr int kBannerHeight = 48;
constexpr int kBannerTop = 60;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr int kShowWaitingRight = 48;
constexpr int kShowWaitingWidth = 68;
// The foot menu's bottom band, where the attendee button's badge (16 x 16,
// the platform's red) shows the unread count; the red end button at its
// right is left out.
constexpr int kFootHeight = 56;
constexpr int kEndButtonBand = 140;
constexpr QRgb kBadgeRed = 0xFFFF3B30;
// The right-hand column of the attendee panel (the video column left of it).
constexpr int kPanelWidth = 360;
// The waiting row: "准入" 40 x 24 on #1E64FF, 16 from the panel's right;
// "移除" 48 to its left; "正在进入会议..." 88 x 16 in their place, black at
// 46% on white.
constexpr QRgb kAdmitBlue = 0xFF1E64FF;
constexpr int kAdmitToRemove = 48;
constexpr int kStatusWidth = 88;
constexpr int kStatusHeight = 16;
// The rows lie between the panel's tabs and its bottom bar (whose admit-all
// button is blue too).
constexpr int kRowsTop = 110;
constexpr int kBottomBar = 64;
// The removal dialog, a sheet at the top of the meeting window: its
// confirmation 108 x 32 fills #FF4754 (as do the end button's border and
// the panel's remove-all text, left out of the search).
constexpr QRgb kRemoveRed = 0xFFFF4754;
constexpr int kConfirmWidth = 108;
constexpr int kConfirmHeight = 32;
// The waiting window's result message: 32 high, 30 below its top, centred, #E8EFFF.
const QRect kMessageArea(240, 30, 480, 32);
constexpr QRgb kSuccessFill = 0xFFE8EFFF;
constexpr int kRemovedMessageWidth = 12 * 14 + 48;

int64_t msSince(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

QRect bannerIn(const QImage& shot) {
  return QRect((shot.width() - kBannerWidth) / 2, kBannerTop, kBannerWidth, kBannerHeight);
}

bool bannerShown(const QImage& image) {
  if (image.isNull()) return false;
  const QRect banner = bannerIn(image);
  return pixelsOfColour(image, banner, kWhite, 6) > banner.width() * banner.height() / 2;
}

// The badge's red in the foot menu; none without one.
std::optional<QRect> badgeIn(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QRect foot(0, image.height() - kFootHeight, image.width() - kEndButtonBand, kFootHeight);
  const std::optional<QRect> red = areaOfColour(image.copy(foot), kBadgeRed, 16, 60);
  if (!red || red->width() > 20 || red->height() > 20) return std::nullopt;
  return red->translated(foot.topLeft());
}

// The blue "准入" button among the panel's rows; none once it hides.
std::optional<QRect> admitButton(const QImage& image) {
  if (image.isNull() || image.height() < kRowsTop + kBottomBar) return std::nullopt;
  const QRect buttons(image.width() - 80, kRowsTop, 80, image.height() - kRowsTop - kBottomBar);
  const std::optional<QRect> blue = areaOfColour(image.copy(buttons), kAdmitBlue, 10, 300);
  if (!blue || blue->width() > 44 || blue->height() > 28) return std::nullopt;
  return blue->translated(buttons.topLeft());
}

// Text drawn in grey on the row's white where the admit button was.
bool statusShown(const QImage& image, const QRect& admit) {
  if (image.isNull()) return false;
  const QRect status(admit.right() + 1 - kStatusWidth, admit.center().y() - kStatusHeight / 2, kStatusWidth,
                     kStatusHeight);
  int grey = 0;
  for (int y = status.top(); y <= status.bottom(); ++y)
    for (int x = status.left(); x <= status.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      grey += qRed(pixel) < 200 && std::abs(qRed(pixel) - qBlue(pixel)) < 12 && std::abs(qRed(pixel) - qGreen(pixel)) < 12;
    }
  return grey > 60 && !areaOfColour(image.copy(status), kAdmitBlue, 10, 20).has_value();
}

std::optional<QRect> confirmButton(const QImage& image) {
  if (image.isNull() || image.width() <= kPanelWidth) return std::nullopt;
  const QRect sheet(0, 0, image.width() - kPanelWidth, image.height() / 2);
  const std::optional<QRect> red = areaOfColour(image.copy(sheet), kRemoveRed, 8, 1500);
  if (!red || std::abs(red->width() - kConfirmWidth) > 4 || std::abs(red->height() - kConfirmHeight) > 4)
    return std::nullopt;
  return red->translated(sheet.topLeft());
}

// The tiles of the video column whose right edge is `right`: runs of rows at
// its middle that are not its background.
int columnTiles(const QImage& window, int right) {
  if (window.isNull() || right > window.width()) return -1;
  const int middle = right - kVideoColumnWidth / 2;
  int tiles = 0;
  int start = -1;
  for (int y = kHeaderHeight; y <= window.height() - kFootHeight; ++y) {
    const bool inTile = y < window.height() - kFootHeight && !near(window.pixel(middle, y), kVideoColumnBackground, 6);
    if (inTile && start < 0) start = y;
    if (!inTile && start >= 0) {
      tiles += y - start >= 40;
      start = -1;
    }
  }
  return tiles;
}

// A and B in the meeting with its waiting room on, C started for the waiting
// room; A's notice shows with the badge, and "查看等候室" opens A's waiting
// tab with C's row.
struct Three {
  MeetingClient* a;
  MeetingClient* b;
  MeetingClient* c;
  QRect admit;  // C's admit button in A's window
};

void startWithOneWaiting(MeetingServices& services, Three* three) {
  services.meeting().call("POST", "ws/meeting", {{"meetingId", kMeetingId}, {"waitingRoom", true}});
  for (MeetingClient* client : {three->a, three->b}) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return services.inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
  }
  MeetingClient& a = *three->a;
  // A's window at the screen's left edge, so the panel it widens by stays on the screen.
  char windowId[16];
  std::snprintf(windowId, sizeof windowId, "0x%x", a.window());
  int moved = -1;
  a.onDisplay({"wmctrl", "-i", "-r", windowId, "-e", "0,0,-1,-1,-1"}, &moved);
  ASSERT_EQ(moved, 0);
  ASSERT_TRUE(blackbox::pollUntil([&] {
    const std::optional<Geometry> at = a.geometry();
    return at && at->x < 20;
  }, 5s));
  EXPECT_FALSE(badgeIn(a.screenshot("before-arrival")).has_value()) << "a badge before anybody waits";

  three->c->start({{"joinWaitingRoom", true}});
  ASSERT_NE(three->c->windowTitled(kWaitingTitle), 0u) << three->c->diagnostics();

  // The notice lasts 5 s: it is looked for, and pressed, within them.
  QImage shot;
  ASSERT_TRUE(blackbox::pollUntil([&] { return bannerShown(shot = a.screenshot("arrival-notice")); }, 10s))
      << "no arrival notice (当前等候室已有 1 人等候)" << a.diagnostics();
  EXPECT_TRUE(badgeIn(shot).has_value()) << "no badge with the notice";
  EXPECT_TRUE(a.waitForLog("[mac-rtc][mac-wait] 等候室tip弹框 刷新人数:1", 0ms).has_value());
  const QRect banner = bannerIn(shot);
  ASSERT_TRUE(a.click(banner.right() - kShowWaitingRight - kShowWaitingWidth / 2, banner.center().y()));
  std::optional<QRect> admit;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (admit = admitButton(shot = a.screenshot("waiting-tab"))).has_value(); },
                                  10s))
      << "no waiting row with its admit button" << a.diagnostics();
  EXPECT_FALSE(bannerShown(shot)) << "the notice stayed after its button";
  EXPECT_EQ(shot.width() - admit->right() - 1, 16) << "the admit button is not at the panel's right";
  three->admit = *admit;
}

TEST_F(MeetingWaitingRoomHostTest, TheHostAdmitsAWaitingPersonWhoEntersTheMeeting) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha108", "主持人 甲");
  MeetingClient& b = addClient("bravo108", "参会者 乙");
  MeetingClient& c = addClient("charlie108", "等候者 丙");
  Three three{&a, &b, &c, {}};
  startWithOneWaiting(services(), &three);
  if (HasFatalFailure()) return;
  const QImage before = a.screenshot("tiles-before");
  const int panelLeft = before.width() - kPanelWidth;
  EXPECT_EQ(columnTiles(before, panelLeft), 1) << "A's column before C enters";
  EXPECT_EQ(columnTiles(b.screenshot("tiles-before"), b.geometry().value_or(Geometry{}).width), 1)
      << "B's column before C enters";

  ASSERT_TRUE(a.click(three.admit.center().x(), three.admit.center().y()));
  std::vector<json> admitted;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return !(admitted = services().meetingCommands(a.accountId(), "WAITING_ROOM_ENTER_MEETING")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(admitted[0]["data"]["targetAccountId"], c.accountId()) << admitted[0].dump();
  EXPECT_TRUE(a.waitForLog(kAdmitAnswered).has_value()) << a.diagnostics();
  // "正在进入会议..." takes the buttons' place until C is in the meeting.
  EXPECT_TRUE(blackbox::pollUntil([&] { return statusShown(a.screenshot("admitting"), three.admit); }, 5s))
      << "the row did not show 正在进入会议..." << a.diagnostics();
  EXPECT_TRUE(blackbox::pollUntil([&] { return c.windowTitled(kWaitingTitle, 0ms) == 0; }))
      << "C's waiting window stayed" << c.diagnostics();
  ASSERT_NE(c.window(), 0u) << "C has no meeting window" << c.diagnostics();
  EXPECT_TRUE(inOrder(c.flowLog(), {kAdmissionHandled, kMeetingWindowShown})) << c.diagnostics();
  EXPECT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(c.accountId()); })) << c.diagnostics();
  // C's tile joins the column in A's and B's windows.
  EXPECT_TRUE(blackbox::pollUntil([&] { return columnTiles(a.screenshot("admitted-tiles"), panelLeft) == 2; }))
      << "C's tile did not come to A's window";
  EXPECT_TRUE(blackbox::pollUntil([&] {
    return columnTiles(b.screenshot("admitted-tiles"), b.geometry().value_or(Geometry{}).width) == 2;
  })) << "C's tile did not come to B's window";
  // In the meeting C leaves the waiting list: its row goes.
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const QImage shot = a.screenshot("row-gone");
    return !shot.isNull() && !admitButton(shot) && !statusShown(shot, three.admit);
  })) << "C's row stayed";

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", static_cast<long long>(msSince(begun)));
}

TEST_F(MeetingWaitingRoomHostTest, TheHostRemovesAWaitingPersonWhoseWaitingRoomEnds) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha109", "主持人 甲");
  MeetingClient& b = addClient("bravo109", "参会者 乙");
  MeetingClient& c = addClient("charlie109", "等候者 丙");
  Three three{&a, &b, &c, {}};
  startWithOneWaiting(services(), &three);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(a.click(three.admit.center().x() - kAdmitToRemove, three.admit.center().y()));
  std::optional<QRect> confirm;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (confirm = confirmButton(a.screenshot("removal-dialog"))).has_value(); },
                                  5s))
      << "no removal dialog" << a.diagnostics();
  // "不允许再次加入本会议" stays unticked.
  ASSERT_TRUE(a.click(confirm->center().x(), confirm->center().y()));
  std::vector<json> removed;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return !(removed = services().meetingCommands(a.accountId(), "REMOVE_WAITING_ROOM")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(removed[0]["data"]["targetAccountId"], c.accountId()) << removed[0].dump();
  EXPECT_EQ(removed[0]["data"]["allowJoin"], 1) << removed[0].dump();
  EXPECT_TRUE(a.waitForLog(kRemoveAnswered).has_value()) << a.diagnostics();
  ASSERT_TRUE(c.waitForLog(kRemovalHandled).has_value()) << c.diagnostics();
  // "您已被主持人移出当前会议" in the success style, 30 below the window's top:
  // twelve characters of 14 points and its margins wide.
  const uint32_t waiting = c.windowTitled(kWaitingTitle, 0ms);
  int messageWidth = 0;
  EXPECT_TRUE(waiting != 0 && blackbox::pollUntil([&] {
    const QImage shot = c.screenshotOf(waiting, "removed-message");
    if (shot.isNull() || pixelsOfColour(shot, kMessageArea, kSuccessFill, 6) <= 80 * 32 / 2) return false;
    const std::optional<QRect> box = areaOfColour(shot.copy(kMessageArea), kSuccessFill, 6);
    return box && std::abs((messageWidth = box->width()) - kRemovedMessageWidth) <= 4;
  }, 3s)) << "no removal message on C's waiting window (message " << messageWidth << " wide)";
  ASSERT_TRUE(c.waitForExit(10s)) << "C's waiting room did not end" << c.diagnostics();
  EXPECT_EQ(c.flowLog().find(kMeetingWindowShown), std::string::npos);
  EXPECT_TRUE(blackbox::pollUntil([&] { return !admitButton(a.screenshot("after-removal")).has_value(); }, 5s))
      << "C's row stayed";

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", static_cast<long long>(msSince(begun)));
}

}  // namespace
}  // namespace meeting_waiting_room_host_test
