#include "mervo/common/foundation/net/poll_poller.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <cerrno>

namespace mervo::net {

void Poller::assertInLoopThread() const {
  if (!ownerLoop_->isInLoopThread()) ownerLoop_->abortNotInLoopThread();
}

bool Poller::hasChannel(EventChannel* channel) const {
  assertInLoopThread();
  const auto it = channels_.find(channel->fd());
  if (it == channels_.end()) return false;
  const std::shared_ptr<EventChannel> registered = it->second.lock();
  return registered && registered.get() == channel;
}

Poller* Poller::newDefaultPoller(EventLoop* loop) { return new PollPoller(loop); }

PollPoller::PollPoller(EventLoop* loop) : Poller(loop) {
  MERVO_NET_LOG_INFO("PollPoller ctor %p", static_cast<void*>(this));
}

PollPoller::~PollPoller() { MERVO_NET_LOG_INFO("PollPoller dtor %p", static_cast<void*>(this)); }

Timestamp PollPoller::poll(int timeoutMs, ChannelList* activeChannels) {
  assertInLoopThread();
  const int numEvents = ::poll(pollfds_.data(), pollfds_.size(), timeoutMs);
  const int savedErrno = errno;
  const Timestamp now = Timestamp::now();
  if (numEvents > 0) {
    MERVO_NET_LOG_TRACE("%d events happened %p", numEvents, static_cast<void*>(this));
    fillActiveChannels(numEvents, activeChannels);
  } else if (numEvents == 0) {
    MERVO_NET_LOG_TRACE("nothing happened %p", static_cast<void*>(this));
  } else if (savedErrno != EINTR) {
    errno = savedErrno;
    MERVO_NET_LOG_ERROR("PollPoller::poll() error %p", static_cast<void*>(this));
  }
  return now;
}

void PollPoller::fillActiveChannels(int numEvents, ChannelList* activeChannels) const {
  for (auto it = pollfds_.begin(); it != pollfds_.end() && numEvents > 0; ++it) {
    if (it->revents <= 0) continue;
    --numEvents;
    const auto found = channels_.find(it->fd);
    if (found == channels_.end()) continue;
    std::shared_ptr<EventChannel> channel = found->second.lock();
    if (!channel) continue;
    channel->setRevents(it->revents);
    activeChannels->push_back(std::move(channel));
  }
}

void PollPoller::updateChannel(const std::shared_ptr<EventChannel>& channel) {
  assertInLoopThread();
  MERVO_NET_LOG_INFO("updateChannel  %p", static_cast<void*>(channel.get()));
  MERVO_NET_LOG_DEBUG("PollPoller::updateChannel fd =  %d events = %d index = %d %p", static_cast<int>(channel->fd()),
                      channel->events(), channel->index(), static_cast<void*>(this));
  const int fd = static_cast<int>(channel->fd());
  if (channel->index() < 0) {
    struct pollfd entry;
    entry.fd = channel->isNoneEvent() ? -fd - 1 : fd;
    entry.events = static_cast<short>(channel->events());
    entry.revents = 0;
    pollfds_.push_back(entry);
    channel->setIndex(static_cast<int>(pollfds_.size()) - 1);
    channels_[channel->fd()] = channel;
    return;
  }
  struct pollfd& entry = pollfds_[static_cast<size_t>(channel->index())];
  entry.fd = channel->isNoneEvent() ? -fd - 1 : fd;
  entry.events = static_cast<short>(channel->events());
  entry.revents = 0;
}

void PollPoller::removeChannel(EventChannel* channel) {
  assertInLoopThread();
  MERVO_NET_LOG_INFO("removeChannel  %p", static_cast<void*>(channel));
  MERVO_NET_LOG_DEBUG("PollPoller::removeChannel fd =  %p", static_cast<void*>(channel));
  const int index = channel->index();
  if (index < 0 || static_cast<size_t>(index) >= pollfds_.size()) return;
  channels_.erase(channel->fd());
  const size_t last = pollfds_.size() - 1;
  if (static_cast<size_t>(index) != last) {
    std::swap(pollfds_[static_cast<size_t>(index)], pollfds_[last]);
    int movedFd = pollfds_[static_cast<size_t>(index)].fd;
    if (movedFd < 0) movedFd = -movedFd - 1;
    const auto found = channels_.find(movedFd);
    if (found != channels_.end()) {
      if (const std::shared_ptr<EventChannel> moved = found->second.lock()) moved->setIndex(index);
    }
  }
  pollfds_.pop_back();
}

}  // namespace mervo::net
