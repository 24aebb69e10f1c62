#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/common/foundation/state/state_machine.h"
#include "mervo/modules/core/common/transport_setup.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/transport/ice_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace crovik {
class CrovikStackClient;
}

namespace mervo {

class DtlsStream;
class RoomCallback;
struct SubscribeAnswer;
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
  bool mediaSecurity = false;
  // DTLS-SRTP; gmssl is not on this platform.
  int32_t secureType = kSecureTypeOpenssl;
  int32_t transportPolicy = udp_tcp;
  // The subscription in log lines ("audio", "video", "screen") and the
  // class's name.
  const char* kind = "";
  const char* className = "StreamSubscriber";
  // The medium in the packet and RTX lines, where a screen is "video";
  // empty: kind.
  const char* media = nullptr;
};

// The shared part of a medium's configuration (its fields of the same
// names), with the medium's name and class name for log lines.
template <typename Config>
StreamSubscriberConfig streamSubscriberConfigOf(const Config& config, const char* kind, const char* className) {
  StreamSubscriberConfig base;
  base.roomId = config.roomId;
  base.remoteUserId = config.remoteUserId;
  base.localUserId = config.localUserId;
  base.streamId = config.streamId;
  base.localId = config.subscribeId;
  base.roomCallback = config.roomCallback;
  base.signallingClient = config.signallingClient;
  base.reportPool = config.callbackPool;
  base.candidateChoice = config.serverAddressIsIpv4 ? 1 : 0;
  base.mediaSecurity = config.mediaSecurity;
  base.secureType = config.secureType;
  base.transportPolicy = config.transportPolicy;
  base.kind = kind;
  base.className = className;
  return base;
}

// Base of the audio, video and screen subscribers: the state machine, and
// the steps every subscription takes alike (its ICE transport and DTLS
// stream, the hops of their callbacks and of the signalling replies, the
// packet path up to the engine stream, the loss reports). Lives on the owner
// loop; the state is touched only there and takes no lock.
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
  const std::string& remoteUserId() const { return remoteUserId_; }

  // Makes the subscription's ICE transport; empty: the mixed transport on
  // the ICE loop with the configured policy. A seam for tests.
  using IceTransportFactory =
      std::function<std::shared_ptr<IceMixedTransportClient>(net::EventLoop* iceLoop, MediaTransportMode mode)>;

  static constexpr double kStatisticsIntervalSeconds = 1.0;

  // The engine's thread: every RTCP packet of the room's shared stream.
  void sendRtcpPacket(const uint8_t* data, size_t length);

  // ---- Connection monitoring the subscribers share (owner loop)
  void onIceConnectInLoop(IceClient::ConnectResult result);
  void onIceCompletedInLoop();
  void onIceDisconnectedInLoop(IceClient::DisconnectedCause cause);
  // Owner loop, every second from the media start on.
  virtual void onStatisticsTimer() {}
  // Lost, or working again: reports lost/retry/recovery to the room.
  void checkMediaConnectionStatusNeedToReport(bool lost);
  // false: the signalling link came back, ICE is told again.
  void onNetworkRecovery(bool flag);
  void resetIceInfo();

  // Owner loop, at most once: the subscription ended on its own (reported
  // once, the service told) rather than by the room's unsubscribe, so the
  // room can let it go.
  using EndedCallback = std::function<void(int64_t subscribeId)>;
  void setEndedCallback(EndedCallback callback) { endedCallback_ = std::move(callback); }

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
  // "<class> <event>[<address>] in room: …", the subclass's ctor and dtor
  // line.
  void logLifetime(const char* event) const;
  // Owner loop: the media transport went down; signalling subscribes anew.
  void tellSignallingTransportLost();

  // The subclass's constructor: the ICE transport, and the DTLS stream with
  // media security of secure type 1.
  void setUpTransport(const IceTransportFactory& factory);
  // subscribe's first steps: false when the subscription ends here (state
  // refused, secure type refused, ICE not started; the last two reported).
  bool beginSubscribe();
  // The reply: a changed subscription id taken, an error reported; true
  // when an answer is to be read (the state is Subscribed then).
  bool acceptReply(const std::string& subscriptionId, const Status& status);
  // An update: the id taken; true when the state is Subscribed.
  bool acceptUpdate(const std::string& subscriptionId, const std::string& answer);
  // A reply's answer that cannot be used: reported, the subscription ends.
  void refuseAnswer(const Status& read);
  // The answer's DTLS values to the DTLS stream.
  void applyDtlsParameters(const sdp::RemoteMediaInfo& info);
  // The answer's ICE values to the transport, which starts its checks.
  void startIceChecks(const SubscribeAnswer& answer);
  void postSubscribeFailure(const Status& status);
  // unsubscribe's first step: false when the state refuses it.
  bool beginUnsubscribe();
  // unsubscribe's transport steps: the request (unless localOnly), the
  // timer, ICE stopped.
  void endTransport(bool localOnly);
  // The destructor's transport steps, before the subclass lets its stream go.
  void releaseTransport();

  // The statistics timer, unless the subscription has ended (then the
  // warning, its one argument the room id, and false). Owner loop.
  virtual bool startMedia(const char* endedWarning);

  // ICE transport callbacks (ICE loop); the first three only hop.
  void onIceConnect(IceClient::ConnectResult result);
  void onIceCompleted();
  void onIceDisconnected(IceClient::DisconnectedCause cause);
  void onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender);
  // Decrypted packets for the subclass's engine stream (ICE loop).
  virtual void onReceivedRtcp(const uint8_t*, size_t) {}
  virtual void onReceivedRtp(const uint8_t*, size_t) {}

  // The subscribe request's result and update callbacks, bound weakly.
  using ReplyCallback =
      WeakCallback<StreamSubscriber, const std::string&, const std::string&, const Status&, const std::string&>;
  ReplyCallback replyCallback();
  ReplyCallback updateCallback();
  // Signalling callbacks (signalling thread); they only hop.
  void onSubscribeStreamEnd(const std::string& lead, const std::string& subscriptionId, const Status& status,
                            const std::string& answer);
  void onSubscribeStreamUpdate(const std::string& lead, const std::string& subscriptionId, const Status& status,
                               const std::string& answer);
  virtual void onSubscribeStreamEndInLoop(const std::string&, const std::string&, const Status&,
                                          const std::string&) {}
  virtual void onSubscribeStreamUpdateInLoop(const std::string&, const std::string&, const Status&,
                                             const std::string&) {}

  // DTLS stream callbacks (ICE loop, or the caller of OnIceCompleted for the
  // first flight); the outcomes hop to the owner loop.
  void onDtlsTransportConnected();
  void onDtlsTransportFailed();
  void onDtlsTransportClosed();
  void onDtlsTransportSendData(const uint8_t* data, int32_t length);
  void onDtlsTransportConnectedInLoop();
  void onDtlsTransportFailedInLoop();
  // A DTLS failure with no DTLS context in the process: reported once and
  // the end, instead of a resubscribe that can only fail again.
  void endWithoutDtls();
  void onDtlsTransportClosedInLoop();
  // Destroy, ICE stopped: the end of a subscription that cannot go on.
  void abandon();
  // A subscription that was running and cannot go on: the room told it is
  // over, the reason reported, abandoned.
  void endOnItsOwn(const Status& why);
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
  const bool mediaSecurity_;
  const int32_t secureType_;
  const MediaTransportMode transportPolicy_;
  const char* const kind_;
  const char* const className_;
  const char* const media_;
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
  // Present only with media security of secure type 1.
  std::shared_ptr<DtlsStream> dtlsStream_;
  // Sum since the last statistics tick.
  std::atomic<int32_t> receivedBytes_{0};

 private:
  StateMachine<States> machine_;
  EndedCallback endedCallback_;
};

}  // namespace mervo
