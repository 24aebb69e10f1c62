/*
 * Keeps the status and link index of the default route current from rtnetlink messages. start()
 * opens an event socket, a query socket and an eventfd, takes a first reading on the caller's
 * thread, then leaves the work to run() on its own thread. Events only tell that something
 * changed; the answer comes from fresh link and route dumps over the query socket. Results are
 * published through two atomics, which the getters read without a lock.
 */
#include "platform/net/default_route_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::net {
namespace {

constexpr size_t kReceiveBufferSize = 64 * 1024;
constexpr int kReceiveTimeoutMs = 2000;  // a dump the kernel never finishes must not wedge us

// A groups mask of 0 subscribes to no broadcasts, which keeps change events out of the replies on
// the query socket. Returns -1 on failure.
int openNetlink(uint32_t groups) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Resetting to -1 makes a repeated close do nothing, so stop() can run twice without closing a
// number that has since been reused.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

DefaultRouteMonitor::~DefaultRouteMonitor() { stop(); }

bool DefaultRouteMonitor::start(StatusCallback callback) {
  // A second start while running keeps the first callback and drops the new one.
  if (thread_.joinable()) return true;
  callback_ = std::move(callback);
  // Subscribe before the first read so no change can fall between the two.
  eventSocket_ = openNetlink(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  querySocket_ = openNetlink(0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventSocket_ < 0 || querySocket_ < 0 || wakeFd_ < 0) {
    closeFd(eventSocket_);
    closeFd(querySocket_);
    closeFd(wakeFd_);
    return false;
  }
  const DefaultRouteChoice first = queryRoute();
  // Stored before the thread exists, so this reading cannot overwrite a newer one. It is not
  // reported through the callback.
  status_.store(first.reachability);
  interface_.store(first.ifindex);
  thread_ = std::thread([this] { run(); });
  return true;
}

void DefaultRouteMonitor::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof(one));
    // The thread polls the descriptors until it returns, so they are closed only after the join.
    // The callback must not call stop(): it runs on this very thread, which cannot join itself.
    thread_.join();
  }
  closeFd(eventSocket_);
  closeFd(querySocket_);
  closeFd(wakeFd_);
}

void DefaultRouteMonitor::run() {
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  for (;;) {
    pollfd fds[2] = {{eventSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    // Drain the whole burst, then read the table once.
    bool changed = false;
    for (;;) {
      const ssize_t got = recv(eventSocket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR) continue;
        // The kernel dropped events for us: the table must be read again.
        if (errno == ENOBUFS) changed = true;
        break;
      }
      NetlinkBatch batch;
      // Only sawChange is used here; the links and routes parsed from events are thrown away.
      parseNetlinkMessages(buffer.data(), static_cast<size_t>(got), batch);
      changed = changed || batch.sawChange;
    }
    if (!changed) continue;
    const DefaultRouteChoice now = queryRoute();
    // Both exchanges are separate statements so that || cannot skip the second and leave a stale
    // interface.
    const bool statusChanged = status_.exchange(now.reachability) != now.reachability;
    const bool interfaceChanged = interface_.exchange(now.ifindex) != now.ifindex;
    if ((statusChanged || interfaceChanged) && callback_) callback_(now.reachability);
  }
}

DefaultRouteChoice DefaultRouteMonitor::queryRoute() {
  NetlinkBatch links;
  NetlinkBatch routes;
  if (!dump(RTM_GETLINK, links) || !dump(RTM_GETROUTE, routes)) {
    // Leftovers of a broken dump would be read as the next answer.
    closeFd(querySocket_);
    querySocket_ = openNetlink(0);
    // Repeats the last known answer, so a failed dump is not reported as a change.
    return {status_.load(), interface_.load()};
  }
  return chooseDefaultRoute(routes.defaults, links.links);
}

bool DefaultRouteMonitor::dump(uint16_t type, NetlinkBatch& batch) {
  // Zero-filled and large enough for either body; nlmsg_len below covers only the one in use.
  struct {
    nlmsghdr header;
    union {
      ifinfomsg link;
      rtmsg route;
    } body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = ++sequence_;
  if (querySocket_ < 0) return false;
  // AF_UNSPEC: IPv4 and IPv6 alike.
  if (send(querySocket_, &request, request.header.nlmsg_len, 0) < 0) return false;

  std::vector<uint8_t> buffer(kReceiveBufferSize);
  // A dump may span several datagrams, so the batch is filled until the done message or an error.
  // The timeout limits each wait, not the whole dump.
  while (!batch.done && batch.error == 0) {
    pollfd fd{querySocket_, POLLIN, 0};
    const int ready = poll(&fd, 1, kReceiveTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = recv(querySocket_, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    parseNetlinkMessages(buffer.data(), static_cast<size_t>(got), batch);
  }
  return batch.error == 0;
}

}  // namespace platform::net
