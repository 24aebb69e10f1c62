/*
 * Runs two signalling clients against a reference server over a local WebSocket and checks a
 * login, join, publish and add exchange from end to end. SetUp starts the server, then both peers;
 * callbacks store what arrives in the Peer under its mutex, and the test thread polls those stores
 * with waitUntil. request turns the asynchronous call into a blocking one. At the end the server's
 * own record of the messages is checked.
 */
#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/room/signalling_service_fixture.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace crovik {
namespace {

using crovik::testing::loginParamsFor;
using mervo::JsonRpcClient;
using mervo::net::loop_test::LoopRunner;
using mervo::net::loop_test::waitUntil;
using nlohmann::json;

constexpr const char* kRoom = "room-7";
constexpr const char* kAlice = "alice";
constexpr const char* kBob = "bob";
constexpr const char* kBobData = R"({"nick":"李四","seat":3})";

// The record a notification's method and "type" name; nullopt for others.
std::optional<NotificationType> typeOf(const json& message) {
  // value() needs an object and throws on other types, so the null that Peer::notification gives
  // past the end must not get here; the test waits for the count first.
  const std::string method = message.value("method", "");
  // One branch is a temporary, so the conditional yields a copy; binding it to a const reference
  // keeps it alive to the end of the function.
  const json& params = message.contains("params") ? message["params"] : json();
  const std::string type = params.is_object() ? params.value("type", "") : "";
  if (method == "participant" && type == "join") return NotificationType::kParticipantJoin;
  if (method == "stream" && type == "add") return NotificationType::kStreamAdd;
  return std::nullopt;
}

// One signalling client; what it received is filled on the loop thread.
struct Peer {
  std::shared_ptr<JsonRpcClient> rpc;
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<int> connected{0};
  // Guards the three vectors below, which callbacks fill while the test thread reads. It is not
  // recursive, so the accessors must not be called with it held.
  std::mutex mutex;
  std::vector<json> notifications;
  std::vector<json> results;
  std::vector<json> errors;

  size_t resultCount() {
    std::lock_guard<std::mutex> lock(mutex);
    // Errors count as answers too, so a refused request also ends the wait in request.
    return results.size() + errors.size();
  }
  size_t notificationCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return notifications.size();
  }
  json result(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can use it after the lock is gone; an index past the end gives
    // null.
    return index < results.size() ? results[index] : json();
  }
  json notification(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return index < notifications.size() ? notifications[index] : json();
  }
};

class RoomServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    startPeer(alice_, kAlice);
    startPeer(bob_, kBob);
    ASSERT_TRUE(waitUntil([&] { return alice_.connected > 0 && bob_.connected > 0; }));
  }
  void TearDown() override {
    // The clients are stopped and released through the runner while the peers their callbacks
    // refer to still exist.
    runner_->run([this] {
      for (Peer* peer : {&alice_, &bob_}) {
        // googletest calls TearDown after a failed SetUp as well, so a peer may have no client
        // yet.
        if (peer->rpc) peer->rpc->stop();
        peer->rpc.reset();
      }
    });
  }

  void startPeer(Peer& peer, const std::string& userId) {
    mervo::JsonRpcClientOptions options;
    options.urls = {"ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik"};
    options.loop = runner_->loop();
    peer.rpc = std::make_shared<JsonRpcClient>(options);
    // The service wants request ids prefixed with the user id of the login.
    peer.rpc->setIdPrefix(userId);
    // The callbacks are set before start(), so an early event finds them in place. They hold peer
    // by reference, so it must outlive their use.
    peer.rpc->connectedCallback = [&peer] { ++peer.connected; };
    peer.rpc->notificationCallback = [&peer](const json* message) {
      std::lock_guard<std::mutex> lock(peer.mutex);
      peer.notifications.push_back(*message);
    };
    ASSERT_TRUE(peer.rpc->start().ok());
  }

  // Sends the request and waits (bounded) for its answer; the result, or null on error or no answer.
  json request(Peer& peer, const char* method, const json& params) {
    // Counted before the call is sent, so an answer that arrives at once still raises the count
    // above it.
    const size_t before = peer.resultCount();
    JsonRpcClient::RpcResponseCallbacks callbacks;
    callbacks.successCallback = [&peer](const json* result) {
      std::lock_guard<std::mutex> lock(peer.mutex);
      peer.results.push_back(result ? *result : json());
    };
    callbacks.errorCallback = [&peer](const json* error) {
      std::lock_guard<std::mutex> lock(peer.mutex);
      peer.errors.push_back(error ? *error : json());
    };
    EXPECT_TRUE(peer.rpc->call(method, std::move(callbacks), &params, false).ok());
    if (!waitUntil([&] { return peer.resultCount() > before; })) {
      ADD_FAILURE() << method << " got no answer";
      return nullptr;
    }
    // Taken after the wait, because the predicate locks the same mutex through resultCount.
    std::lock_guard<std::mutex> lock(peer.mutex);
    // errors is not cleared, so one error also fails later requests of that peer.
    if (!peer.errors.empty()) {
      ADD_FAILURE() << method << ": " << json(peer.errors).dump();
      return nullptr;
    }
    // The last result belongs to this call as long as a peer has one request open at a time.
    return peer.results.back();
  }

  std::unique_ptr<testsupport::ReferenceServer> server_;
  mervo::ManualClock clock_{1000};  // no heartbeat fires while the test runs
  // clock_ must be declared above, since members are initialised in declaration order and the
  // runner takes it. The peers are declared later and so destroyed before the runner.
  std::unique_ptr<LoopRunner> runner_ = std::make_unique<LoopRunner>(clock_);
  Peer alice_;
  Peer bob_;
};

TEST_F(RoomServiceTest, SecondLoginReachesTheFirstAndAPublishedStreamReachesTheSecond) {
  LoginResponseResult aliceLogin;
  ASSERT_TRUE(tryFromJson(request(alice_, "login", json(loginParamsFor(kAlice, kRoom))), aliceLogin));
  EXPECT_EQ(aliceLogin.roomId, kRoom);
  EXPECT_FALSE(aliceLogin.sessionTimeout);
  // The login answer includes the user who logged in: one participant for Alice, two for Bob.
  EXPECT_EQ(aliceLogin.participants.size(), 1u);
  EXPECT_TRUE(aliceLogin.streams.empty());

  LoginResponseResult bobLogin;
  ASSERT_TRUE(tryFromJson(request(bob_, "login", json(loginParamsFor(kBob, kRoom, kBobData))), bobLogin));
  EXPECT_EQ(bobLogin.roomId, kRoom);
  EXPECT_EQ(bobLogin.roomUniqueId, aliceLogin.roomUniqueId);
  EXPECT_EQ(bobLogin.participants.size(), 2u);
  EXPECT_TRUE(bobLogin.participants.contains(kAlice));

  // Bob's join reaches Alice, never Bob himself.
  ASSERT_TRUE(waitUntil([&] { return alice_.notificationCount() >= 1; }));
  const json joinMessage = alice_.notification(0);
  ASSERT_EQ(typeOf(joinMessage), NotificationType::kParticipantJoin) << joinMessage.dump();
  ParticipantJoin join;
  ASSERT_TRUE(tryFromJson(joinMessage["params"], join)) << joinMessage.dump();
  ASSERT_TRUE(join.participant);
  EXPECT_EQ(join.participant->userId, kBob);
  EXPECT_TRUE(join.participant->previousRoomId.empty());
  // Compared as parsed values, since userData is re-serialised text whose spacing and key order
  // need not match what was sent.
  EXPECT_EQ(json::parse(join.participant->userData), json::parse(kBobData));

  PublishRequest publish;
  publish.streamId = createUniqueId();
  publish.type = mervo::StreamType::kForward;
  publish.hasMediaInfo = true;
  publish.hasAudio = true;
  publish.audioSource = mervo::AudioSourceType::kMic;
  publish.hasVideo = true;
  publish.videoSource = mervo::VideoSourceType::kScreen;
  // Differs from the default false, so the check on add.stream shows that the flag crossed the
  // wire.
  publish.videoMuted = true;
  publish.sdp = "v=0";
  PublishResponse published;
  ASSERT_TRUE(tryFromJson(request(alice_, "publish", json(publish)), published));
  EXPECT_EQ(published.streamId, publish.streamId);
  EXPECT_FALSE(published.sdp.empty());

  ASSERT_TRUE(waitUntil([&] { return bob_.notificationCount() >= 1; }));
  const json addMessage = bob_.notification(0);
  ASSERT_EQ(typeOf(addMessage), NotificationType::kStreamAdd) << addMessage.dump();
  StreamAdd add;
  ASSERT_TRUE(tryFromJson(addMessage["params"], add)) << addMessage.dump();
  ASSERT_TRUE(add.stream);
  EXPECT_EQ(add.stream->userId, kAlice);
  EXPECT_EQ(add.stream->streamId, publish.streamId);
  EXPECT_EQ(add.stream->type, mervo::StreamType::kForward);
  EXPECT_TRUE(add.stream->hasAudio);
  EXPECT_EQ(add.stream->audioSource, mervo::AudioSourceType::kMic);
  EXPECT_TRUE(add.stream->hasVideo);
  EXPECT_EQ(add.stream->videoSource, mervo::VideoSourceType::kScreen);
  EXPECT_TRUE(add.stream->videoMuted);

  // The sender is never told of its own publish; each side saw exactly one notification.
  EXPECT_EQ(alice_.notificationCount(), 1u);
  EXPECT_EQ(bob_.notificationCount(), 1u);

  // The service found nothing wrong in what the wire records wrote.
  const json messages = server_->call("GET", "messages");
  // The three are the two logins and the publish.
  ASSERT_EQ(messages.size(), 3u) << messages.dump();
  for (const auto& message : messages) {
    EXPECT_TRUE(message["violations"].empty()) << message.dump();
    EXPECT_EQ(message["outcome"], "result") << message.dump();
  }
  const json rooms = server_->call("GET", "rooms");
  EXPECT_NE(rooms.dump().find(publish.streamId), std::string::npos) << rooms.dump();
}

}  // namespace
}  // namespace crovik
