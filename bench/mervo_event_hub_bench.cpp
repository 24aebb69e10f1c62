// The SDK's event hub side by side with the same two hops made directly (a
// message-loop post, then a pool task calling the application): the latency
// from the producer's call until the application's callback runs, at 1000
// events/s, and the highest event rate. Both sides use one message loop and
// one "api_cb" pool, in alternating rounds, so the ratio shows only what the
// hub adds: its copies, its hold on itself across the hops, the registry
// walk and, in the second set of figures, its log lines written (three info
// lines on each of the three hops). The producer, the loop and the pool's
// worker each have a CPU of their own, as the three threads do in use: with
// the loop and the worker on one CPU, the side whose loop hop is cheaper
// wakes the worker more often and loses to context switches, which once
// showed the hub faster than the bare hops.
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_test_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mervo_bench::FigureTable;
using mervo_bench::kFeederCpu;
using mervo_bench::kLoopCpu;
using mervo_bench::kSecondStageCpu;
using mervo_bench::pinCallingThread;
using mervo_bench::PinnedScope;

enum Side { kHub = 0, kDirect = 1, kSides = 2 };

constexpr int kRateRounds = 10;
constexpr int kEventsPerRateRound = 20000;
constexpr int kLatencyRounds = 2;
constexpr int kEventsPerLatencyRound = 250;
constexpr auto kLatencyPeriod = std::chrono::milliseconds(1);  // 1000 events/s

constexpr char kRate[] = "hub: M events/s";
constexpr char kProducer[] = "hub: producer ns/event";
constexpr char kP50[] = "hub 1000/s: p50 (us)";
constexpr char kP99[] = "hub 1000/s: p99 (us)";
constexpr char kRateLines[] = "hub, lines on: M events/s";
constexpr char kP50Lines[] = "hub, lines on: p50 (us)";
constexpr char kP99Lines[] = "hub, lines on: p99 (us)";

const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(131, kRate, "direct", ">= 0.90");
  table.define(137, kProducer, "direct", "");
  table.define(132, kP50, "direct", "");
  table.define(133, kP99, "direct", "");
  table.define(134, kRateLines, "direct", "");
  table.define(135, kP50Lines, "direct", "");
  table.define(136, kP99Lines, "direct", "");
  return true;
}();

void record(benchmark::State& state, const char* name, const double (&value)[kSides]) {
  FigureTable::instance().addOurs(name, value[kHub]);
  FigureTable::instance().addReference(name, value[kDirect]);
  state.counters[std::string("hub ") + name] = value[kHub];
  state.counters[std::string("direct ") + name] = value[kDirect];
}

double percentile(std::vector<double>& samples, int percent) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

// Lines go to /dev/null: formatted and written, never shown.
FILE* devNull() {
  static FILE* const file = std::fopen("/dev/null", "w");
  return file;
}
void discardLine(int /*level*/, const char* data, int length) {
  std::fwrite(data, 1, static_cast<size_t>(length), devNull());
}

// What one side's application saw, touched by "api_cb" only.
struct alignas(64) Tally {
  int64_t ran = 0;
  int64_t outOfOrder = 0;
  uint32_t next = 0;
  int64_t goal = 0;
  Clock::time_point finished;
  std::binary_semaphore done{0};
  // Latency rounds: the producer's stamp of each event, and what the callback measured.
  std::vector<Clock::time_point> sent;
  std::vector<double> micros;

  void see(uint32_t sequence) {
    if (sequence != next) ++outOfOrder;
    next = sequence + 1;
    if (!sent.empty()) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[sequence]).count());
    if (++ran == goal) {
      finished = Clock::now();
      done.release();
    }
  }
  void startRound(int64_t events, bool stamped) {
    next = 0;
    goal = ran + events;
    sent.assign(stamped ? static_cast<size_t>(events) : 0, Clock::time_point{});
  }
};

// The application: one callback, as the meeting client registers.
class App final : public mervo::NqRTCCloudCallback {
 public:
  explicit App(Tally& tally) : tally_(tally) {}
  void onTestMicVolume(uint32_t volume) override { tally_.see(volume); }

 private:
  Tally& tally_;
};

class Sides {
 public:
  Sides() : hubApp_(tally_[kHub]), directApp_(tally_[kDirect]) {
    hub_ = mervo::NqRTCCoreCallback::create(&facade_, nullptr);
    hub_->addCallBack(&hubApp_);
    mervo::CountDownLatch pinned(2);
    facade_.loop().postTask([&] {
      pinCallingThread(kLoopCpu);
      pinned.countDown();
    });
    facade_.pool().run([&] {
      pinCallingThread(kSecondStageCpu);
      pinned.countDown();
    });
    pinned.wait();
  }
  ~Sides() {
    hub_->StopWorkThread();
    hub_.reset();
    facade_.release();
  }

  // One event of a side, from the producer's thread.
  void raise(Side side, uint32_t sequence) {
    if (side == kHub) {
      hub_->onTestMicVolume(static_cast<int>(sequence));
      return;
    }
    // The two hops made directly.
    mervo::ThreadPool* pool = &facade_.pool();
    mervo::NqRTCCloudCallback* app = &directApp_;
    facade_.loop().postTask([pool, app, sequence] { pool->run([app, sequence] { app->onTestMicVolume(sequence); }); });
  }
  Tally& tally(Side side) { return tally_[side]; }

 private:
  mervo::testing::StandInHubFacade facade_;
  Tally tally_[kSides];
  App hubApp_;
  App directApp_;
  std::shared_ptr<mervo::NqRTCCoreCallback> hub_;
};

// Seconds from the first event until the application has seen the last,
// and until the producer had raised the last.
struct RateTimes {
  double delivered = 0;
  double raised = 0;
};
RateTimes rateRound(Sides& sides, Side side) {
  Tally& tally = sides.tally(side);
  tally.startRound(kEventsPerRateRound, false);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kEventsPerRateRound; ++i) sides.raise(side, static_cast<uint32_t>(i));
  const Clock::time_point raised = Clock::now();
  tally.done.acquire();
  return {std::chrono::duration<double>(tally.finished - start).count(),
          std::chrono::duration<double>(raised - start).count()};
}

void latencyRound(Sides& sides, Side side) {
  Tally& tally = sides.tally(side);
  tally.startRound(kEventsPerLatencyRound, true);
  Clock::time_point next = Clock::now();
  for (int i = 0; i < kEventsPerLatencyRound; ++i) {
    std::this_thread::sleep_until(next);
    next += kLatencyPeriod;
    tally.sent[static_cast<size_t>(i)] = Clock::now();
    sides.raise(side, static_cast<uint32_t>(i));
  }
  tally.done.acquire();
}

class LogSetting {
 public:
  explicit LogSetting(bool lines) : writer_(mervo::logGetWriter()), level_(mervo::logLevel()) {
    mervo::logSetWriter(discardLine);
    mervo::logSetLevel(lines ? mervo::kLogInfo : mervo::kLogWarn);
  }
  ~LogSetting() {
    mervo::logSetLevel(level_);
    mervo::logSetWriter(writer_);
  }

 private:
  mervo::XlogFunc writer_;
  int level_;
};

bool sameWork(benchmark::State& state, const char* figure, Sides& sides) {
  const Tally& hub = sides.tally(kHub);
  const Tally& direct = sides.tally(kDirect);
  return mervo_bench::SameWork(
      state, figure,
      {{"events delivered", static_cast<double>(hub.ran), static_cast<double>(direct.ran)},
       {"events in order", static_cast<double>(1 + hub.outOfOrder == 1), static_cast<double>(1 + direct.outOfOrder == 1)}});
}

void measureRate(benchmark::State& state, const char* figure, bool lines) {
  const LogSetting log(lines);
  const PinnedScope feeder(kFeederCpu);
  Sides sides;
  double seconds[kSides] = {0, 0};
  double raising[kSides] = {0, 0};
  const auto run = [&](Side side) {
    const RateTimes times = rateRound(sides, side);
    seconds[side] += times.delivered;
    raising[side] += times.raised;
  };
  int64_t round = 0;
  for (auto _ : state) {
    mervo_bench::InAlternatingOrder(round++, [&] { run(kHub); }, [&] { run(kDirect); });
  }
  if (!sameWork(state, figure, sides)) return;
  const double events = static_cast<double>(state.iterations()) * kEventsPerRateRound;
  const double perSecond[kSides] = {events / seconds[kHub] * 1e-6, events / seconds[kDirect] * 1e-6};
  record(state, figure, perSecond);
  if (!lines) {
    const double producerNs[kSides] = {raising[kHub] / events * 1e9, raising[kDirect] / events * 1e9};
    record(state, kProducer, producerNs);
  }
}

void measureLatency(benchmark::State& state, const char* p50Figure, const char* p99Figure, bool lines) {
  const LogSetting log(lines);
  const PinnedScope feeder(kFeederCpu);
  Sides sides;
  std::vector<double> samples[kSides];
  int64_t round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kLatencyRounds; ++r) {
      mervo_bench::InAlternatingOrder(
          round++, [&] { latencyRound(sides, kHub); }, [&] { latencyRound(sides, kDirect); });
      for (int side = 0; side < kSides; ++side) {
        Tally& tally = sides.tally(static_cast<Side>(side));
        samples[side].insert(samples[side].end(), tally.micros.begin(), tally.micros.end());
        tally.micros.clear();
      }
    }
  }
  if (!sameWork(state, p99Figure, sides)) return;
  if (!mervo_bench::SameWork(state, p99Figure,
                             {{"latency samples", static_cast<double>(samples[kHub].size()),
                               static_cast<double>(samples[kDirect].size())}}))
    return;
  const double p50[kSides] = {percentile(samples[kHub], 50), percentile(samples[kDirect], 50)};
  const double p99[kSides] = {percentile(samples[kHub], 99), percentile(samples[kDirect], 99)};
  record(state, p50Figure, p50);
  record(state, p99Figure, p99);
}

void BM_EventHubRate(benchmark::State& state) { measureRate(state, kRate, false); }
BENCHMARK(BM_EventHubRate)->Iterations(kRateRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

void BM_EventHubLatency(benchmark::State& state) { measureLatency(state, kP50, kP99, false); }
BENCHMARK(BM_EventHubLatency)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

void BM_EventHubRateLinesOn(benchmark::State& state) { measureRate(state, kRateLines, true); }
BENCHMARK(BM_EventHubRateLinesOn)->Iterations(kRateRounds)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

void BM_EventHubLatencyLinesOn(benchmark::State& state) { measureLatency(state, kP50Lines, kP99Lines, true); }
BENCHMARK(BM_EventHubLatencyLinesOn)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
