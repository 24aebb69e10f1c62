#pragma once

// Test helpers: loop threads (one on a manual clock), a log capture, the
// media server's side of the check as a UDP ICE-lite responder, and loopback
// TCP listeners that can leave a connect pending.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing_support {

// Ends a test binary that would otherwise wait for ever: a loop thread that
// does not finish is stuck (a lock or a lost wake-up), and waiting on it
// would turn a failure into a ctest time-out.
[[noreturn]] inline void abortStuck(const char* what) {
  std::fprintf(stderr, "stuck: %s (no answer within the bound); aborting instead of hanging\n", what);
  std::fflush(stderr);
  std::abort();
}

// An EventLoop on its own thread, reading `clock` (the monotonic one by
// default). Start and end are bounded; `sync` reports whether the loop
// answered within the bound.
class LoopThread {
 public:
  static constexpr auto kWaitBound = std::chrono::seconds(20);

  explicit LoopThread(const Clock& clock = MonotonicClock::instance()) {
    std::promise<net::EventLoop*> ready;
    std::future<net::EventLoop*> loop = ready.get_future();
    finished_ = ended_.get_future();
    std::shared_future<void> released = released_.get_future().share();
    thread_ = std::thread([this, &ready, &clock, released] {
      {
        net::EventLoop eventLoop(clock);
        ready.set_value(&eventLoop);
        eventLoop.loop();
        // quit() from another thread still wakes the loop after setting the
        // flag; the loop may only go once that call has returned.
        released.wait();
      }
      ended_.set_value();
    });
    if (loop.wait_for(kWaitBound) != std::future_status::ready) abortStuck("starting a loop thread");
    loop_ = loop.get();
  }
  ~LoopThread() {
    loop_->quit();
    released_.set_value();
    if (finished_.wait_for(kWaitBound) != std::future_status::ready) abortStuck("a loop thread asked to quit");
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  net::EventLoop* loop() const { return loop_; }

  // True once everything queued before, and one more turn of the loop (with
  // its timer check), has run.
  bool sync() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Two hops: the first may run in an iteration whose timers were checked
    // before the caller moved a manual clock; the second runs in the next one.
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
  // Lets the loop turn (the clock standing still) until `done` holds, for
  // what arrives from outside: bytes on loopback may take a while under load.
  // False when the bound passed first.
  template <typename Done>
  bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || !sync()) return done();
      std::this_thread::sleep_for(kRecheckInterval);
    }
    return true;
  }

 private:
  static constexpr auto kRecheckInterval = std::chrono::milliseconds(2);

  net::EventLoop* loop_ = nullptr;
  std::promise<void> released_;
  std::promise<void> ended_;
  std::future<void> finished_;
  std::thread thread_;
};

// A loop thread whose timers read a manual clock. `advance` moves the clock
// in small steps and waits after each until the loop has run everything that
// became due.
class ManualLoopThread {
 public:
  static constexpr int64_t kStepMs = 100;
  static constexpr auto kWaitBound = LoopThread::kWaitBound;

  net::EventLoop* loop() const { return thread_.loop(); }
  int64_t nowMs() const { return clock_.nowMs(); }

  bool sync() { return thread_.sync(); }
  template <typename Done>
  bool waitUntil(Done done) {
    return thread_.waitUntil(std::move(done));
  }
  template <typename Task>
  void run(Task task) {
    thread_.run(std::move(task));
  }
  // `afterStep` runs on the test thread after every step. Stops at the first
  // step the loop did not answer (and fails the test there).
  template <typename AfterStep>
  void advance(int64_t ms, AfterStep afterStep) {
    for (int64_t passed = 0; passed < ms; passed += kStepMs) {
      clock_.advanceMs(kStepMs);
      ASSERT_TRUE(sync()) << "the loop did not answer at " << clock_.nowMs() << " ms";
      afterStep();
    }
  }
  void advance(int64_t ms) {
    advance(ms, [] {});
  }

 private:
  // Declared first: the loop thread reads it until it has been joined.
  ManualClock clock_{0};
  LoopThread thread_{clock_};
};

// Collects the log lines written while it lives. Lines come from any thread;
// the one lock that guards the current capture is held for the whole write,
// so a capture is never destroyed under a writer that has just found it.
class LogCapture {
 public:
  explicit LogCapture(int level = kLogDebug) {
    std::lock_guard<std::mutex> lock(registryMutex());
    previousWriter_ = logGetWriter();
    previousLevel_ = logLevel();
    current() = this;
    logSetWriter(&LogCapture::write);
    logSetLevel(level);
  }
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(registryMutex());
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
    if (current() == this) current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(registryMutex());
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  std::vector<std::string> matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  static std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Guarded by registryMutex().
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void write(int, const char* data, int length) {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (LogCapture* self = current()) self->lines_.emplace_back(data, static_cast<size_t>(length));
  }

  XlogFunc previousWriter_ = nullptr;
  int previousLevel_ = kLogInfo;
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

// Makes later connects to a listening socket go unanswered: with a backlog
// of 0 and one connection waiting in its accept queue, the kernel drops every
// new SYN, so a connect stays pending until the queue has room again (the
// client's next SYN retransmission then completes it). Returns the waiting
// connection's socket, or -1.
inline int stallAccepts(int listenerFd) {
  net::Endpoint at;
  socklen_t length = sizeof(sockaddr_in6);
  if (::listen(listenerFd, 0) != 0 || ::getsockname(listenerFd, at.mutableSockAddr(), &length) != 0) return -1;
  const int filler = ::socket(at.family(), SOCK_STREAM, 0);
  if (filler >= 0 && ::connect(filler, at.sockAddr(), at.sockaddrLength()) == 0) return filler;
  if (filler >= 0) ::close(filler);
  return -1;
}

// A loopback TCP listener for the client's TCP path; closed with the object.
class LoopbackListener {
 public:
  static constexpr int kBacklog = 4;
  static constexpr int kWaitBoundMs = 20000;

  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const net::Endpoint any("127.0.0.1", 0, false);
    socklen_t length = sizeof(sockaddr_in6);
    if (fd_ < 0 || ::bind(fd_, any.sockAddr(), any.sockaddrLength()) != 0 || ::listen(fd_, kBacklog) != 0 ||
        ::getsockname(fd_, endpoint_.mutableSockAddr(), &length) != 0) {
      closeAll();
    }
  }
  ~LoopbackListener() { closeAll(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return endpoint_.port(); }

  // Connects made from now on stay pending (see stallAccepts).
  bool stall() {
    filler_ = stallAccepts(fd_);
    return filler_ >= 0;
  }
  // Takes the waiting connection out of the queue, so a pending connect can
  // complete.
  bool unstall() {
    const int taken = acceptOne();
    if (taken < 0) return false;
    ::close(taken);
    return true;
  }
  // A queued connection (bounded wait), or -1.
  int acceptOne() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitBoundMs) != 1) return -1;
    const int accepted = ::accept(fd_, nullptr, nullptr);
    if (accepted >= 0) accepted_.push_back(accepted);
    return accepted;
  }
  // Reads and drops what the peer sends until it closes its side; false when
  // it did not within the bound.
  static bool readsUntilClosed(int fd) {
    char buffer[2048];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kWaitBoundMs) != 1) return false;
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  void closeAll() {
    for (const int fd : accepted_) ::close(fd);
    accepted_.clear();
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
    filler_ = -1;
    fd_ = -1;
  }

  int fd_ = -1;
  int filler_ = -1;
  std::vector<int> accepted_;
  net::Endpoint endpoint_;
};

}  // namespace mervo::testing_support
