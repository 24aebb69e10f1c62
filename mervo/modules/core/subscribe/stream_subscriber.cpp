#include "mervo/modules/core/subscribe/stream_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/crovik_stack_client.h"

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

const char* StreamSubscriber::stateText(State state) { return StateMachine<States>::stateText(state); }

}  // namespace mervo
