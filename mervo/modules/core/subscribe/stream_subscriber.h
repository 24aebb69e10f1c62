#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/common/foundation/state/state_machine.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/transport/ice_client.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace crovik {
class CrovikStackClient;
}

namespace mervo {

class IceMixedTransportClient;
class RoomCallback;
class ThreadPool;

// What every subscription takes from the room that creates it.
struct StreamSubscriberConfig {
  std::string roomId;
  std::string remoteUserId;
  std::string localUserId;
  std::string streamId;
  int64_t localId = 0;
  std::weak_ptr<RoomCallback> roomCallback;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient;
  std::shared_ptr<ThreadPool> reportPool;
  // Handed unchanged to the reading of the answer's remote candidates.
  uint8_t candidateChoice = 0;
};

// Base of the audio, video and screen subscribers. Lives on the owner loop;
// the state is touched only there and takes no lock.
class StreamSubscriber : public Noncopyable, public std::enable_shared_from_this<StreamSubscriber> {
 public:
  enum State : uint32_t {
    Create = 0,
    Subscribing = 1,
    Subscribed = 2,
    Unsubscribing = 3,
    Unsubscribed = 4,
    Destroy = 5,
  };

  StreamSubscriber(net::EventLoop* ownerLoop, net::EventLoop* iceLoop, const StreamSubscriberConfig& config);
  virtual ~StreamSubscriber();

  virtual void subscribe() = 0;
  // localOnly: tear down here and send no unsubscribe request.
  virtual void unsubscribe(bool localOnly) = 0;
  // Audio has no key frames; the video subscribers ask the sender for one.
  virtual void requestRemoteKeyFrame() {}

  // ---- Connection monitoring the subscribers share (owner loop)
  void onIceConnectInLoop(IceClient::ConnectResult result);
  void onIceDisconnectedInLoop(IceClient::DisconnectedCause cause);
  // Lost, or working again: reports lost/retry/recovery to the room.
  void checkMediaConnectionStatusNeedToReport(bool lost);
  // false: the signalling link came back, ICE is told again.
  void onNetworkRecovery(bool flag);
  void resetIceInfo();

  // False, with the current state kept, when the table refuses the change.
  bool changeState(State target);
  bool isTransitionAllowed(State from, State to) const;
  State state() const { return static_cast<State>(machine_.current()); }
  static const char* stateText(State state);

 private:
  struct States {
    using State = StreamSubscriber::State;
    static constexpr size_t kStateCount = 6;
    static constexpr uint32_t kInitialState = Create;
    static constexpr std::array<const char*, kStateCount> kStateTexts = {
        "Create", "Subscribing", "Subscribed", "Unsubscribing", "Unsubscribed", "Destroy"};
    static constexpr std::array<TransitionTable<kStateCount>::Transition, 10> kAllowedTransitions = {{
        {Create, Subscribing},
        {Create, Destroy},
        {Subscribing, Subscribed},
        {Subscribing, Unsubscribing},
        {Subscribing, Destroy},
        {Subscribed, Unsubscribing},
        {Subscribed, Destroy},
        {Unsubscribing, Unsubscribed},
        {Unsubscribing, Destroy},
        {Unsubscribed, Destroy},
    }};
    static constexpr const char* kClassName = "StreamSubscriber";
    static constexpr const char* kLogPrefix = "StreamSubscriber: ";
    static constexpr const char* kLogSender = "stream_subscriber";
    // The subscriber writes its own ctor/dtor lines under its own address.
    static constexpr bool kLogLifetime = false;
  };

 protected:
  // Runs the subclass's method on the owner loop with copies of the
  // arguments, holding this subscriber weakly (at once when called there).
  // The hop of every ICE, signalling and DTLS callback.
  template <typename Derived, typename... Params, typename... Args>
  void runOnOwnerLoop(void (Derived::*method)(Params...), Args&&... args) {
    ownerLoop_->runInLoop([weak = weak_from_this(), method, ... copies = std::forward<Args>(args)] {
      if (auto owner = weak.lock()) (static_cast<Derived*>(owner.get())->*method)(copies...);
    });
  }
  // Owner loop: the media transport went down; signalling subscribes anew.
  void tellSignallingTransportLost();
  // The DTLS outcomes once on the owner loop.
  void onDtlsTransportFailedInLoop();
  void onDtlsTransportClosedInLoop();
  // Destroy, ICE stopped: the end of a subscription that cannot go on.
  void abandon();
  // Stops the ICE transport, which stays held.
  void stopIceTransport();
  void cancelStatisticsTimer();

  net::EventLoop* const ownerLoop_;
  net::EventLoop* const iceLoop_;
  const std::string roomId_;
  const std::string remoteUserId_;
  const std::string localUserId_;
  const std::string streamId_;
  const int64_t localId_;
  std::weak_ptr<RoomCallback> roomCallback_;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient_;
  std::shared_ptr<ThreadPool> reportPool_;
  const uint8_t candidateChoice_;
  // First from the subscribe request, then from a reply that names another.
  std::string subscriptionId_;
  // Guards iceTransport_ only; the subclasses lock their engine stream apart.
  std::mutex transportMutex_;
  std::shared_ptr<IceMixedTransportClient> iceTransport_;
  // Owner loop: the last accepted answer's values.
  sdp::RemoteMediaInfo remoteMediaInfo_;
  // Owner loop. Set by the media start, cancelled by unsubscribe and the
  // destructor.
  std::optional<net::TimerId> statisticsTimer_;
  // Held across each change of the lost flag and the posting of its
  // reports, so the reports keep the order of the changes whichever thread
  // makes them.
  std::mutex mediaStatusMutex_;
  bool mediaConnectionLost_ = false;

 private:
  StateMachine<States> machine_;
};

}  // namespace mervo
