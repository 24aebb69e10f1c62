/*
 * Relays packets between one client and Janus on a background thread, answering Janus's STUN
 * Binding requests itself instead of passing them on. The constructor opens the local socket,
 * start stores Janus's address and launches the UDP or TCP loop, and the destructor ends it. Waits
 * go through poll with a short timeout so that the loops keep checking stop_. Both loops share
 * isBindingRequest and successResponse; TCP also has to rebuild length-prefixed frames from a byte
 * stream.
 */
#include "tests/media/check_answering_relay.h"

#include "mervo/modules/transport/stun_packet.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace mervo::media_test {

CheckAnsweringRelay::CheckAnsweringRelay(const std::string& hostAddress, std::string offerPassword, bool tcp)
    : offerPassword_(std::move(offerPassword)), tcp_(tcp) {
  crypto_.Init();
  fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  net::Endpoint local(hostAddress, 0);
  socklen_t length = sizeof(sockaddr_in6);
  // Port 0 lets the kernel choose, so getsockname has to read the real port back for port(). Any
  // failed step leaves fd_ at -1, which makes bound() false and start launch no thread.
  if (fd_ < 0 || ::bind(fd_, local.sockAddr(), local.sockaddrLength()) != 0 || (tcp_ && ::listen(fd_, 1) != 0) ||
      ::getsockname(fd_, local_.mutableSockAddr(), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

CheckAnsweringRelay::~CheckAnsweringRelay() {
  stop_ = true;
  // The thread still uses fd_, so it is joined before the socket is closed.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void CheckAnsweringRelay::start(const std::string& janusIp, uint16_t janusPort) {
  janus_ = net::Endpoint(janusIp, janusPort);
  // janus_ is set before the thread exists, so the loops read it without a lock. Call start once:
  // assigning over a joinable std::thread terminates the process.
  if (fd_ >= 0) thread_ = std::thread([this] { tcp_ ? runTcp() : runUdp(); });
}

void CheckAnsweringRelay::runUdp() {
  std::optional<net::Endpoint> client;
  while (!stop_) {
    if (!readable(fd_)) continue;
    uint8_t buffer[kMaxDatagram];
    net::Endpoint from;
    socklen_t length = sizeof(sockaddr_in6);
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, from.mutableSockAddr(), &length);
    if (n <= 0) continue;
    // The source address alone gives the direction: whoever is not Janus becomes the client, the
    // latest sender winning. Until one has sent, Janus's requests are answered but its other
    // packets are dropped.
    if (from.toIpPort() != janus_.toIpPort()) {
      client = from;
      ::sendto(fd_, buffer, static_cast<size_t>(n), 0, janus_.sockAddr(), janus_.sockaddrLength());
    } else if (isBindingRequest(buffer, n)) {
      const std::vector<uint8_t> reply = successResponse(buffer, from);
      ::sendto(fd_, reply.data(), reply.size(), 0, from.sockAddr(), from.sockaddrLength());
    } else if (client) {
      ::sendto(fd_, buffer, static_cast<size_t>(n), 0, client->sockAddr(), client->sockaddrLength());
    }
  }
}

void CheckAnsweringRelay::runTcp() {
  while (!stop_ && !readable(fd_)) {
  }
  if (stop_) return;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  const int janus = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client >= 0 && janus >= 0 && ::connect(janus, janus_.sockAddr(), janus_.sockaddrLength()) == 0) {
    std::vector<uint8_t> fromJanus;
    while (!stop_) {
      pollfd entries[2] = {{client, POLLIN, 0}, {janus, POLLIN, 0}};
      if (::poll(entries, 2, kPollMs) <= 0) continue;
      uint8_t buffer[kMaxDatagram];
      // Our client's frames go through untouched.
      if (entries[0].revents != 0) {
        // Hang-ups and errors also set revents; recv then returns 0 or -1, which ends the relay.
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !sendAll(janus, buffer, static_cast<size_t>(n))) break;
      }
      if (entries[1].revents != 0) {
        const ssize_t n = ::recv(janus, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        fromJanus.insert(fromJanus.end(), buffer, buffer + n);
        if (!relayJanusFrames(fromJanus, client, janus)) break;
      }
    }
  }
  if (client >= 0) ::close(client);
  if (janus >= 0) ::close(janus);
}

// Answers the complete Binding-request frames, passes the others on; keeps a partial frame.
bool CheckAnsweringRelay::relayJanusFrames(std::vector<uint8_t>& pending, int client, int janus) {
  while (pending.size() >= kFrameHeader) {
    // Big-endian length without the header: bytes 0x01 0x02 mean 258, so the frame is complete at
    // 260 pending bytes.
    const size_t length = static_cast<size_t>(pending[0] << 8 | pending[1]);
    if (pending.size() < kFrameHeader + length) break;
    const uint8_t* payload = pending.data() + kFrameHeader;
    bool sent = true;
    if (isBindingRequest(payload, static_cast<ssize_t>(length))) {
      std::vector<uint8_t> reply = successResponse(payload, janus_);
      const uint8_t header[kFrameHeader] = {static_cast<uint8_t>(reply.size() >> 8),
                                            static_cast<uint8_t>(reply.size() & 0xFF)};
      reply.insert(reply.begin(), header, header + kFrameHeader);
      sent = sendAll(janus, reply.data(), reply.size());
    } else {
      sent = sendAll(client, pending.data(), kFrameHeader + length);
    }
    // payload points into pending, so the frame is erased only after its last use.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
    if (!sent) return false;
  }
  return true;
}

bool CheckAnsweringRelay::readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, kPollMs) > 0;
}

bool CheckAnsweringRelay::sendAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of SIGPIPE.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CheckAnsweringRelay::isBindingRequest(const uint8_t* data, ssize_t length) {
  return StunPacket::IsStun(data, static_cast<int32_t>(length)) && (data[0] << 8 | data[1]) == kBindingRequestType;
}

std::vector<uint8_t> CheckAnsweringRelay::successResponse(const uint8_t* request, const net::Endpoint& mapped) {
  StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, request + kTransactionIdOffset, nullptr, 0,
                      &crypto_);
  // The address goes in before Authenticate because STUN's message integrity covers the attributes
  // ahead of it.
  response.setXorMappedAddress(mapped);
  response.Authenticate(offerPassword_);
  std::vector<uint8_t> out(static_cast<size_t>(response.SerializedSize()));
  response.Serialize(out.data());
  // Counts responses built, before the caller tries to send them.
  ++answered_;
  return out;
}

}  // namespace mervo::media_test
