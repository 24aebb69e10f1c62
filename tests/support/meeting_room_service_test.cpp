// The meeting room of the reference meeting service's WebSocket, seen from
// clients that open the socket the way the meeting client does.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <speex/speex.h>

#include "tests/support/loopback_http.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/support/temporary_folder.h"

namespace testsupport {
namespace meeting_room_service_test {

using nlohmann::json;

constexpr const char* kMeeting = "m-room-1";
// Only against a hang; never a measured duration.
constexpr int kSafetyLimitMs = 20000;

// Runs the Qt event loop on the calling thread until done() holds or the safety limit passes;
// socket signals arrive only while events are processed. done() is called up to twice a round and
// once more for the result, so a predicate with side effects has to stay true once it has
// succeeded, as the one in RoomPeer::next() does.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer guard(kSafetyLimitMs);
  while (!done() && !guard.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Checked again after the events, so a condition they fulfilled returns without the sleep,
    // while idle rounds do not spin the processor.
    if (!done()) QThread::msleep(1);
  }
  return done();
}

// Wall-clock time rather than a steady clock, because tests compare it with times the service puts
// into its messages and records.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One meeting socket of one account, with the handshake the service checks;
// every command received is kept in arrival order.
class RoomPeer {
 public:
  // Opens the socket and waits for the handshake to succeed or fail, so connected() is settled
  // when the constructor returns. The handlers are attached before open() so that no early message
  // or error is missed. They capture this, so the object must stay at one address; behind a
  // unique_ptr it does, even when a vector of peers grows.
  RoomPeer(int port, const std::string& meetingId, const std::string& accountId, const std::string& name,
           const std::string& flags = {})
      : accountId_(accountId) {
    // Parsing runs with exceptions off: malformed text is stored as a discarded value instead of
    // throwing out of a Qt signal handler.
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { inbox_.push_back(json::parse(text.toStdString(), nullptr, false)); });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { disconnected_ = true; });
    // A refused handshake ends with an error alone.
    QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { disconnected_ = true; });
    // flags go to the very end of the query, so a caller's text has to start with its own "&", as
    // in "&joinWaitingRoom=true".
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/meeting/ws?pmi=1&meetingId=" + meetingId +
                            "&sn=&password=&lang=cn&tmpUserId=&name=" + name + "&accountId=" + accountId +
                            "&deviceId=dev-" + accountId + "&deviceType=11&token=tok-" + accountId +
                            "&sid=sid-1&bizId=wdzs&speex=10&t=" + std::to_string(nowMs()) + flags;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setRawHeader("X-BIZ-VER", "1.9.0009");
    request.setRawHeader("X-CLIENT-AGENT", "macos;room-test;");
    request.setRawHeader("XClientAgent", "macos;room-test;");
    request.setRawHeader("X-Client-Lang", "zh-cn");
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({"lan_communication"});
    socket_.open(request, options);
    // The wait ends on either outcome, so success needs the second test too. A handshake still
    // undecided at the safety limit counts as not connected.
    connected_ =
        waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState || disconnected_; }) &&
        !disconnected_;
  }

  bool connected() const { return connected_; }
  bool disconnected() const { return disconnected_; }
  const std::string& accountId() const { return accountId_; }
  void send(const json& message) { socket_.sendTextMessage(QString::fromStdString(message.dump())); }
  void sendBinary(const std::string& bytes) {
    // The explicit length matters: coded blocks may hold zero bytes, at which a C string would
    // end.
    socket_.sendBinaryMessage(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  void close() {
    // close() only starts the closing handshake. Waiting for the disconnected signal means that a
    // caller's next step, such as joining again with the same account, starts after this socket
    // has ended on the client's side.
    socket_.close();
    waitUntil([this] { return disconnected_; });
  }

  // Takes the first command of that name out of the inbox, waiting for it; null when none came.
  json next(const std::string& command) {
    // Shared by all calls of the predicate below. waitUntil() calls it again after it has
    // succeeded, and without the early return a second command of the same name would be removed
    // and the first one lost, for example when two join notices are queued.
    std::optional<json> found;
    waitUntil([&] {
      if (found) return true;
      // The scan starts at the oldest message, so commands of one name come out in arrival order.
      // Commands of other names stay queued, which means that taking two different names one after
      // the other says nothing about which arrived first.
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (it->value("command", "") == command) {
          found = *it;
          inbox_.erase(it);
          return true;
        }
      }
      // Looked at only after the scan, so messages received before the socket ended can still be
      // taken. With nothing left to find, a closed socket ends the wait at once instead of using
      // up the safety limit.
      return disconnected_;
    });
    return found.value_or(json());
  }

  // The room state every accepted connection gets first; the data of its meeting information.
  json entered() {
    // Both messages are consumed. If either is missing the result is null, since indexing a
    // temporary null value gives null as well, so callers need a single is_null() check.
    if (next("MEETING_START_INFO").is_null()) return json();
    return next("NOTIFY_MEETING_INFO")["data"];
  }

  // The names of everything received so far that no next() took.
  std::vector<std::string> pending() const {
    // Neither waits nor sends, so it shows what has arrived up to this moment. Tests use it after
    // some other answer has served as the marker, or where no meeting-time answer can be counted
    // on. A message without a command is listed as "?".
    std::vector<std::string> names;
    for (const json& m : inbox_) names.push_back(m.value("command", "?"));
    return names;
  }

  // The names of everything received that no next() took, after a meeting-time
  // round trip: the answer comes after whatever the service had sent before it.
  std::vector<std::string> rest() {
    // The query itself becomes part of what the service records for this connection, so a test
    // that compares recorded commands has to leave it out.
    send({{"command", "QUERY_MEETING_TIME"}});
    // A missing answer yields a one-element list, so that a comparison with the empty list fails
    // instead of passing for silence.
    if (next("RSP_QUERY_MEETING_TIME").is_null()) return {"no meeting-time answer"};
    std::vector<std::string> names = pending();
    // Emptying the inbox makes this a clean starting point too: tests call it after joining to
    // drop the room state and join notices before the step they want to look at.
    inbox_.clear();
    return names;
  }

 private:
  QWebSocket socket_;
  std::string accountId_;
  std::deque<json> inbox_;
  bool connected_ = false;
  bool disconnected_ = false;
};

// Role bits of the account in an attendee list; -1 when it is not listed.
int roleIn(const json& attendees, const std::string& accountId) {
  // A listed account whose record has no role gives -2, which keeps it apart from the -1 of an
  // account that is not listed.
  for (const json& a : attendees) {
    if (a.value("accountId", "") == accountId) return a.value("role", -2);
  }
  return -1;
}

// Keeps the order of the list, and callers compare it exactly: the service is expected to list
// attendees in the order they joined.
std::vector<std::string> accountsIn(const json& attendees) {
  std::vector<std::string> ids;
  for (const json& a : attendees) ids.push_back(a.value("accountId", ""));
  return ids;
}

// One service is started for the whole suite and reset before each test, so tests share the
// process but no meetings, settings or connection records. Connection indexes such as [0] in the
// tests count from that reset.
class MeetingRoomServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = ReferenceServer::start("meeting_service.py"); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test dereferences a server that
    // did not start.
    ASSERT_NE(server_, nullptr);
    server_->reset();
  }

  // Connects an account to the shared service and expects the handshake to succeed. The peer's
  // name is always "name-" plus the account, which the expected notices in the tests are built
  // from. A test that wants a refused handshake, or another server, constructs RoomPeer directly.
  std::unique_ptr<RoomPeer> join(const std::string& accountId, const std::string& flags = {},
                                 const std::string& meetingId = kMeeting) {
    auto peer = std::make_unique<RoomPeer>(server_->port(), meetingId, accountId, "name-" + accountId, flags);
    // A function that returns a value cannot use the ASSERT macros, so a failed join is reported
    // and the unconnected peer is still handed back.
    EXPECT_TRUE(peer->connected()) << accountId;
    return peer;
  }

  void configure(json settings) {
    // settings is a by-value copy, so callers may pass shared tables. An empty object is enough to
    // make the meeting known to the service. Later calls build on earlier ones: a key that is not
    // given keeps its value.
    settings["meetingId"] = kMeeting;
    server_->call("POST", "ws/meeting", settings);
  }

  inline static std::unique_ptr<ReferenceServer> server_;
};

TEST_F(MeetingRoomServiceTest, EachConnectionGetsTheRoomStateAndTheOthersItsJoin) {
  configure({{"host", "host-1"}, {"creator", "host-1"}});
  auto host = join("host-1");
  const json hostStart = host->next("MEETING_START_INFO");
  const json hostInfo = host->next("NOTIFY_MEETING_INFO");
  EXPECT_EQ(hostStart["data"]["meetingId"], kMeeting);
  // The first to join already finds itself in the list it receives.
  EXPECT_EQ(accountsIn(hostInfo["data"]["attendeeList"]), std::vector<std::string>{"host-1"});

  auto guest = join("guest-1");
  ASSERT_FALSE(guest->next("MEETING_START_INFO").is_null());
  const json info = guest->next("NOTIFY_MEETING_INFO")["data"];
  EXPECT_EQ(accountsIn(info["attendeeList"]), (std::vector<std::string>{"host-1", "guest-1"}));
  EXPECT_EQ(info["initiator"], "host-1");
  EXPECT_EQ(info["creator"], "host-1");
  // The newcomer comes second because the list follows join order. This record is also the
  // reference for the join notice the host receives.
  const json guestRecord = info["attendeeList"][1];
  EXPECT_EQ(guestRecord["userId"], "guest-1");
  EXPECT_EQ(guestRecord["name"], "name-guest-1");
  EXPECT_TRUE(guestRecord["joinTime"].is_number());
  // Greater or equal, since two quick joins may carry the same time.
  EXPECT_GE(guestRecord["joinTime"].get<double>(), info["attendeeList"][0]["joinTime"].get<double>());

  const json joined = host->next("NOTIFY_ATTENDEE_JOIN")["data"];
  // The whole record is compared, so the notice and the room state cannot drift apart in any
  // field.
  EXPECT_EQ(joined, guestRecord);
  EXPECT_EQ(host->rest(), std::vector<std::string>{});
  // The newcomer hears of nobody's join, its own included.
  EXPECT_EQ(guest->rest(), std::vector<std::string>{});
}

TEST_F(MeetingRoomServiceTest, RolesComeFromTheMeetingTable) {
  // The expected roles are sums of bits: 2 for the host, 4 for a co-host, 8 for an attendee, plus
  // 1 for the creator. A creator who does not host is therefore 8 + 1 = 9.
  configure({{"host", "h"}, {"creator", "c"}, {"coHosts", {"co"}}});
  struct Case {
    const char* account;
    int role;
  } cases[] = {
      {"h", 2},    // host
      {"c", 9},    // creator, now an ordinary attendee
      {"co", 4},   // co-host
      {"x", 8},    // attendee
  };
  // Holding the peers keeps their sockets open, so the earlier accounts are still attendees when
  // the last one reads its list.
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const Case& c : cases) peers.push_back(join(c.account));
  // Only the last to join gets a list with all four accounts, so its room state is the one
  // examined.
  const json attendees = peers.back()->next("NOTIFY_MEETING_INFO")["data"]["attendeeList"];
  for (const Case& c : cases) EXPECT_EQ(roleIn(attendees, c.account), c.role) << c.account;

  // The creator who hosts carries both bits.
  configure({{"host", "c"}});
  auto again = join("y");
  // Only the host was changed by the second call and the creator stayed "c", so the role becomes 2
  // + 1 = 3 without a new connection of that account.
  EXPECT_EQ(roleIn(again->next("NOTIFY_MEETING_INFO")["data"]["attendeeList"], "c"), 3);
}

// The REST side's meeting table names the host of a meeting joined there; the
// join's checks are not this test's, so that service is lenient.
TEST_F(MeetingRoomServiceTest, AMeetingJoinedOverRestIsARoomWithTheTablesHost) {
  // A server of its own, because the one the suite shares runs without this option. It ends with
  // the local variable.
  auto lenient = ReferenceServer::start("meeting_service.py", {"--lenient"});
  const HttpReply reply = httpRequest(lenient->port(), "POST", "/L1_mtp/app/joinMeeting",
                                      {{"Content-Type", "application/json"}}, json{{"meetingId", "777"}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json biz = json::parse(reply.body)["biz"];
  const std::string meetingId = biz["connectMeetingId"];
  const std::string host = biz["initiator"];
  ASSERT_FALSE(host.empty());
  // Built directly, since join() connects to the shared server's port.
  RoomPeer peer(lenient->port(), meetingId, host, "host");
  ASSERT_TRUE(peer.connected());
  const json info = peer.entered();
  EXPECT_EQ(info["initiator"], host);
  // Masks out the host bit, because the host may carry the creator bit as well: 3 & 2 is 2, just
  // like 2 & 2.
  EXPECT_EQ(roleIn(info["attendeeList"], host) & 2, 2);
}

TEST_F(MeetingRoomServiceTest, AMeetingTheServiceDoesNotKnowHasNoRoom) {
  auto stranger = join("z", "", "m-unknown");
  // Two commands go out, one that would act on a known meeting and one with an invented name. Once
  // the service has recorded both, it has read the first as well, so the checks below do not run
  // too early.
  stranger->send({{"command", "OVER"}, {"data", {{"type", "1"}}}});
  stranger->send({{"command", "LAST"}});
  ASSERT_TRUE(waitUntil([&] { return server_->call("GET", "ws/connections")[0]["messages"].size() == 2; }));
  // pending() and not rest(): the service is expected to send nothing at all here, so a
  // meeting-time query would wait for its full limit and report a missing answer.
  EXPECT_EQ(stranger->pending(), std::vector<std::string>{});
  EXPECT_EQ(server_->call("GET", "ws/connections")[0]["sent"], json::array());
  EXPECT_EQ(server_->call("GET", "ws/meetings"), json::array());
}

TEST_F(MeetingRoomServiceTest, AnAccountLeavesWhenItsLastConnectionEndsButNotOnAReconnection) {
  // Two ways to leave for good: the socket closes with the grace period set to zero, or the client
  // says so with OVER of type 2 while its socket stays open. Both must give the others the same
  // notice.
  struct Case {
    const char* name;
    json settings;
    std::function<void(RoomPeer&)> leave;
  } cases[] = {
      {"closes, no grace", {{"leaveGraceMs", 0}}, [](RoomPeer& p) { p.close(); }},
      {"says it leaves", json::object(),
       [](RoomPeer& p) { p.send({{"command", "OVER"}, {"data", {{"type", "2"}}}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty service, so the leave of the row before it cannot show up in
    // this one.
    server_->reset();
    configure(c.settings);
    auto stay = join("stay");
    auto go = join("go");
    ASSERT_FALSE(stay->entered().is_null());
    // Takes the join notice out of the way, so that the final rest() is left with nothing but
    // unexpected messages.
    ASSERT_FALSE(stay->next("NOTIFY_ATTENDEE_JOIN").is_null());
    c.leave(*go);
    const json left = stay->next("NOTIFY_ATTENDEE_LEAVE")["data"];
    // Compared as a whole object: the notice names the account, its display name and its role at
    // the time, 8 for a plain attendee.
    EXPECT_EQ(left, (json{{"accountId", "go"}, {"name", "name-go"}, {"role", 8}}));
    EXPECT_EQ(stay->rest(), std::vector<std::string>{});
  }

  // Within the grace a new connection of the account is the same attendee:
  // the others hear neither a leave nor a join, and its second connection
  // keeps it in the meeting when the first ends.
  server_->reset();
  // No grace is set, so the service's default applies, and the return has to happen within it.
  configure(json::object());
  auto stay = join("stay");
  auto flaky = join("flaky");
  ASSERT_FALSE(stay->entered().is_null());
  ASSERT_FALSE(stay->next("NOTIFY_ATTENDEE_JOIN").is_null());
  flaky->close();
  auto back = join("flaky");
  const json info = back->entered();
  // The returning account keeps its second place and is listed once, which shows it as the same
  // attendee and not a newcomer.
  EXPECT_EQ(accountsIn(info["attendeeList"]), (std::vector<std::string>{"stay", "flaky"}));
  // Opened before the other one closes, so the account has a live connection throughout and its
  // leave must not even begin.
  auto second = join("flaky");
  back->close();
  EXPECT_EQ(stay->rest(), std::vector<std::string>{});
  const json room = server_->call("GET", "ws/meetings")[0];
  ASSERT_EQ(room["members"].size(), 2u);
  // With one connection still open, the member must not be marked as on its way out.
  EXPECT_EQ(room["members"][1]["leaving"], false);
}

TEST_F(MeetingRoomServiceTest, OnlyTheHostEndsTheMeetingAndTheOthersHearIt) {
  configure({{"host", "host-1"}});
  auto host = join("host-1");
  auto a = join("a");
  auto b = join("b");
  // Everybody's own room state is taken first, then the join notices. The host came first and
  // hears two joins, a hears the one of b, and b hears none. The rest() checks below rely on these
  // being gone.
  for (RoomPeer* p : {host.get(), a.get(), b.get()}) ASSERT_FALSE(p->entered().is_null()) << p->accountId();
  ASSERT_FALSE(host->next("NOTIFY_ATTENDEE_JOIN").is_null());
  ASSERT_FALSE(host->next("NOTIFY_ATTENDEE_JOIN").is_null());
  ASSERT_FALSE(a->next("NOTIFY_ATTENDEE_JOIN").is_null());
  const json end = {{"command", "OVER"}, {"data", {{"type", "1"}}}};

  a->send(end);  // not the host's to end
  // Silence for the sender too: an attendee's attempt to end the meeting gets no refusal message.
  for (RoomPeer* p : {host.get(), a.get(), b.get()}) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();

  host->send(end);
  // The notice goes to the others alone and names who ended the meeting; the host's own inbox is
  // checked to be empty afterwards.
  for (RoomPeer* p : {a.get(), b.get()}) {
    EXPECT_EQ(p->next("NOTIFY_OVER")["data"], (json{{"operatorAid", "host-1"}})) << p->accountId();
  }
  EXPECT_EQ(host->rest(), std::vector<std::string>{});
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["ended"], true);
}

TEST_F(MeetingRoomServiceTest, MeetingTimeIsAnsweredInMillisecondsSinceTheStart) {
  // Not a whole number of seconds on purpose of the two units: the room state counts seconds, so
  // at least 61999 / 1000 = 61 is expected there, while the query's answer is in milliseconds and
  // must be at least 61999. An answer given in seconds would fail the lower bound by far.
  constexpr int64_t kStartedMsAgo = 61999;
  // Only against a slow machine; the lower bound is the check.
  constexpr int64_t kSlack = 10000;
  configure({{"startTimeMs", nowMs() - kStartedMsAgo}});
  auto peer = join("a");
  const json info = peer->next("NOTIFY_MEETING_INFO")["data"];
  EXPECT_GE(info["meetingEscapeTime"].get<int64_t>(), kStartedMsAgo / 1000);
  peer->send({{"command", "QUERY_MEETING_TIME"}});
  const json time = peer->next("RSP_QUERY_MEETING_TIME")["data"]["time"];
  ASSERT_TRUE(time.is_number_integer()) << time;
  EXPECT_GE(time.get<int64_t>(), kStartedMsAgo);
  EXPECT_LT(time.get<int64_t>(), kStartedMsAgo + kSlack);
}

TEST_F(MeetingRoomServiceTest, ControlCallsSetTheRoomStateAndRefuseWhatTheyCannotSet) {
  // These keys have the same name and value in the control call and in the room state, so one
  // table serves as both input and expectation.
  const json fields = {{"allSoundOff", true},        {"allowSelfRelieve", false},   {"chatRange", 4},
                       {"lock", "on"},               {"waitingRoom", true},         {"focusUserId", "a"},
                       {"waterMark", true},          {"waterMarkType", 2},          {"meetingLimitTime", "3600"},
                       {"meetingRemindTime", "300"}, {"title", "周会"},             {"focusUserIds", {"a"}}};
  json settings = fields;
  // Kept out of the shared table because it appears in MEETING_START_INFO, and there as the text
  // "true" although it is set as a boolean.
  settings["screenWatermark"] = true;
  configure(settings);
  auto peer = join("a");
  const json start = peer->next("MEETING_START_INFO")["data"];
  EXPECT_EQ(start["screenWatermark"], "true");
  EXPECT_EQ(start["isQuorvelUser"], false);
  const json info = peer->next("NOTIFY_MEETING_INFO")["data"];
  for (const auto& [key, value] : fields.items()) EXPECT_EQ(info[key], value) << key;
  // The attendee record carries a flag derived from the focusUserId set above, which names this
  // very account.
  EXPECT_EQ(info["attendeeList"][0]["focusVideoStatus"], true);

  // Each body breaks one rule. Apart from the first row they name the existing meeting, so the
  // refusal must come from the other key and not from an unknown meeting.
  struct Case {
    const char* name;
    json body;
  } refused[] = {
      {"no meeting id", {{"host", "a"}}},
      {"unknown key", {{"meetingId", kMeeting}, {"allMuted", true}}},
      {"text for a boolean", {{"meetingId", kMeeting}, {"allSoundOff", "true"}}},
      {"boolean for a number", {{"meetingId", kMeeting}, {"chatRange", true}}},
      {"negative grace", {{"meetingId", kMeeting}, {"leaveGraceMs", -1}}},
      {"number for a phone", {{"meetingId", kMeeting}, {"phones", {{"a", 13800138000}}}}},
  };
  for (const Case& c : refused) {
    // A refusal by the service reaches the test as a std::runtime_error from call().
    EXPECT_THROW(server_->call("POST", "ws/meeting", c.body), std::runtime_error) << c.name;
  }
  // The refused bodies must leave the state alone: the value is still the boolean set at the
  // start, despite the row that tried to replace it with a text.
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["allSoundOff"], true);

  server_->reset();
  EXPECT_EQ(server_->call("GET", "ws/meetings"), json::array());
}

// Phone numbers ride on the attendee records of the accounts given one, in the
// room state and in the join notice alike; a later call adds to them.
TEST_F(MeetingRoomServiceTest, AttendeeRecordsCarryThePhonesTheControlGave) {
  configure({{"host", "h"}, {"phones", {{"h", "13800138001"}}}});
  // Adds a second phone without repeating the host or the first phone; the two entries counted at
  // the end show that both calls took effect.
  configure({{"phones", {{"g", "13900139002"}}}});
  auto host = join("h");
  ASSERT_FALSE(host->entered().is_null());
  auto guest = join("g");
  auto other = join("x");
  const json attendees = other->entered()["attendeeList"];
  // Fatal, because the lines below index the list at 0, 1 and 2, in join order h, g, x.
  ASSERT_EQ(attendees.size(), 3u) << attendees;
  EXPECT_EQ(attendees[0].value("phone", ""), "13800138001");
  EXPECT_EQ(attendees[1].value("phone", ""), "13900139002");
  EXPECT_FALSE(attendees[2].contains("phone")) << "a phone for an account given none";
  // next() hands out the oldest notice first, so this is the join of g and not the later one of x.
  EXPECT_EQ(host->next("NOTIFY_ATTENDEE_JOIN")["data"].value("phone", ""), "13900139002");
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["phones"].size(), 2u);
}

TEST_F(MeetingRoomServiceTest, WaitingRoomConnectionsStayOutOfTheMeeting) {
  configure(json::object());
  auto inside = join("inside");
  auto waiting = join("waiting", "&joinWaitingRoom=true");
  // The answer to this command doubles as a marker: whatever the service had sent on joining must
  // already be in the inbox when the answer arrives.
  waiting->send({{"command", "QUIT_WAITING_ROOM"}, {"data", {{"type", "1"}, {"reason", ""}}}});
  // The room state would have come first: it goes out before the socket is read.
  EXPECT_EQ(waiting->next("RESPONSE_QUIT_WAITING_ROOM")["data"], (json{{"result", true}}));
  EXPECT_EQ(waiting->pending(), std::vector<std::string>{});
  // This peer never took its own room state, so exactly those two messages are expected. A join
  // notice for the waiting account would appear as a third.
  EXPECT_EQ(inside->rest(), (std::vector<std::string>{"MEETING_START_INFO", "NOTIFY_MEETING_INFO"}));
  EXPECT_EQ(accountsIn(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["attendeeList"]),
            std::vector<std::string>{"inside"});
}

// Only the room state is withheld from the waiting room: its socket is
// recorded, takes pushes, and is reset and refused like any other.
TEST_F(MeetingRoomServiceTest, AWaitingRoomConnectionIsRecordedPushedResetAndRefusedLikeAnyOther) {
  configure(json::object());
  const json quit = {{"command", "QUIT_WAITING_ROOM"}, {"data", {{"type", "2"}, {"reason", "移除"}}}};
  auto waiting = join("waiting", "&joinWaitingRoom=true");
  waiting->send(quit);
  EXPECT_FALSE(waiting->next("RESPONSE_QUIT_WAITING_ROOM").is_null());
  const json removal = {{"command", "NOTIFY_REMOVE_WAITING_ROOM"},
                        {"data", {{"meetingId", kMeeting}, {"operatorAid", "host-1"}, {"targetAccountId", "waiting"}}}};
  // The push names no connection id; the waiting one is the only connection at this point.
  server_->call("POST", "ws/push", {{"message", removal}});
  EXPECT_EQ(waiting->next("NOTIFY_REMOVE_WAITING_ROOM"), removal);

  const json record = server_->call("GET", "ws/connections")[0];
  EXPECT_EQ(record["query"]["joinWaitingRoom"], "true");
  // Each list must hold exactly one entry: the single command the client sent, and the service's
  // answer to it. The pushed notice is expected in neither.
  ASSERT_EQ(record["messages"].size(), 1u) << record.dump();
  EXPECT_EQ(record["messages"][0]["json"], quit);
  ASSERT_EQ(record["sent"].size(), 1u) << "a push is not the room's: " << record.dump();
  EXPECT_EQ(record["sent"][0]["json"]["command"], "RESPONSE_QUIT_WAITING_ROOM");

  // The refusal is set up before the reset, so it is already in force when the next handshake
  // arrives.
  server_->call("POST", "ws/refuse", {{"statuses", {503}}});
  server_->call("POST", "ws/reset", {{"id", record["id"]}});
  EXPECT_TRUE(waitUntil([&] { return waiting->disconnected(); }));
  // Uses the constructor instead of join(), which would report the refused handshake as a failure.
  RoomPeer refused(server_->port(), kMeeting, "waiting", "name-waiting", "&joinWaitingRoom=true");
  EXPECT_FALSE(refused.connected());
  // One status was listed, so one handshake is refused and this next one gets through.
  auto back = join("waiting", "&joinWaitingRoom=true");
  back->send(quit);
  EXPECT_FALSE(back->next("RESPONSE_QUIT_WAITING_ROOM").is_null());
  EXPECT_EQ(back->pending(), std::vector<std::string>{}) << "the room state came after a reset";

  const json all = server_->call("GET", "ws/connections");
  // The refused handshake is recorded as well: first the reset connection, then the refused one,
  // then the accepted one.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["ended_by"], "server reset");
  EXPECT_EQ(all[1]["ended_by"], "refused 503");
  EXPECT_EQ(all[2]["accepted"], true);
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["members"], json::array());
}

// The meeting-time, lock and watermark commands: who hears what, and what the
// room state keeps. One meeting of a host, a co-host and an attendee serves
// every row, in order (a row may rely on the state the rows before it left).
TEST_F(MeetingRoomServiceTest, TimeLockAndWatermarkCommandsAreAnsweredToWhomTheyConcern) {
  configure({{"host", "h"}, {"coHosts", {"co"}}, {"meetingLimitTime", "3600"}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "g"}) peers.push_back(join(account));
  // Drops the room states and join notices, so that each row's check for silence sees only what
  // its own command caused.
  for (auto& p : peers) p->rest();
  // Indexes into peers and into the heard arrays, so they have to follow the join order.
  enum { kHost, kCoHost, kGuest };
  const auto lockNotice = [](const char* by, const char* status) {
    return json{{"command", "NOTIFY_LOCK"}, {"data", {{"operatorAid", by}, {"switchStatus", status}}}};
  };
  const json granted = {{"command", "RSP_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 1}}}};
  const json refused = {{"command", "RSP_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 2}}}};
  const json watermarkOn = {{"command", "NTY_SWITCH_SCREEN_WATERMARK_STATUS"}, {"data", {{"switchStatus", "start"}}}};
  const auto watermarkAnswer = [](const char* status, const char* result) {
    return json{{"command", "RSP_SWITCH_SCREEN_WATERMARK_STATUS"},
                {"data", {{"switchStatus", status}, {"switchResult", result}}}};
  };
  const auto extend = [](const char* time, const char* flag) {
    return json{{"command", "EXTEND_MEETING_TIME"}, {"data", {{"time", time}, {"extend", flag}}}};
  };
  const auto lock = [](const char* status) {
    return json{{"command", "LOCK"}, {"data", {{"switchStatus", status}}}};
  };
  const auto watermark = [](const char* status) {
    return json{{"command", "SWITCH_SCREEN_WATERMARK_STATUS"}, {"data", {{"switchStatus", status}}}};
  };
  // One command with its setup, the messages expected by each peer and the room fields afterwards.
  // The rows form a chain: the limit starts at 3600 and a granted 900 makes it 4500, the refused
  // 1800 leaves it at 4500, and the row after that sets the result back to 1 for the rest of the
  // table.
  struct Case {
    const char* name;
    json settings;
    int sender;
    json command;
    // A peer whose list is empty or left out must hear nothing at all, which the loop checks with
    // rest().
    std::vector<json> heard[3];  // by host, co-host, attendee
    // Just the listed fields are compared; an empty object checks none.
    json state;                  // room-state fields afterwards
  } cases[] = {
      {"a granted extension is heard by all and lengthens the meeting", json::object(), kHost, extend("900", "1"),
       {{granted}, {granted}, {granted}}, {{"meetingLimitTime", "4500"}}},
      {"a refused one carries the chosen result to all", {{"extendResult", 2}}, kHost, extend("1800", "1"),
       {{refused}, {refused}, {refused}}, {{"meetingLimitTime", "4500"}}},
      {"the last-minute decline has no answer", {{"extendResult", 1}}, kHost, extend("0", "0"), {}, json::object()},
      {"the extension query gets the offer, to the asker only", {{"extendOfferSeconds", 3600}, {"extendFlag", "1"}},
       kHost, {{"command", "QUERY_EXTEND_MEETING_TIME"}, {"data", json::object()}},
       {{{{"command", "EXTEND_MEETING_TIME_TIP"}, {"data", {{"time", 3600}, {"extendFlag", "1"}}}}}, {}, {}},
       json::object()},
      {"the host locks, everyone hears it", json::object(), kHost, lock("on"),
       {{lockNotice("h", "on")}, {lockNotice("h", "on")}, {lockNotice("h", "on")}}, {{"lock", "on"}}},
      {"a co-host unlocks", json::object(), kCoHost, lock("off"),
       {{lockNotice("co", "off")}, {lockNotice("co", "off")}, {lockNotice("co", "off")}}, {{"lock", "off"}}},
      {"an attendee cannot lock", json::object(), kGuest, lock("on"), {}, {{"lock", "off"}}},
      {"a lock word the room does not know changes nothing", json::object(), kHost, lock("yes"), {}, {{"lock", "off"}}},
      {"the host starts the watermark: answered to it, told to the others", json::object(), kHost,
       watermark("start"), {{watermarkAnswer("start", "success")}, {watermarkOn}, {watermarkOn}},
       {{"waterMark", true}, {"waterMarkType", 2}}},
      {"a failed switch is answered to the host alone", {{"watermarkSwitchResult", "fail"}}, kHost,
       watermark("stop"), {{watermarkAnswer("stop", "fail")}, {}, {}}, {{"waterMark", true}}},
      {"an attendee's switch fails", {{"watermarkSwitchResult", "success"}}, kGuest, watermark("stop"),
       {{}, {}, {watermarkAnswer("stop", "fail")}}, {{"waterMark", true}}},
      {"told to keep quiet, the switch is only recorded", {{"watermarkSwitchResult", ""}}, kHost, watermark("stop"),
       {}, {{"waterMark", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings stay in force for later rows, so a row gives only what differs from the state left
    // behind.
    if (!c.settings.empty()) configure(c.settings);
    peers[c.sender]->send(c.command);
    for (int i = 0; i < 3; ++i) {
      // The whole message is compared after being found by name. What is left over is then caught
      // by rest(), so an extra or repeated notice fails the row.
      for (const json& expected : c.heard[i]) EXPECT_EQ(peers[i]->next(expected["command"]), expected) << i;
      EXPECT_EQ(peers[i]->rest(), std::vector<std::string>{}) << i;
    }
    // Read after every peer's round trip, when the command's effect has been seen or its absence
    // checked.
    const json info = server_->call("GET", "ws/meetings")[0]["meetingInfo"];
    for (const auto& [key, value] : c.state.items()) EXPECT_EQ(info[key], value) << key;
  }

  // Every command is in its sender's record, answered or not.
  const json record = server_->call("GET", "ws/connections");
  // Grouped by account, in the order each connection sent them. No order is assumed between
  // different senders.
  std::map<std::string, std::vector<json>> received;
  for (const json& conn : record) {
    for (const json& m : conn["messages"]) {
      // Leaves out the queries that rest() itself sent, which are not part of the table.
      if (m["json"]["command"] != "QUERY_MEETING_TIME") received[conn["query"]["accountId"]].push_back(m["json"]);
    }
  }
  std::map<std::string, std::vector<json>> sent;
  for (const Case& c : cases) sent[peers[c.sender]->accountId()].push_back(c.command);
  // Both sides are maps from account to an ordered list of commands, so a lost, altered or
  // reordered command shows up, including those the room ignored.
  EXPECT_EQ(received, sent);
}

// Mute all and its release: the sender hears its own command back, the others
// a notice; attendees cannot give either.
TEST_F(MeetingRoomServiceTest, MuteAllIsEchoedToItsSenderAndNotifiedToTheOthers) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "g"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  RoomPeer& host = *peers[0];
  RoomPeer& coHost = *peers[1];
  RoomPeer& guest = *peers[2];
  // Captures peers by reference, so a newcomer added to the vector later is covered by the same
  // check.
  const auto quiet = [&] {
    for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
  };
  // Asks the service anew on each call, so the value is current each time it is used.
  const auto info = [&] { return server_->call("GET", "ws/meetings")[0]["meetingInfo"]; };

  guest.send({{"command", "ALL_SOUND_MUTE"}, {"data", {{"allowSelfRelieve", "true"}}}});
  quiet();
  EXPECT_EQ(info()["allSoundOff"], false);

  // Taken before the command goes out, which makes it a lower bound for the mute time the service
  // reports.
  const int64_t before = nowMs();
  coHost.send({{"command", "ALL_SOUND_MUTE"}, {"data", {{"allowSelfRelieve", "false"}}}});
  // The sender gets its own command name back, completed with the operator and the time, while the
  // others get the NOTIFY_ form with identical data.
  const json echo = coHost.next("ALL_SOUND_MUTE")["data"];
  EXPECT_EQ(echo.value("allowSelfRelieve", ""), "false");
  EXPECT_EQ(echo.value("operatorAid", ""), "co");
  // The messages carry the time as text and the room state carries it as a number, hence the
  // conversions before the comparisons below.
  const std::string mutedAt = echo.value("allSoundOffTime", "");
  ASSERT_FALSE(mutedAt.empty()) << echo;
  EXPECT_GE(std::stoll(mutedAt), before);
  for (RoomPeer* other : {&host, &guest}) EXPECT_EQ(other->next("NOTIFY_ALL_SOUND_MUTE")["data"], echo);
  quiet();
  EXPECT_EQ(info()["allSoundOff"], true);
  EXPECT_EQ(info()["allowSelfRelieve"], false);
  EXPECT_EQ(std::to_string(info()["allSoundOffTime"].get<int64_t>()), mutedAt);
  // A newcomer finds the meeting muted.
  auto late = join("late");
  EXPECT_EQ(late->entered()["allSoundOff"], true);
  // Growing the vector moves the unique_ptrs and not the peers they own, so the references host,
  // coHost and guest stay valid.
  peers.push_back(std::move(late));
  // Clears the newcomer's join notice from the earlier peers before the next check for silence.
  for (auto& p : peers) p->rest();

  guest.send({{"command", "CANCEL_ALL_SOUND_MUTE"}});
  quiet();
  EXPECT_EQ(info()["allSoundOff"], true);
  host.send({{"command", "CANCEL_ALL_SOUND_MUTE"}});
  // The sender hears the release too: its toast depends on being the operator.
  for (auto& p : peers) {
    EXPECT_EQ(p->next("NOTIFY_CANCEL_ALL_SOUND_MUTE")["data"], (json{{"operatorAid", "h"}})) << p->accountId();
  }
  quiet();
  EXPECT_EQ(info()["allSoundOff"], false);
  // The mute had set this to false, so the release has to restore it and not merely end the mute.
  EXPECT_EQ(info()["allowSelfRelieve"], true);
}

// Requests to switch a microphone or camera, roles, renames and mute on join:
// who hears what, what the room keeps, and what is refused to whom. One
// meeting of a host, a co-host, the creator (an attendee) and an attendee
// serves every row, in order (a row may rely on the roles the rows before it
// gave).
TEST_F(MeetingRoomServiceTest, ModerationCommandsReachWhomTheyConcernFromWhoMayGiveThem) {
  configure({{"host", "h"}, {"creator", "cr"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "cr", "g"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  enum { kH, kCo, kCr, kG };
  const auto ask = [](const char* command, const char* target, const char* status) {
    return json{{"command", command}, {"data", {{"targetAccountId", target}, {"switchStatus", status}}}};
  };
  // The request as the target hears it: the requester's account, name and role are added by the
  // service, so a client cannot supply them itself.
  const auto asked = [](const char* command, const char* status, const char* by, int role, const char* target) {
    return json{{"command", command},
                {"data",
                 {{"askSwitchStatus", status},
                  {"askAccountId", by},
                  {"askName", std::string("name-") + by},
                  {"askRole", role},
                  {"askType", 0},
                  {"targetAccountId", target}}}};
  };
  const auto setRole = [](const char* target, int role) {
    return json{{"command", "SET_ROLE"}, {"data", {{"targetAccountId", target}, {"targetRole", role}}}};
  };
  // The answer to the sender repeats the requested role even when refused; result tells whether it
  // was applied, and originalRole is the role the target had before.
  const auto roleAnswer = [](const char* target, int original, int role, bool result) {
    return json{{"command", "RESPONSE_SET_ROLE"},
                {"data", {{"targetAccountId", target}, {"originalRole", original}, {"targetRole", role}, {"result", result}}}};
  };
  const auto roleNotice = [](const char* target, int role, const char* by) {
    return json{{"command", "NOTIFY_ROLE_CHANGE"},
                {"data", {{"targetAccountId", target}, {"targetRole", role}, {"operatorAid", by}}}};
  };
  const auto rename = [](const char* target, const char* name) {
    return json{{"command", "CHANGENAME"}, {"data", {{"accountId", target}, {"name", name}}}};
  };
  // Shared by the answer and the notice of a rename, which differ in the command and in one
  // boolean key. newName holds the requested name after trimming, and name holds the old one.
  const auto renamed = [](const char* command, const char* key, bool value, const char* target, const char* by,
                          const char* name, const char* old) {
    return json{{"command", command},
                {"data", {{"accountId", target}, {"modifierId", by}, {"newName", name}, {"name", old}, {key, value}}}};
  };
  const auto renameAnswer = [&](const char* target, const char* by, const char* name, const char* old, bool result) {
    return renamed("RESPONSE_CHANGE_NAME", "result", result, target, by, name, old);
  };
  const auto renameNotice = [&](const char* target, const char* by, const char* name, const char* old) {
    return renamed("NOTIFY_CHANGE_NAME", "examine", false, target, by, name, old);
  };
  const auto muteWhenJoin = [](const char* status) {
    return json{{"command", "SET_MUTE_WHEN_JOIN"}, {"data", {{"switchStatus", status}}}};
  };
  const auto muteWhenJoinAnswer = [](bool result) {
    return json{{"command", "RESPONSE_SET_MUTE_WHEN_JOIN"}, {"data", {{"result", result}}}};
  };
  const json muteWhenJoinOn = {{"command", "NOTIFY_SET_MUTE_WHEN_JOIN"}, {"data", {{"switchStatus", "on"}}}};
  // These three helpers build the expectations per peer: the same list for everybody, one more
  // message for a single peer, or one message for one peer and silence for the others.
  const auto all = [](const std::vector<json>& heard) {
    return std::array<std::vector<json>, 4>{heard, heard, heard, heard};
  };
  const auto with = [](std::array<std::vector<json>, 4> heard, int who, const json& first) {
    // The answer is put ahead of the notices, but as messages are looked up by name, only the
    // order among notices of the same name is really checked.
    heard[who].insert(heard[who].begin(), first);
    return heard;
  };
  const auto only = [](int who, const json& message) {
    std::array<std::vector<json>, 4> heard;
    heard[who] = {message};
    return heard;
  };
  // The rows follow one another through the roles: g goes from 8 to 4, co from 4 to 8, cr from 9
  // to 5. Then h hands over with 2 to 8 and co gets 2, and finally cr takes the role with 2 + 1 =
  // 3, which puts co back to 8. Inserting or moving a row changes what the later ones start from.
  struct Case {
    const char* name;
    int sender;
    json command;
    std::array<std::vector<json>, 4> heard;  // by h, co, cr, g
    // Maps an account to a pair of role and name; left empty, it checks nothing.
    json after;                              // role and name of accounts afterwards
  } cases[] = {
      {"the host asks an attendee to open the microphone: the attendee alone hears it", kH,
       ask("ASK_SOUND_SWITCH", "g", "on"), only(kG, asked("NOTIFY_ASK_SOUND_SWITCH", "on", "h", 2, "g")), {}},
      {"a co-host asks the camera closed", kCo, ask("ASK_CAMERA_SWITCH", "g", "off"),
       only(kG, asked("NOTIFY_ASK_CAMERA_SWITCH", "off", "co", 4, "g")), {}},
      {"an attendee cannot ask", kG, ask("ASK_SOUND_SWITCH", "h", "off"), {}, {}},
      {"nor can anyone ask somebody who is not in the meeting", kH, ask("ASK_CAMERA_SWITCH", "nobody", "on"), {}, {}},
      {"a switch word the room does not know is no request", kH, ask("ASK_SOUND_SWITCH", "g", "open"), {}, {}},
      {"the host makes an attendee co-host: answered to it, told to all", kH, setRole("g", 4),
       with(all({roleNotice("g", 4, "h")}), kH, roleAnswer("g", 8, 4, true)), {{"g", {4, "name-g"}}}},
      {"a co-host makes another co-host an attendee again", kG, setRole("co", 8),
       with(all({roleNotice("co", 8, "g")}), kG, roleAnswer("co", 4, 8, true)), {{"co", {8, "name-co"}}}},
      {"an attendee cannot make itself co-host", kCo, setRole("co", 4), only(kCo, roleAnswer("co", 8, 4, false)),
       {{"co", {8, "name-co"}}}},
      {"a co-host cannot take the host role", kG, setRole("g", 2), only(kG, roleAnswer("g", 4, 2, false)),
       {{"g", {4, "name-g"}}, {"h", {2, "name-h"}}}},
      {"nor change the host's", kG, setRole("h", 8), only(kG, roleAnswer("h", 2, 8, false)), {{"h", {2, "name-h"}}}},
      {"a role of two kinds at once is no role", kH, setRole("co", 12), only(kH, roleAnswer("co", 8, 12, false)),
       {{"co", {8, "name-co"}}}},
      {"the creator made co-host keeps its creator bit", kH, setRole("cr", 5),
       with(all({roleNotice("cr", 5, "h")}), kH, roleAnswer("cr", 9, 5, true)), {{"cr", {5, "name-cr"}}}},
      {"the host hands its role over: the new host is told first, then the old one's loss", kH, setRole("co", 2),
       with(all({roleNotice("co", 2, "h"), roleNotice("h", 8, "h")}), kH, roleAnswer("co", 8, 2, true)),
       {{"co", {2, "name-co"}}, {"h", {8, "name-h"}}}},
      {"the creator takes the host role back", kCr, setRole("cr", 3),
       with(all({roleNotice("cr", 3, "cr"), roleNotice("co", 8, "cr")}), kCr, roleAnswer("cr", 5, 3, true)),
       {{"cr", {3, "name-cr"}}, {"co", {8, "name-co"}}}},
      {"an attendee cannot rename another", kCo, rename("g", "别人"),
       only(kCo, renameAnswer("g", "co", "别人", "name-g", false)), {{"g", {4, "name-g"}}}},
      {"an attendee renames itself, trimmed", kCo, rename("co", "  新名字 "),
       with(all({renameNotice("co", "co", "新名字", "name-co")}), kCo,
            renameAnswer("co", "co", "新名字", "name-co", true)),
       {{"co", {8, "新名字"}}}},
      {"a co-host cannot rename the host", kG, rename("cr", "主持"),
       only(kG, renameAnswer("cr", "g", "主持", "name-cr", false)), {{"cr", {3, "name-cr"}}}},
      {"the host renames an attendee", kCr, rename("h", "老主持"),
       with(all({renameNotice("h", "cr", "老主持", "name-h")}), kCr, renameAnswer("h", "cr", "老主持", "name-h", true)),
       {{"h", {8, "老主持"}}}},
      {"the host renames itself", kCr, rename("cr", "创建者"),
       with(all({renameNotice("cr", "cr", "创建者", "name-cr")}), kCr,
            renameAnswer("cr", "cr", "创建者", "name-cr", true)),
       {{"cr", {3, "创建者"}}}},
      {"a blank name is no name", kCo, rename("co", "   "), only(kCo, renameAnswer("co", "co", "", "新名字", false)),
       {{"co", {8, "新名字"}}}},
      {"the host turns mute on join on", kCr, muteWhenJoin("on"), with(all({muteWhenJoinOn}), kCr, muteWhenJoinAnswer(true)),
       {}},
      {"an attendee cannot turn it off", kCo, muteWhenJoin("off"), only(kCo, muteWhenJoinAnswer(false)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers[c.sender]->send(c.command);
    for (int i = 0; i < 4; ++i) {
      // A handover sends two role notices under one name. Since next() takes the oldest first,
      // their listed order is checked: the new host before the old one's loss.
      for (const json& expected : c.heard[i]) EXPECT_EQ(peers[i]->next(expected["command"]), expected) << i;
      EXPECT_EQ(peers[i]->rest(), std::vector<std::string>{}) << i;
    }
    const json attendees = server_->call("GET", "ws/meetings")[0]["meetingInfo"]["attendeeList"];
    // Both the role and the name are read back from the room, so a refused command is also shown
    // to have changed neither.
    for (const auto& [account, roleAndName] : c.after.items()) {
      EXPECT_EQ(roleIn(attendees, account), roleAndName[0].get<int>()) << account;
      for (const json& a : attendees) {
        if (a["accountId"] == account) {
          EXPECT_EQ(a["name"], roleAndName[1]) << account;
        }
      }
    }
  }
  // Read after the last row, in which an attendee tried to turn it off, so this also shows that
  // attempt had no effect.
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["muteWhenJoin"], true);
  // A newcomer hears of the others under their new names and roles.
  auto late = join("late");
  const json attendees = late->entered()["attendeeList"];
  EXPECT_EQ(roleIn(attendees, "cr"), 3);
  // The first entry is h, the first to join; losing the host role did not move it in the list.
  EXPECT_EQ(attendees[0]["name"], "老主持");
}

// A removal: the removed participant hears it on its socket and the others
// hear it leave; one removed with notAllowJoin "true" is turned away when it
// comes back, one removed without it may come back.
TEST_F(MeetingRoomServiceTest, ARemovedParticipantIsToldTheOthersHearItLeaveAndABarredOneStaysOut) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "g", "k"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  enum { kH, kCo, kG, kK };
  // barred is passed as text and not as a boolean, which lets a row send a word that is neither
  // "true" nor "false".
  const auto kick = [](const char* target, const char* barred) {
    return json{{"command", "KICK"}, {"data", {{"accountId", target}, {"notAllowJoin", barred}}}};
  };
  // These rows run while the room is complete and must leave it so. A refused removal is silent
  // even for its sender.
  struct Refused {
    const char* name;
    int sender;
    json command;
  } refused[] = {
      {"an attendee cannot remove", kG, kick("k", "false")},
      {"nobody removes the host", kCo, kick("h", "true")},
      {"nor themself", kCo, kick("co", "false")},
      {"nor somebody not in the meeting", kH, kick("nobody", "false")},
      {"notAllowJoin is a true/false text", kH, kick("k", "yes")},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    peers[c.sender]->send(c.command);
    for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
  }
  // All four are still members, which the removals below depend on.
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["members"].size(), 4u);

  // The removed one is told under the name of an answer, RESPONSE_KICK, although it sent no
  // command; the remover gets no message of that name.
  const auto removedAnswer = [](const char* target) {
    return json{{"targetAccountId", target}, {"result", true}};
  };
  // Role 8 fits because both accounts removed in this test are plain attendees.
  const auto leftNotice = [](const char* target) {
    return json{{"accountId", target}, {"name", std::string("name-") + target}, {"role", 8}};
  };
  // A co-host removes g, who may come back.
  peers[kCo]->send(kick("g", "false"));
  EXPECT_EQ(peers[kG]->next("RESPONSE_KICK")["data"], removedAnswer("g"));
  for (int i : {kH, kCo, kK}) EXPECT_EQ(peers[i]->next("NOTIFY_ATTENDEE_LEAVE")["data"], leftNotice("g")) << i;
  // The remover hears no answer of its own; the removed one's leave changes nothing more.
  peers[kG]->send({{"command", "OVER"}, {"data", {{"type", "2"}}}});
  // The leave was already announced with the removal, so the removed client's own OVER must not
  // produce a second notice.
  for (int i : {kH, kCo, kK}) EXPECT_EQ(peers[i]->rest(), std::vector<std::string>{}) << i;
  peers[kG]->close();
  auto back = join("g");
  // The returning g comes last, after k: its former place was given up by the removal, unlike a
  // reconnection within the grace period.
  EXPECT_EQ(accountsIn(back->entered()["attendeeList"]), (std::vector<std::string>{"h", "co", "k", "g"}));
  // The return counts as a new join. Taking the notices here keeps them out of the checks for
  // silence below.
  for (int i : {kH, kCo, kK}) EXPECT_FALSE(peers[i]->next("NOTIFY_ATTENDEE_JOIN").is_null()) << i;

  // The host removes k for good.
  peers[kH]->send(kick("k", "true"));
  EXPECT_EQ(peers[kK]->next("RESPONSE_KICK")["data"], removedAnswer("k"));
  // back stands for g from here on, as the socket in peers[kG] has been closed.
  for (RoomPeer* p : {peers[kH].get(), peers[kCo].get(), back.get()}) {
    EXPECT_EQ(p->next("NOTIFY_ATTENDEE_LEAVE")["data"], leftNotice("k")) << p->accountId();
  }
  peers[kK]->close();
  // join() expects a working handshake even for a barred account: it is turned away with a message
  // on the open socket and not by an HTTP status.
  auto again = join("k");
  // Turned away: told it was removed, given no room state, heard of by nobody.
  EXPECT_EQ(again->next("RESPONSE_KICK")["data"], removedAnswer("k"));
  // Holds no room state; had the service sent it first, it would be in the inbox by the time the
  // removal message was taken.
  EXPECT_EQ(again->pending(), std::vector<std::string>{});
  for (RoomPeer* p : {peers[kH].get(), peers[kCo].get(), back.get()}) {
    EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
  }
  const json room = server_->call("GET", "ws/meetings")[0];
  EXPECT_EQ(accountsIn(room["meetingInfo"]["attendeeList"]), (std::vector<std::string>{"h", "co", "g"}));
  // Only k is listed: g was removed with notAllowJoin "false".
  EXPECT_EQ(room["barred"], json::array({"k"}));
  const json connections = server_->call("GET", "ws/connections");
  // Connections are recorded in arrival order, so the last one is the barred account's second
  // attempt.
  const json last = connections.back();
  EXPECT_EQ(last["query"]["accountId"], "k");
  // The two fields are separate: the handshake was accepted, and the refusal by the room is
  // recorded beside it.
  EXPECT_EQ(last["accepted"], true);
  EXPECT_FALSE(last["refusal"].is_null()) << last.dump();
  for (const json& conn : connections) {
    // Ids tell the connections apart, since k also has an earlier one that was not refused.
    if (conn["id"] != last["id"]) {
      EXPECT_TRUE(conn["refusal"].is_null()) << conn["id"];
    }
  }
}

// The meeting notices tests push themselves reach the one connection named,
// in the shapes the client reads, untouched.
TEST_F(MeetingRoomServiceTest, PushedMeetingNoticesReachTheNamedConnectionAsTheyAre) {
  configure({{"host", "h"}});
  auto host = join("h");
  auto guest = join("g");
  host->rest();
  guest->rest();
  int guestId = 0;
  // The service assigns connection ids itself, so the guest's has to be looked up by account. Zero
  // stands for not found and stops the test below.
  for (const json& conn : server_->call("GET", "ws/connections")) {
    if (conn["query"]["accountId"] == "g") guestId = conn["id"];
  }
  ASSERT_NE(guestId, 0);
  const json notices[] = {
      {{"command", "MEETING_ROOM_REMAIN_TIME"}, {"data", {{"time", 599}}}},
      {{"command", "EXTEND_MEETING_TIME_TIP"}, {"data", {{"time", 1800}, {"extendFlag", "1"}}}},
      {{"command", "NTY_END_MEETING_TIP"}, {"data", {{"warnTime", "10"}, {"warnMessage", "会议将被结束(10)"}}}},
      {{"command", "FORCE_OCCUPY"}, {"data", {{"type", "join"}, {"isInitiator", false}}}},
      {{"command", "REMOTE_LOGIN"}},
      {{"command", "NTY_AUDIO_WAIT_TIMEOUT"}},
      {{"command", "MEETING_START_INFO"},
       {"data",
        {{"meetingId", kMeeting},
         {"title", "参考会议"},
         {"startTime", "2026-12-30 09:00:00"},
         {"screenWatermark", "true"},
         {"isQuorvelUser", false}}}},
  };
  for (const json& notice : notices) {
    SCOPED_TRACE(notice["command"].get<std::string>());
    // With an id the push goes to that connection alone, which the host's empty inbox confirms
    // after the loop.
    server_->call("POST", "ws/push", {{"id", guestId}, {"message", notice}});
    // The whole message is compared, including numbers sent as numbers and numbers sent as text,
    // so the service must not convert or complete anything.
    EXPECT_EQ(guest->next(notice["command"]), notice);
    EXPECT_EQ(guest->rest(), std::vector<std::string>{});
  }
  EXPECT_EQ(host->rest(), std::vector<std::string>{});
}

// --- Subtitles ---

json dataOf(RoomPeer& peer, const std::string& command) { return peer.next(command).value("data", json()); }

// Every subtitle setting is answered to its sender alone; the attendee
// permission is the host's and co-hosts', and everybody hears it change.
TEST_F(MeetingRoomServiceTest, SubtitleSettingsAreAnsweredAndTheAttendeePermissionIsTheModeratorsToGive) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  auto host = join("h");
  auto cohost = join("co");
  auto guest = join("g");
  for (RoomPeer* peer : {host.get(), cohost.get(), guest.get()}) peer->rest();

  // sender points to a peer owned by the test and does not own it. expected is the data of the
  // answer, compared as a whole.
  struct Row {
    const char* name;
    RoomPeer* sender;
    json command;
    const char* answer;
    json expected;
  };
  // An answer repeats the requested value along with the verdict, also when refused. Where the
  // switch came as text, no usable value exists and switchStatus is answered as false. The last
  // row asks for a permission the sender may not give, so attendees are still not allowed when the
  // table ends.
  const Row rows[] = {
      {"a speech language is kept", guest.get(), {{"command", "SET_SUBTITLES_LANG"}, {"data", {{"lang", "en"}}}},
       "RESPONSE_SET_SUBTITLES_LANG", {{"result", true}, {"lang", "en"}, {"engineConnect", true}}},
      {"no speech language", guest.get(), {{"command", "SET_SUBTITLES_LANG"}, {"data", {{"lang", ""}}}},
       "RESPONSE_SET_SUBTITLES_LANG", {{"result", false}, {"lang", ""}, {"engineConnect", false}}},
      {"translation on", guest.get(),
       {{"command", "SET_SUBTITLES_TRANSLATE_LANG"}, {"data", {{"translateLang", "cn"}, {"switchStatus", true}}}},
       "RESPONSE_SET_SUBTITLES_TRANSLATE_LANG", {{"result", true}, {"lang", "cn"}, {"switchStatus", true}}},
      {"translation on without a language", guest.get(),
       {{"command", "SET_SUBTITLES_TRANSLATE_LANG"}, {"data", {{"translateLang", ""}, {"switchStatus", true}}}},
       "RESPONSE_SET_SUBTITLES_TRANSLATE_LANG", {{"result", false}, {"lang", ""}, {"switchStatus", true}}},
      {"translation off needs no language", guest.get(),
       {{"command", "SET_SUBTITLES_TRANSLATE_LANG"}, {"data", {{"translateLang", ""}, {"switchStatus", false}}}},
       "RESPONSE_SET_SUBTITLES_TRANSLATE_LANG", {{"result", true}, {"lang", ""}, {"switchStatus", false}}},
      {"a switch as text is no switch", host.get(),
       {{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", "true"}}}}, "RESPONSE_SWITCH_SUBTITLES",
       {{"result", false}, {"switchStatus", false}}},
      {"the host switches subtitles on", host.get(),
       {{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", true}}}}, "RESPONSE_SWITCH_SUBTITLES",
       {{"result", true}, {"switchStatus", true}}},
      {"an attendee may not while attendees are not allowed", guest.get(),
       {{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", true}}}}, "RESPONSE_SWITCH_SUBTITLES",
       {{"result", false}, {"switchStatus", true}}},
      {"switching off is always allowed", guest.get(),
       {{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", false}}}}, "RESPONSE_SWITCH_SUBTITLES",
       {{"result", true}, {"switchStatus", false}}},
      {"an attendee does not give the permission", guest.get(),
       {{"command", "SWITCH_ATTENDEE_SUBTITLES"}, {"data", {{"switchStatus", true}}}},
       "RESPONSE_SWITCH_ATTENDEE_SUBTITLES", {{"result", false}, {"switchStatus", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.sender->send(row.command);
    EXPECT_EQ(dataOf(*row.sender, row.answer), row.expected);
    // The sender is included: after its one answer has been taken, it must not get a notice as
    // well.
    for (RoomPeer* peer : {host.get(), cohost.get(), guest.get()})
      EXPECT_EQ(peer->rest(), std::vector<std::string>{}) << peer->accountId();
  }

  // A co-host allows attendee subtitles: answered, and notified to all.
  cohost->send({{"command", "SWITCH_ATTENDEE_SUBTITLES"}, {"data", {{"switchStatus", true}}}});
  // The same object is expected in the answer to the co-host and in the notice to everybody, the
  // co-host included.
  const json granted = {{"result", true}, {"switchStatus", true}};
  EXPECT_EQ(dataOf(*cohost, "RESPONSE_SWITCH_ATTENDEE_SUBTITLES"), granted);
  for (RoomPeer* peer : {host.get(), cohost.get(), guest.get()})
    EXPECT_EQ(dataOf(*peer, "NOTIFY_SWITCH_ATTENDEE_SUBTITLES"), granted) << peer->accountId();
  // The same command from the same attendee was refused in the table above; the permission is what
  // has changed since.
  guest->send({{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", true}}}});
  EXPECT_EQ(dataOf(*guest, "RESPONSE_SWITCH_SUBTITLES"), (json{{"result", true}, {"switchStatus", true}}));
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["attendeeSubtitlesStatus"], true);
  auto late = join("late");
  EXPECT_EQ(late->entered()["attendeeSubtitlesStatus"], true) << "the room state of a later arrival";
}

// --- The waiting room ---

json waitingNotice(const std::string& operatorAid, const std::string& target) {
  return {{"meetingId", kMeeting}, {"operatorAid", operatorAid}, {"targetAccountId", target}};
}

// status is 0 while the person waits and 1 once admitted. The key is spelled the way the service
// sends it.
json waitingEntry(const std::string& accountId, int status) {
  return {{"accountId", accountId}, {"realName", "name-" + accountId}, {"attendeeStatu", status}};
}

// A person waits: the host (not an attendee) hears of it, admits it, and the
// admitted person enters the meeting; one removed without leave to join again
// stays out even of the waiting room, one removed with it may wait again.
TEST_F(MeetingRoomServiceTest, TheHostHearsOfWaitingPeopleAdmitsAndRemovesThem) {
  configure({{"host", "h"}, {"waitingRoom", true}});
  auto host = join("h");
  auto guest = join("g");
  host->rest();
  guest->rest();

  auto waiting = join("w", "&joinWaitingRoom=true");
  // The arrival notice is the list entry plus the meeting id, so it is built from the same helper.
  json arrival = waitingEntry("w", 0);
  arrival["meetingId"] = kMeeting;
  EXPECT_EQ(dataOf(*host, "NOTIFY_WAIT_ROOM_ATTENDEE_JOIN"), arrival);
  EXPECT_EQ(guest->rest(), std::vector<std::string>{}) << "an attendee hears nothing of the waiting room";
  host->send({{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_QUERY_WAITING_ROOM"),
            (json{{"waitingRoom", true}, {"accountList", {waitingEntry("w", 0)}}}));
  // The query goes first and the admission second, so the answer to the second shows that the
  // service has passed the first, and the following rest() can tell that it stayed unanswered.
  guest->send({{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}});
  guest->send({{"command", "WAITING_ROOM_ENTER_MEETING"}, {"data", {{"targetAccountId", "w"}}}});
  EXPECT_EQ(dataOf(*guest, "RESPONSE_WAITING_ROOM_ENTER_MEETING"), (json{{"result", false}, {"targetAccountId", "w"}}));
  EXPECT_EQ(guest->rest(), std::vector<std::string>{}) << "an attendee's query is not answered";
  EXPECT_EQ(waiting->pending(), std::vector<std::string>{}) << "an attendee admitted somebody";

  host->send({{"command", "WAITING_ROOM_ENTER_MEETING"}, {"data", {{"targetAccountId", "w"}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_WAITING_ROOM_ENTER_MEETING"), (json{{"result", true}, {"targetAccountId", "w"}}));
  EXPECT_EQ(dataOf(*waiting, "NOTIFY_WAITING_ROOM_ENTER_MEETING"), waitingNotice("h", "w"));
  // The person is still listed as waiting while its socket is open, but is already admitted, so a
  // second admission has to be refused.
  host->send({{"command", "WAITING_ROOM_ENTER_MEETING"}, {"data", {{"targetAccountId", "w"}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_WAITING_ROOM_ENTER_MEETING"), (json{{"result", false}, {"targetAccountId", "w"}}))
      << "admitted twice";
  // The admitted client acknowledges, enters the meeting and drops its waiting socket.
  waiting->send({{"command", "QUIT_WAITING_ROOM"}, {"data", {{"type", "3"}, {"reason", "准入"}}}});
  EXPECT_EQ(dataOf(*host, "NOTIFY_QUIT_WAITING_ROOM"),
            (json{{"meetingId", kMeeting}, {"targetAccountId", "w"}, {"type", "3"}, {"reason", "准入"}}));
  host->send({{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}});
  // Admission alone does not end the waiting: the entry remains, now with status 1, until the
  // waiting socket goes.
  EXPECT_EQ(dataOf(*host, "RESPONSE_QUERY_WAITING_ROOM")["accountList"], json::array({waitingEntry("w", 1)}));
  // Without the waiting-room flag the same account now connects to the meeting itself, while its
  // waiting socket is still open.
  auto entered = join("w");
  EXPECT_FALSE(entered->entered().is_null());
  EXPECT_EQ(dataOf(*guest, "NOTIFY_ATTENDEE_JOIN").value("accountId", ""), "w");
  waiting->close();
  // The service learns of the closed socket in its own time, so its list is polled until empty
  // before the host asks for it.
  EXPECT_TRUE(waitUntil([&] { return server_->call("GET", "ws/meetings")[0]["waiting"].empty(); }));
  host->send({{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_QUERY_WAITING_ROOM")["accountList"], json::array());
  // The join notice was left in the inbox, so it is expected here. A second
  // NOTIFY_QUIT_WAITING_ROOM, caused by the closing socket, would show up beside it.
  EXPECT_EQ(host->rest(), (std::vector<std::string>{"NOTIFY_ATTENDEE_JOIN"})) << "the admitted one's leave was told";

  // Removed, not allowed back: told so, and told again on its next arrival.
  auto barred = join("b", "&joinWaitingRoom=true");
  // Takes the arrival of b, so that the same call for the next person does not return this older
  // notice.
  host->next("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN");
  // allowJoin decides what happens next time: 0 keeps the person out, 1 lets it wait again.
  host->send({{"command", "REMOVE_WAITING_ROOM"}, {"data", {{"targetAccountId", "b"}, {"allowJoin", 0}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_REMOVE_WAITING_ROOM"), (json{{"result", true}, {"targetAccountId", "b"}}));
  EXPECT_EQ(dataOf(*barred, "NOTIFY_REMOVE_WAITING_ROOM"), waitingNotice("h", "b"));
  barred->close();
  auto again = join("b", "&joinWaitingRoom=true");
  // The notice names the host as operator once more, though the host did nothing this time, so the
  // service has kept who removed the person.
  EXPECT_EQ(dataOf(*again, "NOTIFY_REMOVE_WAITING_ROOM"), waitingNotice("h", "b"));
  // Removed, allowed back: it may wait again, and its arrival is news again.
  auto allowed = join("a", "&joinWaitingRoom=true");
  host->next("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN");
  host->send({{"command", "REMOVE_WAITING_ROOM"}, {"data", {{"targetAccountId", "a"}, {"allowJoin", 1}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_REMOVE_WAITING_ROOM")["result"], true);
  EXPECT_FALSE(allowed->next("NOTIFY_REMOVE_WAITING_ROOM").is_null());
  // The removed client's socket is still open here; a person counts as waiting by the list, not by
  // its connection.
  host->send({{"command", "REMOVE_WAITING_ROOM"}, {"data", {{"targetAccountId", "a"}, {"allowJoin", 1}}}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_REMOVE_WAITING_ROOM")["result"], false) << "nobody of that id waits";
  auto back = join("a", "&joinWaitingRoom=true");
  EXPECT_EQ(dataOf(*host, "NOTIFY_WAIT_ROOM_ATTENDEE_JOIN").value("accountId", ""), "a");
  // A waiting socket that goes is the person's leave.
  back->close();
  // This person sent no QUIT_WAITING_ROOM, so the type and the reason text are supplied by the
  // service.
  EXPECT_EQ(dataOf(*host, "NOTIFY_QUIT_WAITING_ROOM"),
            (json{{"meetingId", kMeeting}, {"targetAccountId", "a"}, {"type", "1"}, {"reason", "离开等候室"}}));
  EXPECT_EQ(guest->rest(), std::vector<std::string>{}) << "an attendee hears nothing of the waiting room";
}

// Admitting and removing everybody, and opening and closing the waiting room:
// each waiting person hears its own admission or removal, the sender the
// answer, the others in the meeting the notice.
TEST_F(MeetingRoomServiceTest, EverybodyWaitingIsAdmittedOrRemovedAtOnce) {
  // Five variants of one procedure. answer, toWaiting and toOthers are the command names the
  // sender, the waiting people and the others in the meeting hear; waitingRoomAfter is the setting
  // the room must end up with.
  struct Row {
    const char* name;
    json command;
    const char* answer;
    const char* toWaiting;  // what each waiting person hears
    const char* toOthers;
    bool waitingRoomAfter;
  };
  const Row rows[] = {
      {"admit all, as the client names it", {{"command", "ALL_WAITING_ROOM_ENTER"}},
       "RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", "NOTIFY_WAITING_ROOM_ENTER_MEETING",
       "NOTIFY_ALL_WAITING_ROOM_ENTER_MEETING", true},
      {"admit all, the long name", {{"command", "ALL_WAITING_ROOM_ENTER_MEETING"}},
       "RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", "NOTIFY_WAITING_ROOM_ENTER_MEETING",
       "NOTIFY_ALL_WAITING_ROOM_ENTER_MEETING", true},
      {"remove all", {{"command", "ALL_REMOVE_WAITING_ROOM"}, {"data", {{"allowJoin", 1}}}},
       "RESPONSE_ALL_REMOVE_WAITING_ROOM", "NOTIFY_REMOVE_WAITING_ROOM", "NOTIFY_ALL_REMOVE_WAITING_ROOM", true},
      {"close admitting all", {{"command", "CLOSE_WAITING_ROOM"}, {"data", {{"isAllAdmit", 1}}}},
       "RESPONSE_CLOSE_WAITING_ROOM", "NOTIFY_WAITING_ROOM_ENTER_MEETING", "NOTIFY_CLOSE_WAITING_ROOM", false},
      {"close removing all", {{"command", "CLOSE_WAITING_ROOM"}, {"data", {{"isAllAdmit", 0}}}},
       "RESPONSE_CLOSE_WAITING_ROOM", "NOTIFY_REMOVE_WAITING_ROOM", "NOTIFY_CLOSE_WAITING_ROOM", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts over for each row, since a row empties the waiting room and the last two close it as
    // well.
    server_->reset();
    configure({{"host", "h"}, {"waitingRoom", true}});
    auto host = join("h");
    auto guest = join("g");
    host->rest();
    guest->rest();
    auto first = join("w1", "&joinWaitingRoom=true");
    auto second = join("w2", "&joinWaitingRoom=true");
    // Two people arrived, so two notices have to be taken for the host's final check for silence
    // to hold.
    host->next("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN");
    host->next("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN");

    // The attendee tries first. That the host's identical command then still finds both people
    // waiting shows the refused one moved nobody.
    guest->send(row.command);
    EXPECT_EQ(dataOf(*guest, row.answer), (json{{"result", false}})) << "an attendee's";
    host->send(row.command);
    EXPECT_EQ(dataOf(*host, row.answer), (json{{"result", true}}));
    // Each person is told individually, with its own account as the target, although a single
    // command named none.
    EXPECT_EQ(dataOf(*first, row.toWaiting), waitingNotice("h", "w1"));
    EXPECT_EQ(dataOf(*second, row.toWaiting), waitingNotice("h", "w2"));
    EXPECT_EQ(dataOf(*guest, row.toOthers), (json{{"meetingId", kMeeting}, {"operatorAid", "h"}}));
    // The host gets the answer and not the notice to the others, nor one message per person.
    EXPECT_EQ(host->rest(), std::vector<std::string>{});
    EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["waitingRoom"], row.waitingRoomAfter);
  }
}

TEST_F(MeetingRoomServiceTest, TheHostOpensTheWaitingRoomAndTheOthersHearIt) {
  // The room is configured without the waitingRoom setting, so it starts out closed.
  configure({{"host", "h"}});
  auto host = join("h");
  auto guest = join("g");
  host->rest();
  guest->rest();
  guest->send({{"command", "START_WAITING_ROOM"}});
  EXPECT_EQ(dataOf(*guest, "RESPONSE_START_WAITING_ROOM"), (json{{"result", false}}));
  // A refused attempt is answered to its sender and must not be heard by anyone else.
  EXPECT_EQ(host->rest(), std::vector<std::string>{});
  host->send({{"command", "START_WAITING_ROOM"}});
  EXPECT_EQ(dataOf(*host, "RESPONSE_START_WAITING_ROOM"), (json{{"result", true}}));
  EXPECT_EQ(dataOf(*guest, "NOTIFY_START_WAITING_ROOM"), (json{{"result", true}}));
  host->send({{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}});
  // Asked through the room itself, the new setting shows together with a still empty list.
  EXPECT_EQ(dataOf(*host, "RESPONSE_QUERY_WAITING_ROOM"), (json{{"waitingRoom", true}, {"accountList", json::array()}}));
}

// --- Speech recognition of the uploaded blocks ---

constexpr const char* kSentence = "please open seven green windows before the morning train arrives";
constexpr const char* kSpeechModel = "/usr/share/pocketsphinx/model/en-us/en-us";
// 16000 samples a second for 0.04 seconds are 640 samples, at 2 bytes each 1280 bytes.
constexpr int kBlockBytes = 1280;  // 40 ms of 16 kHz mono PCM

// Splits at any whitespace and drops nothing else, so letter case and punctuation have to agree
// between the texts compared. It also supplies the vocabulary given to the service.
std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Blocks coded the way the client codes them: two wideband frames of quality
// 10 per 40 ms, each a length byte and the packer's bytes.
std::vector<std::string> speexBlocks(const std::string& pcm) {
  // One encoder serves the whole recording, because Speex carries state from frame to frame; a
  // fresh one per block would code each block as if nothing came before it.
  void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int quality = 10;
  speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::string> blocks;
  // A remainder shorter than a block is dropped: 3000 bytes give two blocks and leave 440 bytes
  // uncoded. Input shorter than one block gives an empty list.
  for (size_t at = 0; at + kBlockBytes <= pcm.size(); at += kBlockBytes) {
    std::string block;
    for (size_t frame = 0; frame < 2; ++frame) {
      std::array<spx_int16_t, 320> samples;
      // 320 samples of 2 bytes are the 640 bytes of one frame, so the second frame starts 640
      // bytes into the block. Copying avoids reading 16-bit samples from a possibly unaligned
      // place in the string.
      std::memcpy(samples.data(), pcm.data() + at + frame * 640, 640);
      // Clears the bits of the frame before; otherwise they would be written out again in front of
      // the new ones.
      speex_bits_reset(&bits);
      speex_encode_int(state, samples.data(), &bits);
      std::array<char, 200> coded;
      const int length = speex_bits_write(&bits, coded.data(), static_cast<int>(coded.size()));
      // The length fits the single byte, as the buffer limits a frame to 200 bytes.
      block.push_back(static_cast<char>(length));
      block.append(coded.data(), static_cast<size_t>(length));
    }
    blocks.push_back(block);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(state);
  return blocks;
}

// Counts the reference words found in heard in the same order. A missing word leaves the search
// position where it was: for a b c against a c, a matches at 0, b is not found, and c still
// matches at 1, giving 2. A late match skips everything before it, so the count may fall short of
// the best possible alignment but never exceeds it.
size_t wordsInOrder(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
  size_t found = 0;
  size_t from = 0;
  for (const std::string& word : reference) {
    for (size_t i = from; i < heard.size(); ++i) {
      if (heard[i] == word) {
        ++found;
        from = i + 1;
        break;
      }
    }
  }
  return found;
}

// Speech uploaded by one participant comes back recognised to those whose
// subtitles are on: interim records, then the utterance's final one, the
// first of each utterance opening a new segment; the speaker's account on
// the record; a translation for whoever asked for one.
TEST_F(MeetingRoomServiceTest, UploadedSpeechIsRecognisedForThoseWhoseSubtitlesAreOn) {
  // The tools, the speech model and the Python module are optional on a machine, so lacking any of
  // them skips the test and does not fail it. This is settled before any files are made.
  for (const char* tool : {"espeak-ng", "sox"})
    if (!programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!std::filesystem::exists(kSpeechModel)) GTEST_SKIP() << "the pocketsphinx en-us model is not installed";
  int imported = -1;
  programOutput({"/usr/bin/python3", "-c", "import pocketsphinx"}, &imported);
  if (imported != 0) GTEST_SKIP() << "python3-pocketsphinx is not installed";
  TemporaryFolder folder("subtitle-speech");
  ASSERT_FALSE(folder.path().empty());
  const auto spoken = folder.path() / "spoken.wav";
  const auto raw = folder.path() / "spoken.raw";
  const auto log = folder.path() / "tools.log";
  ASSERT_EQ(runProgram({"espeak-ng", "-v", "en-us", "-w", spoken.string(), kSentence}, log), 0);
  // Converts to headerless 16 kHz mono PCM in signed 16-bit little-endian samples, the form that
  // speexBlocks() cuts by byte counts; a WAV header would be coded as sound.
  ASSERT_EQ(runProgram({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", "-L",
                        raw.string()}, log), 0);
  // 16 kHz 16-bit mono is 32000 bytes a second, so this is 48000 zero bytes, or 1.5 seconds. The
  // pause is what lets the recogniser tell the two utterances apart.
  const std::string silence(32000 * 3 / 2, '\0');
  const std::string speech = readFileBytes(raw);
  // More than one second of sound, which rules out an empty or cut-off file before the long part
  // of the test.
  ASSERT_GT(speech.size(), 32000u);
  // Two utterances, with silence around each.
  const std::vector<std::string> blocks = speexBlocks(silence + speech + silence + speech + silence);
  // A block is two frames, each a length byte and 106 coded bytes: 2 * (1 + 106) = 214. The byte
  // counts at the end of the test build on this.
  ASSERT_EQ(blocks.front().size(), 214u) << "quality 10 codes every frame to 106 bytes";

  // The words of the sentence are handed to the service as the vocabulary for this meeting.
  configure({{"host", "h"}, {"speechWords", wordsOf(kSentence)}});
  auto host = join("h");
  auto speaker = join("s");
  auto other = join("o");
  for (RoomPeer* peer : {host.get(), speaker.get(), other.get()}) peer->rest();
  // The answer to this one is never taken and stays in the host's inbox. That does no harm, since
  // the host is later read by command name and not with rest().
  host->send({{"command", "SET_SUBTITLES_TRANSLATE_LANG"}, {"data", {{"translateLang", "cn"}, {"switchStatus", true}}}});
  host->send({{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", true}}}});
  speaker->send({{"command", "SET_SUBTITLES_LANG"}, {"data", {{"lang", "en"}}}});
  // Both answers are awaited before the upload starts, so the first block already meets a listener
  // and a known speech language.
  EXPECT_EQ(dataOf(*host, "RESPONSE_SWITCH_SUBTITLES")["result"], true);
  EXPECT_EQ(dataOf(*speaker, "RESPONSE_SET_SUBTITLES_LANG")["result"], true);
  // At four times the real pace: the blocks are the client's, not its timing.
  for (const std::string& block : blocks) {
    speaker->sendBinary(block);
    // 10 ms for each 40 ms block. Events are processed meanwhile, so the blocks really go out and
    // the host's records are queued as they arrive.
    QDeadlineTimer pace(10);
    while (!pace.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }

  std::vector<json> records;
  int finals = 0;
  // next() waits for a message; the count stops the wait once both finals came.
  waitUntil([&] {
    // The predicate is called again after it has succeeded; without this line it would wait for a
    // further record that may never come.
    if (finals == 2) return true;
    // Each next() has its own safety limit, and a null ends the inner loop. While records keep
    // arriving the outer limit is not looked at, so slow recognition is not cut off in the middle.
    for (json message; !(message = host->next("MESSAGE")).is_null();) {
          records.push_back(message);
      // Type "0" marks the final record of an utterance and "1" an interim one. Counting stops at
      // two, one for each time the sentence was spoken.
      if (message["body"]["trans_result"].value("type", "") == "0" && ++finals == 2) return true;
    }
    return finals == 2;
  });
  ASSERT_EQ(finals, 2) << json(records).dump();
  const std::vector<std::string> spokenWords = wordsOf(kSentence);
  // True when the next record starts an utterance. For interim, interim, final, interim, final the
  // expected nextSegment values are 1, 0, 0, 1, 0.
  bool opening = true;
  int64_t lastInterim = 0;
  for (const json& message : records) {
    const json& record = message["body"]["trans_result"];
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(message["body"]["aid"], "s");
    EXPECT_EQ(record["aid"], "s");
    EXPECT_EQ(message["name"], "name-s");
    EXPECT_EQ(record["language"], "en");
    EXPECT_TRUE(message["timestamp"].is_number_integer());
    // Within a minute of now, which is wide enough for a slow run and still tells milliseconds
    // from seconds.
    EXPECT_NEAR(static_cast<double>(message["timestamp"].get<int64_t>()), static_cast<double>(nowMs()), 60000.0);
    EXPECT_EQ(record["nextSegment"], opening ? 1 : 0);
    const std::string original = record.value("original", "");
    EXPECT_FALSE(original.empty());
    // The host asked for cn, so the record has one translation entry. Its content is the
    // recognised text with a language mark in front, which makes the expected value computable
    // from the record itself.
    EXPECT_EQ(record["translation"], (json{{{"lang", "cn"}, {"content", "[cn] " + original}}}));
    const bool final = record.value("type", "") == "0";
    if (!final) {
      EXPECT_EQ(record["type"], "1");
      const int64_t at = message["timestamp"];
      // The gap is measured by the service's own timestamps and only between interim records of
      // one utterance; zero means there is none to compare with yet.
      if (lastInterim != 0) EXPECT_GE(at - lastInterim, 300) << "interim records closer than 300 ms";
      lastInterim = at;
    } else {
      const size_t heard = wordsInOrder(spokenWords, wordsOf(original));
      std::printf("[ figures  ] recognised %zu of %zu words: \"%s\"\n", heard, spokenWords.size(), original.c_str());
      // The sentence has ten words, so two may be misheard. An exact match would tie the test to
      // the recogniser's accuracy.
      EXPECT_GE(heard, 8u) << original;
      // Forgets the last interim time, so the next utterance's first interim record is not
      // measured against this one.
      lastInterim = 0;
    }
    opening = final;
  }
  EXPECT_EQ(speaker->rest(), std::vector<std::string>{}) << "the speaker's subtitles are off";
  EXPECT_EQ(other->rest(), std::vector<std::string>{}) << "the other's subtitles are off";
  const json described = server_->call("GET", "ws/meetings")[0]["subtitles"];
  // The service keeps one entry for each record it sent out, and the host was the only listener.
  EXPECT_EQ(described.size(), records.size());

  // The blocks are kept as they came, and decode to 16 kHz PCM, 40 ms a block.
  int speakerConnection = 0;
  for (const json& conn : server_->call("GET", "ws/connections"))
    if (conn["query"]["accountId"] == "s") speakerConnection = conn["id"];
  const HttpReply frames = httpRequest(server_->port(), "GET", "/__control/ws/frames?id=" + std::to_string(speakerConnection));
  // The stored upload has the exact size of what was sent, 214 bytes a block.
  EXPECT_EQ(frames.body.size(), blocks.size() * 214);
  const HttpReply pcm = httpRequest(server_->port(), "GET", "/__control/ws/pcm?id=" + std::to_string(speakerConnection));
  // Decoding restores 1280 bytes a block, silence included, so no block was dropped on the way.
  EXPECT_EQ(pcm.body.size(), blocks.size() * kBlockBytes);
}

// Nobody listens: blocks are kept but nothing is recognised; an ill-formed
// block is dropped without ending anything.
TEST_F(MeetingRoomServiceTest, WithoutListenersSpeechIsKeptButNotRecognised) {
  configure({{"host", "h"}});
  auto host = join("h");
  host->rest();
  // The explicit length is needed because the text starts with a zero byte. The literal is split
  // so that the letters a, b and c are not read as further hex digits of the escape. Read as
  // length and bytes, it has an empty frame and then a frame that announces 5 bytes with only 3
  // left.
  const std::string bad("\x00\x05" "abc", 5);
  // The client's silence block: twice this 106-byte frame.
  const std::string frame = QByteArray::fromHex(
                                "3E9D019EA000007FFFFFFFFFFFDB6DB6DB6DB680003FFFFFFFFFFFEDB6DB6DB6DB40001FFFFFFFFFFF6DB6DB6"
                                "DB6DA0000FFFFFFFFFFFFB6DB6DB6DB6DC3B60ABABABABABABABABABAB0ABABABABABABABABABAB0ABABAB"
                                "ABABABABABABAB0ABABABABABABABABABAB7")
                                .toStdString();
  // Guards the hex text against a slip: the length byte put in front of each frame below is 0x6a,
  // which is 106.
  ASSERT_EQ(frame.size(), 106u);
  const std::string silentBlock = "\x6a" + frame + "\x6a" + frame;
  host->sendBinary(bad);
  host->sendBinary(silentBlock);
  // Also serves as the marker: the answer to the query comes on the same socket after both blocks,
  // so they have been read when the records are examined.
  EXPECT_EQ(host->rest(), std::vector<std::string>{});
  const json conn = server_->call("GET", "ws/connections")[0];
  // Both blocks are counted, the ill-formed one too; the difference shows only in the decoded
  // sound.
  EXPECT_EQ(conn["binary_frames"], 2);
  const HttpReply pcm = httpRequest(server_->port(), "GET", "/__control/ws/pcm?id=" + std::to_string(conn["id"].get<int>()));
  EXPECT_EQ(pcm.status, 200);
  // One good block of two frames decodes to 1280 bytes. Anything more would mean that the bad
  // block had produced sound.
  EXPECT_EQ(pcm.body.size(), static_cast<size_t>(kBlockBytes)) << "the ill-formed block decodes to nothing";
  EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["subtitles"], json::array());
}

// --- Chat and room features ---

// Chat under every chat range: who may write to whom, and who hears it. The
// sender hears its own message back (its list gets it so); a refused message
// reaches nobody and has no answer. One meeting of a host, a co-host and two
// attendees serves every row; each row sets the range it needs.
TEST_F(MeetingRoomServiceTest, ChatMessagesReachWhomTheChatRangeLetsThemReach) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "a", "b"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  enum { kH, kCo, kA, kB };
  const std::vector<int> everybody = {kH, kCo, kA, kB};
  const std::vector<int> nobody;
  // Null: no target key at all.
  const auto chat = [](const std::string& text, const json& target, int type = 0) {
    json data = {{"msg", text}, {"msgType", type}};
    if (!target.is_null()) data["targetAccountId"] = target;
    return json{{"command", "BROADCAST_MESSAGE_ZD"}, {"data", data}};
  };
  // heard lists the peers by index and includes the sender, because a delivered message comes back
  // to it as well.
  struct Case {
    const char* name;
    int range;
    int sender;
    json command;
    std::vector<int> heard;  // empty: refused
  } cases[] = {
      {"range 0 is free chat: an attendee's public message reaches everybody, itself too", 0, kA,
       chat("msg-public 大家好 👋", nullptr), everybody},
      {"an empty target is everybody", 1, kB, chat("msg-empty-target", ""), everybody},
      {"range 0: privately to another attendee, the two alone hear it", 0, kA, chat("msg-悄悄话", "b"), {kA, kB}},
      {"range 1: privately between attendees", 1, kB, chat("msg-free-private", "a"), {kB, kA}},
      {"range 2: public chat", 2, kA, chat("msg-public-only", nullptr), everybody},
      {"range 2: not privately to an attendee", 2, kA, chat("msg-to-attendee-2", "b"), nobody},
      {"range 2: privately to a co-host", 2, kA, chat("msg-to-cohost-2", "co"), {kA, kCo}},
      {"range 3: no public message from an attendee", 3, kB, chat("msg-public-3", nullptr), nobody},
      {"range 3: privately to the host", 3, kB, chat("msg-to-host-3", "h"), {kB, kH}},
      {"range 3: not to an attendee", 3, kB, chat("msg-to-attendee-3", "a"), nobody},
      {"range 4: an attendee writes to nobody, the host neither", 4, kA, chat("msg-to-host-4", "h"), nobody},
      {"range 4: nor publicly", 4, kA, chat("msg-public-4", nullptr), nobody},
      {"range 4: the host still writes to everybody", 4, kH, chat("msg-host-4", nullptr), everybody},
      {"range 4: a co-host still writes privately to an attendee", 4, kCo, chat("msg-cohost-4", "a"), {kCo, kA}},
      {"a target not in the meeting", 1, kA, chat("msg-lost", "nobody"), nobody},
      {"nor oneself", 1, kA, chat("msg-self", "a"), nobody},
      {"a blank text is no message", 1, kA, chat("   ", nullptr), nobody},
      {"another message type is no chat message", 1, kA, chat("msg-type-1", nullptr, 1), nobody},
  };
  // Counts the rows whose message went through, to be compared with the service's own count at the
  // end.
  int delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure({{"chatRange", c.range}});
    const int64_t before = nowMs();
    peers[c.sender]->send(c.command);
    // The expected notice is derived from the command itself, so a row states its text and target
    // once.
    const json& sent = c.command["data"];
    const std::string target = sent.value("targetAccountId", "");
    const json expected = {{"msgStatus", 1},
                           {"msg", sent["msg"]},
                           {"msgType", 0},
                           {"fromAccountId", peers[c.sender]->accountId()},
                           {"fromAccountName", "name-" + peers[c.sender]->accountId()},
                           {"targetAccountId", target}};
    for (int i : c.heard) {
      json data = dataOf(*peers[i], "NOTIFY_BROADCAST_MESSAGE_ZD");
      ASSERT_TRUE(data.contains("timeStamp")) << i << data;
      EXPECT_GE(data["timeStamp"].get<int64_t>(), before) << i;
      // The time cannot be predicted exactly, so it is checked against a lower bound and then
      // removed, which lets the remaining fields be compared as a whole.
      data.erase("timeStamp");
      EXPECT_EQ(data, expected) << i;
    }
    // Runs for everybody, so peers left out of heard are shown to have received nothing, and the
    // others nothing twice.
    for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
    if (!c.heard.empty()) ++delivered;
  }
  // The record says who wrote to whom and how long, never what.
  const json events = server_->call("GET", "ws/meetings")[0]["events"];
  int chats = 0;
  int refusals = 0;
  for (const json& e : events) {
    if (e["event"] == "chat") ++chats;
    if (e["event"] == "refused" && e["command"] == "BROADCAST_MESSAGE_ZD") ++refusals;
  }
  EXPECT_EQ(chats, delivered);
  // Each row either delivers or is refused: of the 18 rows 9 are delivered, which leaves 9
  // refusals. Refusals of other commands are not counted.
  EXPECT_EQ(refusals, static_cast<int>(std::size(cases)) - delivered);
  // Searches the whole record as text, so a message text would be found under whatever key it was
  // stored.
  EXPECT_EQ(events.dump().find("msg-"), std::string::npos) << events.dump();
}

// The chat range is the host's and co-hosts' to set, 1 to 4: answered to the
// sender, notified to everybody (the sender too), kept for newcomers.
TEST_F(MeetingRoomServiceTest, TheChatRangeIsTheModeratorsToSetAndEverybodyHearsIt) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "a"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  enum { kH, kCo, kA };
  // The command carries the range as text, while the answer, the notice and the room state carry
  // it as a number. Taking a json value lets rows send words too.
  const auto setRange = [](const json& value) {
    return json{{"command", "SET_CHAT_RANGE"}, {"data", {{"chatRange", value}}}};
  };
  const auto answer = [](int range, bool result) {
    return json{{"command", "RESPONSE_SET_CHAT_RANGE"}, {"data", {{"chatRange", range}, {"result", result}}}};
  };
  const auto notice = [](int range) {
    return json{{"command", "NOTIFY_SET_CHAT_RANGE"}, {"data", {{"chatRange", range}}}};
  };
  // The range expected afterwards runs 3, 4, 4, 4, 4, 4, 1: the refused rows in the middle have to
  // leave the co-host's 4 in force. A number out of range is repeated in the refusal, while a word
  // is answered with the current range.
  struct Case {
    const char* name;
    int sender;
    json command;
    std::vector<json> heard[3];  // by host, co-host, attendee
    int range;                   // the room's afterwards
  } cases[] = {
      {"the host allows private chat with hosts only", kH, setRange("3"),
       {{answer(3, true), notice(3)}, {notice(3)}, {notice(3)}}, 3},
      {"a co-host mutes everybody", kCo, setRange("4"), {{notice(4)}, {answer(4, true), notice(4)}, {notice(4)}}, 4},
      {"an attendee may not set it", kA, setRange("1"), {{}, {}, {answer(1, false)}}, 4},
      {"0 is no range to choose", kH, setRange("0"), {{answer(0, false)}, {}, {}}, 4},
      {"nor is 5", kCo, setRange("5"), {{}, {answer(5, false)}, {}}, 4},
      {"a word is answered with the range in force", kH, setRange("free"), {{answer(4, false)}, {}, {}}, 4},
      {"the host frees the chat again", kH, setRange("1"), {{answer(1, true), notice(1)}, {notice(1)}, {notice(1)}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers[c.sender]->send(c.command);
    for (int i = 0; i < 3; ++i) {
      // Where a peer gets both the answer and the notice, each is found by its own name, so their
      // order is not checked.
      for (const json& expected : c.heard[i]) EXPECT_EQ(peers[i]->next(expected["command"]), expected) << i;
      EXPECT_EQ(peers[i]->rest(), std::vector<std::string>{}) << i;
    }
    EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["chatRange"], c.range);
  }
  // The range set by command is the one messages are held to.
  peers[kH]->send(setRange("4"));
  EXPECT_EQ(peers[kH]->next("RESPONSE_SET_CHAT_RANGE"), answer(4, true));
  for (auto& p : peers) EXPECT_EQ(p->next("NOTIFY_SET_CHAT_RANGE"), notice(4)) << p->accountId();
  peers[kA]->send({{"command", "BROADCAST_MESSAGE_ZD"}, {"data", {{"msg", "still here?"}, {"msgType", 0}}}});
  for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
  auto late = join("late");
  EXPECT_EQ(late->entered()["chatRange"], 4);
}

// Everybody's focus video: the host and co-hosts set, replace and undo it;
// each command is answered to its sender and, when it changed the focus,
// notified to everybody with its operator.
TEST_F(MeetingRoomServiceTest, TheFocusVideoIsSetReplacedAndUndoneByModeratorsForEverybody) {
  configure({{"host", "h"}, {"coHosts", {"co"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "co", "a", "b"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  enum { kH, kCo, kA, kB };
  // The service derives the other names from these: the answer is "RESPONSE_" and the notice
  // "NOTIFY_" in front of the command, which the loop relies on.
  constexpr const char* kSet = "ESTABLISH_FOCUS_VIDEO";
  constexpr const char* kReplace = "REPLACE_FOCUS_VIDEO";
  constexpr const char* kUndo = "UNDO_FOCUS_VIDEO";
  // The focus passes through the rows as none, a, b, none, a. Each refused row is checked against
  // the focus left by the row before it, so the order matters.
  struct Case {
    const char* name;
    int sender;
    const char* command;
    const char* focusUserId;
    bool result;
    const char* focusAfter;
  } cases[] = {
      {"an attendee cannot set the focus", kA, kSet, "b", false, ""},
      {"with no focus there is nothing to undo", kH, kUndo, "a", false, ""},
      {"the host makes a everybody's focus", kH, kSet, "a", true, "a"},
      {"a second focus is a replacement, not a setting", kCo, kSet, "b", false, "a"},
      {"a co-host replaces it with b", kCo, kReplace, "b", true, "b"},
      {"replacing b with b changes nothing", kH, kReplace, "b", false, "b"},
      {"undoing somebody who is not the focus changes nothing", kH, kUndo, "a", false, "b"},
      {"an attendee cannot undo", kB, kUndo, "b", false, "b"},
      {"the host undoes b", kH, kUndo, "b", true, ""},
      {"a replacement with no focus sets one", kH, kReplace, "a", true, "a"},
      {"nobody outside the meeting becomes the focus", kH, kReplace, "nobody", false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = c.command;
    peers[c.sender]->send({{"command", command}, {"data", {{"focusUserId", c.focusUserId}}}});
    EXPECT_EQ(dataOf(*peers[c.sender], "RESPONSE_" + command), (json{{"result", c.result}}));
    // A refused command is answered to its sender but announced to nobody, and the check for
    // silence below covers that case.
    if (c.result) {
      const json notice = {{"focusUserId", c.focusUserId}, {"operatorAid", peers[c.sender]->accountId()}};
      for (auto& p : peers) EXPECT_EQ(dataOf(*p, "NOTIFY_" + command), notice) << p->accountId();
    }
    for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
    EXPECT_EQ(server_->call("GET", "ws/meetings")[0]["meetingInfo"]["focusUserId"], c.focusAfter);
  }
  // A newcomer finds a marked as the focus.
  auto late = join("late");
  const json attendees = late->entered()["attendeeList"];
  // Every record carries the flag, and it must be true for a and false for the others.
  for (const json& a : attendees) EXPECT_EQ(a["focusVideoStatus"], a["accountId"] == "a") << a["accountId"];
}

// The watermark check of a host: the switch query answers the room's setting
// ("1": check the versions first); the version query names the old clients
// among the accounts asked about, each once, in the order asked.
TEST_F(MeetingRoomServiceTest, TheWatermarkCheckNamesTheOldClientsAmongThoseAsked) {
  // "absent" is listed as an old client but never joins, which lets a row show that the answer
  // follows the accounts asked about and not the attendees.
  configure({{"host", "h"}, {"oldVersionAccounts", {"b", "absent"}}});
  std::vector<std::unique_ptr<RoomPeer>> peers;
  for (const char* account : {"h", "a", "b"}) peers.push_back(join(account));
  for (auto& p : peers) p->rest();
  const json switchQuery = {{"command", "QUERY_SCREEN_WATERMARK_SWITCH"}};
  const auto switchAnswer = [](const char* value) {
    return json{{"command", "RSP_SCREEN_WATERMARK_SWITCH"}, {"data", {{"screenWatermarkSwitch", value}}}};
  };
  const auto versionQuery = [](const std::vector<std::string>& ids) {
    // Starts as an array so that an empty list is sent as [] and not as null.
    json data = json::array();
    for (const std::string& id : ids) data.push_back({{"aid", id}});
    return json{{"command", "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER"}, {"data", data}};
  };
  const auto oldClients = [](const std::vector<std::string>& ids) {
    json list = json::array();
    for (const std::string& id : ids) list.push_back({{"aid", id}});
    return json{{"command", "RSP_SCREEN_WATERMARK_EFFECTIVE_USER"}, {"data", {{"oldVersionAttendees", list}}}};
  };
  // b is asked about twice on purpose: the expected answers name it once.
  const std::vector<std::string> everybody = {"h", "a", "b", "b"};
  // Unlike the phones, a later list of old accounts replaces the earlier one: the table goes from
  // b and absent to b and a, then to none, then to b. The switch setting likewise stays at "0"
  // once given.
  struct Case {
    const char* name;
    json settings;
    json query;
    json answer;  // null: none
  } cases[] = {
      {"the switch query asks for the version check unless told otherwise", json::object(), switchQuery,
       switchAnswer("1")},
      {"or answers the room's setting", {{"screenWatermarkSwitch", "0"}}, switchQuery, switchAnswer("0")},
      {"one old client among those asked", json::object(), versionQuery(everybody), oldClients({"b"})},
      {"an old client is named only when asked about", json::object(), versionQuery({"absent", "h"}),
       oldClients({"absent"})},
      {"two old clients, in the order asked", {{"oldVersionAccounts", {"b", "a"}}}, versionQuery(everybody),
       oldClients({"a", "b"})},
      {"none old: an empty list", {{"oldVersionAccounts", json::array()}}, versionQuery(everybody), oldClients({})},
      {"a query that is no array is not answered: an empty list would switch on unchecked",
       {{"oldVersionAccounts", {"b"}}},
       {{"command", "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER"}, {"data", {{"aid", "b"}}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.settings.empty()) configure(c.settings);
    peers[0]->send(c.query);
    // With no answer expected, the check for silence that follows is the whole test of the row.
    if (!c.answer.is_null()) {
      EXPECT_EQ(peers[0]->next(c.answer["command"]), c.answer);
    }
    for (auto& p : peers) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
  }
}

// Notices the room has no command for are pushed by the control call to the
// members it names (everybody by default), checked against the shapes the
// client reads; a whiteboard notice also becomes the room state newcomers get.
TEST_F(MeetingRoomServiceTest, RoomNoticesArePushedToTheNamedMembersInTheShapesTheClientReads) {
  configure({{"host", "h"}});
  auto host = join("h");
  auto guest = join("g");
  host->rest();
  guest->rest();
  // Returns the service's reply, which lists the members reached. Without an accounts key the
  // notice goes to everybody in the meeting.
  const auto notify = [&](const json& message, const json& accounts) {
    json body = {{"meetingId", kMeeting}, {"message", message}};
    if (!accounts.is_null()) body["accounts"] = accounts;
    return server_->call("POST", "ws/notify", body);
  };
  const json sharing = {{"command", "NOTIFY_SWITCH_WHITEBOARD_SHARING"},
                        {"data", {{"whiteBoardShareStatus", true}, {"operatorAid", "h"}}}};
  const json removed = {{"command", "RESPONSE_REMOVE_INVITED_ATTENDEE"}, {"data", {{"result", false}, {"type", true}}}};
  const json absent = {{"command", "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN"},
                       {"data", {{{"userId", "u1"}, {"name", "未入会"}, {"callStatus", 0}}}}};
  const json called = {{"command", "NOTIFY_RESPONSE_CALL"}};
  // host and guest say who should get the notice; the loop checks both the reply's count and the
  // two inboxes against them.
  struct Pushed {
    const char* name;
    json message;
    json accounts;  // null: everybody
    bool host, guest;
  } pushed[] = {
      {"a whiteboard notice to everybody", sharing, nullptr, true, true},
      {"the removal answer to the host alone", removed, {"h"}, true, false},
      {"an absent-attendee list is an array", absent, {"g"}, false, true},
      {"a notice without data", called, nullptr, true, true},
  };
  for (const Pushed& c : pushed) {
    SCOPED_TRACE(c.name);
    const json reply = notify(c.message, c.accounts);
    // The two booleans add up to the number of recipients: true and true make 2, true and false
    // make 1.
    EXPECT_EQ(reply["sent"].size(), static_cast<size_t>(c.host) + static_cast<size_t>(c.guest));
    const std::string command = c.message["command"];
    if (c.host) {
      EXPECT_EQ(host->next(command), c.message);
    }
    if (c.guest) {
      EXPECT_EQ(guest->next(command), c.message);
    }
    EXPECT_EQ(host->rest(), std::vector<std::string>{});
    EXPECT_EQ(guest->rest(), std::vector<std::string>{});
  }
  auto late = join("late");
  const json info = late->entered();
  // The whiteboard notice of the first row was pushed and not sent by a client, yet the room keeps
  // its status and its operator for those who join afterwards.
  EXPECT_EQ(info["whiteboardSharing"], true);
  EXPECT_EQ(info["whiteboardSharingAid"], "h");
  // The newcomer's join reached both peers; it is taken here so that the last check sees only what
  // the refused notices might have sent.
  for (RoomPeer* p : {host.get(), guest.get()}) ASSERT_FALSE(p->next("NOTIFY_ATTENDEE_JOIN").is_null());

  // Each body has a single defect: in the command, in the shape of its data, in the accounts or in
  // the meeting. In the accounts row h is present and x is not, so the presence of one valid
  // account must not let the notice out.
  struct Refused {
    const char* name;
    json body;
  } refused[] = {
      {"a command that is no pushed notice", {{"meetingId", kMeeting}, {"message", {{"command", "NOTIFY_LOCK"}}}}},
      {"a key missing", {{"meetingId", kMeeting},
                         {"message", {{"command", "CALLSTATUS_CHANGE"}, {"data", {{"userId", "u1"}}}}}}},
      {"a text for a boolean",
       {{"meetingId", kMeeting},
        {"message", {{"command", "RESPONSE_SWITCH_WHITEBOARD_SHARING"}, {"data", {{"result", "false"}}}}}}},
      {"an object for an array",
       {{"meetingId", kMeeting},
        {"message", {{"command", "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN"}, {"data", json::object()}}}}},
      {"an account not in the meeting", {{"meetingId", kMeeting}, {"message", called}, {"accounts", {"h", "x"}}}},
      {"a meeting with no room", {{"meetingId", "m-none"}, {"message", called}}},
  };
  for (const Refused& c : refused) {
    EXPECT_THROW(server_->call("POST", "ws/notify", c.body), std::runtime_error) << c.name;
  }
  // Checked once after all refusals: a notice that was refused but still sent to some member would
  // be found here.
  for (RoomPeer* p : {host.get(), guest.get()}) EXPECT_EQ(p->rest(), std::vector<std::string>{}) << p->accountId();
}

}  // namespace meeting_room_service_test
}  // namespace testsupport
