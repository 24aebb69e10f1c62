// The host and an attendee enter one meeting; the host leaves by the host
// application's word and the attendee sees it go.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <thread>

namespace meeting_entry_leaving_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingEntryAndLeavingTest : public MeetingTest {};

// The header's band at the top of the window: where the meeting number and
// the clock are drawn.
constexpr int kHeaderHeight = 32;

int64_t numberOf(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_number_integer() ? object[key].get<int64_t>()
                                                                                        : -999;
}

// The left of the header: the meeting number, then the clock (the
// speaker's name is drawn further right).
constexpr int kHeaderLeftWidth = 400;

// Pixels of the header's left that differ between two pictures.
int headerPixelsChanged(const QImage& a, const QImage& b) {
  int changed = 0;
  for (int y = 0; y < kHeaderHeight && y < a.height() && y < b.height(); ++y)
    for (int x = 0; x < kHeaderLeftWidth && x < a.width() && x < b.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
  return changed;
}

TEST_F(MeetingEntryAndLeavingTest, HostEntersTheRoomAndTheSocketThenLeavesAtTheHostsWordWhileTheAttendeeSeesIt) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host96", "主持人 甲");
  MeetingClient& guest = addClient("guest96", "参会者 乙");
  host.start();
  ASSERT_NE(host.window(), 0u) << host.diagnostics();

  // --- Entry: the RTC room of the meeting number first. ---
  ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(host.accountId()) || !host.running(); }))
      << services().rtc().call("GET", "rooms").dump() << host.diagnostics();
  ASSERT_TRUE(host.running()) << host.diagnostics();
  const std::vector<json> logins = services().rtcMessages(host.accountId(), "login");
  ASSERT_EQ(logins.size(), 1u) << host.diagnostics();

  // The host hears twice: the link is up, then the RTC room's result.
  ASSERT_TRUE(blackbox::pollUntil([&] { return host.hostGot("Notify_Enter_Meeting").size() >= 2; }))
      << host.diagnostics();
  const std::vector<json> entered = host.hostGot("Notify_Enter_Meeting");
  ASSERT_EQ(entered.size(), 2u);
  EXPECT_EQ(entered[0]["data"].value("result", ""), "success");
  const json& result = entered[1]["data"];
  EXPECT_EQ(result.value("result", ""), "success") << result.dump();
  EXPECT_EQ(numberOf(result, "errorCode"), 0) << result.dump();
  for (const char* key : {"role", "transSwitchStatus", "chatForbiddenStatus", "chatRange"})
    EXPECT_TRUE(result.contains(key)) << key << " in " << result.dump();

  // One meeting socket, opened after the RTC login and answered with the room state.
  ASSERT_TRUE(blackbox::pollUntil([&] { return !services().meetingSockets(host.accountId()).empty(); }))
      << host.diagnostics();
  ASSERT_TRUE(host.waitForLog("NOTIFY_MEETING_INFO").has_value()) << host.diagnostics();
  const std::vector<json> sockets = services().meetingSockets(host.accountId());
  EXPECT_EQ(sockets.size(), 1u) << json(sockets).dump();
  std::vector<std::string> answered;
  for (const json& sent : sockets[0].value("sent", json::array()))
    answered.push_back(sent.value("json", json::object()).value("command", ""));
  EXPECT_EQ(answered.size() >= 2 ? std::vector<std::string>(answered.begin(), answered.begin() + 2) : answered,
            (std::vector<std::string>{"MEETING_START_INFO", "NOTIFY_MEETING_INFO"}));
  int64_t upgradeMs = 0;
  for (const json& request : services().rtc().call("GET", "requests")) {
    if (request.value("path", std::string()).find("/crovik") == std::string::npos) continue;
    if (request.value("query", json::object()).value("userId", "") == host.accountId())
      upgradeMs = request.value("time_ms", int64_t(0));
  }
  ASSERT_GT(upgradeMs, 0);
  const std::string socketTime = sockets[0].value("query", json::object()).value("t", "0");
  EXPECT_GE(std::stoll(socketTime), upgradeMs) << "the meeting socket opened before the RTC login";
  const std::string log = host.flowLog();
  EXPECT_TRUE(inOrder(log, {"[mac-rtc][mac-mervo] enterroom", "[mac-rtc][mac-mervo] enterRoom api 已调用",
                            "[mac-rtc][mac-mervo] onEnterRoom - result:", "[mac-websocket] 开始连接 - ",
                            "[mac-websocket] 收到消息 - ", "NOTIFY_MEETING_INFO"}))
      << host.diagnostics();
  EXPECT_TRUE(inOrder(log, {"[mac-rtc][mac-mervo] onEnterRoom - result:", "[mac-rtc][mac-mervo] Kelvara入会结果 - 0 成功"}));
  EXPECT_EQ(log.find("[mac-websocket] 开始连接 - "), log.rfind("[mac-websocket] 开始连接 - ")) << "a second socket";

  // The header shows the meeting and its clock runs: the band changes from
  // one second to the next while nothing else happens.
  const QImage first = host.screenshot("header-1");
  ASSERT_FALSE(first.isNull());
  std::this_thread::sleep_for(1200ms);
  const QImage second = host.screenshot("header-2");
  ASSERT_FALSE(second.isNull());
  int lit = 0;
  for (int y = 0; y < kHeaderHeight; ++y)
    for (int x = 0; x < second.width(); ++x) lit += QColor(second.pixel(x, y)).lightness() > 128;
  EXPECT_GT(lit, 100) << "text in the header";
  EXPECT_GT(headerPixelsChanged(first, second), 0) << "the clock did not move";

  // --- The attendee enters the same room. ---
  guest.start();
  ASSERT_NE(guest.window(), 0u) << guest.diagnostics();
  ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(guest.accountId()) || !guest.running(); }))
      << guest.diagnostics();
  ASSERT_TRUE(blackbox::pollUntil([&] { return !services().meetingSockets(guest.accountId()).empty(); }))
      << guest.diagnostics();
  ASSERT_TRUE(guest.waitForLog("NOTIFY_MEETING_INFO").has_value()) << guest.diagnostics();

  // Seconds later, with the attendee in, the host still has its one socket.
  EXPECT_EQ(services().meetingSockets(host.accountId()).size(), 1u) << "a second meeting socket" << host.diagnostics();

  // --- The host application's word: the host leaves. ---
  ASSERT_TRUE(host.hostSends("Quit_Meeting"));
  std::vector<json> over;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(over = services().meetingCommands(host.accountId(), "OVER")).empty(); }))
      << host.diagnostics();
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]["data"].value("type", ""), "2") << over[0].dump();
  EXPECT_TRUE(host.waitForExit(5s)) << "the process did not end by itself within 5 s of its OVER" << host.diagnostics();
  EXPECT_EQ(services().rtcMessages(host.accountId(), "logout").size(), 1u);
  const std::vector<json> quit = host.hostGot("Notify_Quit_Meeting");
  ASSERT_EQ(quit.size(), 1u) << host.diagnostics();
  EXPECT_EQ(quit[0]["data"].value("isOver", true), false);
  EXPECT_EQ(numberOf(quit[0]["data"], "errorCode"), 0);
  EXPECT_EQ(quit[0]["data"].value("errorDesc", "-"), "");

  // The attendee is told on both: the meeting room's notice and the RTC room's removal.
  EXPECT_TRUE(guest.waitForLog("NOTIFY_ATTENDEE_LEAVE").has_value()) << guest.diagnostics();
  EXPECT_FALSE(services().inRtcRoom(host.accountId()));
  bool removed = false;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    std::vector<json> guestLinks;
    for (const json& link : services().rtc().call("GET", "connections"))
      if (link.value("user_id", json()) == guest.accountId()) guestLinks.push_back(link.value("id", json()));
    for (const json& sent : services().rtc().call("GET", "sent")) {
      if (std::find(guestLinks.begin(), guestLinks.end(), sent.value("link", json())) == guestLinks.end()) continue;
      const json message = json::parse(sent.value("text", ""), nullptr, false);
      if (message.is_object() && message.value("method", "") == "participant" &&
          message.value("params", json::object()).dump().find(host.accountId()) != std::string::npos &&
          message.dump().find("leave") != std::string::npos)
        removed = true;
    }
    return removed;
  })) << "no participant leave of the host went to the attendee";
  EXPECT_TRUE(guest.running()) << guest.diagnostics();

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_entry_leaving_test
