#pragma once

// Test helpers: a loop thread on a manual clock, a log capture, and the
// media server's side of the check as a UDP ICE-lite responder.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing_support {

// Runs an EventLoop on its own thread whose timers read a manual clock.
// `advance` moves the clock in small steps and waits after each until the
// loop has run everything that became due.
class ManualLoopThread {
 public:
  static constexpr int64_t kStepMs = 100;
  static constexpr auto kWaitBound = std::chrono::seconds(10);

  ManualLoopThread() {
    std::promise<net::EventLoop*> ready;
    std::future<net::EventLoop*> loop = ready.get_future();
    thread_ = std::thread([this, &ready] {
      net::EventLoop eventLoop(clock_);
      ready.set_value(&eventLoop);
      eventLoop.loop();
    });
    loop_ = loop.get();
  }
  ~ManualLoopThread() {
    loop_->quit();
    thread_.join();
  }

  net::EventLoop* loop() const { return loop_; }
  int64_t nowMs() const { return clock_.nowMs(); }

  // Returns false when the loop did not answer within the bound.
  bool sync() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Two hops: the first may run in an iteration whose timers were checked
    // before the caller moved the clock; the second runs in the next one.
    net::EventLoop* loop = loop_;
    loop_->queueInLoop([loop, done] { loop->queueInLoop([done] { done->set_value(); }); });
    return finished.wait_for(kWaitBound) == std::future_status::ready;
  }
  // Runs `task` on the loop and waits for it.
  template <typename Task>
  void run(Task task) {
    loop_->queueInLoop(std::move(task));
    ASSERT_TRUE(sync());
  }
  // `afterStep` runs on the test thread after every step.
  template <typename AfterStep>
  void advance(int64_t ms, AfterStep afterStep) {
    for (int64_t passed = 0; passed < ms; passed += kStepMs) {
      clock_.advanceMs(kStepMs);
      ASSERT_TRUE(sync());
      afterStep();
    }
  }
  void advance(int64_t ms) {
    advance(ms, [] {});
  }

 private:
  ManualClock clock_{0};
  net::EventLoop* loop_ = nullptr;
  std::thread thread_;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  explicit LogCapture(int level = kLogDebug) : previousWriter_(logGetWriter()), previousLevel_(logLevel()) {
    instance().store(this);
    logSetWriter(&LogCapture::write);
    logSetLevel(level);
  }
  ~LogCapture() {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
    instance().store(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  std::vector<std::string> matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  static std::atomic<LogCapture*>& instance() {
    static std::atomic<LogCapture*> current{nullptr};
    return current;
  }
  static void write(int, const char* data, int length) {
    if (LogCapture* self = instance().load()) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->lines_.emplace_back(data, static_cast<size_t>(length));
    }
  }

  XlogFunc previousWriter_;
  int previousLevel_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Datagram {
  std::vector<uint8_t> bytes;
  net::Endpoint from;
  int64_t atMs;
};

// The media server's side, as an ICE-lite agent: answers Binding requests
// with a success response keyed with its password, and echoes nothing else.
class LiteResponder {
 public:
  explicit LiteResponder(bool ipv6) : ipv6_(ipv6) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    net::Endpoint local(ipv6 ? "::1" : "127.0.0.1", 0, ipv6);
    bound_ = fd_ >= 0 && ::bind(fd_, local.sockAddr(), local.sockaddrLength()) == 0;
    if (!bound_) return;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    socklen_t length = sizeof(sockaddr_in6);
    ::getsockname(fd_, endpoint_.mutableSockAddr(), &length);
    crypto_.Init();
  }
  ~LiteResponder() {
    if (fd_ >= 0) ::close(fd_);
  }
  LiteResponder(const LiteResponder&) = delete;
  LiteResponder& operator=(const LiteResponder&) = delete;

  bool bound() const { return bound_; }
  std::string ip() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  uint16_t port() const { return endpoint_.port(); }
  const net::Endpoint& endpoint() const { return endpoint_; }
  int fd() const { return fd_; }

  // Reads everything queued; answers Binding requests when a password is set.
  std::vector<Datagram> poll(int64_t nowMs, const std::optional<std::string>& answerPassword) {
    std::vector<Datagram> got;
    for (;;) {
      uint8_t buffer[2048];
      net::Endpoint from;
      socklen_t length = sizeof(sockaddr_in6);
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, from.mutableSockAddr(), &length);
      if (n <= 0) break;
      got.push_back({std::vector<uint8_t>(buffer, buffer + n), from, nowMs});
      if (answerPassword && StunPacket::IsStun(buffer, static_cast<int32_t>(n))) {
        answer(got.back(), *answerPassword, from);
      }
    }
    return got;
  }

  // A success response to `request`, sent from `fd` (ours by default).
  void answer(const Datagram& request, const std::string& password, const net::Endpoint& to, int fd = -1) {
    std::vector<uint8_t> reply = successResponse(request, password, to);
    ::sendto(fd < 0 ? fd_ : fd, reply.data(), reply.size(), 0, to.sockAddr(), to.sockaddrLength());
  }

  std::vector<uint8_t> successResponse(const Datagram& request, const std::string& password,
                                       const net::Endpoint& mapped) {
    StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, request.bytes.data() + 8, nullptr, 0,
                        &crypto_);
    response.setXorMappedAddress(mapped);
    response.Authenticate(password);
    std::vector<uint8_t> out(static_cast<size_t>(response.SerializedSize()));
    response.Serialize(out.data());
    return out;
  }

  void send(const std::string& text, const net::Endpoint& to, int fd = -1) {
    ::sendto(fd < 0 ? fd_ : fd, text.data(), text.size(), 0, to.sockAddr(), to.sockaddrLength());
  }

 private:
  bool ipv6_;
  int fd_ = -1;
  bool bound_ = false;
  net::Endpoint endpoint_;
  Crypto crypto_;
};


}  // namespace mervo::testing_support
