#pragma once

#include "mervo/common/foundation/base/status_code.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace mervo::net {

class Endpoint;

namespace sockets {

// Socket handles are 64-bit, -1 for none. Functions return 0, errno + 120000
// for a system error, or 70004 for an invalid argument.
using SocketHandle = int64_t;
inline constexpr SocketHandle kInvalidSocket = -1;
inline constexpr int kSocketBufferSize = 64 * 1024;
inline constexpr int kListenBacklog = 5;
inline constexpr int kSocketPairBacklog = 1;

// Only SOCK_STREAM or SOCK_DGRAM; asks for 64 KiB send and receive buffers.
StatusCode createSocket(int family, int type, SocketHandle* handle);
StatusCode createNonblocking(int family, int type, SocketHandle* handle);
StatusCode setNonBlock(SocketHandle handle);
StatusCode bytesAvailable(SocketHandle handle, int* count);
StatusCode closeSocket(SocketHandle handle);
StatusCode connect(SocketHandle handle, const Endpoint& address);
// Aborts the process on failure.
void bindOrDie(SocketHandle handle, const sockaddr* address, socklen_t length);
void listenOrDie(SocketHandle handle);
// SO_ERROR as a status: 0 when clear.
StatusCode getSocketError(SocketHandle handle);
StatusCode getLocalAddr(SocketHandle handle, Endpoint* address);
StatusCode getPeerAddr(SocketHandle handle, Endpoint* address);
// True only for an IPv4 socket connected to its own address and port.
bool isSelfConnect(SocketHandle handle);
// A connected loopback TCP pair: handles[0] the connecting end, handles[1]
// the accepted end.
StatusCode createSocketPair(SocketHandle handles[2]);
bool isIpv4Available();
bool isIpv6Available();
// Strict dotted quad: four decimal numbers 0-255 and nothing else.
bool isValidIpv4(const std::string& text);

}  // namespace sockets
}  // namespace mervo::net
