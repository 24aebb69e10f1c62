// Our event loop side by side with libuv: cross-thread task posting
// (throughput, latency) and a UDP ping-pong over loopback. Both sides run in
// the same benchmark, in alternating rounds, so that the load of a shared
// machine falls on them alike.
#include "bench/mervo_bench_table.h"
#include "bench/mervo_uv_post_loop.h"
#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/udp/udp_client.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mervo_bench::FigureTable;
using mervo_bench::kFeederCpu;
using mervo_bench::kLoopCpu;
using mervo_bench::PinnedScope;
using mervo_bench::pinCallingThread;
using mervo_bench::kLibuv;
using mervo_bench::kMervo;
using mervo_bench::kPerMillion;
using mervo_bench::kSides;
using mervo_bench::percentile;
using mervo_bench::Post;
using mervo_bench::UvLoopThread;
using Side = mervo_bench::LoopSide;

// Tasks in one burst. At 25 bursts a round and 60 rounds, a repetition posts 1,500,000 tasks to
// each side.
constexpr int kBatch = 1000;
constexpr size_t kPingSize = 64;
// Rounds per repetition and the work each side does per round; the side
// that goes first changes every round.
constexpr int kThroughputRounds = 60;
constexpr int kBatchesPerRound = 25;
constexpr int kLatencyRounds = 40;
constexpr int kSamplesPerRound = 500;
constexpr int kPingPongRounds = 40;
constexpr int kPingPongsPerRound = 500;

constexpr char kLatencyP50[] = "post latency p50 (us)";
constexpr char kLatencyP99[] = "post latency p99 (us)";
constexpr char kThroughput[] = "post throughput (M tasks/s)";
constexpr char kPingPong[] = "udp ping-pong rtt (us)";

// Runs during static initialization, so the rows exist before any benchmark reports. Results are
// filed under the same name constants, and throughput has a lower bound where the times have upper
// ones.
const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(1, kLatencyP50, "libuv", "<= 1.10");
  table.define(2, kLatencyP99, "libuv", "<= 1.10");
  table.define(3, kThroughput, "libuv", ">= 0.90");
  table.define(4, kPingPong, "libuv", "<= 1.05");
  return true;
}();

void quietLogs() { mervo::logSetLevel(mervo::kLogError); }

// Our event loop on its own thread.
class EventLoopTarget {
 public:
  // The callback pins the thread that runs it. On Linux a new thread inherits its creator's CPU
  // mask, so without this the loop would share the CPU of the pinned bench thread.
  EventLoopTarget() : thread_("bench_post", [](mervo::net::EventLoop*) { pinCallingThread(kLoopCpu); }) {
    quietLogs();
    loop_ = thread_.startLoop();
  }
  Post poster() {
    // Captures the loop pointer, not this target, so the returned function may be used only while
    // thread_ keeps the loop alive.
    return [loop = loop_](std::function<void()> task) { loop->queueInLoop(std::move(task)); };
  }

 private:
  mervo::net::EventLoopThread thread_;
  mervo::net::EventLoop* loop_ = nullptr;
};

using PostTargets = mervo_bench::PostTargets<EventLoopTarget>;

// Seconds until a burst of kBatch posted tasks has run.
double batchSeconds(const Post& post) {
  // The tasks hold references to done and latch, so this function must not return before the last
  // of them has counted.
  std::atomic<int> done{0};
  mervo::CountDownLatch latch(1);
  const auto begin = Clock::now();
  for (int i = 0; i < kBatch; ++i) {
    post([&] {
      // fetch_add returns the old value, so just one task, the one that reads 999, opens the
      // latch.
      if (done.fetch_add(1) + 1 == kBatch) latch.countDown();
    });
  }
  latch.wait();
  // The time includes posting, running and one wake-up of the bench thread, which is spread over
  // 1000 tasks.
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Microseconds from posting one task until it runs.
double latencyMicros(const Post& post) {
  mervo::CountDownLatch latch(1);
  const auto sent = Clock::now();
  // A plain variable is enough: the loop writes it before the count-down and the bench thread
  // reads it after the wait. Because the task itself takes the stamp, waking the bench thread is
  // not part of the sample.
  Clock::time_point ran;
  post([&] {
    ran = Clock::now();
    latch.countDown();
  });
  latch.wait();
  return std::chrono::duration<double, std::micro>(ran - sent).count();
}

void BM_PostThroughput(benchmark::State& state) {
  const PinnedScope feeder(kFeederCpu);
  PostTargets targets;
  double seconds[kSides] = {0, 0};
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) {
      // Both loops live for the whole benchmark, but each burst is waited for, so one side has
      // finished its work before the other begins.
      for (int b = 0; b < kBatchesPerRound; ++b) seconds[side] += batchSeconds(targets.post(side));
    };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kLibuv); });
  }
  const double tasks = static_cast<double>(state.iterations()) * kBatchesPerRound * kBatch;
  // Counts the tasks of both sides together, so the library's own items/s is a combined rate and
  // not the figure in the table.
  state.SetItemsProcessed(static_cast<int64_t>(tasks) * kSides);
  // The values are placed by position, so their order must match the numbering of Side. For
  // example, 1,500,000 tasks in 0.5 s give 3 M tasks/s.
  const double perSecond[kSides] = {tasks / seconds[kMervo] * kPerMillion, tasks / seconds[kLibuv] * kPerMillion};
  mervo_bench::recordSides(state, kThroughput, perSecond);
}
// The fixed iteration count makes one iteration one round. Real time is used because the bench
// thread sleeps on the latch while the loop works, and its CPU time would miss that.
BENCHMARK(BM_PostThroughput)->Iterations(kThroughputRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

void BM_PostLatency(benchmark::State& state) {
  const PinnedScope feeder(kFeederCpu);
  PostTargets targets;
  // Samples of all rounds are pooled before the percentiles are taken: 40 rounds of 500 give
  // 20,000 a side, so about 200 lie above p99.
  std::vector<double> samples[kSides];
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) {
      for (int i = 0; i < kSamplesPerRound; ++i) samples[side].push_back(latencyMicros(targets.post(side)));
    };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kLibuv); });
  }
  const double p50[kSides] = {percentile(samples[kMervo], 50), percentile(samples[kLibuv], 50)};
  const double p99[kSides] = {percentile(samples[kMervo], 99), percentile(samples[kLibuv], 99)};
  mervo_bench::recordSides(state, kLatencyP50, p50);
  mervo_bench::recordSides(state, kLatencyP99, p99);
}
BENCHMARK(BM_PostLatency)->Iterations(kLatencyRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

// The bench thread sends one datagram to an echo on the loop and waits for
// the reply with a blocking socket.
class PingSocket {
 public:
  PingSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port, to which the echo then replies.
    const mervo::net::Endpoint any("127.0.0.1", 0);
    ::bind(fd_, any.sockAddr(), any.sockaddrLength());
  }
  ~PingSocket() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  PingSocket(const PingSocket&) = delete;
  PingSocket& operator=(const PingSocket&) = delete;

  // Only one datagram is under way at a time, so the next one received is taken as its reply. The
  // length is checked, not the content.
  bool roundTrip(const mervo::net::Endpoint& to) {
    char out[kPingSize] = {};
    char in[kPingSize];
    if (::sendto(fd_, out, sizeof(out), 0, to.sockAddr(), to.sockaddrLength()) != static_cast<ssize_t>(kPingSize))
      return false;
    return ::recv(fd_, in, sizeof(in), 0) == static_cast<ssize_t>(kPingSize);
  }

 private:
  int fd_ = -1;
};

// An echo on our UDP client.
class MervoEcho {
 public:
  MervoEcho() : thread_("bench_udp", [](mervo::net::EventLoop*) { pinCallingThread(kLoopCpu); }) {
    quietLogs();
    loop_ = thread_.startLoop();
    client_ = std::make_shared<mervo::net::UdpClient>(loop_, false);
    // The client keeps this callback, so capturing the shared pointer would make the client own
    // itself and never be freed.
    mervo::net::UdpClient* raw = client_.get();
    client_->setMessageCallback(
        [raw](std::unique_ptr<char[]> data, int32_t length, const mervo::net::Endpoint& from) {
          raw->SendTo(data.get(), length, from);
        });
    ok_ = client_->Start().ok();
  }
  ~MervoEcho() {
    if (ok_) client_->Stop();
    // An empty task posted after Stop is waited for, so the loop has come round again before the
    // members go: client_ first, then thread_, in reverse order of declaration.
    mervo::CountDownLatch stopped(1);
    loop_->runInLoop([&] { stopped.countDown(); });
    stopped.wait();
  }
  MervoEcho(const MervoEcho&) = delete;
  MervoEcho& operator=(const MervoEcho&) = delete;

  bool ok() const { return ok_; }
  // Meaningful only after a successful start, hence the ok() check in the benchmark before it
  // asks.
  mervo::net::Endpoint address() const { return mervo::net::Endpoint("127.0.0.1", client_->localPort()); }

 private:
  mervo::net::EventLoopThread thread_;
  mervo::net::EventLoop* loop_ = nullptr;
  std::shared_ptr<mervo::net::UdpClient> client_;
  bool ok_ = false;
};

// The same echo written with libuv.
class UvEcho {
 public:
  UvEcho() {
    mervo::CountDownLatch ready(1);
    // libuv handles may be used only on their loop's thread, so the whole setup is posted there.
    // The wait keeps the captured references valid and makes port_ readable afterwards.
    thread_.post([&] {
      uv_udp_init(thread_.loop(), &udp_);
      // The callbacks below are C function pointers and cannot capture, so they find this object
      // through the handle.
      udp_.data = this;
      sockaddr_in any;
      uv_ip4_addr("0.0.0.0", 0, &any);
      uv_udp_bind(&udp_, reinterpret_cast<const sockaddr*>(&any), 0);
      sockaddr_in bound;
      int length = sizeof(bound);
      uv_udp_getsockname(&udp_, reinterpret_cast<sockaddr*>(&bound), &length);
      // The kernel chose the port, so it is read back from the socket, and it arrives in network
      // byte order.
      port_ = ntohs(bound.sin_port);
      uv_udp_recv_start(
          &udp_,
          [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
            // One buffer serves every datagram, which works because the receive callback is done
            // with it before it returns.
            auto* self = static_cast<UvEcho*>(handle->data);
            *buf = uv_buf_init(self->buffer_, sizeof(self->buffer_));
          },
          [](uv_udp_t* udp, ssize_t nread, const uv_buf_t* buf, const sockaddr* from, unsigned) {
            // libuv also calls with zero bytes and no sender when there is nothing more to read,
            // and with a negative count on an error.
            if (nread <= 0 || from == nullptr) return;
            const uv_buf_t reply = uv_buf_init(buf->base, static_cast<unsigned>(nread));
            // Unlike uv_udp_send, this queues nothing, so no pending request still points into
            // buffer_ after the call.
            uv_udp_try_send(udp, &reply, 1, from);
          });
      ready.countDown();
    });
    ready.wait();
  }
  ~UvEcho() {
    mervo::CountDownLatch closed(1);
    thread_.post([&] {
      uv_udp_recv_stop(&udp_);
      // This only requests the close. libuv keeps using the handle until a later step of its loop,
      // so the latch does not mean that udp_ may be freed.
      uv_close(reinterpret_cast<uv_handle_t*>(&udp_), nullptr);
      closed.countDown();
    });
    closed.wait();
  }
  UvEcho(const UvEcho&) = delete;
  UvEcho& operator=(const UvEcho&) = delete;

  mervo::net::Endpoint address() const { return mervo::net::Endpoint("127.0.0.1", port_); }

 private:
  // Declared first: the handle must outlive the loop's close pass.
  uv_udp_t udp_;
  char buffer_[2048];
  uint16_t port_ = 0;
  // Declared last and so destroyed first, while udp_ and buffer_ still exist.
  UvLoopThread thread_;
};

void BM_UdpPingPong(benchmark::State& state) {
  const PinnedScope feeder(kFeederCpu);
  MervoEcho mervoEcho;
  UvEcho uvEcho;
  if (!mervoEcho.ok()) {
    state.SkipWithError("UdpClient did not start");
    return;
  }
  const mervo::net::Endpoint echo[kSides] = {mervoEcho.address(), uvEcho.address()};
  // A socket for each side, so a reply from one echo cannot be read as the other's.
  PingSocket socket[kSides];
  double micros[kSides] = {0, 0};
  bool failed = false;
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) {
      const auto begin = Clock::now();
      // The call stands left of the || so that it runs even after a failure; the other way round,
      // the remaining trips would be skipped.
      for (int i = 0; i < kPingPongsPerRound; ++i) failed = !socket[side].roundTrip(echo[side]) || failed;
      micros[side] += std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kLibuv); });
    // Leaves before anything is recorded, so times of failed trips never reach the table.
    if (failed) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  const double roundTrips = static_cast<double>(state.iterations()) * kPingPongsPerRound;
  state.SetItemsProcessed(static_cast<int64_t>(roundTrips) * kSides);
  // A mean, not a percentile: 20,000 round trips in 400,000 us give 20 us.
  const double rtt[kSides] = {micros[kMervo] / roundTrips, micros[kLibuv] / roundTrips};
  mervo_bench::recordSides(state, kPingPong, rtt);
}
BENCHMARK(BM_UdpPingPong)->Iterations(kPingPongRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
