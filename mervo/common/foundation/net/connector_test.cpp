/*
 * Runs Connector against real loopback sockets and checks retries, error classes, watchdog
 * episodes and self-connects. In the timing tests a ManualClock drives the loop's timers, so
 * backoff and watchdog intervals pass without real waiting. The Connector reports through its
 * callbacks and through log lines captured by LogCapture, and the tests count those lines, so the
 * message texts below must match what Connector logs. The work happens on the runner's loop
 * thread: a test waits for a line or counter, advances the clock, then runs an empty task to give
 * the loop a turn. The self-connect case needs its own port range and therefore runs in a forked
 * child.
 */
#include "mervo/common/foundation/net/connector.h"

#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>

namespace mervo::net {
namespace {

using namespace loop_test;

// Equals Connector::kMaxRetryDelayMs, so one advance is enough for a retry armed with any backoff
// delay, the capped one included.
constexpr int64_t kBeyondAnyDelayMs = 10000;
constexpr const char* kRetryLine = "Connector::retry - Retry connecting to";
constexpr const char* kWatchdogLine = "Connector::checkRetry";
constexpr const char* kWatchdogAbandonLine = "Connector::checkRetry continue retrying";
// One watchdog period on the manual clock: 10 s * 1000 = 10000 ms.
constexpr int64_t kWatchdogMs = Connector::kWatchdogIntervalSeconds * 1000;

// A listening loopback socket on a free port, which goes to `port`.
int listenOnLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the kernel pick a free one; getsockname then overwrites this
  // address with the port chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(fd, sockets::kListenBacklog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  // The caller owns the descriptor and closes it.
  return fd;
}

// A loopback port bound without listening, for as long as it lives: connects
// to it are refused. A port merely found free could be taken meanwhile by
// another test, or become a connect's own source port (a self-connect).
class RefusingLoopbackPort {
 public:
  // Bound with port zero like listenOnLoopback, but listen is left out on purpose: the port is
  // taken, yet the kernel answers a connect with ECONNREFUSED.
  RefusingLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingLoopbackPort() { ::close(fd_); }
  // Not copyable, since a second owner would close the same descriptor again.
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// kWatchdogLine is a prefix of kWatchdogAbandonLine, so its count includes the abandon lines,
// which are subtracted here. With 3 matches of which 1 is an abandon line, the result is 2.
size_t watchdogRuns(const LogCapture& log) { return log.count(kWatchdogLine) - log.count(kWatchdogAbandonLine); }

// Extracts the delays from the retry lines in log order. A retry line without the expected wording
// is skipped, so a changed message shows up as a shorter list.
std::vector<int> loggedDelays(const LogCapture& log) {
  std::vector<int> delays;
  const std::regex pattern("in ([0-9]+) milliseconds");
  for (const auto& line : log.matching(kRetryLine)) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) delays.push_back(std::stoi(match[1]));
  }
  return delays;
}

// Walks the whole backoff sequence one attempt at a time, then stops the connector while a retry
// is still pending.
TEST(ConnectorTest, RefusedConnectsBackOffUntilStopped) {
  LogCapture log(kLogDebug);
  ManualClock clock;
  LoopRunner runner(clock);
  const RefusingLoopbackPort refusing;
  const Endpoint closed("127.0.0.1", refusing.port());
  auto connector = std::make_shared<Connector>(runner.loop(), closed);
  std::atomic<int> handedOver{0};
  connector->setNewConnectionCallback([&](sockets::SocketHandle fd) {
    sockets::closeSocket(fd);
    ++handedOver;
  });
  connector->start();

  // Each delay is twice the one before, from 500 up to 8000; the next would be 16000 and is capped
  // at 10000, where it stays.
  const std::vector<int> expected = {500, 1000, 2000, 4000, 8000, 10000, 10000};
  for (size_t attempt = 1; attempt <= expected.size(); ++attempt) {
    // The clock may move only after this attempt has logged its retry; the exact count also
    // catches an extra attempt.
    ASSERT_TRUE(waitUntil([&] { return log.count(kRetryLine) == attempt; })) << "attempt " << attempt;
    // Leaves the last retry timer unfired, because the stop check below needs one pending.
    if (attempt == expected.size()) break;
    clock.advanceMs(kBeyondAnyDelayMs);
    runner.run([] {});
  }
  EXPECT_EQ(loggedDelays(log), expected);
  EXPECT_NE(log.matching(kRetryLine).front().find(closed.toIpPort()), std::string::npos);

  // The pending retry timer still fires, but finds nothing to do.
  const size_t socketsMade = log.count("Connector create fd");
  connector->stop();
  clock.advanceMs(kBeyondAnyDelayMs);
  runner.run([] {});
  // This line shows that the timer did fire after stop, so the unchanged socket count below is not
  // just a timer that never ran.
  EXPECT_TRUE(waitUntil([&] { return log.count("startInLoop : do not connect") == 1; }));
  EXPECT_EQ(log.count("Connector create fd"), socketsMade);
  EXPECT_EQ(log.count(kRetryLine), expected.size());
  EXPECT_EQ(handedOver, 0);
  EXPECT_EQ(connector->state(), Connector::kDisconnected);
}

// The classification is a static function of the status alone, so the table needs neither a loop
// nor a socket.
TEST(ConnectorTest, ConnectResultClasses) {
  struct Case {
    const char* name;
    StatusCode status;
    Connector::ConnectResult expected;
  };
  const Case cases[] = {
      {"immediate success waits for writability", kStatusSuccess, Connector::ConnectResult::kInProgress},
      {"in progress", statusFromErrno(EINPROGRESS), Connector::ConnectResult::kInProgress},
      {"refused is retried", statusFromErrno(ECONNREFUSED), Connector::ConnectResult::kRetry},
      {"unreachable host is retried, not dropped", statusFromErrno(EHOSTUNREACH), Connector::ConnectResult::kRetry},
      {"timed out is retried", statusFromErrno(ETIMEDOUT), Connector::ConnectResult::kRetry},
      {"no permission cannot be cured by retrying", statusFromErrno(EACCES), Connector::ConnectResult::kFatal},
      {"foreign family", statusFromErrno(EAFNOSUPPORT), Connector::ConnectResult::kFatal},
      {"anything else is unexpected", statusFromErrno(ELOOP), Connector::ConnectResult::kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Connector::classifyConnectResult(c.status), c.expected);
  }
}

// An address of no usable family makes socket creation fail: the owner
// hears of it, or without a listener the attempt goes to the retry path.
TEST(ConnectorTest, HopelessConnectIsNeverSilent) {
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  const Endpoint noFamily(*reinterpret_cast<const sockaddr*>(&local));
  for (const bool ownerListens : {true, false}) {
    SCOPED_TRACE(ownerListens ? "owner listens" : "no listener");
    LogCapture log(kLogInfo);
    LoopRunner runner;
    auto connector = std::make_shared<Connector>(runner.loop(), noFamily);
    // Starts at success, a value no failure reports, so any change shows that the error callback
    // ran.
    std::atomic<StatusCode> reported{kStatusSuccess};
    connector->setNewConnectionCallback([](sockets::SocketHandle fd) { sockets::closeSocket(fd); });
    if (ownerListens) connector->setConnectErrorCallback([&](StatusCode status) { reported = status; });
    connector->start();
    if (ownerListens) {
      EXPECT_TRUE(waitUntil([&] { return reported != kStatusSuccess; }));
      EXPECT_EQ(reported, statusFromErrno(EAFNOSUPPORT));
      // A listening owner takes over the failure, so no retry may be scheduled as well.
      EXPECT_EQ(log.count(kRetryLine), 0u);
    } else {
      EXPECT_TRUE(waitUntil([&] { return log.count(kRetryLine) == 1; }));
      EXPECT_EQ(loggedDelays(log), std::vector<int>{500});
    }
    EXPECT_EQ(log.count("createNonblocking error!!!"), 1u);
    // The error callback refers to a local that is destroyed before the connector and the runner,
    // so the connector is stopped and the loop given a turn before this scope ends.
    connector->stop();
    runner.run([] {});
  }
}

// A restart episode runs the retry callback at once and then at every
// watchdog tick, until a connect succeeds, ends the episode and cancels the
// watchdog. A restart during an episode only logs.
TEST(ConnectorTest, RestartArmsTheWatchdog) {
  constexpr int kTicks = 3;
  struct Case {
    const char* name;
    bool serverListens;
    size_t callbacksAfterSecondRestart;
    size_t callbacksAfterTicks;
    size_t watchdogRuns;
  };
  // Refused: the first restart calls back once, the second falls inside the same episode and adds
  // nothing, and three ticks add one each, 1 + 3 = 4. Listening: the first connect has already
  // ended its episode, so the second restart begins a new one and calls back again, giving 2, and
  // no tick follows.
  const Case cases[] = {
      {"refused attempts: one episode, the callback runs at every tick", false, 1, 1 + kTicks, kTicks},
      {"a successful connect ends the episode and cancels the watchdog", true, 2, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(kLogInfo);
    ManualClock clock;
    LoopRunner runner(clock);
    const RefusingLoopbackPort refusing;
    uint16_t port = refusing.port();
    // For the listening case the port is replaced by the listener's own; -1 marks that there is no
    // descriptor to close.
    const int listener = c.serverListens ? listenOnLoopback(&port) : -1;
    auto connector = std::make_shared<Connector>(runner.loop(), Endpoint("127.0.0.1", port));
    std::atomic<size_t> handedOver{0};
    std::atomic<size_t> callbacks{0};
    connector->setNewConnectionCallback([&](sockets::SocketHandle fd) {
      sockets::closeSocket(fd);
      ++handedOver;
    });
    connector->setRetryCallback([&] { ++callbacks; });
    // Waits for the attempt begun by the given number of restarts.
    const auto settle = [&](size_t restarts) {
      // Each restart against a listener hands over one more socket, so the total must equal the
      // number of restarts. Refused attempts keep retrying on their own, hence "at least one" line
      // there.
      return c.serverListens ? waitUntil([&] { return handedOver == restarts; })
                             : waitUntil([&] { return log.count(kRetryLine) >= 1; });
    };
    // restart belongs to the loop thread, unlike start and stop, so it is passed to the runner.
    runner.run([&] { connector->restart(); });
    EXPECT_EQ(callbacks, 1u);
    // Without this wait the second restart could fall into the first episode even in the listening
    // case, and the callback count would stay at 1.
    ASSERT_TRUE(settle(1));
    runner.run([&] { connector->restart(); });
    EXPECT_EQ(callbacks, c.callbacksAfterSecondRestart);
    ASSERT_TRUE(settle(2));

    for (int tick = 1; tick <= kTicks; ++tick) {
      clock.advanceMs(kWatchdogMs);
      runner.run([] {});
      if (c.watchdogRuns > 0) {
        // Each tick is awaited before the next advance, so that ticks are counted one by one. In
        // the other case there is no tick to wait for.
        ASSERT_TRUE(waitUntil([&] { return watchdogRuns(log) == static_cast<size_t>(tick); })) << "tick " << tick;
      }
    }
    runner.run([] {});
    EXPECT_EQ(callbacks, c.callbacksAfterTicks);
    EXPECT_EQ(watchdogRuns(log), c.watchdogRuns);
    EXPECT_EQ(handedOver, c.serverListens ? 2u : 0u);
    connector->stop();
    runner.run([] {});
    if (listener >= 0) ::close(listener);
  }
}

// Codes of the child that looks for a self-connect in its own namespace.
enum SelfConnectOutcome { kRefusedAndRetried = 0, kNotSeen = 1, kHandedOver = 2, kNoNamespace = 77 };

// The flush comes before the stream state is read: the text sits in the buffer until then, and a
// kernel file such as uid_map rejects a value only when it is written.
bool writeText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A private network namespace with loopback up; nothing in it is bound yet.
bool enterNetworkNamespace() {
  // Read before unshare: in a new user namespace without mappings both calls would return the
  // overflow id instead of the real one.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // A new network namespace alone needs privilege. Without it, a user namespace is created along
  // with it, in which the process holds the needed capability.
  if (::unshare(CLONE_NEWNET) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The kernel accepts an unprivileged gid_map only after setgroups is denied, so this write
    // comes first. A map such as "0 1000 1" makes outer id 1000 appear as 0 inside, for one id.
    writeText("/proc/self/setgroups", "deny");
    if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // The socket carries no traffic; the interface ioctls just need a descriptor.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are fetched first so that IFF_UP is added to them. The comma expression
  // yields true, which keeps the && chain going to the second ioctl.
  const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && ((request.ifr_flags |= IFF_UP), true) &&
                  ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Below the default ephemeral range, so the loop's own sockets never take it.
constexpr uint16_t kSelfConnectPort = 20000;

// Runs in the forked child and returns its exit code. The namespace is entered before the runner
// exists, so that a thread started later inherits it; the port range is narrowed before start, so
// that the first connect already meets it.
int lookForSelfConnect() {
  if (!enterNetworkNamespace()) return kNoNamespace;
  LogCapture log(kLogInfo);
  ManualClock clock;
  LoopRunner runner(clock);
  // With one ephemeral port left, a connect to that port meets itself.
  const std::string onePort = std::to_string(kSelfConnectPort) + " " + std::to_string(kSelfConnectPort);
  if (!writeText("/proc/sys/net/ipv4/ip_local_port_range", onePort)) return kNoNamespace;
  const uint16_t port = kSelfConnectPort;
  auto connector = std::make_shared<Connector>(runner.loop(), Endpoint("127.0.0.1", port));
  std::atomic<int> handedOver{0};
  connector->setNewConnectionCallback([&](sockets::SocketHandle fd) {
    sockets::closeSocket(fd);
    ++handedOver;
  });
  connector->start();
  const bool seen = waitUntil([&] {
    return log.count("Connector::handleWrite - Self connect") == 1 && log.count(kRetryLine) == 1;
  });
  connector->stop();
  runner.run([] {});
  // Tested before seen, because handing a self-connected socket to the owner is the worse outcome
  // and must not be reported as merely not seen.
  if (handedOver != 0) return kHandedOver;
  return seen ? kRefusedAndRetried : kNotSeen;
}

TEST(ConnectorTest, SelfConnectIsClosedAndRetried) {
  // The namespace needs a single-threaded process: a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the exit handlers and stream flushes inherited from the
  // test process.
  if (child == 0) ::_exit(lookForSelfConnect());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS is meaningful only after a normal exit, so a crash in the child is told apart
  // first.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), kRefusedAndRetried);
}

}  // namespace
}  // namespace mervo::net
