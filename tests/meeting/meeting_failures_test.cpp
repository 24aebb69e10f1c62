// The RTC service refuses the entry three times: the client offers a retry
// twice, then only leaving, and its leave ends the process.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <thread>

namespace meeting_failures_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingFailuresTest : public MeetingTest {};

// The alert's right-hand button ("重试", or "离开会议" when it is the only
// one) is the one area of the screen filled with this blue.
constexpr QRgb kAlertButtonBlue = 0xFF007AFF;
constexpr const char* kRetryShown = "[mac-rtc][mac-mervo] Kelvara入会失败，显示弹框，重试";
constexpr const char* kLeaveOnlyShown = "[mac-rtc][mac-mervo] Kelvara入会失败，显示弹框，离会";
constexpr const char* kRetryClicked = "[mac-rtc][mac-mervo] 点击-重试";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The blue button of the alert on the screen; its centre is clicked.
std::optional<QRect> alertButton(MeetingClient& client, const std::string& shot) {
  std::optional<QRect> button;
  // The sheet slides in: look until the button stands still.
  for (int round = 0; round < 40; ++round) {
    const QImage screen = client.screenScreenshot(shot);
    const std::optional<QRect> found = screen.isNull() ? std::nullopt : areaOfColour(screen, kAlertButtonBlue, 12, 200);
    if (found && button && *found == *button) return button;
    button = found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST_F(MeetingFailuresTest, ThreeRefusedEntriesOfferRetryTwiceThenOnlyLeavingWhichEndsTheProcess) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("fail96", "失败 测试");
  // A full room, which the SDK does not retry by itself (it does for -30002).
  services().rtc().call("POST", "script",
                        {{"method", "login"}, {"user", host.accountId()}, {"times", 3}, {"error", {{"code", -60003}}}});
  host.start();
  ASSERT_NE(host.window(), 0u) << host.diagnostics();

  // Two failures, each with the retry alert; "重试" asks the room again.
  for (size_t failure = 1; failure <= 2; ++failure) {
    SCOPED_TRACE("failure " + std::to_string(failure));
    ASSERT_TRUE(blackbox::pollUntil([&] { return count(host.flowLog(), kRetryShown) >= failure || !host.running(); }))
        << host.diagnostics();
    const std::optional<QRect> retry = alertButton(host, "retry-alert-" + std::to_string(failure));
    ASSERT_TRUE(retry.has_value()) << "no alert button on the screen" << host.diagnostics();
    EXPECT_GT(retry->width(), retry->height()) << "a button, not a stray blue spot";
    EXPECT_EQ(services().rtcMessages(host.accountId(), "login").size(), failure);
    ASSERT_TRUE(host.clickOnScreen(retry->center().x(), retry->center().y()));
    ASSERT_TRUE(blackbox::pollUntil([&] { return count(host.flowLog(), kRetryClicked) >= failure; })) << host.diagnostics();
    EXPECT_TRUE(blackbox::pollUntil([&] { return services().rtcMessages(host.accountId(), "login").size() > failure; }))
        << "no new login after the retry" << host.diagnostics();
  }

  // The third: only leaving.
  ASSERT_TRUE(host.waitForLog(kLeaveOnlyShown).has_value()) << host.diagnostics();
  EXPECT_EQ(count(host.flowLog(), kRetryShown), 2u);
  const std::optional<QRect> leave = alertButton(host, "leave-only-alert");
  ASSERT_TRUE(leave.has_value()) << host.diagnostics();
  const std::vector<json> reports = host.hostGot("Notify_Enter_Meeting");
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["data"].value("result", ""), "fail") << reports[i].dump();
    EXPECT_EQ(reports[i]["data"].value("errorCode", 0), -1) << reports[i].dump();
  }
  EXPECT_EQ(reports.size(), 4u) << "the link's success, then each failure";
  ASSERT_TRUE(host.clickOnScreen(leave->center().x(), leave->center().y()));
  EXPECT_TRUE(host.waitForExit(10s)) << "the process did not end by itself" << host.diagnostics();
  EXPECT_EQ(host.hostGot("Notify_Quit_Meeting").size(), 1u) << host.diagnostics();
  EXPECT_TRUE(services().meetingSockets(host.accountId()).empty()) << "no meeting socket without the room";

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_failures_test
