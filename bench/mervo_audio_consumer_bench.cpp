// The audio consumer on 44.1 kHz stereo (10 ms frames in, 48 kHz stereo
// out) beside the engine's resampler called directly on the same chunks,
// alternating in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "bench/mervo_bench_tone.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_source/inert_audio_source.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr size_t kChunkSamples = kRate / 100 * kChannels;  // 882
constexpr size_t kOutputSamples = 480 * 2;
constexpr int kChunks = 100;  // one second, played over and over
constexpr int kRatioBatch = 200;
constexpr int kRatioRounds = 50;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;

constexpr char kConsumer44k1[] = "consumer 44.1k st (k frames/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(20, kConsumer44k1, "resampler", ">= 0.9");
  return true;
}();

// One second of a 1 kHz tone, left and right apart in level.
const std::vector<int16_t>& Tone() {
  static const std::vector<int16_t> tone = mervo_bench::StereoTone(kRate, kChunkSamples * kChunks / 2);
  return tone;
}

// The consumer with an output that reads one sample of every frame.
class ConsumerSide {
 public:
  ConsumerSide() : consumer_(std::make_shared<mervo::MERVOAudioConsumer>(source_)) {
    consumer_->SetCallback([this](const mervo::AudioFrame* frame) {
      sink_ += reinterpret_cast<const int16_t*>(frame->data_)[kOutputSamples - 1];
      ++frames_;
    });
    frame_.format_ = 1;
    frame_.length_ = static_cast<int32_t>(kChunkSamples * sizeof(int16_t));
    frame_.sample_rate_ = kRate;
    frame_.channels_ = kChannels;
  }
  ~ConsumerSide() { consumer_->SetCallback(nullptr); }

  void Feed(int chunk) {
    frame_.data_ = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(Tone().data() + chunk * kChunkSamples));
    consumer_->OnAudioFrame(&frame_);
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  // Only hands the consumer to the benchmark.
  std::shared_ptr<mervo::testing::InertAudioSource> source_ = std::make_shared<mervo::testing::InertAudioSource>();
  std::shared_ptr<mervo::MERVOAudioConsumer> consumer_;
  mervo::AudioFrame frame_;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// The same engine resampler, set up as the consumer sets its own up.
class ResamplerSide {
 public:
  ResamplerSide() : resampler_(ime::IMediaEngine::GetInstance()->CreateResampler()) {
    ok_ = resampler_->InitializeIfNeeded(kRate, 48000, kChannels) == 0;
  }
  ~ResamplerSide() { ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_); }
  ResamplerSide(const ResamplerSide&) = delete;
  ResamplerSide& operator=(const ResamplerSide&) = delete;

  bool ok() const { return ok_; }
  void Feed(int chunk) {
    const int written =
        resampler_->Resample(Tone().data() + chunk * kChunkSamples, kChunkSamples, output_, kOutputSamples);
    if (written == static_cast<int>(kOutputSamples)) {
      sink_ += output_[kOutputSamples - 1];
      ++frames_;
    }
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  ime::IAudioResampler* resampler_;
  int16_t output_[kOutputSamples];
  bool ok_ = false;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

void QuietLog() { mervo::logSetLevel(mervo::kLogError); }

// One chunk per iteration, round the tone.
template <typename Side>
void FeedChunkPerIteration(benchmark::State& state, Side& side) {
  int chunk = 0;
  for (auto _ : state) {
    side.Feed(chunk);
    chunk = (chunk + 1) % kChunks;
  }
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}

void BM_AudioResampler44k1Stereo(benchmark::State& state) {
  QuietLog();
  ResamplerSide side;
  if (!side.ok()) state.SkipWithError("resampler set-up failed");
  FeedChunkPerIteration(state, side);
}
BENCHMARK(BM_AudioResampler44k1Stereo);

void BM_AudioConsumer44k1Stereo(benchmark::State& state) {
  QuietLog();
  ConsumerSide side;
  FeedChunkPerIteration(state, side);
}
BENCHMARK(BM_AudioConsumer44k1Stereo);

// Both in alternating batches, so drift hits them alike; the ratio is the
// consumer's throughput over the bare resampler's (1.0 = no overhead).
void BM_AudioConsumerOverResamplerRatio(benchmark::State& state) {
  QuietLog();
  ConsumerSide consumer;
  ResamplerSide resampler;
  if (!resampler.ok()) state.SkipWithError("resampler set-up failed");
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double consumerNs = 0, resamplerNs = 0;
  int64_t frames = 0;
  int chunk = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      auto start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) resampler.Feed((chunk + i) % kChunks);
      resamplerNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) consumer.Feed((chunk + i) % kChunks);
      consumerNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      chunk = (chunk + kRatioBatch) % kChunks;
      frames += kRatioBatch;
    }
  }
  if (!mervo_bench::SameWork(state, kConsumer44k1,
                             {{"frames", double(consumer.frames()), double(resampler.frames())}})) {
    return;
  }
  benchmark::DoNotOptimize(consumer.sink() + resampler.sink());
  const double resamplerPerFrame = resamplerNs / static_cast<double>(frames);
  const double consumerPerFrame = consumerNs / static_cast<double>(frames);
  state.counters["resampler_ns_per_frame"] = resamplerPerFrame;
  state.counters["consumer_ns_per_frame"] = consumerPerFrame;
  state.counters["ratio"] = resamplerPerFrame / consumerPerFrame;
  std::fprintf(stdout, "\naudio consumer 44.1 kHz stereo 10 ms: resampler %.1f ns, consumer %.1f ns, ratio %.3f\n",
               resamplerPerFrame, consumerPerFrame, resamplerPerFrame / consumerPerFrame);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kConsumer44k1, kNsPerSecond / consumerPerFrame * kPerThousand);
  table.addReference(kConsumer44k1, kNsPerSecond / resamplerPerFrame * kPerThousand);
}
BENCHMARK(BM_AudioConsumerOverResamplerRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
