#pragma once

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/crypto.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mervo::media_test {

// Stands between our client and Janus (UDP, or TCP with a 2-byte length before
// every packet) and answers the Binding requests Janus sends. libnice's
// controlled agent, lite mode included, nominates a pair only once its own
// triggered check on it has been answered, and our client never answers
// requests (a lite server sends none). Everything else passes through.
class CheckAnsweringRelay {
 public:
  static constexpr int kPollMs = 20;
  static constexpr size_t kMaxDatagram = 2048;
  static constexpr size_t kFrameHeader = 2;

  // Binds at once, so its port can go into the offer; `offerPassword` is the
  // ICE password the offer carries (Janus checks its triggered checks' answers with it).
  CheckAnsweringRelay(const std::string& hostAddress, std::string offerPassword, bool tcp);
  ~CheckAnsweringRelay();
  CheckAnsweringRelay(const CheckAnsweringRelay&) = delete;
  CheckAnsweringRelay& operator=(const CheckAnsweringRelay&) = delete;

  // Relays once Janus's address is known.
  void start(const std::string& janusIp, uint16_t janusPort);
  bool bound() const { return fd_ >= 0; }
  uint16_t port() const { return local_.port(); }
  int answeredChecks() const { return answered_.load(); }

 private:
  void runUdp();
  void runTcp();
  bool relayJanusFrames(std::vector<uint8_t>& pending, int client, int janus);
  std::vector<uint8_t> successResponse(const uint8_t* request, const net::Endpoint& mapped);

  static bool readable(int fd);
  static bool sendAll(int fd, const uint8_t* data, size_t length);
  static bool isBindingRequest(const uint8_t* data, ssize_t length);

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

}  // namespace mervo::media_test
