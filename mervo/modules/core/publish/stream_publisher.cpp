#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cinttypes>

#include <utility>

namespace mervo {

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

bool StreamPublisher::iceConnectResultIsLoss(IceClient::ConnectResult result) {
  if (result == IceClient::ConnectResult::kSuccess) {
    MERVO_LOG_INFO("room(%s) publish[%" PRId64 "]: %s ice connect success!", roomId_.c_str(), publishId_,
                   streamId_.c_str());
    return false;
  }
  MERVO_LOG_ERROR("room(%s) publish[%" PRId64 "]: %s ice connect timeout!", roomId_.c_str(), publishId_,
                  streamId_.c_str());
  noticeMediaTransportDown();
  return true;
}

bool StreamPublisher::iceDisconnectionIsLoss(IceClient::DisconnectedCause cause) {
  if (cause == IceClient::DisconnectedCause::kSocketError) {
    // The transport's own fall-back deals with it.
    MERVO_LOG_WARN("room(%s) publish %s ice disconnected,sock err", roomId_.c_str(), streamId_.c_str());
    return false;
  }
  MERVO_LOG_WARN("room(%s) publish %s ice disconnected timeout", roomId_.c_str(), streamId_.c_str());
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

}  // namespace mervo
