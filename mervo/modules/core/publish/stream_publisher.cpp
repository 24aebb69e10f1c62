#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cinttypes>

#include <utility>

namespace mervo {

namespace {

constexpr const char* kFingerprintAlgorithm = "sha-256";
// Stands in for the certificate's fingerprint when there is none; a
// publication without media security runs no DTLS, so nobody checks it.
constexpr const char* kPlaceholderFingerprint =
    "9F:3A:C1:5E:27:B8:04:D6:6B:E2:91:7C:3F:A0:58:CD:12:84:E9:47:B3:0D:6A:F5:28:C7:91:5B:E0:34:AD:76";
constexpr const char* kAnyIpv4 = "0.0.0.0";
constexpr const char* kAnyIpv6 = "::";
constexpr const char* kAnyPort = "0";

}  // namespace

// A line written for a publisher under its own source name and line.
#define PUBLISHER_LOG(level, sender, ...)                         \
  do {                                                            \
    if ((level) <= ::mervo::logLevel()) {                         \
      ::mervo::xlogRegisterThread(nullptr);                       \
      ::mervo::logWrite((level), (sender), __VA_ARGS__);          \
    }                                                             \
  } while (0)

StreamPublisher::StreamPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, std::string roomId,
                                 std::string userId, int64_t publishId, std::weak_ptr<RoomCallback> roomCallback,
                                 std::shared_ptr<crovik::CrovikStackClient> signallingClient,
                                 std::shared_ptr<ThreadPool> callbackPool, bool serverAddressIsIpv4)
    : roomLoop_(roomLoop),
      roomId_(std::move(roomId)),
      userId_(std::move(userId)),
      publishId_(publishId),
      roomCallback_(std::move(roomCallback)),
      signallingClient_(std::move(signallingClient)),
      callbackPool_(std::move(callbackPool)),
      serverAddressIsIpv4_(serverAddressIsIpv4),
      iceLoop_(iceLoop) {
  MERVO_LOG_INFO("StreamPublisher ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
  machine_.initTransitions();
}

StreamPublisher::~StreamPublisher() {
  MERVO_LOG_INFO("StreamPublisher dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
}

bool StreamPublisher::changeState(StreamPublisherState target) {
  return machine_.changeState(static_cast<uint32_t>(target), MERVO_LOG_LINE_SENDER);
}

bool StreamPublisher::isTransitionAllowed(StreamPublisherState from, StreamPublisherState to) const {
  return machine_.isTransitionAllowed(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
}

const char* StreamPublisher::stateText(StreamPublisherState state) {
  return StateMachine<States>::stateText(static_cast<uint32_t>(state));
}

bool StreamPublisher::iceConnectResultIsLoss(IceClient::ConnectResult result, const char* sender) {
  if (result == IceClient::ConnectResult::kSuccess) {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish[%" PRId64 "]: %s ice connect success!", roomId_.c_str(),
                  publishId_, streamId_.c_str());
    return false;
  }
  PUBLISHER_LOG(kLogError, sender, "room(%s) publish[%" PRId64 "]: %s ice connect timeout!", roomId_.c_str(),
                publishId_, streamId_.c_str());
  noticeMediaTransportDown();
  return true;
}

bool StreamPublisher::iceDisconnectionIsLoss(IceClient::DisconnectedCause cause, const char* sender) {
  if (cause == IceClient::DisconnectedCause::kSocketError) {
    // The transport's own fall-back deals with it.
    PUBLISHER_LOG(kLogWarn, sender, "room(%s) publish %s ice disconnected,sock err", roomId_.c_str(),
                  streamId_.c_str());
    return false;
  }
  PUBLISHER_LOG(kLogWarn, sender, "room(%s) publish %s ice disconnected timeout", roomId_.c_str(), streamId_.c_str());
  noticeMediaTransportDown();
  return true;
}

void StreamPublisher::noticeMediaTransportDown() {
  if (signallingClient_) signallingClient_->onPubMediaTransportDisconnected(roomId_, streamId_, publishId_, "");
}

void StreamPublisher::sendOnTransport(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  if (iceTransport_) iceTransport_->SendData(data, length);
}

bool StreamPublisher::dtlsEndIsLoss(bool closed, const char* sender) {
  if (closed) {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish %s onDtlsTransportClosed", roomId_.c_str(), streamId_.c_str());
  } else {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish %s onDtlsTransportFailed", roomId_.c_str(), streamId_.c_str());
  }
  noticeMediaTransportDown();
  return !closed || state() == StreamPublisherState::Published;
}

void StreamPublisher::fillOfferTransport(sdp::MediaParams* media, int32_t transportPolicy, bool mediaSecurity) {
  const std::shared_ptr<IceClient> client = iceTransport_->iceClient();
  media->iceUfrag = client->getLocalUfrag();
  media->icePwd = client->getLocalPassword();
  if (transportPolicy == tcp_only || transportPolicy == tcp_udp) {
    media->candidates = {{kAnyIpv4, kAnyPort}, {kAnyIpv6, kAnyPort}};
  } else {
    const IceClient::LocalAddr v4 = client->getLocalV4Addr();
    const IceClient::LocalAddr v6 = client->getLocalV6Addr();
    media->candidates = {{v4.ip, std::to_string(v4.port)}, {v6.ip, std::to_string(v6.port)}};
  }
  media->fingerprintAlgorithm = kFingerprintAlgorithm;
  media->fingerprintValue = kPlaceholderFingerprint;
  if (mediaSecurity) DtlsTransport::GetLocalFingerprint(media->fingerprintValue, kFingerprintAlgorithm);
}

bool StreamPublisher::isDtlsRecordForUs(const uint8_t* data, int32_t length) const {
  if (length < 0 || !isDtlsRecord(data, static_cast<size_t>(length))) return false;
  return iceTransport_ && transportCompleted(*iceTransport_);
}

bool StreamPublisher::transportCompleted(const IceMixedTransportClient& transport) {
  const IceClient::State state = transport.getState();
  return state == IceClient::kIceCompleted || state == IceClient::kIceConnected;
}

std::string StreamPublisher::sampleListText(const std::vector<double>& samples, size_t count, bool asRate) {
  std::string text = "[";
  for (size_t i = 0; i < count && i < samples.size(); ++i) {
    if (i > 0) text += ",";
    text += asRate ? floatToString(static_cast<float>(samples[i])) : std::to_string(static_cast<int64_t>(samples[i]));
  }
  return text + "]";
}

}  // namespace mervo
