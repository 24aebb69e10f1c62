// What one engine log statement costs the calling thread: a line below every
// output's minimum, and a line that is formatted and handed to a callback
// output that drops it.
#include "vesmo/branch/rtc_base/logging.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void DropLine(int32_t, const char* text, int32_t length) { benchmark::DoNotOptimize(text + length); }

// Installs the dropping output for one run.
class OutputSetup {
 public:
  explicit OutputSetup(vesmo::LoggingSeverity min) : sink_(&DropLine) { vesmo::LogMessage::AddLogToStream(&sink_, min); }
  ~OutputSetup() { vesmo::LogMessage::RemoveLogToStream(&sink_); }

 private:
  vesmo::LogCallbackSink sink_;
};

// An info line against an output whose minimum suppresses or takes it.
void BM_EngineLog(benchmark::State& state, vesmo::LoggingSeverity output_min) {
  OutputSetup setup(output_min);
  int64_t seq = 0;
  for (auto _ : state) {
    ++seq;
    RTC_LOG(LS_INFO) << "VCMJitterBuffer::InsertPacket seq_num:" << seq << ",timestamp:" << seq * 3000;
  }
  benchmark::DoNotOptimize(seq);
}
BENCHMARK_CAPTURE(BM_EngineLog, suppressed, vesmo::LS_WARNING);
BENCHMARK_CAPTURE(BM_EngineLog, emitted, vesmo::LS_INFO);

}  // namespace
