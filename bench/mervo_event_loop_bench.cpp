// Our event loop side by side with libuv: cross-thread task posting
// (throughput, latency) and a UDP ping-pong over loopback.
#include "bench/mervo_bench_table.h"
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

constexpr int kBatch = 1000;
// Fixed amounts, so both sides do the same work and every repetition is one
// measured run.
constexpr int kThroughputBatches = 3000;
constexpr int kLatencySamples = 20000;
constexpr int kPingPongRounds = 20000;
constexpr size_t kPingSize = 64;

using mervo_bench::FigureTable;

constexpr char kLatencyP50[] = "post latency p50 (us)";
constexpr char kLatencyP99[] = "post latency p99 (us)";
constexpr char kThroughput[] = "post throughput (M tasks/s)";
constexpr char kPingPong[] = "udp ping-pong rtt (us)";
constexpr double kPerMillion = 1e-6;

const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(1, kLatencyP50, "libuv", "<= 1.10");
  table.define(2, kLatencyP99, "libuv", "<= 1.10");
  table.define(3, kThroughput, "libuv", ">= 0.90");
  table.define(4, kPingPong, "libuv", "<= 1.05");
  return true;
}();

// Where one side's figures go.
using Side = void (*)(const char* name, double value);
void ours(const char* name, double value) { FigureTable::instance().addOurs(name, value); }
void libuv(const char* name, double value) { FigureTable::instance().addReference(name, value); }

void quietLogs() { mervo::logSetLevel(mervo::kLogError); }

// A libuv loop on its own thread with a locked task queue behind one async
// handle: the usual way to post work to libuv from another thread.
class UvLoopThread {
 public:
  UvLoopThread() {
    uv_loop_init(&loop_);
    async_.data = this;
    uv_async_init(&loop_, &async_, [](uv_async_t* handle) { static_cast<UvLoopThread*>(handle->data)->drain(); });
    thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
  }
  ~UvLoopThread() {
    post([this] {
      uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr);
      uv_stop(&loop_);
    });
    thread_.join();
    uv_run(&loop_, UV_RUN_NOWAIT);
    uv_loop_close(&loop_);
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    uv_async_send(&async_);
  }
  uv_loop_t* loop() { return &loop_; }

 private:
  void drain() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  uv_loop_t loop_;
  uv_async_t async_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

template <typename Post>
void postThroughput(benchmark::State& state, Post post, Side out) {
  std::atomic<int> done{0};
  const auto begin = Clock::now();
  int64_t posted = 0;
  for (auto _ : state) {
    mervo::CountDownLatch latch(1);
    done = 0;
    for (int i = 0; i < kBatch; ++i) {
      post([&] {
        if (done.fetch_add(1) + 1 == kBatch) latch.countDown();
      });
    }
    latch.wait();
    posted += kBatch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  state.SetItemsProcessed(posted);
  out(kThroughput, static_cast<double>(posted) / seconds * kPerMillion);
}

template <typename Post>
void postLatency(benchmark::State& state, Post post, Side out) {
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    mervo::CountDownLatch latch(1);
    const auto sent = Clock::now();
    Clock::time_point ran;
    post([&] {
      ran = Clock::now();
      latch.countDown();
    });
    latch.wait();
    samples.push_back(std::chrono::duration<double, std::micro>(ran - sent).count());
  }
  std::sort(samples.begin(), samples.end());
  const double p50 = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  out(kLatencyP50, p50);
  out(kLatencyP99, p99);
}

void BM_Mervo_PostThroughput(benchmark::State& state) {
  quietLogs();
  mervo::net::EventLoopThread thread("bench_post");
  mervo::net::EventLoop* loop = thread.startLoop();
  postThroughput(state, [loop](std::function<void()> task) { loop->queueInLoop(std::move(task)); }, ours);
}
void BM_Libuv_PostThroughput(benchmark::State& state) {
  UvLoopThread thread;
  postThroughput(state, [&thread](std::function<void()> task) { thread.post(std::move(task)); }, libuv);
}
void BM_Mervo_PostLatency(benchmark::State& state) {
  quietLogs();
  mervo::net::EventLoopThread thread("bench_latency");
  mervo::net::EventLoop* loop = thread.startLoop();
  postLatency(state, [loop](std::function<void()> task) { loop->queueInLoop(std::move(task)); }, ours);
}
void BM_Libuv_PostLatency(benchmark::State& state) {
  UvLoopThread thread;
  postLatency(state, [&thread](std::function<void()> task) { thread.post(std::move(task)); }, libuv);
}

// The bench thread sends one datagram to an echo on the loop and waits for
// the reply with a blocking socket.
class PingSocket {
 public:
  PingSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const mervo::net::Endpoint any("127.0.0.1", 0);
    ::bind(fd_, any.sockAddr(), any.sockaddrLength());
  }
  ~PingSocket() { ::close(fd_); }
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

void pingPong(benchmark::State& state, const mervo::net::Endpoint& echo, Side out) {
  PingSocket socket;
  const auto begin = Clock::now();
  int64_t rounds = 0;
  for (auto _ : state) {
    if (!socket.roundTrip(echo)) {
      state.SkipWithError("round trip failed");
      return;
    }
    ++rounds;
  }
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  state.SetItemsProcessed(rounds);
  if (rounds > 0) out(kPingPong, micros / static_cast<double>(rounds));
}

void BM_Mervo_UdpPingPong(benchmark::State& state) {
  quietLogs();
  mervo::net::EventLoopThread thread("bench_udp");
  mervo::net::EventLoop* loop = thread.startLoop();
  auto client = std::make_shared<mervo::net::UdpClient>(loop, false);
  mervo::net::UdpClient* raw = client.get();
  client->setMessageCallback([raw](std::unique_ptr<char[]> data, int32_t length, const mervo::net::Endpoint& from) {
    raw->SendTo(data.get(), length, from);
  });
  if (!client->Start().ok()) {
    state.SkipWithError("UdpClient did not start");
    return;
  }
  pingPong(state, mervo::net::Endpoint("127.0.0.1", client->localPort()), ours);
  client->Stop();
  mervo::CountDownLatch stopped(1);
  loop->runInLoop([&] { stopped.countDown(); });
  stopped.wait();
}

void BM_Libuv_UdpPingPong(benchmark::State& state) {
  struct Echo {
    uv_udp_t udp;
    char buffer[2048];
  };
  auto echo = std::make_unique<Echo>();  // outlives the loop's close pass
  UvLoopThread thread;
  mervo::CountDownLatch ready(1);
  uint16_t port = 0;
  thread.post([&] {
    uv_udp_init(thread.loop(), &echo->udp);
    echo->udp.data = echo.get();
    sockaddr_in any;
    uv_ip4_addr("0.0.0.0", 0, &any);
    uv_udp_bind(&echo->udp, reinterpret_cast<const sockaddr*>(&any), 0);
    sockaddr_in bound;
    int length = sizeof(bound);
    uv_udp_getsockname(&echo->udp, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    uv_udp_recv_start(
        &echo->udp,
        [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
          auto* self = static_cast<Echo*>(handle->data);
          *buf = uv_buf_init(self->buffer, sizeof(self->buffer));
        },
        [](uv_udp_t* udp, ssize_t nread, const uv_buf_t* buf, const sockaddr* from, unsigned) {
          if (nread <= 0 || from == nullptr) return;
          const uv_buf_t reply = uv_buf_init(buf->base, static_cast<unsigned>(nread));
          uv_udp_try_send(udp, &reply, 1, from);
        });
    ready.countDown();
  });
  ready.wait();
  pingPong(state, mervo::net::Endpoint("127.0.0.1", port), libuv);
  mervo::CountDownLatch closed(1);
  thread.post([&] {
    uv_udp_recv_stop(&echo->udp);
    uv_close(reinterpret_cast<uv_handle_t*>(&echo->udp), nullptr);
    closed.countDown();
  });
  closed.wait();
}

}  // namespace

BENCHMARK(BM_Mervo_PostThroughput)->Iterations(kThroughputBatches)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_Libuv_PostThroughput)->Iterations(kThroughputBatches)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_Mervo_PostLatency)->Iterations(kLatencySamples)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_Libuv_PostLatency)->Iterations(kLatencySamples)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_Mervo_UdpPingPong)->Iterations(kPingPongRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_Libuv_UdpPingPong)->Iterations(kPingPongRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);
