#include "platform/net/default_route_monitor.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::net {
namespace {

// Only a guard against a hang; the test never measures time.
constexpr auto kHangGuard = std::chrono::seconds(20);

// An IPv4 default route on a non-loopback interface, as /proc tells it.
bool procShowsIpv4DefaultRoute() {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask;
    if (iface != "lo" && destination == "00000000" && mask == "00000000") return true;
  }
  return false;
}

TEST(DefaultRouteMonitorTest, AnswersFromTheFirstReadAndStopsCleanly) {
  DefaultRouteMonitor monitor;
  ASSERT_TRUE(monitor.start([](RouteReachability) {}));
  // The kernel's own table, read another way, must agree on a default route.
  if (procShowsIpv4DefaultRoute()) {
    EXPECT_NE(monitor.currentStatus(), RouteReachability::kNotReachable);
  }
  monitor.stop();
  monitor.stop();  // twice is harmless
}

// A private network namespace held by a thread of its own: the monitor's
// sockets are opened there, and `ip` runs in it through nsenter, so the
// test changes routes without touching the machine's own.
class PrivateNetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ip >/dev/null 2>&1 && command -v nsenter >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs ip and nsenter";
    }
    std::promise<bool> ready;
    std::future<bool> isReady = ready.get_future();
    holder_ = std::thread([this, &ready] {
      if (unshare(CLONE_NEWNET) != 0) {
        ready.set_value(false);
        return;
      }
      nsPath_ = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(syscall(SYS_gettid)) + "/ns/net";
      const bool started = monitor_.start([this](RouteReachability status) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(status);
        changed_.notify_all();
      });
      ready.set_value(started);
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return finished_; });
    });
    if (!isReady.get()) GTEST_SKIP() << "no private network namespace here";
  }

  void TearDown() override {
    monitor_.stop();
    if (holder_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
      }
      holder_.join();
    }
  }

  void ip(const std::string& args) {
    const std::string command = "nsenter --net=" + nsPath_ + " ip " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The reports so far once there are `count` of them (or the guard ran out).
  std::vector<RouteReachability> waitForReports(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kHangGuard, [&] { return reports_.size() >= count; });
    return reports_;
  }

  DefaultRouteMonitor monitor_;
  std::thread holder_;
  std::string nsPath_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RouteReachability> reports_;
  bool finished_ = false;
};

using R = RouteReachability;

TEST_F(PrivateNetworkTest, FollowsTheDefaultRouteAcrossLinks) {
  ip("link set lo up");
  EXPECT_EQ(monitor_.currentStatus(), R::kNotReachable) << "loopback alone reaches nothing";

  ip("link add eth9 type veth peer name eth9p");
  ip("link set eth9p up");
  ip("link set eth9 up");
  ip("route add default dev eth9");
  EXPECT_EQ(waitForReports(1), (std::vector<R>{R::kReachableViaWiFi})) << "a wired link reports the Wi-Fi state";

  ip("link add wwan9 type veth peer name wwan9p");
  ip("link set wwan9p up");
  ip("link set wwan9 up");
  ip("route add default dev wwan9 metric 50");
  ip("route del default dev eth9");
  EXPECT_EQ(waitForReports(2), (std::vector<R>{R::kReachableViaWiFi, R::kReachableViaWWAN}));

  ip("link set wwan9 down");
  EXPECT_EQ(waitForReports(3), (std::vector<R>{R::kReachableViaWiFi, R::kReachableViaWWAN, R::kNotReachable}));
  EXPECT_EQ(monitor_.currentStatus(), R::kNotReachable);
}

// Both links wired: the status stays the same, but the way out changed, so a
// connection over the old link has to be made again.
TEST_F(PrivateNetworkTest, ReportsAMoveOfTheDefaultRouteBetweenLinksOfTheSameKind) {
  ip("link set lo up");
  for (const char* name : {"eth8", "eth9"}) {
    ip(std::string("link add ") + name + " type veth peer name " + name + "p");
    ip(std::string("link set ") + name + "p up");
    ip(std::string("link set ") + name + " up");
  }
  ip("route add default dev eth9");
  EXPECT_EQ(waitForReports(1), (std::vector<R>{R::kReachableViaWiFi}));
  const int first = monitor_.currentInterface();
  EXPECT_NE(first, 0);

  ip("route add default dev eth8 metric 50");
  ip("route del default dev eth9");
  EXPECT_EQ(waitForReports(2), (std::vector<R>{R::kReachableViaWiFi, R::kReachableViaWiFi}));
  EXPECT_NE(monitor_.currentInterface(), first);
  EXPECT_NE(monitor_.currentInterface(), 0);
  EXPECT_EQ(monitor_.currentStatus(), R::kReachableViaWiFi);
}

}  // namespace
}  // namespace platform::net
