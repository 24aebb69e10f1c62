#pragma once

// Test support for the tests against Janus: a relay that answers the
// connectivity checks Janus sends.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_binding.h"
#include "mervo/modules/transport/stun_packet.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo::testing_support {

// Stands between our client and Janus (UDP, or TCP with a 2-byte length before
// every packet) and answers the Binding requests Janus sends: libnice, lite
// mode included, still checks a pair and only comes up once its check has been
// answered, while our client, made for ICE-lite servers, never answers a check.
// Everything else passes through unchanged.
class CheckAnsweringRelay {
 public:
  static constexpr int kPollMs = 20;
  static constexpr size_t kMaxDatagram = 2048;
  static constexpr size_t kFrameHeader = 2;

  // Binds at once, so its port can go into the offer; `offerPassword` is the ICE
  // password the offer carries (Janus checks the answers to its checks with it).
  CheckAnsweringRelay(const std::string& hostAddress, std::string offerPassword, int32_t protocol)
      : offerPassword_(std::move(offerPassword)), tcp_(protocol == kIceProtocolTcp) {
    crypto_.Init();
    fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    net::Endpoint local(hostAddress, 0);
    socklen_t length = sizeof(sockaddr_in6);
    if (fd_ < 0 || ::bind(fd_, local.sockAddr(), local.sockaddrLength()) != 0 || (tcp_ && ::listen(fd_, 1) != 0) ||
        ::getsockname(fd_, local_.mutableSockAddr(), &length) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
  }
  ~CheckAnsweringRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  CheckAnsweringRelay(const CheckAnsweringRelay&) = delete;
  CheckAnsweringRelay& operator=(const CheckAnsweringRelay&) = delete;

  // Relays once Janus's address is known.
  void start(const std::string& janusIp, uint16_t janusPort) {
    janus_ = net::Endpoint(janusIp, janusPort);
    if (fd_ >= 0) thread_ = std::thread([this] { tcp_ ? runTcp() : runUdp(); });
  }
  bool bound() const { return fd_ >= 0; }
  uint16_t port() const { return local_.port(); }
  int answeredChecks() const { return answered_.load(); }

 private:
  void runUdp() {
    std::optional<net::Endpoint> client;
    while (!stop_) {
      if (!readable(fd_)) continue;
      uint8_t buffer[kMaxDatagram];
      net::Endpoint from;
      socklen_t length = sizeof(sockaddr_in6);
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, from.mutableSockAddr(), &length);
      if (n <= 0) continue;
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

  void runTcp() {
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
  bool relayJanusFrames(std::vector<uint8_t>& pending, int client, int janus) {
    while (pending.size() >= kFrameHeader) {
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
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
      if (!sent) return false;
    }
    return true;
  }

  static bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kPollMs) > 0;
  }
  static bool sendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool isBindingRequest(const uint8_t* data, ssize_t length) {
    return StunPacket::IsStun(data, static_cast<int32_t>(length)) && (data[0] << 8 | data[1]) == kBindingRequestType;
  }
  std::vector<uint8_t> successResponse(const uint8_t* request, const net::Endpoint& mapped) {
    StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, request + kTransactionIdOffset, nullptr, 0,
                        &crypto_);
    response.setXorMappedAddress(mapped);
    response.Authenticate(offerPassword_);
    std::vector<uint8_t> out(static_cast<size_t>(response.SerializedSize()));
    response.Serialize(out.data());
    ++answered_;
    return out;
  }

  static constexpr size_t kTransactionIdOffset = 8;
  static constexpr int kBindingRequestType = 0x0001;

  net::Endpoint janus_;
  const std::string offerPassword_;
  const bool tcp_;
  Crypto crypto_;
  int fd_ = -1;
  net::Endpoint local_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace mervo::testing_support
