#pragma once

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/net/sockets_ops.h"

namespace mervo::net {

class Endpoint;

// Owns one UDP socket handle and closes it on destruction.
class UdpSocket {
 public:
  explicit UdpSocket(sockets::SocketHandle fd);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  StatusCode connect(const Endpoint& address);

  sockets::SocketHandle fd() const { return fd_; }

 private:
  const sockets::SocketHandle fd_;
};

}  // namespace mervo::net
