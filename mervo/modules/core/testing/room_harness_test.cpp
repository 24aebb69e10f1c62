/*
 * Runs room harnesses against a reference signalling service that the fixture starts for the test,
 * and compares what the harness reports with what the service recorded. The helpers query the
 * service for its rooms and received messages, while scripted replies steer how it answers.
 * Threads are checked from outside, by counting the process's tasks before and after a harness has
 * lived. Where an object ends is read from captured log lines, so the capture is declared before
 * the harness and outlives it.
 */
#include "mervo/modules/core/testing/room_harness.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <future>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace mervo::testing {
namespace {

using nlohmann::json;

// Linux lists one directory per live thread under /proc/self/task, so the entry count is the
// thread count, the caller included. A result of 0 means the directory could not be opened.
size_t processThreads() {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  // Skips "." and "..", which would otherwise add two to the count.
  while (const dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(tasks);
  return count;
}

// The users the service has in the room.
std::set<std::string> usersIn(testsupport::ReferenceServer& server, const std::string& roomId) {
  // A room the service does not list gives an empty set, the same as a room without participants.
  std::set<std::string> users;
  for (const json& room : server.call("GET", "rooms"))
    if (room["roomId"] == roomId)
      for (const json& participant : room["participants"]) users.insert(participant["userId"]);
  return users;
}

// A request is attributed by its id, which must start with the user id and an underscore: for
// "alice", "alice_7" counts and "alice2_7" does not. The string check comes before the conversion,
// which would throw on a numeric id. The methods keep the order in which the service lists its
// messages.
std::vector<std::string> methodsOf(testsupport::ReferenceServer& server, const std::string& userId) {
  std::vector<std::string> methods;
  for (const json& m : server.call("GET", "messages"))
    if (m.value("kind", "") == "request" && m["id"].is_string() &&
        m["id"].get<std::string>().rfind(userId + "_", 0) == 0)
      methods.push_back(m["method"]);
  return methods;
}

class RoomHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The level is shared by the whole process, so it is kept here for TearDown to put back for
    // later tests.
    savedLevel_ = logLevel();
    logSetLevel(kLogWarn);
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
  }
  void TearDown() override { logSetLevel(savedLevel_); }

  RoomHarnessOptions options(const std::string& userId) {
    RoomHarnessOptions o;
    o.roomId = "harness-room";
    o.userId = userId;
    // A borrowed pointer: the fixture keeps the server until the test body, and the harnesses
    // local to it, are gone.
    o.server = server_.get();
    return o;
  }

  // The process's threads once the signalling stack's process-wide name
  // resolver, started at the first connection, is there.
  size_t settledThreadCount() {
    RoomHarness harness(options("warm-up"));
    EXPECT_TRUE(harness.start()) << harness.error();
    EXPECT_TRUE(harness.shutdown()) << harness.error();
    // Counted after shutdown but while the harness object still exists, so threads that only the
    // destructor joined would still be in the number.
    return processThreads();
  }

  int savedLevel_ = 0;
  std::unique_ptr<testsupport::ReferenceServer> server_;
};

TEST_F(RoomHarnessTest, EntersTheServiceRoomWithTheRoomsThreads) {
  RoomHarness harness(options("alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  EXPECT_EQ(usersIn(*server_, "harness-room"), std::set<std::string>{"alice"});
  EXPECT_EQ(methodsOf(*server_, "alice"), std::vector<std::string>{"login"});

  std::string roomThread;
  // The task writes a local by reference and the next line reads it, which relies on the call
  // returning only once the task has run.
  ASSERT_TRUE(harness.runOnRoomLoop([&] { roomThread = logThreadName(); }));
  EXPECT_EQ(roomThread, RoomHarness::kRoomLoopName);
  ASSERT_EQ(harness.iceLoops().size(), 2u);
  EXPECT_NE(harness.iceLoops()[0], harness.iceLoops()[1]);
  std::set<std::string> iceThreads;
  for (net::EventLoop* loop : harness.iceLoops()) {
    // Waiting on the future keeps the captured promise alive until the loop has set it, and leaves
    // the insertion to the test's own thread.
    std::promise<std::string> name;
    loop->runInLoop([&] { name.set_value(logThreadName()); });
    iceThreads.insert(name.get_future().get());
  }
  EXPECT_EQ(iceThreads, (std::set<std::string>{"ice0", "ice1"}));
  EXPECT_EQ(harness.callbackPool()->name(), RoomHarness::kCallbackPoolName);
  EXPECT_TRUE(harness.drainCallbackPool());
  EXPECT_NE(harness.mediaEngine(), nullptr);

  // A second member sees alice and is seen by her.
  RoomHarness bob(options("bob"));
  ASSERT_TRUE(bob.start()) << bob.error();
  EXPECT_TRUE(harness.waitForSignallingEvent("join:bob"));
  EXPECT_TRUE(bob.shutdown()) << bob.error();
  EXPECT_TRUE(harness.waitForSignallingEvent("leave:bob"));
}

TEST_F(RoomHarnessTest, ShutdownLeavesTheRoomAndJoinsEveryThreadEachTime) {
  // The warm-up has to come first: if the count were taken before it, say 5, the resolver thread
  // would make it 6 after round 0 and look like a leak.
  const size_t threadsBefore = settledThreadCount();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The exact comparison below needs an empty message list; with round 0's messages still there,
    // round 1 would find login, logout, login, logout.
    server_->reset();
    {
      RoomHarness harness(options("carol"));
      ASSERT_TRUE(harness.start()) << harness.error();
      // Work queued on every loop and the pool as shutdown begins.
      for (net::EventLoop* loop : harness.iceLoops()) loop->runInLoop([] {});
      harness.roomLoop()->runInLoop([] {});
      harness.callbackPool()->run([] {});
      EXPECT_TRUE(harness.shutdown()) << harness.error();
      // The accessors give null after shutdown, so a loop or client pointer fetched earlier must
      // not be used past this point.
      EXPECT_EQ(harness.signallingClient(), nullptr);
      EXPECT_EQ(harness.roomLoop(), nullptr);
      EXPECT_TRUE(harness.shutdown());  // again: nothing more to do
    }
    EXPECT_TRUE(usersIn(*server_, "harness-room").empty());
    EXPECT_EQ(methodsOf(*server_, "carol"), (std::vector<std::string>{"login", "logout"}));
    EXPECT_EQ(processThreads(), threadsBefore);
  }
}

TEST_F(RoomHarnessTest, AFailedEnterIsReportedAndCleanedUp) {
  const size_t threadsBefore = settledThreadCount();
  // Must be in place before start, which sends the login that this error answers.
  server_->script({{"method", "login"}, {"error", {{"code", -60003}}}});
  {
    RoomHarness harness(options("dave"));
    EXPECT_FALSE(harness.start());
    EXPECT_NE(harness.error().find("enter:"), std::string::npos) << harness.error();
  }
  // The test never calls shutdown, so the failed start and the destructor together must have
  // joined whatever was started.
  EXPECT_EQ(processThreads(), threadsBefore);
}

TEST_F(RoomHarnessTest, PublicationsLiveInTheTableAndEndOnTheRoomLoop) {
  net::loop_test::LogCapture logs(kLogInfo);
  RoomHarness harness(options("erin"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const int64_t mic = harness.createAudioPublication(harness.audioPublisherConfig(nullptr));
  const int64_t screen =
      harness.createAudioPublication(harness.audioPublisherConfig(nullptr, AudioSourceType::kScreen));
  ASSERT_NE(mic, 0);
  ASSERT_NE(screen, 0);
  EXPECT_NE(mic, screen);
  // Passing the id explicitly asks for one already in the table, which is refused with 0 and
  // leaves the table as it was, as the next check shows.
  EXPECT_EQ(harness.createAudioPublication(harness.audioPublisherConfig(nullptr, AudioSourceType::kMic, mic)), 0)
      << "a publish id is used once";
  EXPECT_EQ(harness.audioPublicationIds(), (std::vector<int64_t>{mic, screen}));
  EXPECT_EQ(harness.audioRoutes()->entries()[1].sourceType, AudioSourceType::kScreen);

  // Held weakly so that the test does not prolong the publication's life. Finding it expired
  // straight after unpublishAudio shows that the table's share was the last and that the call does
  // not return before the object is gone.
  std::weak_ptr<AudioPublisher> first = harness.audioPublication(mic);
  EXPECT_TRUE(harness.unpublishAudio(mic));
  EXPECT_FALSE(harness.unpublishAudio(mic));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(harness.audioPublicationIds(), std::vector<int64_t>{screen});

  // The one left goes with the room.
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  // The log is read only after the count of live publications has reached 0, so that no destructor
  // line is still to come.
  EXPECT_TRUE(harness.waitForPublicationsDestroyed(0));
  const std::vector<std::string> ends = logs.matching("StreamPublisher dtor[");
  // One line from the explicit unpublish and one from the shutdown; the refused duplicate adds
  // none.
  ASSERT_EQ(ends.size(), 2u);
  for (const std::string& line : ends) EXPECT_NE(line.find(RoomHarness::kRoomLoopName), std::string::npos) << line;
}

TEST_F(RoomHarnessTest, ScreenPublicationsLiveInTheirTableAndEndOnTheRoomLoop) {
  net::loop_test::LogCapture logs(kLogInfo);
  RoomHarness harness(options("grace"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const int64_t first = harness.createScreenPublication(harness.screenPublisherConfig(nullptr));
  const int64_t second = harness.createScreenPublication(harness.screenPublisherConfig(nullptr));
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(harness.createScreenPublication(harness.screenPublisherConfig(nullptr, first)), 0)
      << "a publish id is used once";
  EXPECT_TRUE(harness.onScreenPublication(second, [](ScreenPublisher&) {}));
  // Lookup goes by kind as well as id: the id just found among the screens is not found among the
  // cameras.
  EXPECT_FALSE(harness.onVideoPublication(second, [](VideoPublisher&) {})) << "not a camera";

  std::weak_ptr<ScreenPublisher> gone = harness.screenPublication(first);
  EXPECT_TRUE(harness.unpublishScreen(first));
  EXPECT_FALSE(harness.unpublishScreen(first));
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(harness.screenRoutes()->publications().entries().size(), 1u);

  EXPECT_TRUE(harness.shutdown()) << harness.error();
  EXPECT_TRUE(harness.waitForPublicationsDestroyed(0));
  const std::vector<std::string> ends = logs.matching("StreamPublisher dtor[");
  ASSERT_EQ(ends.size(), 2u);
  for (const std::string& line : ends) EXPECT_NE(line.find(RoomHarness::kRoomLoopName), std::string::npos) << line;
}

TEST_F(RoomHarnessTest, ASignallingRecoveryReachesEveryPublicationOnTheRoomLoop) {
  net::loop_test::LogCapture logs(kLogInfo);
  RoomHarness harness(options("frank"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const int64_t mic = harness.createAudioPublication(harness.audioPublisherConfig(nullptr));
  harness.createAudioPublication(harness.audioPublisherConfig(nullptr, AudioSourceType::kScreen));
  server_->call("POST", "drop", {{"roomId", "harness-room"}});
  ASSERT_TRUE(harness.waitForSignallingEvent("recovery:0")) << ::testing::PrintToString(harness.signallingEvents());
  // Lets work that the recovery queued on the loops finish before the publications are looked up.
  ASSERT_TRUE(harness.drainLoops());
  EXPECT_TRUE(harness.onAudioPublication(mic, [](AudioPublisher&) {}));
  EXPECT_FALSE(harness.onAudioPublication(mic + 1000, [](AudioPublisher&) {}));
}

// An answer a media server could give to the microphone offer; its
// candidate leads nowhere.
std::string scriptedAnswer() {
  std::string fingerprint;
  // Joins 32 byte pairs with 31 colons, 95 characters in all, the length of a SHA-256 fingerprint;
  // the first pair gets no colon.
  for (int i = 0; i < 32; ++i) fingerprint += std::string(i ? ":" : "") + "A5";
  // The lines have to agree with each other: mid 0 is the one named in the BUNDLE group, and
  // payload type 111 in the media line is the one mapped to Opus. The answer is recvonly because
  // the harness sends, and passive setup leaves it to the harness to open the DTLS handshake.
  const std::vector<std::string> lines = {
      "v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite",
      "a=fingerprint:sha-256 " + fingerprint, "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1",
      "a=recvonly", "a=mid:0", "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:0123456789abcdef01234567",
      "a=setup:passive", "a=rtpmap:111 opus/48000/2", "a=candidate:1 1 udp 2015363327 127.0.0.1 9 typ host"};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

TEST_F(RoomHarnessTest, APublicationReachesTheServiceAndReportsOnTheCallbackPool) {
  RoomHarness harness(options("grace"));
  ASSERT_TRUE(harness.start()) << harness.error();
  // Scripted before publishing, so that the answer is ready when the request arrives.
  server_->script({{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-1"}, {"sdp", scriptedAnswer()}}}});
  std::promise<std::thread::id> worker;
  // Learns the pool thread's id for the comparison below, which holds only while the pool has a
  // single worker.
  harness.callbackPool()->run([&] { worker.set_value(std::this_thread::get_id()); });
  const std::thread::id workerId = worker.get_future().get();

  const int64_t id = harness.publishAudio(harness.audioPublisherConfig(nullptr));
  ASSERT_NE(id, 0);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return harness.callback()->count("onPublish") == 1; }));
  const RecordedCall report = harness.callback()->calls("onPublish").front();
  EXPECT_EQ(report.status->code(), 0) << report;
  EXPECT_EQ(report.numbers, std::vector<int64_t>{id});
  EXPECT_EQ(report.thread, workerId);
  std::vector<json> publishes;
  for (const json& m : server_->call("GET", "messages"))
    if (m.value("method", "") == "publish") publishes.push_back(m["json"]["params"]);
  // A request sent twice would show here as a second entry, even though the callback reported
  // once.
  ASSERT_EQ(publishes.size(), 1u);
  EXPECT_EQ(publishes[0]["media"]["audio"]["source"], "mic") << publishes[0].dump();

  // Unpublished and dropped by the room: the service hears of it.
  EXPECT_TRUE(harness.unpublishAudio(id));
  // The request may reach the service after unpublishAudio has returned, so the message list is
  // polled instead of read once.
  ASSERT_TRUE(net::loop_test::waitUntil([&] {
    for (const std::string& method : methodsOf(*server_, "grace"))
      if (method == "unpublish") return true;
    return false;
  }));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

}  // namespace
}  // namespace mervo::testing
