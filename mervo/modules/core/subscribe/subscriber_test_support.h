#pragma once

// The room's side of subscriptions in the subscribers' unit tests (see
// StreamRoomFixture), subscribing to kStreamId of kRemoteUserId. Each
// subscriber's support header adds its record.

#include "mervo/modules/core/testing/stream_room_fixture.h"

#include <cstdint>
#include <memory>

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
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber, bool localOnly) {
    this->onRoomLoop([&] { subscriber->unsubscribe(localOnly); });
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
