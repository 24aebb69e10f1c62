#include "mervo/common/foundation/net/sockets_ops.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace mervo::net::sockets {

namespace {

int fdOf(SocketHandle handle) { return static_cast<int>(handle); }

// Asks for the size, halving until the kernel takes one; the outcome does
// not matter to the caller.
void requestBufferSize(int fd, int option, int size) {
  static constexpr int kSmallestBufferSize = 4 * 1024;
  for (; size >= kSmallestBufferSize; size /= 2) {
    if (::setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size)) == 0) return;
  }
}

StatusCode readAddress(SocketHandle handle, Endpoint* address, bool peer) {
  sockaddr_in6 storage;
  std::memset(&storage, 0, sizeof(storage));
  socklen_t length = sizeof(storage);
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  const int rc = peer ? ::getpeername(fdOf(handle), raw, &length) : ::getsockname(fdOf(handle), raw, &length);
  if (rc != 0) return statusFromLastError();
  *address = Endpoint(*raw);
  return kStatusSuccess;
}

}  // namespace

StatusCode createSocket(int family, int type, SocketHandle* handle) {
  *handle = kInvalidSocket;
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return kStatusInvalidArgument;
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return statusFromLastError();
  if (family == AF_INET6) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  }
  requestBufferSize(fd, SO_SNDBUF, kSocketBufferSize);
  requestBufferSize(fd, SO_RCVBUF, kSocketBufferSize);
  *handle = fd;
  return kStatusSuccess;
}

StatusCode createNonblocking(int family, int type, SocketHandle* handle) {
  const StatusCode status = createSocket(family, type, handle);
  if (status != kStatusSuccess) return status;
  return setNonBlock(*handle);
}

StatusCode setNonBlock(SocketHandle handle) {
  int on = 1;
  return ::ioctl(fdOf(handle), FIONBIO, &on) == 0 ? kStatusSuccess : statusFromLastError();
}

StatusCode bytesAvailable(SocketHandle handle, int* count) {
  return ::ioctl(fdOf(handle), FIONREAD, count) == 0 ? kStatusSuccess : statusFromLastError();
}

StatusCode closeSocket(SocketHandle handle) {
  return ::close(fdOf(handle)) == 0 ? kStatusSuccess : statusFromLastError();
}

StatusCode connect(SocketHandle handle, const Endpoint& address) {
  return ::connect(fdOf(handle), address.sockAddr(), address.sockaddrLength()) == 0 ? kStatusSuccess
                                                                                    : statusFromLastError();
}

void bindOrDie(SocketHandle handle, const sockaddr* address, socklen_t length) {
  if (::bind(fdOf(handle), address, length) != 0) {
    MERVO_NET_PERROR(kLogError, statusFromLastError(), "sockets::bindOrDie");
    std::abort();
  }
}

void listenOrDie(SocketHandle handle) {
  if (::listen(fdOf(handle), kListenBacklog) != 0) {
    MERVO_NET_PERROR(kLogError, statusFromLastError(), "sockets::listenOrDie");
    std::abort();
  }
}

StatusCode getSocketError(SocketHandle handle) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fdOf(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return statusFromLastError();
  return statusFromErrno(error);
}

StatusCode getLocalAddr(SocketHandle handle, Endpoint* address) { return readAddress(handle, address, false); }

StatusCode getPeerAddr(SocketHandle handle, Endpoint* address) { return readAddress(handle, address, true); }

bool isSelfConnect(SocketHandle handle) {
  Endpoint local;
  Endpoint peer;
  if (getLocalAddr(handle, &local) != kStatusSuccess || getPeerAddr(handle, &peer) != kStatusSuccess) return false;
  if (local.family() != AF_INET || peer.family() != AF_INET) return false;
  return local.portNetEndian() == peer.portNetEndian() && local.ipNetEndian() == peer.ipNetEndian();
}

StatusCode createSocketPair(SocketHandle handles[2]) {
  SocketHandle listener = kInvalidSocket;
  StatusCode status = createSocket(AF_INET, SOCK_STREAM, &listener);
  if (status != kStatusSuccess) return status;

  SocketHandle client = kInvalidSocket;
  const auto fail = [&](StatusCode failure) {
    if (client != kInvalidSocket) closeSocket(client);
    closeSocket(listener);
    return failure;
  };

  const Endpoint loopback("127.0.0.1", 0);
  if (::bind(fdOf(listener), loopback.sockAddr(), loopback.sockaddrLength()) != 0) return fail(statusFromLastError());
  if (::listen(fdOf(listener), kSocketPairBacklog) != 0) return fail(statusFromLastError());
  status = createSocket(AF_INET, SOCK_STREAM, &client);
  if (status != kStatusSuccess) return fail(status);
  Endpoint bound;
  status = getLocalAddr(listener, &bound);
  if (status != kStatusSuccess) return fail(status);
  status = connect(client, bound);
  if (status != kStatusSuccess) return fail(status);
  const int accepted = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return fail(statusFromLastError());
  closeSocket(listener);
  handles[0] = client;
  handles[1] = accepted;
  return kStatusSuccess;
}

namespace {
bool canOpenStreamSocket(int family) {
  SocketHandle handle = kInvalidSocket;
  if (createSocket(family, SOCK_STREAM, &handle) != kStatusSuccess) return false;
  closeSocket(handle);
  return true;
}
}  // namespace

bool isIpv4Available() { return canOpenStreamSocket(AF_INET); }

bool isIpv6Available() { return canOpenStreamSocket(AF_INET6); }

bool isValidIpv4(const std::string& text) {
  // inet_pton takes exactly four dot-separated decimal parts 0-255 with no
  // leading, trailing or embedded junk, unlike a "%d.%d.%d.%d" scan.
  in_addr address;
  return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace mervo::net::sockets
