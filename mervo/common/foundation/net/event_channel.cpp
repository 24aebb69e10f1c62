/*
 * Passes a channel's interest changes to its loop and turns the events a poll returned into
 * handler calls. The loop calls handleEvent, which first checks the optional tie and then runs the
 * error, read and write handlers in that order. Registration changes must come from the loop
 * thread, because the loop aborts otherwise.
 */
#include "mervo/common/foundation/net/event_channel.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <poll.h>

namespace mervo::net {

EventChannel::EventChannel(EventLoop* loop, sockets::SocketHandle fd) : loop_(loop), fd_(fd) {
  MERVO_NET_LOG_INFO("channel ctor %p", static_cast<void*>(this));
}

EventChannel::~EventChannel() { MERVO_NET_LOG_INFO("channel dtor %p", static_cast<void*>(this)); }

void EventChannel::tie(const std::shared_ptr<void>& owner) {
  tie_ = owner;
  tied_ = true;
}

void EventChannel::update() {
  addedToLoop_ = true;
  // shared_from_this throws std::bad_weak_ptr unless a shared pointer already owns the channel, so
  // interest cannot be set on a stack object.
  loop_->updateChannel(shared_from_this());
}

void EventChannel::remove() {
  addedToLoop_ = false;
  loop_->removeChannel(this);
}

void EventChannel::handleEvent(Timestamp receiveTime) {
  if (tied_) {
    // The locked pointer lives through the dispatch, so a handler that drops the last other
    // reference does not destroy the owner midway.
    const std::shared_ptr<void> guard = tie_.lock();
    if (guard) handleEventWithGuard(receiveTime);
    return;
  }
  handleEventWithGuard(receiveTime);
}

void EventChannel::handleEventWithGuard(Timestamp receiveTime) {
  eventHandling_ = true;
  if (revents_ & (POLLERR | POLLNVAL)) {
    MERVO_NET_LOG_TRACE("Channel::handleEventWithGuard exception event");
    if (errorCallback_) errorCallback_();
  }
  // Linux reports a hang-up without POLLIN when nothing is left to read; left
  // unhandled the descriptor would be reported again on every poll.
  const bool loneHangUp = (revents_ & POLLHUP) && !(revents_ & POLLIN);
  if ((revents_ & (POLLIN | POLLPRI)) || loneHangUp) {
    MERVO_NET_LOG_TRACE("Channel::handleEventWithGuard read event");
    if (readCallback_) {
      // With POLLHUP alone and no read handler, the error handler stands in; with POLLHUP |
      // POLLERR it has already run above and is not called twice.
      readCallback_(receiveTime);
    } else if (loneHangUp && errorCallback_ && !(revents_ & (POLLERR | POLLNVAL))) {
      errorCallback_();
    }
  }
  if (revents_ & POLLOUT) {
    MERVO_NET_LOG_TRACE("Channel::handleEventWithGuard write event");
    if (writeCallback_) writeCallback_();
  }
  eventHandling_ = false;
}

}  // namespace mervo::net
