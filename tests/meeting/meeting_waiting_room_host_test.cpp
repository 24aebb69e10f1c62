// The host's side of the waiting room, three clients: a person started for
// the waiting room raises the host's arrival notice; from the host's waiting
// tab the person is admitted (and enters the meeting, its tile reaching the
// others) or removed (and its waiting room says so and ends).
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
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

// The arrival notice: a white banner 432 x 48, centred, 60 below the top of
// the meeting window's content; "查看等候室" 68 x 28 whose right edge is 48
// inside the banner's (close button 16 wide, 16 from the edge, 16 between).
constexpr int kBannerWidth = 432;
constexpr int kBannerHeight = 48;
constexpr int kBannerTop = 60;
constexpr int kHeaderHeight = 32;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr int kShowWaitingRight = 48;
constexpr int kShowWaitingWidth = 68;
// The waiting row: "准入" 40 x 24 on #1E64FF, "移除" 48 to its left.
constexpr QRgb kAdmitBlue = 0xFF1E64FF;
constexpr int kAdmitToRemove = 48;
// The removal dialog's confirmation fills #FF4754.
constexpr QRgb kRemoveRed = 0xFFFF4754;
// The waiting window's result message: 32 high, 30 below its top, centred, #E8EFFF.
const QRect kMessageArea(240, 30, 480, 32);
constexpr QRgb kSuccessFill = 0xFFE8EFFF;

int64_t msSince(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

QRect bannerIn(const QImage& shot) {
  return QRect((shot.width() - kBannerWidth) / 2, kHeaderHeight + kBannerTop, kBannerWidth, kBannerHeight);
}

bool bannerShown(MeetingClient& client, const std::string& shot) {
  const QImage image = client.screenshot(shot);
  if (image.isNull()) return false;
  const QRect banner = bannerIn(image);
  return pixelsOfColour(image, banner, kWhite, 6) > banner.width() * banner.height() / 2;
}

// The blue "准入" button in the meeting window's screenshot; none once it hides.
std::optional<QRect> admitButton(MeetingClient& client, const std::string& shot) {
  const QImage image = client.screenshot(shot);
  if (image.isNull()) return std::nullopt;
  const std::optional<QRect> blue = areaOfColour(image, kAdmitBlue, 10, 300);
  if (!blue || blue->width() > 60 || blue->height() > 40) return std::nullopt;
  return blue;
}

// A and B in the meeting with its waiting room on, C started for the waiting
// room; A's notice shows, and "查看等候室" opens A's waiting tab with C's row.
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
  three->c->start({{"joinWaitingRoom", true}});
  ASSERT_NE(three->c->windowTitled(kWaitingTitle), 0u) << three->c->diagnostics();

  MeetingClient& a = *three->a;
  ASSERT_TRUE(blackbox::pollUntil([&] { return bannerShown(a, "arrival-notice"); }, 10s))
      << "no arrival notice (当前等候室已有 1 人等候)" << a.diagnostics();
  // The badge on the attendee button comes with the notice; the shot keeps both.
  a.screenshot("arrival-badge");
  const QImage shot = a.screenshot("arrival-notice-click");
  const QRect banner = bannerIn(shot);
  ASSERT_TRUE(a.click(banner.right() - kShowWaitingRight - kShowWaitingWidth / 2, banner.center().y()));
  std::optional<QRect> admit;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (admit = admitButton(a, "waiting-tab")).has_value(); }, 10s))
      << "no waiting row with its admit button" << a.diagnostics();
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

  ASSERT_TRUE(a.click(three.admit.center().x(), three.admit.center().y()));
  std::vector<json> admitted;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return !(admitted = services().meetingCommands(a.accountId(), "WAITING_ROOM_ENTER_MEETING")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(admitted[0]["json"]["data"]["targetAccountId"], c.accountId()) << admitted[0].dump();
  // "正在进入会议..." takes the buttons' place.
  EXPECT_TRUE(blackbox::pollUntil([&] { return !admitButton(a, "admitting").has_value(); }, 5s))
      << "the row kept its buttons";
  EXPECT_TRUE(blackbox::pollUntil([&] { return c.windowTitled(kWaitingTitle, 0ms) == 0; }))
      << "C's waiting window stayed" << c.diagnostics();
  ASSERT_NE(c.window(), 0u) << "C has no meeting window" << c.diagnostics();
  EXPECT_TRUE(inOrder(c.flowLog(), {kAdmissionHandled, kMeetingWindowShown})) << c.diagnostics();
  EXPECT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(c.accountId()); })) << c.diagnostics();
  // C's tile in A's and B's windows follows its join notice.
  for (MeetingClient* other : {&a, &b})
    EXPECT_TRUE(services().meetingFirstSent(other->accountId(), "NOTIFY_ATTENDEE_JOIN").has_value()) << other->accountId();
  a.screenshot("admitted-tiles");
  b.screenshot("admitted-tiles");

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
  ASSERT_TRUE(blackbox::pollUntil([&] {
    const QImage dialog = a.screenScreenshot("removal-dialog");
    return (confirm = areaOfColour(dialog, kRemoveRed, 8, 300)).has_value();
  }, 5s)) << "no removal dialog" << a.diagnostics();
  // "不允许再次加入本会议" stays unticked.
  ASSERT_TRUE(a.clickOnScreen(confirm->center().x(), confirm->center().y()));
  std::vector<json> removed;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return !(removed = services().meetingCommands(a.accountId(), "REMOVE_WAITING_ROOM")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(removed[0]["json"]["data"]["targetAccountId"], c.accountId()) << removed[0].dump();
  EXPECT_EQ(removed[0]["json"]["data"]["allowJoin"], 1) << removed[0].dump();
  ASSERT_TRUE(c.waitForLog(kRemovalHandled).has_value()) << c.diagnostics();
  // "您已被主持人移出当前会议" in the success style, 30 below the window's top.
  const uint32_t waiting = c.windowTitled(kWaitingTitle, 0ms);
  EXPECT_TRUE(waiting != 0 && blackbox::pollUntil([&] {
    const QImage shot = c.screenshotOf(waiting, "removed-message");
    return !shot.isNull() && pixelsOfColour(shot, kMessageArea, kSuccessFill, 6) > 80 * 32 / 2;
  }, 3s)) << "no removal message on C's waiting window";
  ASSERT_TRUE(c.waitForExit(10s)) << "C's waiting room did not end" << c.diagnostics();
  EXPECT_EQ(c.flowLog().find(kMeetingWindowShown), std::string::npos);
  EXPECT_FALSE(admitButton(a, "after-removal").has_value()) << "C's row stayed";

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", static_cast<long long>(msSince(begun)));
}

}  // namespace
}  // namespace meeting_waiting_room_host_test
