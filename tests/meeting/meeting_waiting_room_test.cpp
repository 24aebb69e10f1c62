// A client started for the waiting room: its window instead of the meeting
// window, its own meeting socket with the waiting-room flag, the connection
// tips over a lost socket, and its ways out: admission into the meeting
// (whose end the host's death then brings), removal by the host.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <regex>
#include <thread>

namespace meeting_waiting_room_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingWaitingRoomTest : public MeetingTest {};

// The waiting room's window carries no title of its own: the window system
// shows the application's name.
constexpr const char* kWaitingTitle = "Corandel";
constexpr int kWaitingWidth = 960;
constexpr int kWaitingHeight = 656;
constexpr QRgb kWaitingBackground = 0xFF2D3033;
constexpr const char* kTopic = "季度复盘会";
constexpr const char* kSuffix = "&joinWaitingRoom=true";
// Somebody else hosts the meeting: the waiting client is an attendee.
constexpr const char* kAbsentHost = "host99-away";

constexpr const char* kWsUrlLogged = "[mac-rtc][mac-wait] wsurl: ";
constexpr const char* kFirstConnection = "[mac-rtc][mac-websocket][mac-wait] 等候室服务第一次连接成功";
constexpr const char* kServiceTipLogged = "[mac-rtc][mac-websocket][mac-wait] 5秒未连接上，显示服务异常tip";
constexpr const char* kReconnected = "[mac-rtc][mac-websocket][mac-wait] 重新连接成功";
constexpr const char* kAdmissionHandled = "[mac-rtc][mac-websocket][mac-wait] onNotifyWaitingRoomEnterMeeting 处理";
constexpr const char* kRemovalHandled = "[mac-rtc][mac-websocket][mac-wait] onNotifyRemoveWaitingRoom 处理";
constexpr const char* kAdmitted = "[mac-rtc][mac-wait] releaseSourceAndClose: -1 ";
constexpr const char* kRemoved = "[mac-rtc][mac-wait] releaseSourceAndClose: 1 ";
constexpr const char* kEnteringMeeting = "[mac-rtc][mac-wait] 回调 - 准备入会";
constexpr const char* kKillingItself = "[mac-rtc][mac-wait] 回调 - 杀掉进程";
constexpr const char* kMeetingWindowShown = "[mac-rtc][mac-ui] 会中窗口已显示";
constexpr const char* kHostGone = "[mac-rtc] 收到会前 ws close, 找不到会前应用 - 杀进程";

// The tips: a white card 320 x 40, centred, 40 below the window's top. The
// result messages: 32 high, 30 below the top, centred; the success style
// fills #E8EFFF.
const QRect kTipArea(320, 40, 320, 40);
constexpr QRgb kTipWhite = 0xFFFFFFFF;
constexpr int kTipPixels = 320 * 40 / 3;
const QRect kMessageArea(240, 30, 480, 32);
constexpr QRgb kSuccessFill = 0xFFE8EFFF;
constexpr int kMessagePixels = 80 * 32 / 2;

json launchRecord() { return {{"joinWaitingRoom", true}, {"topic", kTopic}}; }

json notice(const char* command, const std::string& target) {
  return {{"command", command},
          {"data", {{"meetingId", kMeetingId}, {"operatorAid", kAbsentHost}, {"targetAccountId", target}}}};
}

// The host's `command` about the waiting client, pushed down its socket, and
// the QUIT_WAITING_ROOM commands it answers with: empty when the push failed
// or no answer came.
std::vector<json> pushAndAwaitQuit(MeetingServices& services, MeetingClient& client, const char* command) {
  const bool pushed =
      services.meeting().call("POST", "ws/push", {{"message", notice(command, client.accountId())}}).value("ok", false);
  EXPECT_TRUE(pushed) << command << " was not pushed";
  if (!pushed) return {};
  std::vector<json> quit;
  blackbox::pollUntil(
      [&] { return !(quit = services.meetingCommands(client.accountId(), "QUIT_WAITING_ROOM")).empty(); });
  return quit;
}

std::string dataOf(const json& command, const char* key) {
  return command.value("data", json::object()).value(key, "");
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The handshake's path without its time stamp and token, so two connections
// of one address compare equal (a reconnection refreshes the token).
std::string withoutTimeAndToken(const std::string& path) {
  return std::regex_replace(std::regex_replace(path, std::regex("&t=[0-9]+"), "&t="), std::regex("&token=[^&]*"),
                            "&token=");
}

bool sentRoomState(const json& socket) {
  for (const json& sent : socket.value("sent", json::array()))
    if (sent.value("json", json::object()).value("command", "") == "MEETING_START_INFO") return true;
  return false;
}

// The last line of the log that holds the text; empty when none does.
std::string lineWith(const std::string& log, const std::string& text) {
  const size_t at = log.rfind(text);
  if (at == std::string::npos) return {};
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool tipShown(MeetingClient& client, uint32_t window, const std::string& shot) {
  const QImage image = client.screenshotOf(window, shot);
  return !image.isNull() && pixelsOfColour(image, kTipArea, kTipWhite, 8) > kTipPixels;
}

// The width of the success-style message on the window; 0 when none shows.
// Its text is 14 points a character plus 48: twelve characters make the
// removal's message wider than the eight of the reconnection's.
int successMessageWidth(MeetingClient& client, uint32_t window, const std::string& shot) {
  const QImage image = client.screenshotOf(window, shot);
  if (image.isNull() || pixelsOfColour(image, kMessageArea, kSuccessFill, 6) <= kMessagePixels) return 0;
  const std::optional<QRect> box = areaOfColour(image.copy(kMessageArea), kSuccessFill, 6);
  return box ? box->width() : 0;
}
constexpr int kEightCharacterMessageWidth = 8 * 14 + 48;
constexpr int kTwelveCharacterMessageWidth = 12 * 14 + 48;


// Polls screenshots until the check holds; the time it first did.
template <typename Check>
std::optional<Clock::time_point> waitForScreen(Check check, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  do {
    if (check()) return Clock::now();
    std::this_thread::sleep_for(150ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// The waiting room's window, its size and background, and the socket it
// opened: the one the service recorded for the account.
struct Waiting {
  uint32_t window = 0;
  json socket;
};

void expectWaitingRoomOpened(MeetingServices& services, MeetingClient& client, Waiting* waiting) {
  waiting->window = client.windowTitled(kWaitingTitle);
  ASSERT_NE(waiting->window, 0u) << "no waiting-room window" << client.diagnostics();
  const auto geometry = client.geometryOf(waiting->window);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->width, kWaitingWidth);
  EXPECT_EQ(geometry->height, kWaitingHeight);
  const QImage shot = client.screenshotOf(waiting->window, "waiting-room");
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(pixelsOfColour(shot, shot.rect(), kWaitingBackground, 4), shot.width() * shot.height() / 2)
      << "the window is not the waiting room's dark grey";
  EXPECT_EQ(client.windowTitled(kWindowTitle, 0ms), 0u) << "a meeting window while waiting";
  EXPECT_EQ(client.flowLog().find(kMeetingWindowShown), std::string::npos);

  std::vector<json> sockets;
  ASSERT_TRUE(blackbox::pollUntil([&] {
    sockets = services.meetingSockets(client.accountId());
    return (!sockets.empty() && sockets.back().value("open", false)) || !client.running();
  })) << client.diagnostics();
  ASSERT_EQ(sockets.size(), 1u) << json(sockets).dump();
  waiting->socket = sockets[0];
  const std::string path = waiting->socket.value("raw_path", "");
  EXPECT_TRUE(path.ends_with(kSuffix)) << path;
  EXPECT_EQ(path.rfind("/meeting/ws?X-BIZ-VER=1.9.0009?pmi=", 0), 0u) << "not the launch record's address: " << path;
  EXPECT_EQ(path.find(kSuffix), path.size() - std::string(kSuffix).size()) << "the flag twice: " << path;
  // The address carries the launch record's values; the log masks them.
  const json query = waiting->socket.value("query", json::object());
  const std::vector<std::string> secrets = client.secrets();
  EXPECT_EQ(query.value("token", ""), secrets[0]);
  EXPECT_EQ(query.value("sid", ""), secrets[1]);
  EXPECT_EQ(query.value("password", ""), secrets[2]);
  EXPECT_FALSE(sentRoomState(waiting->socket)) << "the service let the waiting room into the meeting";
  const std::string logged = lineWith(client.flowLog(), kWsUrlLogged);
  ASSERT_FALSE(logged.empty()) << "the socket's address is not logged" << client.diagnostics();
  for (const char* key : {"password", "token", "sid"})
    EXPECT_TRUE(std::regex_search(logged, std::regex(std::string("[?&]") + key + "=\\*+(&|$)"))) << key << ": " << logged;
  EXPECT_TRUE(logged.ends_with(kSuffix)) << logged;
}

TEST_F(MeetingWaitingRoomTest, TheWaitingRoomRidesOutALostSocketIsAdmittedAndEndsWithItsHost) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& client = addClient("wait99", "等候者 戊");
  services().setHost(kAbsentHost);
  // So that the client can tell when its host has gone.
  ASSERT_TRUE(client.placeInHost()) << "a copied interpreter does not run here";
  client.start(launchRecord());
  Waiting waiting;
  expectWaitingRoomOpened(services(), client, &waiting);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client.waitForLog(kFirstConnection).has_value()) << client.diagnostics();
  EXPECT_FALSE(tipShown(client, waiting.window, "before-loss"));

  // --- The socket goes and its next two handshakes are refused: the service tip, then the success message. ---
  services().meeting().call("POST", "ws/refuse", {{"statuses", {503, 503}}});
  const size_t logBeforeReset = client.flowLog().size();
  const Clock::time_point reset = Clock::now();
  services().meeting().call("POST", "ws/reset", {{"id", waiting.socket["id"]}});
  const auto tip = waitForScreen([&] { return tipShown(client, waiting.window, "service-tip"); }, 12s);
  ASSERT_TRUE(tip.has_value()) << "no tip while the socket is down" << client.diagnostics();
  EXPECT_GE(secondsBetween(reset, *tip), 4.0) << "the tip came before the 5 s mark";
  EXPECT_NE(client.flowLog().find(kServiceTipLogged, logBeforeReset), std::string::npos)
      << "the tip on the screen is not the service tip" << client.diagnostics();
  int width = 0;
  const auto back = waitForScreen(
      [&] { return (width = successMessageWidth(client, waiting.window, "service-back")) > 0; }, 15s);
  ASSERT_TRUE(back.has_value()) << "no success message once the socket was back" << client.diagnostics();
  EXPECT_NEAR(width, kEightCharacterMessageWidth, 8) << "not the eight characters of 会议服务连接成功";
  EXPECT_NE(client.flowLog().find(kReconnected, logBeforeReset), std::string::npos) << client.diagnostics();
  EXPECT_FALSE(tipShown(client, waiting.window, "service-back-tip")) << "the tip stayed";
  std::printf("[ figures  ] service tip %.1f s, success message %.1f s after the reset\n", secondsBetween(reset, *tip),
              secondsBetween(reset, *back));
  const std::vector<json> sockets = services().meetingSockets(client.accountId());
  ASSERT_GE(sockets.size(), 4u) << "two refused handshakes and the accepted one" << json(sockets).dump();
  EXPECT_EQ(sockets[1].value("ended_by", ""), "refused 503");
  EXPECT_EQ(sockets[2].value("ended_by", ""), "refused 503");
  const json& again = sockets.back();
  EXPECT_TRUE(again.value("accepted", false)) << again.dump();
  EXPECT_EQ(again.value("query", json::object()).value("joinWaitingRoom", ""), "true") << "reconnected into the meeting";
  EXPECT_FALSE(sentRoomState(again));
  EXPECT_TRUE(client.running());

  // --- Admitted: QUIT_WAITING_ROOM "3", the waiting window goes about 1 s later and the meeting opens. ---
  const std::vector<json> quit = pushAndAwaitQuit(services(), client, "NOTIFY_WAITING_ROOM_ENTER_MEETING");
  ASSERT_FALSE(quit.empty()) << client.diagnostics();
  const int64_t quitAt = quit[0].value("time_ms", int64_t(0));
  EXPECT_EQ(dataOf(quit[0], "type"), "3");
  EXPECT_EQ(dataOf(quit[0], "reason"), "准入");
  ASSERT_TRUE(blackbox::pollUntil([&] { return client.windowTitled(kWaitingTitle, 0ms) == 0; }))
      << "the waiting window stayed" << client.diagnostics();
  const int64_t goneAfterMs = wallMs() - quitAt;
  std::printf("[ figures  ] waiting window gone %lld ms after the admission's answer\n",
              static_cast<long long>(goneAfterMs));
  EXPECT_GE(goneAfterMs, 800) << "closed before its second";
  EXPECT_LE(goneAfterMs, 3000);
  ASSERT_NE(client.window(), 0u) << "no meeting window" << client.diagnostics();
  EXPECT_TRUE(inOrder(client.flowLog(), {kAdmissionHandled, kAdmitted, kEnteringMeeting, kMeetingWindowShown}))
      << client.diagnostics();
  EXPECT_EQ(services().meetingCommands(client.accountId(), "QUIT_WAITING_ROOM").size(), 1u);
  EXPECT_TRUE(blackbox::pollUntil([&] { return !services().rtcMessages(client.accountId(), "login").empty(); }))
      << "the RTC service saw no login" << client.diagnostics();
  // The meeting's own socket: the same address without the flag, given the room state.
  json meeting;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    for (const json& socket : services().meetingSockets(client.accountId()))
      if (!socket.value("query", json::object()).contains("joinWaitingRoom") && sentRoomState(socket)) meeting = socket;
    return !meeting.is_null();
  })) << "no meeting socket with the room state" << json(services().meetingSockets(client.accountId())).dump();
  EXPECT_EQ(withoutTimeAndToken(meeting.value("raw_path", "")) + kSuffix,
            withoutTimeAndToken(waiting.socket.value("raw_path", "")))
      << "the waiting room's address is not the meeting's with the flag";
  EXPECT_TRUE(client.hostGot("Notify_Quit_Meeting").empty()) << "an admission is no quit";

  // --- The host goes away: the client ends by itself. ---
  client.killHostPeer();
  EXPECT_TRUE(client.waitForExit(15s)) << "the meeting outlived its host" << client.diagnostics();
  EXPECT_NE(client.flowLog().find(kHostGone), std::string::npos) << client.diagnostics();

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

TEST_F(MeetingWaitingRoomTest, RemovedByTheHostTheWaitingRoomSaysSoEndsAndTellsItsHost) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& client = addClient("wait99r", "等候者 己");
  services().setHost(kAbsentHost);
  client.start(launchRecord());
  Waiting waiting;
  expectWaitingRoomOpened(services(), client, &waiting);
  if (HasFatalFailure()) return;
  // The host has heard of the waiting room: its link is up for the quit notice.
  ASSERT_TRUE(blackbox::pollUntil([&] { return !client.hostGot("Notify_Enter_Meeting").empty(); }))
      << client.diagnostics();

  const std::vector<json> quit = pushAndAwaitQuit(services(), client, "NOTIFY_REMOVE_WAITING_ROOM");
  ASSERT_FALSE(quit.empty()) << client.diagnostics();
  const int64_t quitAt = quit[0].value("time_ms", int64_t(0));
  EXPECT_EQ(dataOf(quit[0], "type"), "2");
  EXPECT_EQ(dataOf(quit[0], "reason"), "移除");
  int width = 0;
  const auto message = waitForScreen(
      [&] { return (width = successMessageWidth(client, waiting.window, "removed-message")) > 0; }, 3s);
  EXPECT_TRUE(message.has_value()) << "no message on the waiting window" << client.diagnostics();
  EXPECT_NEAR(width, kTwelveCharacterMessageWidth, 8) << "not the twelve characters of 您已被主持人移出当前会议";

  ASSERT_TRUE(client.waitForExit(10s)) << "the removed waiting room did not end" << client.diagnostics();
  const int64_t endedAfterMs = wallMs() - quitAt;
  std::printf("[ figures  ] process ended %lld ms after the removal's answer\n", static_cast<long long>(endedAfterMs));
  EXPECT_GE(endedAfterMs, 2500) << "ended before the message's 3 s";
  EXPECT_LE(endedAfterMs, 5500);
  EXPECT_TRUE(inOrder(client.flowLog(), {kRemovalHandled, kRemoved, kKillingItself})) << client.diagnostics();
  EXPECT_EQ(client.flowLog().find(kMeetingWindowShown), std::string::npos);
  const std::vector<json> told = client.hostGot("Notify_Quit_Meeting");
  ASSERT_EQ(told.size(), 1u) << json(told).dump();
  const json data = told[0].value("data", json::object());
  EXPECT_EQ(data.value("errorDesc", ""), "等候室离开会议") << told[0].dump();
  EXPECT_EQ(data.value("isOver", true), false) << told[0].dump();
  EXPECT_EQ(data.value("errorCode", -1), 0) << told[0].dump();
  EXPECT_EQ(services().meetingCommands(client.accountId(), "QUIT_WAITING_ROOM").size(), 1u);

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_waiting_room_test
