/*
 * Runs real clients against a reference server started from a Python script and checks what each
 * member of a room gets to see. A Member owns one client and turns its callbacks, which arrive on
 * the client's loop thread, into short text events kept under a mutex. The test thread polls those
 * events, or asks the server which messages and connections it has recorded. Tests can also tell
 * the server to push a message, cut a link or leave a request unanswered. Members have to end
 * before the server does.
 */
#include "mervo/modules/crovik/crovik_stack_client.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crovik {
namespace {

using nlohmann::json;
using Events = std::vector<std::string>;

// Shared by all members, so that they meet in one room unless a test passes another id.
constexpr const char* kRoom = "room-e2e";
constexpr int kWaitPauseMs = 5;
constexpr int kWaitBoundMs = 20000;

// Only against a hang; never a measured duration.
bool waitFor(const std::function<bool()>& done) {
  // Counts the pauses alone: 20000 / 5 allows 4000 rounds, and time spent inside done() comes on
  // top.
  for (int waited = 0; waited < kWaitBoundMs && !done(); waited += kWaitPauseMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPauseMs));
  // Asked once more, so a condition that came true during the last pause still counts. On success
  // done() therefore runs twice in a row and must bear repeating.
  return done();
}

// One member of the room: a stack client of its own and what reached it.
class Member {
 public:
  explicit Member(std::string userId)
      : userId_(std::move(userId)), client_(std::make_shared<CrovikStackClient>("app-e2e")) {
    client_->init();
  }
  // The callbacks hold a bare this, and bodies on the loop may still hold the client. client_ is
  // declared before mutex_ and events_ and so would outlive them, which is why the client is ended
  // here, in the body, and not left to member destruction.
  ~Member() {
    client_->deinit();
    // The last reference is ours, so the client ends here and not on its loop.
    crovik::waitFor([this] { return client_.use_count() == 1; });
  }

  void enter(int port, const std::string& roomId = kRoom) {
    client_->enterRoom(userId_, roomId, 1, "", {true, true, true, true, true}, R"({"nick":"测试"})",
                       {"native", "2.0.1", "Linux", "6.1", "wifi", "isp", "loc", true, false, ""},
                       {"ws://127.0.0.1:" + std::to_string(port) + "/crovik"}, callbacks());
  }

  // Each callback becomes one line of text, such as "exit:0:0" for status code 0 and reason 0, so
  // a test can compare outcomes and their order as strings.
  RoomCallback callbacks() {
    RoomCallback c;
    c.onEnterRoom = [this](const std::string&, const mervo::Status& s, const std::string& uid, int32_t ms) {
      add("enter:" + std::to_string(s.code()));
      std::lock_guard<std::mutex> lock(mutex_);
      uniqueId_ = uid;
      elapsedMs_ = ms;
    };
    c.onExitRoom = [this](const std::string&, const mervo::Status& s, mervo::ExitRoomReason reason) {
      add("exit:" + std::to_string(s.code()) + ":" + std::to_string(reason));
    };
    // The casts are to references, so a payload that does not fit its type throws std::bad_cast
    // and cannot pass as some other event.
    c.onNotification = [this](const std::string&, NotificationType type, const Notification& n) {
      switch (type) {
        case NotificationType::kParticipantJoin:
          return add("join:" + dynamic_cast<const ParticipantJoin&>(n).participant->userId);
        case NotificationType::kParticipantLeave:
          return add("leave:" + dynamic_cast<const ParticipantLeave&>(n).userId);
        case NotificationType::kStreamAdd:
          return add("add:" + dynamic_cast<const StreamAdd&>(n).stream->streamId);
        case NotificationType::kStreamRemove:
          return add("remove:" + dynamic_cast<const StreamRemove&>(n).streamId);
        case NotificationType::kStreamUpdate:
          return add("update:" + dynamic_cast<const StreamUpdate&>(n).streamId);
        case NotificationType::kDrop:
          return add("drop:" + std::to_string(static_cast<int>(dynamic_cast<const DropByServer&>(n).cause)));
        case NotificationType::kPermissionChange:
          return add("permission");
      }
    };
    c.onConnectionLost = [this](const std::string&) { add("lost"); };
    c.onConnectionRetry = [this](const std::string&) { add("retry"); };
    // The digit is the timeout flag: "recovery:0" means the flag was false.
    c.onConnectionRecovery = [this](const std::string&, bool timeout) {
      add(std::string("recovery:") + (timeout ? "1" : "0"));
    };
    return c;
  }

  // A result callback that records "<tag>:<id>:<code>" and keeps the answer.
  CrovikStackClient::ResultCallback result(const std::string& tag) {
    return [this, tag](const std::string&, const std::string& id, const mervo::Status& s, const std::string& sdp) {
      add(tag + ":" + id + ":" + std::to_string(s.code()));
      std::lock_guard<std::mutex> lock(mutex_);
      lastAnswer_ = sdp;
    };
  }

  // Returns the stream id at once; the outcome shows up later as "published:<id>:<code>".
  std::string publishAudioVideo(int64_t publishId) {
    PublishAudioVideoParams params;
    params.sdp = "v=0 offer of " + userId_;
    return client_->publishStream(kRoom, mervo::StreamType::kForward, mervo::StreamKind::kAudioVideo, publishId,
                                  params, result("published"), result("republished"));
  }

  // Locks mutex_ itself. std::mutex is not recursive, so a caller must not hold it already.
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  Events events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Searches a copy, so the loop thread is held up only while the events are copied.
  bool has(const std::string& event) const {
    const Events all = events();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  // The member hides the free function of the same name, hence the crovik:: in the call.
  bool waitFor(const std::string& event) const {
    return crovik::waitFor([&] { return has(event); });
  }
  size_t count(const std::string& event) const {
    const Events all = events();
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }
  // Gives the first occurrence, or the number of events if there is none. With two events
  // recorded, a missing one yields 2 and so compares as later than both. Wait for the later event
  // before comparing positions.
  size_t indexOf(const std::string& event) const {
    const Events all = events();
    return static_cast<size_t>(std::find(all.begin(), all.end(), event) - all.begin());
  }
  std::string lastAnswer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastAnswer_;
  }
  int32_t elapsedMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elapsedMs_;
  }
  // Runs on the client's loop and waits for it.
  template <typename F>
  auto inLoop(F body) {
    // A packaged_task can be moved but not copied, so the lambda refers to it; get() keeps this
    // frame in place until the body has run. An exception thrown by the body comes out of get() on
    // the test thread.
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto future = task.get_future();
    client_->loop()->runInLoop([&task] { task(); });
    return future.get();
  }

  const std::string& userId() const { return userId_; }
  const std::shared_ptr<CrovikStackClient>& client() const { return client_; }

 private:
  std::string userId_;
  std::shared_ptr<CrovikStackClient> client_;
  mutable std::mutex mutex_;
  Events events_;
  std::string uniqueId_;
  std::string lastAnswer_;
  int32_t elapsedMs_ = 0;
};

class CrovikStackClientTest : public ::testing::Test {
 protected:
  // Each test gets a server of its own. The log level is saved because it outlives the test.
  void SetUp() override {
    savedLevel_ = mervo::logLevel();
    mervo::logSetLevel(mervo::kLogWarn);
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
  }
  // Ends the clients while the server still runs, and restores the log level only after they are
  // gone.
  void TearDown() override {
    members_.clear();
    mervo::logSetLevel(savedLevel_);
  }

  // The vector holds pointers, so the returned reference stays good when more members are added,
  // until members_ is cleared.
  Member& member(const std::string& userId) {
    members_.push_back(std::make_unique<Member>(userId));
    return *members_.back();
  }
  // Blocks until the enter has succeeded. A failure is recorded with EXPECT, since ASSERT needs a
  // function returning void.
  Member& entered(const std::string& userId) {
    Member& m = member(userId);
    m.enter(server_->port());
    EXPECT_TRUE(m.waitFor("enter:0")) << ::testing::PrintToString(m.events());
    return m;
  }
  // The link ids of the user's requests of one method, in order.
  std::vector<int> linksOf(const std::string& userId, const std::string& method) {
    // Request ids begin with the user id and an underscore, as in "alice_". With the underscore in
    // the prefix, a user "al" does not pick up the requests of "alice".
    std::vector<int> links;
    for (const json& m : server_->call("GET", "messages"))
      if (m.value("method", "") == method && m["id"].is_string() &&
          m["id"].get<std::string>().rfind(userId + "_", 0) == 0)
        links.push_back(m["link"].get<int>());
    return links;
  }
  // The server notes violations beside each message it recorded, so one call at the end of a test
  // covers the requests of all its members.
  void expectNoViolations() {
    for (const json& m : server_->call("GET", "messages")) EXPECT_TRUE(m["violations"].empty()) << m.dump();
  }

  int savedLevel_ = 0;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::vector<std::unique_ptr<Member>> members_;
};

// Covers both directions: bob finds a stream published before he came, and alice hears of one
// published while she is there and subscribes to it.
TEST_F(CrovikStackClientTest, EnterPublishAndSubscribeReachTheOtherMember) {
  Member& alice = entered("alice");
  EXPECT_GE(alice.elapsedMs(), 0);
  const std::string aliceStream = alice.publishAudioVideo(1);
  EXPECT_EQ(aliceStream.size(), 32u);
  EXPECT_TRUE(std::all_of(aliceStream.begin(), aliceStream.end(), [](char c) { return !std::isupper(c); }));
  ASSERT_TRUE(alice.waitFor("published:" + aliceStream + ":0")) << ::testing::PrintToString(alice.events());
  EXPECT_FALSE(alice.lastAnswer().empty());

  // Bob enters after alice published: her join comes before her stream.
  Member& bob = entered("bob");
  // Wait for the last of the three events first; indexOf() places a missing event past the end,
  // which would satisfy the comparisons below.
  ASSERT_TRUE(bob.waitFor("add:" + aliceStream)) << ::testing::PrintToString(bob.events());
  EXPECT_LT(bob.indexOf("enter:0"), bob.indexOf("join:alice"));
  EXPECT_LT(bob.indexOf("join:alice"), bob.indexOf("add:" + aliceStream));
  ASSERT_TRUE(alice.waitFor("join:bob"));

  const std::string bobStream = bob.publishAudioVideo(7);
  ASSERT_TRUE(alice.waitFor("add:" + bobStream)) << ::testing::PrintToString(alice.events());

  SubscribeVideoParams subscribe;
  subscribe.streamId = bobStream;
  subscribe.sdp = "v=0 subscribe offer";
  subscribe.rid = SimulcastRid::kHigh;
  // The result is matched by this returned id, not by the number 11 that the caller chose.
  const std::string subscriptionId =
      alice.client()->subscribeStream(kRoom, "bob", 11, mervo::StreamKind::kAudioVideo, subscribe,
                                      alice.result("subscribed"), alice.result("resubscribed"));
  EXPECT_EQ(subscriptionId.size(), 32u);
  ASSERT_TRUE(alice.waitFor("subscribed:" + subscriptionId + ":0")) << ::testing::PrintToString(alice.events());
  expectNoViolations();
}

// Covers a room id that is taken and one that is unknown. In both cases the caller still has to
// get an answer through its callable.
TEST_F(CrovikStackClientTest, OperationsThatCannotBeCarriedOutAreAnsweredAtOnce) {
  Member& alice = entered("alice");
  // A second enter of the same room while the first holds it.
  Events seen;
  // The callables below refer to seen and mutex by reference, so the test must not end before both
  // have run.
  std::mutex mutex;
  RoomCallback second;
  second.onEnterRoom = [&](const std::string&, const mervo::Status& s, const std::string&, int32_t) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back("second-enter:" + std::to_string(s.code()));
  };
  // The refusal depends on the room id alone, so it does not matter that the server does not
  // listen on port 1.
  alice.client()->enterRoom("alice", kRoom, 1, "", {}, "", {}, {"ws://127.0.0.1:1/crovik"}, second);

  PublishAudioParams audio;
  const std::string lostStream = alice.client()->publishStream("no-such-room", mervo::StreamType::kForward,
                                                               mervo::StreamKind::kAudio, 1, audio,
                                                               alice.result("published"), {});
  SubscribeAudioParams subscribe;
  subscribe.streamId = "s";
  const std::string lostSubscription = alice.client()->subscribeStream(
      "no-such-room", "bob", 1, mervo::StreamKind::kAudio, subscribe, alice.result("subscribed"), {});
  alice.client()->switchPermission("no-such-room", {}, [&](const std::string&, bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(ok ? "switch:ok" : "switch:no");
  });
  const std::string notFound = std::to_string(RoomErrors::kRoomNotFound);
  ASSERT_TRUE(alice.waitFor("published:" + lostStream + ":" + notFound));
  ASSERT_TRUE(alice.waitFor("subscribed:" + lostSubscription + ":" + notFound));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == 2;
  }));
  // The order is fixed although the answers come from another thread: both are given on the one
  // loop, in the order of the calls.
  EXPECT_EQ(seen, (Events{"second-enter:" + std::to_string(RoomErrors::kRoomExists), "switch:no"}));
  // The first room is untouched.
  EXPECT_EQ(alice.inLoop([&] { return alice.client()->roomInLoop(kRoom)->state(); }), RoomState::Entered);
}

// Each round starts from a reset server and a new client, then has the server push one cause of a
// drop.
TEST_F(CrovikStackClientTest, ADroppedRoomEndsAndRefusesLaterOperations) {
  // The number is the cause as DropByServer reports it: "kicked" has to arrive as "drop:0",
  // "disbanded" as "drop:2".
  const std::pair<const char*, int> causes[] = {{"kicked", 0}, {"repeatlogin", 1}, {"disbanded", 2}};
  for (const auto& [cause, number] : causes) {
    SCOPED_TRACE(cause);
    server_->call("POST", "reset");
    members_.clear();
    Member& alice = entered("alice");
    server_->call("POST", "push", {{"roomId", kRoom}, {"userId", "alice"}, {"method", "drop"},
                                   {"params", {{"cause", cause}}}});
    ASSERT_TRUE(alice.waitFor("drop:" + std::to_string(number))) << ::testing::PrintToString(alice.events());
    // Its link is closed from our side.
    EXPECT_TRUE(waitFor([&] {
      for (const json& link : server_->call("GET", "connections"))
        if (link["open"].get<bool>()) return false;
      return true;
    }));
    // The code is kRoomNotEntered and not kRoomNotFound because the dropped room is still in the
    // client's map.
    const std::string refused = alice.publishAudioVideo(3);
    EXPECT_TRUE(alice.waitFor("published:" + refused + ":" + std::to_string(RoomErrors::kRoomNotEntered)));
    // A refused exit is answered, and the room stays until its id is entered again.
    alice.client()->exitRoom(kRoom);
    EXPECT_TRUE(alice.waitFor("exit:" + std::to_string(RoomErrors::kExitRefused) + ":0"));
    EXPECT_TRUE(alice.inLoop([&] {
      const std::shared_ptr<Room> room = alice.client()->roomInLoop(kRoom);
      return room && room->isDropped();
    }));
  }
  // The same room can be entered again: the dropped one is replaced.
  Member& alice = *members_.back();
  alice.enter(server_->port());
  // Counts to 2, since the "enter:0" of the last round is still among the events and would satisfy
  // a plain wait at once.
  EXPECT_TRUE(waitFor([&] { return alice.count("enter:0") == 2; })) << ::testing::PrintToString(alice.events());
}

TEST_F(CrovikStackClientTest, AResetLinkRecoversAndCatchesUpWithWhatChangedMeanwhile) {
  Member& alice = entered("alice");
  Member& bob = entered("bob");
  Member& carol = entered("carol");
  ASSERT_TRUE(alice.waitFor("join:carol"));

  // Alice's first relogin goes unanswered, so the room changes while she is away.
  server_->script({{"method", "relogin"}, {"user", "alice"}, {"silent", true}, {"times", 1}});
  server_->call("POST", "drop", {{"roomId", kRoom}, {"userId", "alice"}});
  ASSERT_TRUE(alice.waitFor("lost"));
  // The unanswered relogin must have reached the server before the room changes, or alice could
  // come back too early and miss nothing.
  ASSERT_TRUE(waitFor([&] { return !linksOf("alice", "relogin").empty(); }));

  // Both changes are waited for from the side that made them, so the server knows of them before
  // alice gets back in.
  const std::string bobStream = bob.publishAudioVideo(5);
  ASSERT_TRUE(bob.waitFor("published:" + bobStream + ":0"));
  carol.client()->exitRoom(kRoom);
  ASSERT_TRUE(carol.waitFor("exit:0:0"));
  EXPECT_FALSE(alice.has("add:" + bobStream));

  // The held link goes too; the next relogin is answered.
  server_->call("POST", "drop", {{"link", linksOf("alice", "relogin").front()}});
  ASSERT_TRUE(alice.waitFor("recovery:0")) << ::testing::PrintToString(alice.events());
  ASSERT_TRUE(alice.waitFor("add:" + bobStream)) << ::testing::PrintToString(alice.events());
  ASSERT_TRUE(alice.waitFor("leave:carol"));
  // Two links were cut, but the second went before the recovery, so it counts as part of the same
  // loss.
  EXPECT_EQ(alice.count("lost"), 1u);
  EXPECT_GE(alice.count("retry"), 1u);
  EXPECT_LT(alice.indexOf("lost"), alice.indexOf("retry"));
  EXPECT_LT(alice.indexOf("recovery:0"), alice.indexOf("leave:carol"));
  EXPECT_LT(alice.indexOf("leave:carol"), alice.indexOf("add:" + bobStream)) << "participants before streams";
  EXPECT_EQ(alice.inLoop([&] { return alice.client()->roomInLoop(kRoom)->linkStatus(); }), Room::kRestored);
  expectNoViolations();
}

// Three threads use one client at the same time; the exit afterwards must still log out, report
// and clear the map.
TEST_F(CrovikStackClientTest, ExitLogsOutReportsAndRemovesTheRoomWhileOthersCallAtOnce) {
  Member& bob = entered("bob");
  const std::string bobStream = bob.publishAudioVideo(1);
  ASSERT_TRUE(bob.waitFor("published:" + bobStream + ":0"));
  Member& alice = entered("alice");
  ASSERT_TRUE(alice.waitFor("add:" + bobStream));

  static constexpr int kCalls = 20;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) alice.publishAudioVideo(100 + i);
  });
  threads.emplace_back([&] {
    SubscribeVideoParams subscribe;
    subscribe.streamId = bobStream;
    for (int i = 0; i < kCalls; ++i) {
      // The id is used for the unsubscribe straight away, without waiting for the subscribe to be
      // answered.
      const std::string id = alice.client()->subscribeStream(kRoom, "bob", i, mervo::StreamKind::kVideo, subscribe,
                                                             alice.result("subscribed"), {});
      alice.client()->unsubscribeStream(kRoom, id, i);
    }
  });
  // Switches the last permission on for even i and off for odd i. The empty reply shows that a
  // caller may leave the callable out.
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i)
      alice.client()->switchPermission(kRoom, {true, true, true, true, i % 2 == 0}, {});
  });
  // Joined first, so that exitRoom() comes after all 80 calls: 20 publishes, 20 subscribes, 20
  // unsubscribes and 20 switches.
  for (auto& t : threads) t.join();
  alice.client()->exitRoom(kRoom);
  ASSERT_TRUE(alice.waitFor("exit:0:0")) << ::testing::PrintToString(alice.events());
  // Polled, not read once, so the room may leave the map a little after the exit was reported.
  EXPECT_TRUE(waitFor([&] { return alice.inLoop([&] { return alice.client()->roomCountInLoop(); }) == 0; }));
  EXPECT_TRUE(bob.waitFor("leave:alice"));
  EXPECT_FALSE(linksOf("alice", "logout").empty());
  // Nothing is left to answer a later publish but the client itself.
  const std::string late = alice.publishAudioVideo(999);
  EXPECT_TRUE(alice.waitFor("published:" + late + ":" + std::to_string(RoomErrors::kRoomNotFound)));
}

TEST_F(CrovikStackClientTest, EndingTheClientReleasesEveryRoomWithoutALogout) {
  struct Case {
    const char* name;
    bool deinit;  // otherwise the last reference is dropped
  };
  const Case cases[] = {{"deinit", true}, {"last reference dropped", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->call("POST", "reset");
    members_.clear();
    Member& alice = member("alice");
    alice.enter(server_->port(), "room-a");
    // A second room in the same client. Both report to the same Member, so two successful enters
    // give a count of 2.
    alice.enter(server_->port(), "room-b");
    ASSERT_TRUE(waitFor([&] { return alice.count("enter:0") == 2; }));
    if (c.deinit) {
      alice.client()->deinit();
      EXPECT_TRUE(waitFor([&] { return alice.inLoop([&] { return alice.client()->roomCountInLoop(); }) == 0; }));
    } else {
      // Destroys the Member that alice refers to; from here on only the server may be asked.
      members_.clear();
    }
    EXPECT_TRUE(waitFor([&] {
      for (const json& link : server_->call("GET", "connections"))
        if (link["open"].get<bool>()) return false;
      return true;
    }));
    // Checked after the links have closed, when no logout can still arrive on them.
    EXPECT_TRUE(linksOf("alice", "logout").empty());
  }
}

}  // namespace
}  // namespace crovik
