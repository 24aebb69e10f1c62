#include "tests/support/slow_reader_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

constexpr size_t kRelayReadChunk = 16 * 1024;
constexpr auto kRelayPollInterval = std::chrono::milliseconds(5);

std::runtime_error relaySystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int connectUpstream(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  setNonBlocking(fd);
  return fd;
}

struct Pair {
  int client = -1;
  int upstream = -1;
  std::string toUpstream;
  std::string toClient;
  std::string tail;  // the end of what the upstream sent, for a marker cut between reads
  size_t clientForwarded = 0;
  bool stalled = false;
  bool closed = false;

  void close() {
    if (client >= 0) ::close(client);
    if (upstream >= 0) ::close(upstream);
    client = upstream = -1;
    closed = true;
  }
};

// Writes what it can without blocking; false when the peer has gone.
bool flush(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    pending.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Appends up to `limit` bytes; false at the peer's end or on an error.
bool readInto(int fd, std::string& out, size_t limit) {
  char buffer[kRelayReadChunk];
  const ssize_t n = ::recv(fd, buffer, std::min(limit, sizeof buffer), 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::unique_ptr<SlowReaderRelay> SlowReaderRelay::Start(const Options& options) {
  std::unique_ptr<SlowReaderRelay> relay(new SlowReaderRelay(options));
  relay->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (relay->listenFd_ < 0) throw relaySystemError("socket");
  // Set before listen: accepted sockets inherit it, and the window offered in
  // the handshake is sized from it.
  const int receiveBuffer = options.receiveBufferBytes;
  ::setsockopt(relay->listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // Loopback's 64 KiB segments would size the client's send buffer at over a
  // MiB; a small segment keeps it at tens of KiB, so its writes block soon.
  const int segment = options.segmentBytes;
  ::setsockopt(relay->listenFd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(relay->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(relay->listenFd_, 8) != 0 ||
      ::getsockname(relay->listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw relaySystemError("relay listener");
  }
  setNonBlocking(relay->listenFd_);
  relay->port_ = ntohs(address.sin_port);
  relay->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (relay->wakeFd_ < 0) throw relaySystemError("eventfd");
  relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  return relay;
}

SlowReaderRelay::SlowReaderRelay(Options options) : options_(std::move(options)) {}

SlowReaderRelay::~SlowReaderRelay() {
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string SlowReaderRelay::RtmpUrl(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
}

bool SlowReaderRelay::WaitUntilStalled(int boundMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!stalled_.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kRelayPollInterval);
  }
  return true;
}

void SlowReaderRelay::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void SlowReaderRelay::Run() {
  std::list<Pair> pairs;
  const std::string& marker = options_.stallAfterUpstreamSays;
  while (!stopping_.load()) {
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (Pair& p : pairs) {
      const bool readClient = !p.stalled && p.toUpstream.empty();
      fds.push_back({p.client, static_cast<short>((readClient ? POLLIN : 0) | (p.toClient.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({p.upstream,
                     static_cast<short>((p.toClient.empty() ? POLLIN : 0) | (p.toUpstream.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    const size_t polled = pairs.size();  // one accepted below is polled from the next round on
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        const int upstream = connectUpstream(options_.upstreamPort);
        if (upstream < 0) {
          ::close(client);
        } else {
          Pair p;
          p.client = client;
          p.upstream = upstream;
          pairs.push_back(std::move(p));
          connections_.fetch_add(1);
        }
      }
    }
    auto pair = pairs.begin();
    for (size_t i = 0; i < polled; ++i, ++pair) {
      Pair& p = *pair;
      const short clientEvents = fds[2 + 2 * i].revents;
      const short upstreamEvents = fds[3 + 2 * i].revents;
      bool ok = true;
      if (clientEvents & POLLIN) {
        const size_t room = options_.stallAfterClientBytes - p.clientForwarded;
        const size_t before = p.toUpstream.size();
        ok = readInto(p.client, p.toUpstream, room);
        p.clientForwarded += p.toUpstream.size() - before;
        clientBytes_.fetch_add(p.toUpstream.size() - before);
        if (p.clientForwarded >= options_.stallAfterClientBytes) p.stalled = true;
      } else if ((clientEvents & (POLLHUP | POLLERR)) != 0) {
        ok = false;
      }
      if (ok && (upstreamEvents & POLLIN)) {
        const size_t before = p.toClient.size();
        ok = readInto(p.upstream, p.toClient, kRelayReadChunk);
        const std::string fresh = p.toClient.substr(before);
        upstreamBytes_.fetch_add(fresh.size());
        if (!marker.empty() && !p.stalled) {
          const std::string seen = p.tail + fresh;
          if (seen.find(marker) != std::string::npos) p.stalled = true;
          p.tail = seen.substr(seen.size() > marker.size() ? seen.size() - marker.size() : 0);
        }
      } else if (ok && (upstreamEvents & (POLLHUP | POLLERR)) != 0) {
        ok = false;
      }
      if (p.stalled) stalled_.store(true);
      if (ok) ok = flush(p.upstream, p.toUpstream) && flush(p.client, p.toClient);
      if (!ok) p.close();
    }
    pairs.remove_if([](const Pair& p) { return p.closed; });
  }
  for (Pair& p : pairs) p.close();
}

}  // namespace testsupport
