#pragma once

// What the audio and video subscribers' monitor tests share: the transport
// outcomes as their hops deliver them, and a test base holding the room's
// side of one subscription with a signalling client whose notices the tests
// count.

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/transport/ice_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace mervo::testing {

inline constexpr char kMediaTransportNotice[] = "CrovikStackClient onSubMediaTransportDisconnected";
inline constexpr char kLost[] = "onMediaConnectionLost()";
inline constexpr char kRetry[] = "onMediaConnectionRetry()";
inline constexpr char kRecovery[] = "onMediaConnectionRecovery()";

inline std::vector<uint8_t> rtpPacket(size_t length, uint8_t payloadType) {
  std::vector<uint8_t> packet(length, 0x5A);
  packet[0] = 0x80;
  packet[1] = payloadType;
  return packet;
}

enum class TransportEvent {
  kConnectFailed,
  kConnectSucceeded,
  kCompleted,
  kLostAfterCompletion,
  kSocketError,
  kDtlsConnected,
  kDtlsFailed,
  kDtlsClosed,
};

// ICE outcomes on the room loop, as the hops deliver them; DTLS outcomes on
// the ICE loop, as the DTLS stream calls them.
template <typename Access, typename Fixture, typename Subscriber>
void deliverTransportEvent(Fixture& room, Subscriber& subscriber, TransportEvent event) {
  using E = TransportEvent;
  switch (event) {
    case E::kConnectFailed:
      return room.onRoomLoop([&] { subscriber.onIceConnectInLoop(IceClient::ConnectResult::kTimeout); });
    case E::kConnectSucceeded:
      return room.onRoomLoop([&] { subscriber.onIceConnectInLoop(IceClient::ConnectResult::kSuccess); });
    case E::kCompleted:
      return room.onRoomLoop([&] { subscriber.onIceCompletedInLoop(); });
    case E::kLostAfterCompletion:
      return room.onRoomLoop([&] { subscriber.onIceDisconnectedInLoop(IceClient::DisconnectedCause::kTimeout); });
    case E::kSocketError:
      return room.onRoomLoop(
          [&] { subscriber.onIceDisconnectedInLoop(IceClient::DisconnectedCause::kSocketError); });
    case E::kDtlsConnected:
      return room.onIceLoop([&] { Access::dtlsConnected(subscriber); });
    case E::kDtlsFailed:
      return room.onIceLoop([&] { Access::dtlsFailed(subscriber); });
    case E::kDtlsClosed:
      return room.onIceLoop([&] { Access::dtlsClosed(subscriber); });
  }
}

// TearDown ends the subscriptions, then the client, while the fixture's log
// capture still stands.
template <typename Subscriber, typename Fixture, typename Access>
class SubscriberMonitorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    room_.shutDown();
    settleSignalling();
    signalling_.reset();
  }

  // Subscribed as a reply would leave it (or Unsubscribing after a local
  // unsubscribe), without any request on the wire.
  template <typename Config>
  std::shared_ptr<Subscriber> createSubscribed(const Config& config, const std::string& subscriptionId,
                                               StreamSubscriber::State state) {
    auto subscriber = room_.create(config);
    room_.subscribe(subscriber);
    room_.onRoomLoop([&] {
      Access::setSignallingClient(*subscriber, signalling_);
      Access::setSubscriptionId(*subscriber, subscriptionId);
      ASSERT_TRUE(subscriber->changeState(StreamSubscriber::Subscribed));
      if (state == StreamSubscriber::Unsubscribing) subscriber->unsubscribe(true);
    });
    return subscriber;
  }
  void deliver(Subscriber& subscriber, TransportEvent event) {
    deliverTransportEvent<Access>(room_, subscriber, event);
  }
  std::vector<std::string> reports() {
    EXPECT_TRUE(room_.drainReports());
    return room_.callback().descriptions();
  }
  // Two hops on the signalling loop: the tasks queued before are gone when
  // the second runs.
  void settleSignalling() {
    std::promise<void> done;
    net::EventLoop* loop = signalling_->loop();
    loop->runInLoop([loop, &done] { loop->queueInLoop([&done] { done.set_value(); }); });
    done.get_future().wait();
  }
  void end(std::shared_ptr<Subscriber>& subscriber) {
    room_.drop(subscriber);
    room_.onRoomLoop([&] { subscriber.reset(); });
  }
  int notices() {
    settleSignalling();
    return static_cast<int>(room_.logs().count(kMediaTransportNotice));
  }

  Fixture room_;
  std::shared_ptr<crovik::CrovikStackClient> signalling_ = std::make_shared<crovik::CrovikStackClient>("app-1");
};

}  // namespace mervo::testing
