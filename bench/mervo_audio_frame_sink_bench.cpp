// The audio frame callback sink: a 48 kHz stereo push per 10 ms delivered as
// 16 kHz mono, beside the same resampler and downmix called directly on the
// same blocks, alternating in one run; and its pull workers on the real
// clock: the grid error after 60 s and the recovery after one 35 ms stall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "bench/mervo_bench_tone.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr size_t kBlockSamples = kRate / 100 * kChannels;  // 960
constexpr int32_t kOutRate = 16000;
constexpr size_t kResampledSamples = kOutRate / 100 * kChannels;  // 320
constexpr size_t kOutSamples = kOutRate / 100;                    // 160
constexpr int kBlocks = 100;                                      // one second, round and round
constexpr int kRatioBatch = 200;
constexpr int kRatioRounds = 50;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;
constexpr int kGridSeconds = 60;
constexpr int kStallAtPass = 3000;  // half way
constexpr int kStallMs = 35;

constexpr char kPushFigure[] = "frame sink push 48k st>16k mono";
constexpr char kGridFigure[] = "pull passes in 60 s";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(21, kPushFigure, "resample", ">= 0.9");
  mervo_bench::FigureTable::instance().define(22, kGridFigure, "grid", "reported");
  return true;
}();

const std::vector<int16_t>& Tone() {
  static const std::vector<int16_t> tone = mervo_bench::StereoTone(kRate, kBlockSamples * kBlocks / 2);
  return tone;
}

// The sink with the meeting app's registration: pre-processed microphone,
// 16 kHz mono; its callback reads one sample of every frame.
class SinkSide : public mervo::NqRTCAudioFramePlayCallback {
 public:
  SinkSide() {
    mervo::MERVOAudioFrameParam wanted;
    wanted.sample_rate = kOutRate;
    wanted.channel = 1;
    sink_->SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio(this, wanted);
    sink_->Start(mervo::LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK, "");
    frame_.format_ = 1;
    frame_.length_ = static_cast<int32_t>(kBlockSamples * sizeof(int16_t));
    frame_.sample_rate_ = kRate;
    frame_.channels_ = kChannels;
  }
  void onAudioFrame(int32_t, mervo::MERVOAudioFrame* frame, const char*) override {
    if (frame->length == kOutSamples * 2 && frame->sample_rate == kOutRate) {
      sum_ += reinterpret_cast<const int16_t*>(frame->data)[kOutSamples - 1];
      ++frames_;
    }
  }
  void Feed(int block) {
    frame_.data_ = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(Tone().data() + block * kBlockSamples));
    sink_->PreProcessedPushMediaDataOfMicAudio(&frame_);
  }
  int64_t frames() const { return frames_; }
  int64_t sum() const { return sum_; }

 private:
  std::shared_ptr<mervo::NqRTCAudioFrameCallbackSink> sink_ = std::make_shared<mervo::NqRTCAudioFrameCallbackSink>();
  mervo::AudioFrame frame_;
  int64_t sum_ = 0;
  int64_t frames_ = 0;
};

// The same engine resampler and the same downmix, called directly.
class DirectSide {
 public:
  DirectSide() : resampler_(ime::IMediaEngine::GetInstance()->CreateResampler()) {
    ok_ = resampler_->InitializeIfNeeded(kRate, kOutRate, kChannels) == 0;
  }
  ~DirectSide() { ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_); }
  DirectSide(const DirectSide&) = delete;
  DirectSide& operator=(const DirectSide&) = delete;

  bool ok() const { return ok_; }
  void Feed(int block) {
    const int written =
        resampler_->Resample(Tone().data() + block * kBlockSamples, kBlockSamples, resampled_, kResampledSamples);
    if (written != static_cast<int>(kResampledSamples)) return;
    for (size_t i = 0; i < kOutSamples; ++i) {
      mono_[i] = static_cast<int16_t>((static_cast<int32_t>(resampled_[2 * i]) + resampled_[2 * i + 1]) >> 1);
    }
    sum_ += mono_[kOutSamples - 1];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sum() const { return sum_; }

 private:
  ime::IAudioResampler* resampler_;
  int16_t resampled_[kResampledSamples];
  int16_t mono_[kOutSamples];
  bool ok_ = false;
  int64_t sum_ = 0;
  int64_t frames_ = 0;
};

void QuietLog() { mervo::logSetLevel(mervo::kLogError); }

// Both in alternating batches on the same blocks; the ratio is the sink's
// throughput over the direct calls' (1.0 = no overhead).
void BM_AudioFrameSinkPushOverDirectRatio(benchmark::State& state) {
  QuietLog();
  SinkSide sink;
  DirectSide direct;
  if (!direct.ok()) state.SkipWithError("resampler set-up failed");
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double sinkNs = 0, directNs = 0;
  int64_t blocks = 0;
  int block = 0;
  int64_t round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRatioRounds; ++r, ++round) {
      mervo_bench::InAlternatingOrder(
          round,
          [&] {
            auto start = SteadyClock::now();
            for (int i = 0; i < kRatioBatch; ++i) direct.Feed((block + i) % kBlocks);
            directNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
          },
          [&] {
            auto start = SteadyClock::now();
            for (int i = 0; i < kRatioBatch; ++i) sink.Feed((block + i) % kBlocks);
            sinkNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
          });
      block = (block + kRatioBatch) % kBlocks;
      blocks += kRatioBatch;
    }
  }
  // Same frames out, and the same samples in them.
  if (!mervo_bench::SameWork(state, kPushFigure,
                             {{"frames", double(sink.frames()), double(direct.frames())},
                              {"sample sum + 1e9", double(sink.sum()) + 1e9, double(direct.sum()) + 1e9}})) {
    return;
  }
  const double directPerBlock = directNs / static_cast<double>(blocks);
  const double sinkPerBlock = sinkNs / static_cast<double>(blocks);
  state.counters["direct_ns_per_block"] = directPerBlock;
  state.counters["sink_ns_per_block"] = sinkPerBlock;
  state.counters["ratio"] = directPerBlock / sinkPerBlock;
  std::fprintf(stdout, "\nframe sink push 48 kHz stereo > 16 kHz mono: direct %.1f ns, sink %.1f ns, ratio %.3f\n",
               directPerBlock, sinkPerBlock, directPerBlock / sinkPerBlock);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kPushFigure, kNsPerSecond / sinkPerBlock * kPerThousand);
  table.addReference(kPushFigure, kNsPerSecond / directPerBlock * kPerThousand);
}
BENCHMARK(BM_AudioFrameSinkPushOverDirectRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// The mix worker on the steady clock for 60 s; its callback stalls 35 ms once.
class GridSide : public mervo::NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t, mervo::MERVOAudioFrame*, const char*) override {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            SteadyClock::now().time_since_epoch())
                            .count();
    std::lock_guard<std::mutex> lock(mutex_);
    times_.push_back(now);
    if (times_.size() == kStallAtPass) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> times_;
};

void BM_AudioFramePullGrid60s(benchmark::State& state) {
  QuietLog();
  for (auto _ : state) {
    GridSide side;
    auto sink = std::make_shared<mervo::NqRTCAudioFrameCallbackSink>();
    sink->SetMixAudioFrameDataPushDataCb(&side, mervo::MERVOAudioFrameParam());
    sink->SetRemoteMixAudioDataCb([](mervo::AudioFrame*) {});
    sink->Start(mervo::REMOTE_MIX_AUDIOFRAME_CALLBACK, "");
    std::this_thread::sleep_for(std::chrono::seconds(kGridSeconds));
    sink->Stop(mervo::REMOTE_MIX_AUDIOFRAME_CALLBACK, 0, "");
    const std::vector<int64_t> times = side.times();
    if (times.size() < kStallAtPass + 10) {
      state.SkipWithError("too few passes");
      return;
    }
    // Error of pass i against the grid t0 + 10 ms * i, in ms.
    auto error = [&](size_t i) { return (times[i] - times[0] - 10000 * static_cast<int64_t>(i)) / 1000.0; };
    double worstBefore = 0, worstAfter = 0, sumBefore = 0;
    for (size_t i = 0; i + 1 < kStallAtPass; ++i) {
      worstBefore = std::max(worstBefore, error(i));
      sumBefore += error(i);
    }
    size_t recovered = kStallAtPass;
    while (recovered < times.size() && error(recovered) >= 1.0) ++recovered;
    for (size_t i = recovered; i < times.size(); ++i) worstAfter = std::max(worstAfter, error(i));
    const double recoveryMs = (times[recovered] - times[kStallAtPass - 1]) / 1000.0;
    const double lastError = error(times.size() - 1);
    const double ideal = (times.back() - times[0]) / 10000.0 + 1;
    std::fprintf(stdout,
                 "\npull grid over %d s: %zu passes (grid %.0f), mean error %.3f ms, worst %.3f ms before the stall, "
                 "last %.3f ms; after a %d ms stall at pass %d back within 1 ms after %zu passes (%.1f ms), "
                 "worst %.3f ms since\n",
                 kGridSeconds, times.size(), ideal, sumBefore / (kStallAtPass - 1), worstBefore, lastError, kStallMs,
                 kStallAtPass, recovered - (kStallAtPass - 1), recoveryMs, worstAfter);
    state.counters["passes"] = static_cast<double>(times.size());
    state.counters["worst_error_ms"] = worstBefore;
    state.counters["last_error_ms"] = lastError;
    state.counters["recovery_passes"] = static_cast<double>(recovered - (kStallAtPass - 1));
    mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
    table.addOurs(kGridFigure, static_cast<double>(times.size()));
    table.addReference(kGridFigure, ideal);
  }
}
BENCHMARK(BM_AudioFramePullGrid60s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
