#pragma once

#include "platform/net/route_table.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::net {

// Watches the kernel's default route over rtnetlink: route and link changes
// arrive on a NETLINK_ROUTE socket read by a thread of its own, and each
// batch of them re-reads the routing table. Non-copyable; the destructor stops it.
class DefaultRouteMonitor {
 public:
  using StatusCallback = std::function<void(RouteReachability status)>;

  DefaultRouteMonitor() = default;
  ~DefaultRouteMonitor();
  DefaultRouteMonitor(const DefaultRouteMonitor&) = delete;
  DefaultRouteMonitor& operator=(const DefaultRouteMonitor&) = delete;

  // Reads the routing table at once (so currentStatus() is right when this
  // returns), then starts watching. The callback runs on the monitor thread
  // each time the status or the link the default route leaves by changes
  // (Wi-Fi to wired is a change, though both report the same status). False
  // when netlink cannot be opened: the status then stays not reachable.
  bool start(StatusCallback callback);
  void stop();

  RouteReachability currentStatus() const { return status_.load(); }
  // Interface index of the default route's link; 0 when there is none.
  int currentInterface() const { return interface_.load(); }

 private:
  void run();
  DefaultRouteChoice queryRoute();
  bool dump(uint16_t type, NetlinkBatch& batch);

  std::atomic<RouteReachability> status_{RouteReachability::kNotReachable};
  std::atomic<int> interface_{0};
  StatusCallback callback_;
  int eventSocket_ = -1;
  int querySocket_ = -1;
  int wakeFd_ = -1;
  uint32_t sequence_ = 0;
  std::thread thread_;
};

}  // namespace platform::net
