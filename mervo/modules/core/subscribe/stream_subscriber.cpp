#include "mervo/modules/core/subscribe/stream_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cinttypes>

namespace mervo {

StreamSubscriber::StreamSubscriber(net::EventLoop* ownerLoop, net::EventLoop* iceLoop,
                                   const StreamSubscriberConfig& config)
    : ownerLoop_(ownerLoop),
      iceLoop_(iceLoop),
      roomId_(config.roomId),
      remoteUserId_(config.remoteUserId),
      localUserId_(config.localUserId),
      streamId_(config.streamId),
      localId_(config.localId),
      roomCallback_(config.roomCallback),
      signallingClient_(config.signallingClient),
      reportPool_(config.reportPool),
      candidateChoice_(config.candidateChoice) {
  MERVO_LOG_INFO("StreamSubscriber ctor %p currrent_state: %s", static_cast<void*>(this), stateText(state()));
  machine_.initTransitions();
}

StreamSubscriber::~StreamSubscriber() {
  MERVO_LOG_INFO("StreamSubscriber dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
}

bool StreamSubscriber::changeState(State target) { return machine_.changeState(target, MERVO_LOG_LINE_SENDER); }

bool StreamSubscriber::isTransitionAllowed(State from, State to) const {
  return machine_.isTransitionAllowed(from, to);
}

void StreamSubscriber::tellSignallingTransportLost() {
  if (signallingClient_) signallingClient_->onSubMediaTransportDisconnected(roomId_, subscriptionId_, localId_, "");
}

void StreamSubscriber::onDtlsTransportFailedInLoop() {
  MERVO_LOG_INFO("room(%s) subscribe %s onDtlsTransportFailed", roomId_.c_str(), subscriptionId_.c_str());
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::onDtlsTransportClosedInLoop() {
  MERVO_LOG_INFO("room(%s) subscribe %s onDtlsTransportClosed", roomId_.c_str(), subscriptionId_.c_str());
  tellSignallingTransportLost();
}

void StreamSubscriber::onIceConnectInLoop(IceClient::ConnectResult result) {
  if (result == IceClient::ConnectResult::kSuccess) {
    MERVO_LOG_INFO("room(%s) subscribe[%" PRId64 "]: %s ice connect success!", roomId_.c_str(), localId_,
                   subscriptionId_.c_str());
    return;
  }
  if (result != IceClient::ConnectResult::kTimeout) return;
  MERVO_LOG_ERROR("room(%s) subscribe[%" PRId64 "]: %s ice connect timeout!", roomId_.c_str(), localId_,
                  subscriptionId_.c_str());
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::onIceDisconnectedInLoop(IceClient::DisconnectedCause cause) {
  if (cause != IceClient::DisconnectedCause::kTimeout) {
    // The transport's own fall-back deals with it.
    MERVO_LOG_WARN("room(%s) subscribe %s ice disconnected,sock err", roomId_.c_str(), subscriptionId_.c_str());
    return;
  }
  MERVO_LOG_WARN("room(%s) subscribe %s ice disconnected timeout", roomId_.c_str(), subscriptionId_.c_str());
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::checkMediaConnectionStatusNeedToReport(bool lost) {
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  reportMediaConnectionChange(lost, &mediaConnectionLost_, localId_, reportPool_, roomCallback_);
}

void StreamSubscriber::onNetworkRecovery(bool flag) {
  MERVO_LOG_INFO("room: %s subscribe[%" PRId64 "]: %s network recovery", roomId_.c_str(), localId_,
                 subscriptionId_.c_str());
  if (!flag) resetIceInfo();
}

void StreamSubscriber::resetIceInfo() {
  MERVO_LOG_INFO("room: %s subscribe[%" PRId64 "]: %s reset ice info", roomId_.c_str(), localId_,
                 subscriptionId_.c_str());
  // An ended or failed subscription keeps its last answer: ICE must not
  // come back for it.
  if (state() != State::Subscribed) return;
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = iceTransport_;
  }
  reapplyRemoteIce(transport.get(), remoteMediaInfo_);
}

void StreamSubscriber::abandon() {
  changeState(Destroy);
  stopIceTransport();
}

void StreamSubscriber::stopIceTransport() {
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = iceTransport_;
  }
  if (transport) transport->stop();
}

void StreamSubscriber::cancelStatisticsTimer() {
  if (!statisticsTimer_) return;
  ownerLoop_->cancel(*statisticsTimer_);
  statisticsTimer_.reset();
}

const char* StreamSubscriber::stateText(State state) { return StateMachine<States>::stateText(state); }

}  // namespace mervo
