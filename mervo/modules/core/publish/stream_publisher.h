#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/common/foundation/state/state_machine.h"
#include "mervo/modules/core/common/transport_setup.h"
#include "mervo/modules/core/publish/publish_answer.h"
#include "mervo/modules/core/publish/publisher_reports.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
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
#include <type_traits>
#include <utility>
#include <vector>

namespace crovik {
class ControlCommandParams;
class CrovikStackClient;
class PublishParams;
}

namespace mervo {

namespace net {
class EventLoop;
}
namespace sdp {
struct MediaParams;
}
class DtlsStream;
class RoomCallback;
class ThreadPool;

enum class StreamPublisherState : uint32_t {
  Create = 0,
  Publishing = 1,
  Published = 2,
  Unpublishing = 3,
  Unpublished = 4,
  Destroy = 5,
};

namespace stream_publisher_detail {
constexpr TransitionTable<6>::Transition allow(StreamPublisherState from, StreamPublisherState to) {
  return {static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
}
}  // namespace stream_publisher_detail

// Base of the audio, video and screen publishers: the publication's identity,
// its links to the room, its ICE transport with DTLS, its lifecycle state,
// and the steps every publisher takes alike (the transport set-up, the ICE,
// DTLS and signalling hops, the answer's transport values, the loss
// reports); the subclasses add their media. They use the fields directly.
class StreamPublisher : public Noncopyable, public std::enable_shared_from_this<StreamPublisher> {
 public:
  // Makes the publication's ICE transport; empty: the mixed transport on the
  // ICE loop with the configured policy. A seam for tests.
  using IceTransportFactory =
      std::function<std::shared_ptr<IceMixedTransportClient>(net::EventLoop* iceLoop, MediaTransportMode mode)>;

  static constexpr double kStatisticsIntervalSeconds = 1.0;
  static constexpr size_t kStatisticsSampleCount = 5;

  StreamPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, std::string roomId, std::string userId,
                  int64_t publishId, std::weak_ptr<RoomCallback> roomCallback,
                  std::shared_ptr<crovik::CrovikStackClient> signallingClient,
                  std::shared_ptr<ThreadPool> callbackPool, bool serverAddressIsIpv4);
  virtual ~StreamPublisher();

  // Takes no lock: called on the room loop, and from the destructors once
  // nothing else uses the publisher. False, state kept, when refused.
  bool changeState(StreamPublisherState target);
  bool isTransitionAllowed(StreamPublisherState from, StreamPublisherState to) const;
  StreamPublisherState state() const { return static_cast<StreamPublisherState>(machine_.current()); }
  static const char* stateText(StreamPublisherState state);
  // The server's id of the publication once published; room loop.
  const std::string& streamId() const { return streamId_; }

  // ---- Connection monitoring, alike for every publisher
  // Room loop.
  void onIceConnectInLoop(IceClient::ConnectResult result);
  void onIceDisconnectedInLoop(IceClient::DisconnectedCause cause);
  // Room loop, or a hop of the ICE and DTLS outcomes.
  void checkMediaConnectionStatusNeedToReport(bool lost);
  // Engine or room media threads.
  void sendRtcpPacket(const uint8_t* data, size_t length);
  // Room loop; only logs.
  void onNetworkRecovery(bool timeout);

  // Room loop, at most once: the publication ended on its own (reported
  // once, the service told) rather than by the room's unpublish, so the
  // room can let it go and the source be published again.
  using EndedCallback = std::function<void(int64_t publishId)>;
  void setEndedCallback(EndedCallback callback) { endedCallback_ = std::move(callback); }

 private:
  struct States {
    using S = StreamPublisherState;
    static constexpr size_t kStateCount = 6;
    static constexpr uint32_t kInitialState = static_cast<uint32_t>(S::Create);
    static constexpr std::array<const char*, kStateCount> kStateTexts = {
        "Create", "Publishing", "Published", "Unpublishing", "Unpublished", "Destroy"};
    static constexpr std::array<TransitionTable<kStateCount>::Transition, 10> kAllowedTransitions = {{
        stream_publisher_detail::allow(S::Create, S::Publishing),
        stream_publisher_detail::allow(S::Create, S::Destroy),
        stream_publisher_detail::allow(S::Publishing, S::Published),
        stream_publisher_detail::allow(S::Publishing, S::Unpublishing),
        stream_publisher_detail::allow(S::Publishing, S::Destroy),
        stream_publisher_detail::allow(S::Published, S::Unpublishing),
        stream_publisher_detail::allow(S::Published, S::Destroy),
        stream_publisher_detail::allow(S::Unpublishing, S::Unpublished),
        stream_publisher_detail::allow(S::Unpublishing, S::Destroy),
        stream_publisher_detail::allow(S::Unpublished, S::Destroy),
    }};
    static constexpr const char* kClassName = "StreamPublisher";
    static constexpr const char* kLogPrefix = "StreamPublisher : ";
    static constexpr const char* kLogSender = "stream_publisher";
    // The publisher writes its own ctor/dtor lines under its own address.
    static constexpr bool kLogLifetime = false;
  };

 protected:
  // What the shared steps write into their lines: the publisher's class
  // name, its media ("audio", "video") and its MERVO_LOG_LINE_SENDER, so
  // the lines keep its source name.
  struct LogNames {
    const char* className = "StreamPublisher";
    const char* media = "";
    const char* sender = "";
    // The republish answer's line carries the (masked) SDP.
    bool logUpdatedSdp = true;
    // Names the publication in the unreadable-update line; empty: media.
    const char* updateFailureMedia = "";
  };

  // The publisher's own steps the shared ones lead to. A bare publisher has
  // no media: the defaults do nothing.
  // Room loop: ICE completed.
  virtual void onIceCompletedInLoop() {}
  // Room loop: after ICE completion without DTLS or after the DTLS connection.
  virtual void startMedia() {}
  // Room loop: the publish request's outcome.
  virtual void onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId, const Status& status,
                                        const std::string& answer);
  // 70004 for text that does not parse or an answer this publication
  // cannot use.
  virtual Status readAnswer(const std::string& answer, PublishAnswer* values) const;
  // An accepted answer's values, kept for the send channels.
  virtual void keepAnswer(const PublishAnswer&) {}
  // ICE loop: a received RTCP packet, decrypted.
  virtual void incomingRtcp(uint8_t*, size_t) {}

  // The ICE transport (from the factory, else the mixed one), then media
  // security: a warning without it, nothing for a secure type this platform
  // lacks (refused at publish), otherwise the DTLS stream with its outcomes
  // bound. The end of the subclass's constructor.
  void setUpTransports(const IceTransportFactory& factory, MediaTransportMode policy, bool mediaSecurity,
                       int32_t secureType, LogNames names);
  // The DTLS stream's callbacks emptied; first thing in the subclass's
  // destructor, so that none can run into a publisher being destroyed.
  void detachDtlsStream();
  // The transport taken out under its lock and stopped (a publication that
  // was publishing), or just released.
  void stopTransportForGood();
  void releaseTransport();

  // publish: false, reported and Destroy, for a secure type this platform
  // lacks.
  bool secureTypeAccepted();
  // What a publication does with an ICE transport that did not start:
  // stopped and kept until the destructor, or released at once.
  enum class FailedIceStart { kKeep, kRelease };
  // publish: the ICE transport started with its callbacks bound weakly;
  // false, reported and ended (Destroy), when it does not start.
  bool startIce(FailedIceStart failed = FailedIceStart::kKeep);
  // The publish request with both signalling outcomes bound weakly; the
  // reply's stream id kept. False without a signalling client.
  bool sendPublishRequest(StreamKind kind, const crovik::PublishParams& params);
  // Destroy, ICE stopped: the end of a publication that cannot go on.
  void abandon();
  // Each publication's own tear-down (media, consumers, transport); the
  // service is told unless the room is being left. Here only: abandoned.
  virtual void unpublish(bool roomExiting);
  // A control command about this publication, its record filled with the
  // stream, the member and the publication id; the client keeps its own copy.
  void sendControlCommand(crovik::ControlCommandType type, crovik::ControlCommandParams&& params);

  // A stream id the service names replaces the one held. update: the line
  // of a later answer.
  void adoptStreamId(const std::string& lead, const std::string& streamId, bool update);
  // An answer this publication cannot use: reported, the service told to
  // let it go, and the end. who: the line's name of the publisher.
  void refuseAnswer(const Status& read, const char* who);
  // The DTLS and ICE values of an accepted answer.
  void applyRemoteParameters(const PublishAnswer& values);
  void setRemoteIce(const PublishAnswer& values);
  // Room loop: a later answer with new ICE values.
  void onPublishStreamUpdateInLoop(const std::string& lead, const std::string& streamId, const Status& status,
                                   const std::string& answer);

  // ICE completed on a publication that goes on: the media start, or with
  // media security the DTLS handshake, whose connection makes it.
  void startMediaAfterIce();

  // Out through the ICE transport once it has completed, encrypted with
  // media security; true when it really left.
  bool sendRtpOnTransport(const uint8_t* data, size_t length);
  PublisherReportTarget reportTarget(const char* sender) const;
  // With mediaStatusMutex_ held.
  void reportMediaStatusLocked(bool lost);

  // The statistics timer on the room loop, bound weakly; kept until
  // cancelled.
  template <typename Self>
  void startStatisticsTimer(void (Self::*tick)()) {
    if (statisticsTimer_) return;
    statisticsTimer_ = roomLoop_->runEvery(kStatisticsIntervalSeconds,
                                           WeakCallback<StreamPublisher>(weak_from_this(), [tick](StreamPublisher* base) {
                                             (static_cast<Self*>(base)->*tick)();
                                           }));
  }
  void cancelStatisticsTimer();

  // The subclass's own handles. A weak one is made without taking a strong
  // reference: a callback that made one could otherwise drop the last
  // reference and run the destructor under a lock the destructor takes.
  template <typename Self>
  class WeakHandle {
   public:
    explicit WeakHandle(std::weak_ptr<StreamPublisher> weak) : weak_(std::move(weak)) {}
    std::shared_ptr<Self> lock() const { return std::static_pointer_cast<Self>(weak_.lock()); }

   private:
    std::weak_ptr<StreamPublisher> weak_;
  };
  template <typename Self>
  std::shared_ptr<Self> selfAs() {
    return std::static_pointer_cast<Self>(shared_from_this());
  }

  // Runs the publisher's member on the room loop while the publisher lives,
  // with copies of the arguments; the callbacks of the ICE transport, the
  // signalling client and the DTLS stream hop this way. The publisher is
  // held for the length of the call only.
  template <typename Self, typename... Params, typename... Args>
  void hopToRoomLoop(void (Self::*inLoop)(Params...), Args&&... args) {
    roomLoop_->runInLoop(
        [weak = weak_from_this(), inLoop, ... copies = std::decay_t<Args>(std::forward<Args>(args))] {
          if (const std::shared_ptr<StreamPublisher> owner = weak.lock())
            (static_cast<Self*>(owner.get())->*inLoop)(copies...);
        });
  }

  // A received datagram the DTLS stream takes: a DTLS record once ICE has
  // completed (ICE loop).
  bool isDtlsRecordForUs(const uint8_t* data, int32_t length) const;

  // The ICE outcomes every publisher handles alike on the room loop: logged,
  // and signalling told of a transport gone down. True when the outcome is
  // a media loss for the publisher to report. sender: the calling
  // publisher's MERVO_LOG_LINE_SENDER, so the lines keep its source name.
  bool iceConnectResultIsLoss(IceClient::ConnectResult result, const char* sender);
  bool iceDisconnectionIsLoss(IceClient::DisconnectedCause cause, const char* sender);
  // Signalling hears that the publication's media transport went down.
  void noticeMediaTransportDown();
  // Out through the ICE transport as it is (DTLS records), from any thread.
  void sendOnTransport(const uint8_t* data, int32_t length);
  // A DTLS stream's failure or close, on the room loop: logged, signalling
  // told. True when it is a media loss to report (a close only while
  // Published). sender as above.
  bool dtlsEndIsLoss(bool closed, const char* sender);
  // The ICE credentials, host candidates (any-addresses for the TCP-first
  // policies) and fingerprint of a publish offer; the placeholder
  // fingerprint without media security.
  void fillOfferTransport(sdp::MediaParams* media, int32_t transportPolicy, bool mediaSecurity);

  // A packet may leave only once ICE has completed; before that the
  // transport takes it and drops it without saying so.
  static bool transportCompleted(const IceMixedTransportClient& transport);
  // "[a,b,c,d,e]" of the first `count` samples, kbps with one decimal or
  // whole counts.
  static std::string sampleListText(const std::vector<double>& samples, size_t count, bool asRate);

  net::EventLoop* roomLoop_;
  std::string roomId_;
  std::string userId_;
  int64_t publishId_;
  std::weak_ptr<RoomCallback> roomCallback_;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient_;
  std::shared_ptr<ThreadPool> callbackPool_;
  // The room's first signalling address is not an IPv6 literal; passed on to
  // the choice of remote candidates.
  bool serverAddressIsIpv4_;
  // Set from the publish reply; replaced when the answer names another.
  std::string streamId_;
  net::EventLoop* iceLoop_;
  // Guards iceTransport_, which the engine's send threads read.
  std::mutex transportMutex_;
  std::shared_ptr<IceMixedTransportClient> iceTransport_;
  bool mediaSecurity_ = false;
  int32_t secureType_ = kSecureTypeOpenssl;
  MediaTransportMode transportPolicy_{};
  // Present only with media security of secure type 1.
  std::shared_ptr<DtlsStream> dtlsStream_;
  LogNames names_;

  // Set by the media start, cancelled by unpublish and the destructor.
  std::optional<net::TimerId> statisticsTimer_;
  // Held across each change of the media status and the posting of its
  // reports, so the reports keep the order of the changes whichever thread
  // makes them.
  std::mutex mediaStatusMutex_;
  std::atomic<bool> mediaConnectionLost_{false};

  // ICE transport callbacks (ICE loop); the first three only hop.
  void onIceConnect(IceClient::ConnectResult result);
  void onIceCompleted();
  void onIceDisconnected(IceClient::DisconnectedCause cause);
  void onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender);
  // Signalling callbacks (signalling thread); they only hop.
  void onPublishStreamEnd(const std::string& lead, const std::string& streamId, const Status& status,
                          const std::string& answer);
  void onPublishStreamUpdate(const std::string& lead, const std::string& streamId, const Status& status,
                             const std::string& answer);
  // DTLS stream callbacks (ICE loop, or the thread inside the stream); the
  // outcomes hop to the room loop, which owns the stream id, the state and
  // the consumers.
  void onDtlsTransportConnected();
  void onDtlsTransportFailed();
  // A DTLS failure with no DTLS context in the process: reported once and
  // the end, instead of a republish that can only fail again.
  void endWithoutDtls();
  void onDtlsTransportClosed();
  void onDtlsTransportSendData(const uint8_t* data, int32_t length);
  // A publication that cannot go on: the room told it is over, the reason
  // reported, its own unpublish.
  void endOnItsOwn(const Status& why);

 private:
  StateMachine<States> machine_;
  EndedCallback endedCallback_;
};

}  // namespace mervo
