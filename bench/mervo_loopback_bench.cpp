// One playout request of the system-audio loopback (a 10 ms mono block at
// 44.1 kHz queued, then pulled as 480 frames of stereo float at 48 kHz:
// resampling, upmix, float conversion) beside the engine's resampler alone
// on the same block, alternating in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_audio_unit.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Each block spans 441 * 1000 / 44100 = 10 whole periods of the 1 kHz tone, so going from block 99
// back to block 0 leaves no step in the signal.
constexpr int32_t kRate = 44100;
constexpr size_t kBlockFrames = kRate / 100;  // 441
constexpr size_t kOutputFrames = 480;
constexpr int kBlocks = 100;
// 200 blocks are two passes over the 100-block tone, so with these values a batch ends on the
// block it began with.
constexpr int kRatioBatch = 200;
constexpr int kRatioRounds = 50;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;
constexpr double kPi = 3.14159265358979323846;

// This label is the key under which the row is defined and later filled, so define, addOurs and
// addReference must all use the same constant.
constexpr char kLoopbackPull[] = "loopback pull 44.1k mono (k/s)";

// The variable exists for its initialiser: the lambda runs during static initialisation and puts
// the row in the table before a benchmark can add figures to it.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(21, kLoopbackPull, "resampler", ">= 0.8");
  return true;
}();

// One second of tone, 44,100 samples peaking at 16000, built on the first call and then shared.
// Both sides read this one vector, so their input is identical.
const std::vector<int16_t>& Tone() {
  static const std::vector<int16_t> tone = [] {
    std::vector<int16_t> samples(kBlockFrames * kBlocks);
    for (size_t n = 0; n < samples.size(); ++n) {
      samples[n] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * kPi * 1000.0 * static_cast<double>(n) / kRate)));
    }
    return samples;
  }();
  return tone;
}

// The measured side: feeds one block to the capture object and pulls one playout buffer back. The
// object comes from GetInstance and is not owned, hence a reset at both ends of this side's life
// instead of a delete.
class LoopbackSide {
 public:
  LoopbackSide() : capture_(mervo::MacLoopbackAudioCapture::GetInstance()), output_(kOutputFrames * 2) {
    capture_->ResetForTesting();
    block_.channels = 1;
    block_.sampleRate = kRate;
    block_.frames = kBlockFrames;
    // A byte count: 441 mono frames of 16-bit samples make 882.
    block_.size = kBlockFrames * 2;
    // Playout begins with two blocks in hand: one waits here, so every pull
    // measured plays, as every resample does.
    block_.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(Tone().data()));
    capture_->OnCaptureAudioEvent(&block_);
  }
  ~LoopbackSide() { capture_->ResetForTesting(); }

  // One block in and one pull out keep the queue level: 441 frames at 44.1 kHz last as long as the
  // 480 pulled at 48 kHz. The block index must be in 0..99; block 99 starts at sample 43,659 and
  // ends exactly at the tone's end. The cast drops const from the shared tone, so the capture
  // object must only read through it.
  void Feed(int block) {
    block_.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(Tone().data() + block * kBlockFrames));
    capture_->OnCaptureAudioEvent(&block_);
    mervo::MacAudioData request;
    request.data = reinterpret_cast<uint8_t*>(output_.data());
    // 480 frames * 2 channels * 4 bytes = 3,840 bytes.
    request.size = static_cast<uint32_t>(output_.size() * sizeof(float));
    request.frames = kOutputFrames;
    request.channels = 2;
    request.sampleRate = 48000;
    capture_->OnPlayoutAudioEvent(&request);
    // The size is read back after the call, as the pull's result. A pull that leaves 0xFFFFFFFF
    // there is not counted, so it shows up as a smaller frames() in the work comparison.
    if (request.size != 0xFFFFFFFFu) {
      sink_ += output_[output_.size() - 1];
      ++frames_;
    }
  }
  int64_t frames() const { return frames_; }
  double sink() const { return sink_; }

 private:
  mervo::MacLoopbackAudioCapture* capture_;
  mervo::MacAudioData block_;
  std::vector<float> output_;
  double sink_ = 0;
  int64_t frames_ = 0;
};

// The reference side: mono 16-bit in, mono 16-bit out, with neither the upmix nor the float
// conversion. The engine creates the resampler and must delete it, so copying is disabled to keep
// that to a single delete.
class ResamplerSide {
 public:
  ResamplerSide() : resampler_(ime::IMediaEngine::GetInstance()->CreateResampler()) {
    ok_ = resampler_->InitializeIfNeeded(kRate, 48000, 1) == 0;
  }
  ~ResamplerSide() { ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_); }
  ResamplerSide(const ResamplerSide&) = delete;
  ResamplerSide& operator=(const ResamplerSide&) = delete;

  bool ok() const { return ok_; }
  void Feed(int block) {
    const int written = resampler_->Resample(Tone().data() + block * kBlockFrames, kBlockFrames, output_, kOutputFrames);
    // A block counts when it yields the full 480 samples; a shorter or failed result leaves
    // frames() behind.
    if (written == static_cast<int>(kOutputFrames)) {
      sink_ += output_[kOutputFrames - 1];
      ++frames_;
    }
  }
  int64_t frames() const { return frames_; }
  double sink() const { return sink_; }

 private:
  ime::IAudioResampler* resampler_;
  int16_t output_[kOutputFrames];
  bool ok_ = false;
  double sink_ = 0;
  int64_t frames_ = 0;
};

void QuietLog() { mervo::logSetLevel(mervo::kLogError); }

template <typename Side>
void FeedBlockPerIteration(benchmark::State& state, Side& side) {
  // The rate reported comes from the blocks the side counted as complete, not from the iterations.
  // Handing the sum of output samples to DoNotOptimize keeps the work from being optimised away.
  int block = 0;
  for (auto _ : state) {
    side.Feed(block);
    block = (block + 1) % kBlocks;
  }
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}

void BM_LoopbackResampler44k1Mono(benchmark::State& state) {
  QuietLog();
  ResamplerSide side;
  if (!side.ok()) state.SkipWithError("resampler set-up failed");
  FeedBlockPerIteration(state, side);
}
BENCHMARK(BM_LoopbackResampler44k1Mono);

void BM_LoopbackPull44k1Mono(benchmark::State& state) {
  QuietLog();
  LoopbackSide side;
  FeedBlockPerIteration(state, side);
}
BENCHMARK(BM_LoopbackPull44k1Mono);

// Alternating batches, so drift hits both alike; the ratio is the pull's
// throughput over the bare resampler's (1.0 = no overhead).
void BM_LoopbackPullOverResamplerRatio(benchmark::State& state) {
  QuietLog();
  LoopbackSide loopback;
  ResamplerSide resampler;
  if (!resampler.ok()) state.SkipWithError("resampler set-up failed");
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double loopbackNs = 0, resamplerNs = 0;
  int64_t frames = 0;
  int block = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      auto start = SteadyClock::now();
      // The clock is read once before and once after 200 blocks, which spreads its own cost thinly
      // over them. Both batches of a round start from the same block.
      for (int i = 0; i < kRatioBatch; ++i) resampler.Feed((block + i) % kBlocks);
      resamplerNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) loopback.Feed((block + i) % kBlocks);
      loopbackNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      block = (block + kRatioBatch) % kBlocks;
      frames += kRatioBatch;
    }
  }
  // The times compare only if both sides completed the same number of blocks, 50 * 200 = 10,000
  // per iteration. On a mismatch the counters, the printed line and the table stay untouched.
  if (!mervo_bench::SameWork(state, kLoopbackPull,
                             {{"blocks", double(loopback.frames()), double(resampler.frames())}})) {
    return;
  }
  benchmark::DoNotOptimize(loopback.sink() + resampler.sink());
  const double resamplerPer = resamplerNs / static_cast<double>(frames);
  const double loopbackPer = loopbackNs / static_cast<double>(frames);
  state.counters["resampler_ns_per_block"] = resamplerPer;
  state.counters["loopback_ns_per_block"] = loopbackPer;
  // Throughput is the inverse of time, so the resampler's time goes on top: 800 ns against 1,000
  // ns gives 0.8.
  state.counters["ratio"] = resamplerPer / loopbackPer;
  std::fprintf(stdout, "\nloopback pull 44.1 kHz mono 10 ms: resampler %.1f ns, pull %.1f ns, ratio %.3f\n", resamplerPer,
               loopbackPer, resamplerPer / loopbackPer);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // Nanoseconds per block to thousands of blocks per second: 2,000 ns gives 500,000 per second,
  // entered as 500.
  table.addOurs(kLoopbackPull, kNsPerSecond / loopbackPer * kPerThousand);
  table.addReference(kLoopbackPull, kNsPerSecond / resamplerPer * kPerThousand);
}
// One iteration already holds all 50 rounds. Each repetition builds both sides anew and adds one
// figure per side to the table.
BENCHMARK(BM_LoopbackPullOverResamplerRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
