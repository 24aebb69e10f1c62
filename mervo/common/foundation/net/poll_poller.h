#pragma once

#include "mervo/common/foundation/net/poller.h"

#include <poll.h>

#include <vector>

namespace mervo::net {

// poll(2) over a dense array; a channel with no interest keeps its entry with
// the descriptor complemented so poll skips it.
class PollPoller : public Poller {
 public:
  explicit PollPoller(EventLoop* loop);
  ~PollPoller() override;

  Timestamp poll(int timeoutMs, ChannelList* activeChannels) override;
  void updateChannel(const std::shared_ptr<EventChannel>& channel) override;
  void removeChannel(EventChannel* channel) override;

  // The poll entries, for inspection.
  const std::vector<struct pollfd>& pollfds() const { return pollfds_; }

 private:
  void fillActiveChannels(int numEvents, ChannelList* activeChannels) const;

  std::vector<struct pollfd> pollfds_;
};

}  // namespace mervo::net
