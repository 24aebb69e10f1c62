// What an SDK log line costs the calling thread once the log callback
// provider carries it, beside the same line formatted and handed to a
// writer that drops it (the logger alone): p50 and p99 of single calls,
// measured in alternating batches on the same CPU, the provider's worker
// draining meanwhile; and how many lines a second the provider carries to
// its receivers (masking included) before its queue fills and it drops,
// beside how many one thread can log.
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mervo_bench::FigureTable;

enum Side { kOurs = 0, kReference = 1, kSides = 2 };

constexpr int kRounds = 40;
constexpr int kLinesPerBatch = 1000;  // below the queue's bound: every line is queued

constexpr char kCallP50[] = "log line via provider p50 (ns)";
constexpr char kCallP99[] = "log line via provider p99 (ns)";
constexpr char kCarried[] = "provider carries (M lines/s)";

const bool figuresDefined = [] {
  FigureTable& table = FigureTable::instance();
  table.define(31, kCallP50, "writer", "<= 1.30");
  table.define(32, kCallP99, "writer", "");
  table.define(33, kCarried, "1 thread", "");
  return true;
}();

std::atomic<uint64_t> gDroppedByWriter{0};
void nullWriter(int, const char* data, int len) {
  benchmark::DoNotOptimize(data + len);
  gDroppedByWriter.fetch_add(1, std::memory_order_relaxed);
}

// The log controller's place: takes each line and drops it.
class CountingIntake : public mervo::LogIntake {
 public:
  void postLog(nlohmann::json message, int32_t, const std::string&) override {
    benchmark::DoNotOptimize(message);
    lines.fetch_add(1, std::memory_order_relaxed);
  }
  void postEvent(const std::string&, const std::string&, nlohmann::json, const std::string&) override {}
  std::atomic<uint64_t> lines{0};
};

// The logger and the provider as a run needs them, restored afterwards.
class ProviderSetup {
 public:
  ProviderSetup() : level_(mervo::xlogGetLevel()), writer_(mervo::logGetWriter()), sdkLevel_(mervo::getSdkLogLevel()) {
    provider().setCallback(nullptr);
    provider().setLogIntake(&intake);
    provider().start();
    mervo::applySdkLogLevel(mervo::kInitialSdkLogLevel);
    mervo::xlogSetLevel(mervo::kLogInfo);
    mervo::xlogRegisterThread("bench");
  }
  ~ProviderSetup() {
    provider().release(true);
    provider().setLogIntake(nullptr);
    mervo::logSetWriter(writer_);
    mervo::applySdkLogLevel(sdkLevel_);
    mervo::xlogSetLevel(level_);
  }
  static mervo::NqRTCLogCallBackProvider& provider() { return mervo::NqRTCLogCallBackProvider::getInstance(); }
  static void use(Side side) { mervo::logSetWriter(side == kOurs ? &mervo::bridgeSdkLogLine : &nullWriter); }
  static void waitDrained() {
    while (provider().waitingLines() > 0) std::this_thread::yield();
  }

  CountingIntake intake;

 private:
  int level_;
  mervo::XlogFunc writer_;
  int32_t sdkLevel_;
};

// The landed logger benchmark's statement.
inline void logOneLine(int64_t& seq) {
  MERVO_LOG_INFO("TcpConnection::send %p len: %zu seq: %lld", static_cast<void*>(&seq), sizeof(seq),
                 static_cast<long long>(++seq));
}

double percentile(std::vector<double>& samples, int percent) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

void record(benchmark::State& state, const char* name, double ours, double reference) {
  FigureTable::instance().addOurs(name, ours);
  FigureTable::instance().addReference(name, reference);
  state.counters[std::string("ours ") + name] = ours;
  state.counters[std::string("ref ") + name] = reference;
}

void BM_LogLineCallerCost(benchmark::State& state) {
  // Started first: the workers would inherit the caller's CPU.
  ProviderSetup setup;
  const mervo_bench::PinnedScope pinned(mervo_bench::kFeederCpu);
  const uint64_t droppedBefore = ProviderSetup::provider().droppedLines();
  const uint64_t writtenBefore = gDroppedByWriter.load();
  std::vector<double> samples[kSides];
  int64_t seq = 0;
  int64_t round = 0;
  const auto batch = [&](Side side) {
    ProviderSetup::use(side);
    for (int i = 0; i < kLinesPerBatch; ++i) {
      const auto start = Clock::now();
      logOneLine(seq);
      samples[side].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    // Not timed: the next batch starts with an empty queue.
    if (side == kOurs) ProviderSetup::waitDrained();
  };
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      mervo_bench::InAlternatingOrder(round++, [&] { batch(kOurs); }, [&] { batch(kReference); });
    }
  }
  ProviderSetup::use(kReference);
  ProviderSetup::provider().release(false);
  const double carried = static_cast<double>(setup.intake.lines.load());
  const double written = static_cast<double>(gDroppedByWriter.load() - writtenBefore);
  if (!mervo_bench::SameWork(state, kCallP50,
                             {{"lines delivered", carried, written},
                              {"lines timed", static_cast<double>(samples[kOurs].size()),
                               static_cast<double>(samples[kReference].size())}})) {
    return;
  }
  if (ProviderSetup::provider().droppedLines() != droppedBefore) {
    mervo_bench::DifferentWork(state, kCallP50, "the provider dropped lines");
    return;
  }
  record(state, kCallP50, percentile(samples[kOurs], 50), percentile(samples[kReference], 50));
  record(state, kCallP99, percentile(samples[kOurs], 99), percentile(samples[kReference], 99));
}
BENCHMARK(BM_LogLineCallerCost)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

// The application's callback, held shut while a test fills the queue.
class GatedCallback : public mervo::NqRTCLogCallback {
 public:
  void onLog(const char* log, int32_t, const char*) override {
    benchmark::DoNotOptimize(log);
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }
  void shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = true;
};

// How fast the line worker delivers (masking, the application's callback
// and the log controller) with a full queue: a steady rate of lines above
// it fills the queue and the provider drops. Beside it, how fast one thread
// logs the same lines into a writer that drops them.
void BM_LogProviderCarriedLines(benchmark::State& state) {
  ProviderSetup setup;
  GatedCallback gate;
  ProviderSetup::provider().setCallback(&gate);
  const mervo_bench::PinnedScope pinned(mervo_bench::kFeederCpu);
  constexpr int kQueued = static_cast<int>(mervo::NqRTCLogCallBackProvider::kMaxWaitingEntries);
  double seconds[kSides] = {};
  uint64_t lines[kSides] = {};
  const uint64_t droppedBefore = ProviderSetup::provider().droppedLines();
  int64_t seq = 0;
  int64_t round = 0;
  const auto ours = [&] {
    ProviderSetup::use(kOurs);
    gate.shut();
    const uint64_t before = setup.intake.lines.load();
    logOneLine(seq);  // the worker waits in the callback with it
    while (ProviderSetup::provider().waitingLines() > 0) std::this_thread::yield();
    for (int i = 0; i < kQueued; ++i) logOneLine(seq);
    const auto start = Clock::now();
    gate.open();
    while (setup.intake.lines.load() - before < static_cast<uint64_t>(kQueued) + 1) std::this_thread::yield();
    seconds[kOurs] += std::chrono::duration<double>(Clock::now() - start).count();
    lines[kOurs] += kQueued;
  };
  const auto reference = [&] {
    ProviderSetup::use(kReference);
    const uint64_t before = gDroppedByWriter.load();
    const auto start = Clock::now();
    for (int i = 0; i < kQueued; ++i) logOneLine(seq);
    seconds[kReference] += std::chrono::duration<double>(Clock::now() - start).count();
    lines[kReference] += gDroppedByWriter.load() - before;
  };
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) mervo_bench::InAlternatingOrder(round++, ours, reference);
  }
  ProviderSetup::use(kReference);
  ProviderSetup::provider().release(true);
  ProviderSetup::provider().setCallback(nullptr);
  if (!mervo_bench::SameWork(state, kCarried,
                             {{"lines carried", static_cast<double>(lines[kOurs]),
                               static_cast<double>(lines[kReference])}})) {
    return;
  }
  if (ProviderSetup::provider().droppedLines() != droppedBefore) {
    mervo_bench::DifferentWork(state, kCarried, "the provider dropped lines of a full queue");
    return;
  }
  record(state, kCarried, static_cast<double>(lines[kOurs]) / seconds[kOurs] * 1e-6,
         static_cast<double>(lines[kReference]) / seconds[kReference] * 1e-6);
}
BENCHMARK(BM_LogProviderCarriedLines)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
