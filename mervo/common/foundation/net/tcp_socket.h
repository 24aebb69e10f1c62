#pragma once

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/net/sockets_ops.h"

namespace mervo::net {

class Endpoint;

// Owns one TCP socket handle and closes it on destruction.
class TcpSocket {
 public:
  explicit TcpSocket(sockets::SocketHandle fd);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  StatusCode connect(const Endpoint& address);
  // Both abort the process on failure.
  void bindAddress(const Endpoint& address);
  void listen();
  // The accepted handle, or -1; *peer gets its address.
  sockets::SocketHandle accept(Endpoint* peer);
  StatusCode shutdownWrite();
  StatusCode setTcpNoDelay(bool on);
  StatusCode setReuseAddr(bool on);

  sockets::SocketHandle fd() const { return fd_; }

 private:
  const sockets::SocketHandle fd_;
};

}  // namespace mervo::net
