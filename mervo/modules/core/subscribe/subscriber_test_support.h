#pragma once

// The room's side of subscriptions in the subscribers' unit tests (see
// StreamRoomFixture), subscribing to kStreamId of kRemoteUserId. Each
// subscriber's support header adds its record.

#include "mervo/modules/core/testing/stream_room_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace mervo::testing {

template <typename Subscriber>
class SubscriberFixture : public StreamRoomFixture<Subscriber> {
 public:
  static constexpr const char* kRemoteUserId = "user-2";
  static constexpr const char* kStreamId = "stream-2";
  static constexpr int64_t kSubscribeId = 9;

  explicit SubscriberFixture(int logLevel = kLogDebug) : StreamRoomFixture<Subscriber>(logLevel) {}

  void subscribe(const std::shared_ptr<Subscriber>& subscriber) {
    this->onRoomLoop([&] { subscriber->subscribe(); });
  }
  // Created and subscribed, in two room-loop steps.
  template <typename Config>
  std::shared_ptr<Subscriber> subscribed(const Config& config) {
    auto subscriber = this->create(config);
    subscribe(subscriber);
    return subscriber;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber, bool localOnly) {
    this->onRoomLoop([&] { subscriber->unsubscribe(localOnly); });
  }

  // After enterSignallingRoom: the service tells the signalling client of
  // kRemoteUserId and its kStreamId with that media ("audio" or "video")
  // from that source, for the client subscribes only to streams of members
  // it knows. False when the client did not take the stream in.
  bool announceRemoteStream(const std::string& media, const std::string& source) {
    using Json = nlohmann::json;
    const Json to = {{"roomId", this->kRoomId}, {"userId", this->kUserId}};
    Json join = to;
    join["method"] = "participant";
    join["params"] = {{"type", "join"}, {"userId", kRemoteUserId}};
    this->server().call("POST", "push", join);
    Json add = to;
    add["method"] = "stream";
    add["params"] = {{"type", "add"},
                     {"userId", kRemoteUserId},
                     {"streamId", kStreamId},
                     {"data",
                      {{"type", "forward"},
                       {"media", {{"info", {{media, {{"source", source}, {"muted", false}, {"floor", false}}}}}}}}}};
    this->server().call("POST", "push", add);
    const std::string known = std::string("RemoteUser ") + kRemoteUserId + " add stream: " + kStreamId;
    return net::loop_test::waitUntil([&] { return this->logs().count(known) == 1; });
  }

  // A fresh subscription subscribed, its first report waited for (false in
  // `reported` when it did not come) with the callback's earlier calls
  // forgotten.
  template <typename Config>
  std::shared_ptr<Subscriber> subscribeAndWait(const Config& config, bool* reported) {
    this->callback().clear();
    auto subscriber = subscribed(config);
    *reported = net::loop_test::waitUntil([&] { return !this->callback().calls("onSubscribe").empty(); });
    this->drainReports();
    return subscriber;
  }

 protected:
  // The fields every subscription's record takes from the room.
  template <typename Config>
  void fillRoomFields(Config* config) const {
    StreamRoomFixture<Subscriber>::fillRoomFields(config);
    config->localUserId = this->kUserId;
    config->remoteUserId = kRemoteUserId;
    config->streamId = kStreamId;
    config->subscribeId = kSubscribeId;
  }
};

}  // namespace mervo::testing
