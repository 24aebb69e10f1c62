// Lost links in a running meeting: the RTC link of both clients drops and
// comes back 8 s later, then the host's meeting socket is down for about
// ten seconds. Each loss shows its toast while it lasts.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <thread>

namespace meeting_losses_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingLossesTest : public MeetingTest {};

constexpr const char* kRtcLost = "[mac-rtc][mac-mervo] Kelvara服务 连接断开";
constexpr const char* kRtcBack = "[mac-rtc][mac-mervo] Kelvara服务 重新连接成功";
constexpr const char* kRtcToastLogged = "[mac-rtc][mac-mervo] Kelvara服务 5秒未连接成功";
constexpr const char* kWeakToastLogged = "[mac-rtc][mac-mervo] Kelvara弱网提示-满足条件";
constexpr const char* kWeakToastClosed = "[mac-rtc][mac-mervo] Kelvara弱网提示-用户手动关闭";
constexpr const char* kSocketToastLogged = "[mac-rtc][mac-websocket] ws服务 5秒未连接上 - 显示服务异常tip";
constexpr auto kReloginHeld = 8000ms;
// The toast: a white card 320 x 40, centred, 40 px below the top of the
// meeting view, over the dark meeting area.
const QRect kToastArea(310, 40, 320, 40);
constexpr QRgb kToastWhite = 0xFFFFFFFF;
constexpr int kToastPixels = 320 * 40 / 3;

bool toastShown(MeetingClient& client, const std::string& shot) {
  const QImage window = client.screenshot(shot);
  return !window.isNull() && pixelsOfColour(window, kToastArea, kToastWhite, 8) > kToastPixels;
}

// Polls screenshots until the toast shows (or goes); the time it did.
std::optional<Clock::time_point> waitForToast(MeetingClient& client, bool shown, const std::string& shot,
                                              std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  do {
    if (toastShown(client, shot) == shown) return Clock::now();
    std::this_thread::sleep_for(200ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

TEST_F(MeetingLossesTest, RtcLinkAndMeetingSocketLossesShowTheirToastsAndOnlyTheHostReportsTheReturn) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("lhost96", "主持人 丙");
  MeetingClient& guest = addClient("lguest96", "参会者 丁");
  for (MeetingClient* client : {&host, &guest}) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
  }
  for (MeetingClient* client : {&host, &guest}) {
    ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
    ASSERT_TRUE(client->waitForLog("NOTIFY_MEETING_INFO").has_value()) << client->diagnostics();
  }
  EXPECT_FALSE(toastShown(host, "before-loss"));

  // --- The RTC link of both drops; the relogin is held back for 8 s. ---
  services().rtc().call("POST", "script", {{"method", "relogin"}, {"delay_ms", kReloginHeld.count()}});
  const size_t logBeforeDrop = host.flowLog().size();
  const Clock::time_point dropped = Clock::now();
  services().rtc().call("POST", "drop", {{"roomId", kMeetingNumber}});
  ASSERT_TRUE(host.waitForLog(kRtcLost, 5s).has_value()) << host.diagnostics();
  const std::optional<Clock::time_point> toast = waitForToast(host, true, "rtc-loss-toast", 10s);
  ASSERT_TRUE(toast.has_value()) << "no toast while the RTC link is down" << host.diagnostics();
  const double toastAfter = secondsBetween(dropped, *toast);
  EXPECT_GE(toastAfter, 4.0) << "the toast came before the 5 s mark";
  EXPECT_LE(toastAfter, 7.5) << "the toast came long after the 5 s mark";
  EXPECT_NE(host.flowLog().find(kRtcToastLogged, logBeforeDrop), std::string::npos) << host.diagnostics();
  EXPECT_EQ(host.flowLog().find(kWeakToastLogged, logBeforeDrop), std::string::npos)
      << "the toast on the screen may be the weak-network one" << host.diagnostics();
  ASSERT_TRUE(host.waitForLog(kRtcBack, 15s).has_value()) << host.diagnostics();
  EXPECT_TRUE(waitForToast(host, false, "rtc-back", 3s).has_value()) << "the toast stayed after the link came back";

  // The meeting sockets resynchronise as reconnections; only the host reports the return.
  for (MeetingClient* client : {&host, &guest}) {
    EXPECT_TRUE(blackbox::pollUntil([&] {
      const std::vector<json> sockets = services().meetingSockets(client->accountId());
      return sockets.size() >= 2 && sockets.back().value("query", json::object()).value("reconnection", "") == "true";
    })) << client->accountId() << " did not reconnect its meeting socket" << client->diagnostics();
  }
  EXPECT_TRUE(blackbox::pollUntil([&] { return !services().meetingCommands(host.accountId(), "NOTIFY_ZD_RECONNECTED").empty(); }))
      << host.diagnostics();
  ASSERT_TRUE(guest.waitForLog(kRtcBack, 5s).has_value()) << guest.diagnostics();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(services().meetingCommands(guest.accountId(), "NOTIFY_ZD_RECONNECTED").size(), 0u) << "an attendee reported it";
  EXPECT_EQ(services().meetingCommands(host.accountId(), "NOTIFY_ZD_RECONNECTED").size(), 1u);

  // The loss made the quality reports weak, so the weak-network toast may
  // follow. Its decision falls at the end of the group of five reports that
  // holds the last weak one; five reports on the resynchronised socket (one
  // every 2 s) close every group that began before it. The user closes the
  // toast with its cross, the one dark mark in the toast's right end, so the
  // socket's toast below has the place to itself.
  EXPECT_TRUE(blackbox::pollUntil(
      [&] {
        const std::vector<json> sockets = services().meetingSockets(host.accountId());
        if (sockets.empty()) return false;
        size_t reports = 0;
        for (const json& m : sockets.back().value("messages", json::array()))
          if (m.contains("json") && m["json"].value("command", "") == "NETWORK_QUALITY") ++reports;
        return reports >= 5;
      },
      15s))
      << "the resynchronised socket carried fewer than five quality reports" << host.diagnostics();
  if (host.flowLog().find(kWeakToastLogged) != std::string::npos && toastShown(host, "weak-toast")) {
    const QImage shot = host.screenshot("weak-toast");
    std::optional<QRect> cross;
    const QRect end(kToastArea.right() - 50, kToastArea.top(), 50, kToastArea.height());
    for (int y = end.top(); y <= end.bottom(); ++y)
      for (int x = end.left(); x <= end.right(); ++x)
        if (QColor(shot.pixel(x, y)).lightness() < 160) cross = cross ? cross->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    ASSERT_TRUE(cross.has_value()) << "no cross on the weak-network toast";
    ASSERT_TRUE(host.click(cross->center().x(), cross->center().y()));
    EXPECT_TRUE(host.waitForLog(kWeakToastClosed, 3s).has_value()) << host.diagnostics();
  }

  // --- The host's meeting socket goes and its next two handshakes are refused. ---
  ASSERT_TRUE(waitForToast(host, false, "socket-before", 3s).has_value());
  const std::vector<json> before = services().meetingSockets(host.accountId());
  ASSERT_FALSE(before.empty());
  services().meeting().call("POST", "ws/refuse", {{"statuses", {503, 503}}});
  // The socket's lines of this loss only: the RTC loss before may have written its own.
  const size_t logBeforeReset = host.flowLog().size();
  const Clock::time_point reset = Clock::now();
  services().meeting().call("POST", "ws/reset", {{"id", before.back()["id"]}});
  const std::optional<Clock::time_point> socketToast = waitForToast(host, true, "socket-loss-toast", 12s);
  ASSERT_TRUE(socketToast.has_value()) << "no toast while the meeting socket is down" << host.diagnostics();
  EXPECT_GE(secondsBetween(reset, *socketToast), 4.0);
  EXPECT_NE(host.flowLog().find(kSocketToastLogged, logBeforeReset), std::string::npos)
      << "the toast on the screen is not the meeting socket's" << host.diagnostics();
  EXPECT_TRUE(waitForToast(host, false, "socket-back", 15s).has_value()) << host.diagnostics();
  const std::vector<json> after = services().meetingSockets(host.accountId());
  ASSERT_GE(after.size(), before.size() + 3) << "two refused handshakes and the accepted one";
  EXPECT_EQ(after.back().value("accepted", false), true) << after.back().dump();
  EXPECT_TRUE(host.running() && guest.running());

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_losses_test
