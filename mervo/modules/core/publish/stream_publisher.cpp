#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/log/xlog.h"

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

}  // namespace mervo
