/*
 * Ties a socket descriptor to an object's lifetime and wraps its setup calls. Failures of option
 * and shutdown calls come back as a StatusCode taken from the last system error, while accept
 * reports them through the invalid handle.
 */
#include "mervo/common/foundation/net/tcp_socket.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/endpoint.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace mervo::net {

namespace {
StatusCode setFlag(sockets::SocketHandle fd, int level, int option, bool on) {
  const int value = on ? 1 : 0;
  // The error is fetched directly after the failed call, before another call can overwrite it.
  return ::setsockopt(static_cast<int>(fd), level, option, &value, sizeof(value)) == 0 ? kStatusSuccess
                                                                                       : statusFromLastError();
}
}  // namespace

TcpSocket::TcpSocket(sockets::SocketHandle fd) : fd_(fd) {
  MERVO_NET_LOG_INFO("TcpSocket ctor, fd: %lld", static_cast<long long>(fd_));
}

TcpSocket::~TcpSocket() {
  MERVO_NET_LOG_INFO("TcpSocket dtor, fd: %lld", static_cast<long long>(fd_));
  if (fd_ != sockets::kInvalidSocket) sockets::closeSocket(fd_);
}

StatusCode TcpSocket::connect(const Endpoint& address) { return sockets::connect(fd_, address); }

void TcpSocket::bindAddress(const Endpoint& address) {
  sockets::bindOrDie(fd_, address.sockAddr(), address.sockaddrLength());
}

void TcpSocket::listen() { sockets::listenOrDie(fd_); }

sockets::SocketHandle TcpSocket::accept(Endpoint* peer) {
  // Large enough for an IPv4 or an IPv6 peer address; the family field tells which one was
  // written.
  sockaddr_in6 storage;
  std::memset(&storage, 0, sizeof(storage));
  socklen_t length = sizeof(storage);
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  // Close-on-exec is set in the same step as the accept, leaving no gap in which another thread's
  // fork and exec could inherit the descriptor.
  const int accepted = ::accept4(static_cast<int>(fd_), raw, &length, SOCK_CLOEXEC);
  if (accepted < 0) return sockets::kInvalidSocket;
  if (peer != nullptr) *peer = Endpoint(*raw);
  return accepted;
}

// Ends only the sending direction; data from the peer can still be read.
StatusCode TcpSocket::shutdownWrite() {
  return ::shutdown(static_cast<int>(fd_), SHUT_WR) == 0 ? kStatusSuccess : statusFromLastError();
}

StatusCode TcpSocket::setTcpNoDelay(bool on) { return setFlag(fd_, IPPROTO_TCP, TCP_NODELAY, on); }

StatusCode TcpSocket::setReuseAddr(bool on) { return setFlag(fd_, SOL_SOCKET, SO_REUSEADDR, on); }

}  // namespace mervo::net
