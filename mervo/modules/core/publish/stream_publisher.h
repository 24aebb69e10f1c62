#pragma once

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/state/state_machine.h"
#include "mervo/modules/transport/ice_client.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace crovik {
class CrovikStackClient;
}

namespace mervo {

namespace net {
class EventLoop;
}
namespace sdp {
struct MediaParams;
}
class IceMixedTransportClient;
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
// its links to the room, its ICE transport and its lifecycle state. The
// subclasses use the fields directly.
class StreamPublisher : public Noncopyable, public std::enable_shared_from_this<StreamPublisher> {
 public:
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

 private:
  StateMachine<States> machine_;
};

}  // namespace mervo
