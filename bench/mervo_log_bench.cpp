// What one SDK log statement costs the calling thread: a line below the
// current level, and a line that is formatted and handed to a writer that
// drops it.
#include "mervo/common/foundation/log/xlog.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void nullWriter(int, const char* data, int len) { benchmark::DoNotOptimize(data + len); }

// Restores the level and writer a run changed.
class LogSetup {
 public:
  explicit LogSetup(int level) : level_(mervo::xlogGetLevel()), writer_(mervo::logGetWriter()) {
    mervo::xlogSetWriter(&nullWriter);
    mervo::xlogSetLevel(level);
    mervo::xlogRegisterThread("bench");
  }
  ~LogSetup() {
    mervo::xlogSetWriter(writer_);
    mervo::xlogSetLevel(level_);
  }

 private:
  int level_;
  mervo::XlogFunc writer_;
};

void BM_SuppressedLog(benchmark::State& state) {
  LogSetup setup(mervo::kLogWarn);
  int64_t seq = 0;
  for (auto _ : state) {
    MERVO_LOG_INFO("TcpConnection::send %p len: %zu seq: %lld", static_cast<void*>(&seq), sizeof(seq),
                   static_cast<long long>(++seq));
  }
  benchmark::DoNotOptimize(seq);
}
BENCHMARK(BM_SuppressedLog);

void BM_EmittedLog(benchmark::State& state) {
  LogSetup setup(mervo::kLogInfo);
  int64_t seq = 0;
  for (auto _ : state) {
    MERVO_LOG_INFO("TcpConnection::send %p len: %zu seq: %lld", static_cast<void*>(&seq), sizeof(seq),
                   static_cast<long long>(++seq));
  }
  benchmark::DoNotOptimize(seq);
}
BENCHMARK(BM_EmittedLog);

void BM_EmittedNetLog(benchmark::State& state) {
  LogSetup setup(mervo::kLogInfo);
  int64_t seq = 0;
  for (auto _ : state) {
    MERVO_NET_LOG_INFO("EventLoop::loop seq: %lld", static_cast<long long>(++seq));
  }
  benchmark::DoNotOptimize(seq);
}
BENCHMARK(BM_EmittedNetLog);

}  // namespace
