#pragma once

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <map>
#include <memory>
#include <vector>

namespace mervo::net {

class EventChannel;
class EventLoop;

// The loop's descriptor set. Every operation belongs to the owner loop's thread.
class Poller {
 public:
  using ChannelList = std::vector<std::shared_ptr<EventChannel>>;

  explicit Poller(EventLoop* loop) : ownerLoop_(loop) {}
  virtual ~Poller() = default;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Waits up to timeoutMs; fills activeChannels; returns the time poll returned.
  virtual Timestamp poll(int timeoutMs, ChannelList* activeChannels) = 0;
  virtual void updateChannel(const std::shared_ptr<EventChannel>& channel) = 0;
  virtual void removeChannel(EventChannel* channel) = 0;
  virtual bool hasChannel(EventChannel* channel) const;

  static Poller* newDefaultPoller(EventLoop* loop);

 protected:
  void assertInLoopThread() const;

  std::map<sockets::SocketHandle, std::weak_ptr<EventChannel>> channels_;

 private:
  EventLoop* ownerLoop_;
};

}  // namespace mervo::net
