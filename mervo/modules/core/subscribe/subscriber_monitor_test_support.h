#pragma once

// What the audio and video subscribers' monitor tests share: the transport
// outcomes as their hops deliver them, and a test base holding the room's
// side of one subscription with a signalling client whose notices the tests
// count.

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/srtp/dtls_transport.h"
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

struct TransportOutcomeCase {
  std::string name;
  bool mediaSecurity;
  StreamSubscriber::State state;
  std::vector<TransportEvent> events;
  std::vector<std::string> reports;
  int notices;
  // The media start ran (the statistics timer with it).
  bool mediaStarted;
  std::string logLine;
};

// What each transport outcome reports, notifies and logs for a
// subscription of subscriptionId by subscribeId 9 in room-1, the class
// naming its DTLS connection in the log.
inline std::vector<TransportOutcomeCase> transportOutcomeCases(const std::string& subscriptionId,
                                                               const std::string& className) {
  using E = TransportEvent;
  constexpr auto kSubscribed = StreamSubscriber::Subscribed;
  constexpr auto kUnsubscribing = StreamSubscriber::Unsubscribing;
  const std::string prefix = "room(room-1) subscribe " + subscriptionId;
  const std::string numbered = "room(room-1) subscribe[9]: " + subscriptionId;
  return {
      {"ICE connect failure twice: lost once, retry twice", false, kSubscribed,
       {E::kConnectFailed, E::kConnectFailed}, {kLost, kRetry, kRetry}, 2, false, numbered + " ice connect timeout!"},
      {"without DTLS a loss, then completions: recovery once", false, kSubscribed,
       {E::kConnectFailed, E::kCompleted, E::kCompleted}, {kLost, kRetry, kRecovery}, 1, true,
       prefix + " ice connect success"},
      {"a completion without a loss reports nothing", false, kSubscribed, {E::kCompleted}, {}, 0, true,
       prefix + " ice connect success"},
      {"ICE lost after completion is a loss, the next completion the recovery", false, kSubscribed,
       {E::kCompleted, E::kLostAfterCompletion, E::kCompleted}, {kLost, kRetry, kRecovery}, 1, true,
       prefix + " ice disconnected timeout"},
      {"with DTLS a failure, then the next DTLS connection: recovery", true, kSubscribed,
       {E::kDtlsFailed, E::kCompleted, E::kDtlsConnected}, {kLost, kRetry, kRecovery}, 1, true,
       prefix + " onDtlsTransportFailed"},
      {"with DTLS the completion only hands over to DTLS", true, kSubscribed, {E::kCompleted}, {}, 0, false,
       prefix + " ice connect success"},
      {"a DTLS connection without a loss starts the media quietly", true, kSubscribed,
       {E::kCompleted, E::kDtlsConnected}, {}, 0, true, className + "::onDtlsTransportConnected"},
      {"DTLS closed: the signalling notice only", true, kSubscribed, {E::kDtlsClosed}, {}, 1, false,
       prefix + " onDtlsTransportClosed"},
      {"a socket error: the warning only", false, kSubscribed, {E::kSocketError}, {}, 0, false,
       prefix + " ice disconnected,sock err"},
      {"a connect success is logged only", false, kSubscribed, {E::kConnectSucceeded}, {}, 0, false,
       numbered + " ice connect success!"},
      {"completion after unsubscribe: the warning only", false, kUnsubscribing, {E::kCompleted}, {}, 0, false,
       "room(room-1) subscribe  " + subscriptionId + " has been unpublished, so exit OnIceCompleted proc"},
      {"a DTLS connection after unsubscribe starts nothing", true, kUnsubscribing, {E::kDtlsConnected}, {}, 0, false,
       "room(room-1) has been unsubscribed,so exit OnDtlsTransportConnected proc"},
  };
}

// TearDown ends the subscriptions, then the client, while the fixture's log
// capture still stands.
template <typename Subscriber, typename Fixture, typename Access>
class SubscriberMonitorTest : public ::testing::Test {
 protected:
  // The rows with media security run as after the room's DTLS set-up.
  void SetUp() override { ASSERT_TRUE(DtlsTransport::Init()); }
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
    auto subscriber = room_.subscribed(config);
    room_.onRoomLoop([&] {
      Access::setSignallingClient(*subscriber, signalling_);
      Access::setSubscriptionId(*subscriber, subscriptionId);
      ASSERT_TRUE(subscriber->changeState(StreamSubscriber::Subscribed));
      if (state == StreamSubscriber::Unsubscribing) subscriber->unsubscribe(true);
    });
    return subscriber;
  }
  // A subscription from create(mediaSecurity, state) through the case's
  // events, checked for the case's reports, notices, log line and
  // statistics timer; it is handed back for more checks before its end.
  // Stops at a fatal failure (see HasFatalFailure).
  template <typename Create>
  std::shared_ptr<Subscriber> expectTransportOutcome(const TransportOutcomeCase& c, Create create) {
    room_.callback().clear();
    const int noticesBefore = notices();
    const size_t linesBefore = room_.logs().count(c.logLine);
    std::shared_ptr<Subscriber> subscriber = create(c.mediaSecurity, c.state);
    [&] { ASSERT_EQ(Access::dtlsStream(*subscriber) != nullptr, c.mediaSecurity); }();
    if (::testing::Test::HasFatalFailure()) return subscriber;
    for (TransportEvent event : c.events) deliver(*subscriber, event);
    EXPECT_EQ(reports(), c.reports);
    EXPECT_EQ(notices() - noticesBefore, c.notices);
    EXPECT_GT(room_.logs().count(c.logLine), linesBefore);
    room_.onRoomLoop([&] { EXPECT_EQ(Access::hasStatisticsTimer(*subscriber), c.mediaStarted); });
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
