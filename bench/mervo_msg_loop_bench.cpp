// The SDK's message loop side by side with libuv (an async handle with a
// locked queue): eight threads post to one loop, for throughput and for the
// latency from a post until its task runs. Both sides run in the same
// benchmark, in alternating rounds, on the same feeder and loop CPUs; the
// same again with a thread that never sleeps sharing the loop CPU.
#include "bench/mervo_bench_table.h"
#include "bench/mervo_uv_post_loop.h"
#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/msg_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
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
using Side = mervo_bench::LoopSide;

constexpr int kFeeders = 8;
// Rounds per repetition and the work each feeder does per round; the side
// that goes first changes every round.
constexpr int kThroughputRounds = 40;
constexpr int kPostsPerFeeder = 4000;
constexpr int kLatencyRounds = 40;
constexpr int kSamplesPerFeeder = 100;
// With a thread that never sleeps on the loop CPU, the loops get about half
// of it, so fewer rounds.
constexpr int kBusyCpuRounds = 10;

constexpr char kLatencyP50[] = "8 posters: latency p50 (us)";
constexpr char kLatencyP99[] = "8 posters: latency p99 (us)";
constexpr char kThroughput[] = "8 posters: M tasks/s";
constexpr char kBusyLatencyP50[] = "busy loop CPU: p50 (us)";
constexpr char kBusyLatencyP99[] = "busy loop CPU: p99 (us)";
constexpr char kBusyThroughput[] = "busy loop CPU: M tasks/s";

const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(11, kLatencyP50, "libuv", "");
  table.define(12, kLatencyP99, "libuv", "<= 1.10");
  table.define(13, kThroughput, "libuv", ">= 0.90");
  table.define(14, kBusyLatencyP50, "libuv", "");
  table.define(15, kBusyLatencyP99, "libuv", "");
  table.define(16, kBusyThroughput, "libuv", "");
  return true;
}();

// The SDK's loop with its worker on the loop CPU.
class MsgLoopTarget {
 public:
  MsgLoopTarget() {
    mervo::logSetLevel(mervo::kLogError);
    loop_.init();
    mervo::CountDownLatch pinned(1);
    loop_.postTask([&] {
      pinCallingThread(kLoopCpu);
      pinned.countDown();
    });
    pinned.wait();
  }
  ~MsgLoopTarget() { loop_.release(); }
  void post(std::function<void()> task) { loop_.postTask(std::move(task)); }
  Post poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
  }

 private:
  mervo::MsgLoop loop_;
};

using PostTargets = mervo_bench::PostTargets<MsgLoopTarget>;

// A thread that never sleeps on the loop CPU, as other work of a busy
// machine: a loop that gives its CPU away between passes then leaves its
// queued tasks waiting for that thread's time slice.
class BusyLoopCpu {
 public:
  explicit BusyLoopCpu(bool on) {
    if (!on) return;
    thread_ = std::thread([this] {
      pinCallingThread(kLoopCpu);
      while (!quit_.load(std::memory_order_relaxed)) {
      }
    });
  }
  ~BusyLoopCpu() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BusyLoopCpu(const BusyLoopCpu&) = delete;
  BusyLoopCpu& operator=(const BusyLoopCpu&) = delete;

 private:
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Eight posting threads on the feeder CPU; each round runs one job on all
// of them and returns when every one has finished it.
class Feeders {
 public:
  Feeders() {
    for (int i = 0; i < kFeeders; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~Feeders() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      ++generation_;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void run(std::function<void(int)> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    busy_ = kFeeders;
    ++generation_;
    start_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void serve(int index) {
    pinCallingThread(kFeederCpu);
    uint64_t seen = 0;
    for (;;) {
      std::function<void(int)> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (quit_) return;
        job = job_;
      }
      job(index);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::function<void(int)> job_;
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// What the tasks of one side did, touched by that side's loop only; on
// lines of its own, so the loop's writes never share a line with what the
// feeders write.
struct alignas(64) Tally {
  int64_t ran = 0;
  int64_t outOfOrder = 0;
  int next[kFeeders] = {};
};

// Seconds from the first post of any feeder until the last of the round's
// tasks has run, every feeder posting kPostsPerFeeder tasks back to back.
double throughputRound(Feeders& feeders, const Post& post, Tally& tally) {
  constexpr int64_t kTasks = int64_t{kFeeders} * kPostsPerFeeder;
  for (int& next : tally.next) next = 0;
  const int64_t goal = tally.ran + kTasks;
  Clock::time_point started[kFeeders];
  Clock::time_point finished;
  std::binary_semaphore allRan(0);
  struct alignas(64) Round {
    Tally* tally;
    int64_t goal;
    Clock::time_point* finished;
    std::binary_semaphore* allRan;
  };
  const Round round{&tally, goal, &finished, &allRan};
  feeders.run([&](int feeder) {
    started[feeder] = Clock::now();
    for (int i = 0; i < kPostsPerFeeder; ++i) {
      // Two words, so the task fits inside std::function on both sides.
      const int32_t id = feeder << 24 | i;
      post([r = &round, id] {
        Tally& t = *r->tally;
        const int feeder = id >> 24;
        const int seq = id & 0xffffff;
        if (t.next[feeder] != seq) ++t.outOfOrder;
        t.next[feeder] = seq + 1;
        if (++t.ran == r->goal) {
          *r->finished = Clock::now();
          r->allRan->release();
        }
      });
    }
  });
  allRan.acquire();
  const Clock::time_point first = *std::min_element(std::begin(started), std::end(started));
  return std::chrono::duration<double>(finished - first).count();
}

void measureThroughput(benchmark::State& state, const char* figure, bool busyLoopCpu) {
  const PinnedScope feeder(kFeederCpu);
  PostTargets targets;
  Feeders feeders;
  const BusyLoopCpu busy(busyLoopCpu);
  double seconds[kSides] = {0, 0};
  Tally tally[kSides];
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) { seconds[side] += throughputRound(feeders, targets.post(side), tally[side]); };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kLibuv); });
  }
  const double tasks = static_cast<double>(state.iterations()) * kFeeders * kPostsPerFeeder;
  state.SetItemsProcessed(static_cast<int64_t>(tasks) * kSides);
  if (!mervo_bench::SameWork(state, figure,
                             {{"tasks run", static_cast<double>(tally[kMervo].ran),
                               static_cast<double>(tally[kLibuv].ran)},
                              // Both sides must keep every feeder's order: one more than the
                              // out-of-order count, so a clean run compares 1 with 1.
                              {"tasks in posting order", static_cast<double>(1 + tally[kMervo].outOfOrder == 1),
                               static_cast<double>(1 + tally[kLibuv].outOfOrder == 1)}}))
    return;
  const double perSecond[kSides] = {tasks / seconds[kMervo] * kPerMillion, tasks / seconds[kLibuv] * kPerMillion};
  mervo_bench::recordSides(state, figure, perSecond);
}

void BM_MsgLoopPostThroughput(benchmark::State& state) { measureThroughput(state, kThroughput, false); }
BENCHMARK(BM_MsgLoopPostThroughput)
    ->Iterations(kThroughputRounds)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

// One task in flight per feeder: the feeder stamps it, posts it and waits
// until it has run; the task notes how long it waited.
struct LatencySlot {
  Clock::time_point sent;
  std::binary_semaphore ran{0};
  std::vector<double> micros;  // written by the loop, read once the round is over
};

void latencyRound(Feeders& feeders, const Post& post, LatencySlot (&slots)[kFeeders]) {
  feeders.run([&](int feeder) {
    LatencySlot* slot = &slots[feeder];
    for (int i = 0; i < kSamplesPerFeeder; ++i) {
      slot->sent = Clock::now();
      post([slot] {
        slot->micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - slot->sent).count());
        slot->ran.release();
      });
      slot->ran.acquire();
    }
  });
}

void measureLatency(benchmark::State& state, const char* p50Figure, const char* p99Figure, bool busyLoopCpu) {
  const PinnedScope feeder(kFeederCpu);
  PostTargets targets;
  Feeders feeders;
  const BusyLoopCpu busy(busyLoopCpu);
  LatencySlot slots[kSides][kFeeders];
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) { latencyRound(feeders, targets.post(side), slots[side]); };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kLibuv); });
  }
  std::vector<double> samples[kSides];
  for (int side = 0; side < kSides; ++side) {
    for (LatencySlot& slot : slots[side]) samples[side].insert(samples[side].end(), slot.micros.begin(), slot.micros.end());
  }
  if (!mervo_bench::SameWork(state, p99Figure,
                             {{"latency samples", static_cast<double>(samples[kMervo].size()),
                               static_cast<double>(samples[kLibuv].size())}}))
    return;
  const double p50[kSides] = {percentile(samples[kMervo], 50), percentile(samples[kLibuv], 50)};
  const double p99[kSides] = {percentile(samples[kMervo], 99), percentile(samples[kLibuv], 99)};
  mervo_bench::recordSides(state, p50Figure, p50);
  mervo_bench::recordSides(state, p99Figure, p99);
}

void BM_MsgLoopPostLatency(benchmark::State& state) { measureLatency(state, kLatencyP50, kLatencyP99, false); }
BENCHMARK(BM_MsgLoopPostLatency)->Iterations(kLatencyRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

void BM_MsgLoopPostThroughputBusyCpu(benchmark::State& state) { measureThroughput(state, kBusyThroughput, true); }
BENCHMARK(BM_MsgLoopPostThroughputBusyCpu)
    ->Iterations(kBusyCpuRounds)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

void BM_MsgLoopPostLatencyBusyCpu(benchmark::State& state) {
  measureLatency(state, kBusyLatencyP50, kBusyLatencyP99, true);
}
BENCHMARK(BM_MsgLoopPostLatencyBusyCpu)->Iterations(kBusyCpuRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
