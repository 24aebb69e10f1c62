/*
 * Holds one datagram socket handle for its whole lifetime: the constructor takes it over, connect
 * forwards it to the socket helpers, and the destructor closes it unless it is invalid.
 */
#include "mervo/common/foundation/net/udp_socket.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/endpoint.h"

namespace mervo::net {

UdpSocket::UdpSocket(sockets::SocketHandle fd) : fd_(fd) {
  MERVO_NET_LOG_INFO("UdpSocket ctor, fd: %lld", static_cast<long long>(fd_));
}

UdpSocket::~UdpSocket() {
  MERVO_NET_LOG_INFO("UdpSocket dtor, fd: %lld", static_cast<long long>(fd_));
  if (fd_ != sockets::kInvalidSocket) sockets::closeSocket(fd_);
}

StatusCode UdpSocket::connect(const Endpoint& address) { return sockets::connect(fd_, address); }

}  // namespace mervo::net
