// Capture processing of 10 ms of 48 kHz stereo (canceller in the AEC3 role,
// suppressor high, gain control adaptive analog, high-pass filter; AI off)
// beside webrtc-audio-processing used raw doing the same in the same run,
// the raw side with the same speexdsp resampling to and from 16 kHz and the
// same two channels (targets: ours at most 1.2 times raw, real-time factor
// at most 0.05). Then ours with the AI echo stage on the product model.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/audio_processing/test/raw_apm_reference.h"
#include "bench/mervo_bench_table.h"
#include "bench/vesmo_bench_support.h"

namespace {

// Pushes generated far-end and microphone noise through a processing chain frame by frame and adds
// up the time spent on the capture side only. Ours builds and configures the module and RunOurs
// drives it, while RunRaw does both jobs for the library. Each round starts with fresh instances,
// so adapted filters and gain don't carry over from the round before. Both runners hand the
// far-end frame over before the microphone frame of the same index, and feed the analog level
// returned for one frame into the next. The first benchmark compares the two sides, and the second
// times ours alone with the AI stage on.
constexpr int kStreamRate = 48000;
constexpr size_t kChannels = 2;
// Samples per channel in 10 ms: 480 here, and 160 after resampling to 16 kHz. Interleaved buffers
// hold twice that.
constexpr size_t kStreamFrame = kStreamRate / 100;
constexpr size_t kProcFrame = 160;
constexpr int kFrames = 1000;  // 10 s of audio per round
constexpr int kRounds = 3;

// Speech-loud noise, interleaved stereo at 48 kHz, kFrames frames.
std::vector<int16_t> Signal(unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::vector<int16_t> samples(kStreamFrame * kChannels * kFrames);
  // With a deviation of 3000 the 16-bit limit lies almost 11 deviations out, so the cast has no
  // practical chance of overflowing.
  for (auto& s : samples) s = static_cast<int16_t>(noise(random));
  return samples;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns null when the module can't be created, and the callers must check for that. The ai flag
// switches the echo stage alone; AI noise suppression stays off in both cases, even though its
// paths are set.
std::unique_ptr<vesmo::AudioProcessing> Ours(bool ai, const std::string& model) {
  std::unique_ptr<vesmo::AudioProcessing> apm = vesmo::AudioProcessing::Create(true);
  if (!apm) return nullptr;
  // The stream's order of settings.
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(false);
  apm->set_echo_canceller3_enabled(true);
  apm->noise_suppression()->Enable(true);
  apm->noise_suppression()->set_level(vesmo::NoiseSuppression::kHigh);
  apm->ai_noise_suppression()->SetModelPaths(model, model);
  apm->ai_noise_suppression()->Enable(false);
  apm->ai_echo_cancellation()->SetModelPath(model);
  apm->ai_echo_cancellation()->Enable(ai);
  apm->gain_control()->set_analog_level_limits(0, 255);
  apm->gain_control()->set_stream_analog_level(100);
  apm->gain_control()->set_mode(vesmo::GainControl::kAdaptiveAnalog);
  apm->gain_control()->Enable(true);
  return apm;
}

// What a side gave back: frames processed without an error and the 48 kHz
// samples they hold.
struct Processed {
  // RunOurs and RunRaw add to these fields and never reset them, so one object passed to every
  // round collects the total.
  int64_t frames = 0;
  int64_t samples = 0;
};

// Seconds of capture processing over all frames; render frames go in
// between, untimed.
double RunOurs(vesmo::AudioProcessing* apm, const std::vector<int16_t>& mic, const std::vector<int16_t>& far,
               Processed* processed) {
  vesmo::AudioFrame frame;
  int level = 100;
  double seconds = 0;
  for (int f = 0; f < kFrames; ++f) {
    const size_t at = f * kStreamFrame * kChannels;
    frame.UpdateFrame(0, 0, &far[at], kStreamFrame, kStreamRate, vesmo::AudioFrame::kNormalSpeech,
                      vesmo::AudioFrame::kVadUnknown, kChannels);
    // The far-end frame has to be in before the capture frame it is to be cancelled from. The same
    // AudioFrame is then refilled with the microphone samples.
    apm->ProcessReverseStream(&frame);
    const double start = Now();
    // Copying the samples into the frame is inside the timed part. RunRaw times a matching copy.
    frame.UpdateFrame(0, 0, &mic[at], kStreamFrame, kStreamRate, vesmo::AudioFrame::kNormalSpeech,
                      vesmo::AudioFrame::kVadUnknown, kChannels);
    apm->set_stream_delay_ms(0);
    // Closes the loop of the adaptive analog mode: the level the gain control recommended after
    // the last frame comes back as the level now in force. No real device is adjusted, so the
    // samples themselves don't follow it.
    apm->gain_control()->set_stream_analog_level(level);
    const int result = apm->ProcessStream(&frame);
    level = apm->gain_control()->stream_analog_level();
    seconds += Now() - start;
    benchmark::DoNotOptimize(frame.data()[0]);
    // A frame that fails still costs time but adds nothing to the counts, so the comparison would
    // notice it. A good 48 kHz stereo frame adds 480 * 2 = 960 samples.
    if (result == vesmo::AudioProcessing::kNoError) {
      ++processed->frames;
      processed->samples += static_cast<int64_t>(frame.samples_per_channel_ * frame.num_channels_);
    }
  }
  return seconds;
}

// Returns the timed seconds, or -1 if the library instance can't be created, a value no real run
// can give.
double RunRaw(const std::vector<int16_t>& mic, const std::vector<int16_t>& far, Processed* processed) {
  vesmo::test::RawApmSettings settings;
  settings.high_pass_filter = true;
  settings.echo_cancellation = true;
  settings.delay_agnostic = true;
  settings.extended_filter = true;
  settings.noise_suppression = true;
  settings.noise_suppression_level = 2;
  settings.voice_detection = false;
  settings.gain_control = true;
  vesmo::test::RawApm* raw = vesmo::test::RawApmCreate(settings, 16000, kChannels, kChannels);
  if (raw == nullptr) return -1;
  // One resampler per stream and direction, since each carries filter history from block to block.
  // Sharing one between far end and microphone would mix the two signals at the block edges.
  vesmo::PushResampler<int16_t> down, up, far_down;
  down.InitializeIfNeeded(kStreamRate, 16000, kChannels);
  up.InitializeIfNeeded(16000, kStreamRate, kChannels);
  far_down.InitializeIfNeeded(kStreamRate, 16000, kChannels);
  std::vector<int16_t> proc(kProcFrame * kChannels), out(kStreamFrame * kChannels);
  int level = 100;
  double seconds = 0;
  for (int f = 0; f < kFrames; ++f) {
    const size_t at = f * kStreamFrame * kChannels;
    // proc serves both directions in turn. The far-end samples must be analysed before the
    // microphone block overwrites them below.
    far_down.Resample(&far[at], kStreamFrame * kChannels, proc.data(), proc.size());
    vesmo::test::RawApmAnalyzeRender(raw, proc.data(), kProcFrame);
    const double start = Now();
    // Stands for the frame copy on our side. out then holds the 48 kHz input for the downsampler
    // and afterwards receives the upsampled result.
    std::copy(&mic[at], &mic[at] + kStreamFrame * kChannels, out.begin());
    down.Resample(out.data(), out.size(), proc.data(), proc.size());
    const int result = vesmo::test::RawApmProcessCapture(raw, proc.data(), kProcFrame, 0, &level);
    const int samples = up.Resample(proc.data(), proc.size(), out.data(), out.size());
    seconds += Now() - start;
    benchmark::DoNotOptimize(out[0]);
    // The resampler's return value is the number of samples written, so a frame counts only if
    // both processing and upsampling gave a result.
    if (result == 0 && samples > 0) {
      ++processed->frames;
      processed->samples += samples;
    }
  }
  vesmo::test::RawApmDestroy(raw);
  return seconds;
}

void BM_CaptureProcessingBesideRawLibrary(benchmark::State& state) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  constexpr char kFigure[] = "capture processing 48 kHz stereo / raw library";
  const std::vector<int16_t> mic = Signal(1), far = Signal(2);
  for (auto _ : state) {
    double ours_s = 0, raw_s = 0;
    // Declared outside the rounds so that the counts cover all three: 3000 frames and 2880000
    // samples a side when nothing fails.
    Processed ours, raw;
    for (int round = 0; round < kRounds; ++round) {
      // Built anew each round and outside the timers, so set-up cost is in neither side's figure.
      std::unique_ptr<vesmo::AudioProcessing> apm = Ours(false, "");
      if (!apm) {
        state.SkipWithError("Create failed");
        return;
      }
      const double raw_round = RunRaw(mic, far, &raw);
      if (raw_round < 0) {
        state.SkipWithError("the raw library refused its settings");
        return;
      }
      raw_s += raw_round;
      ours_s += RunOurs(apm.get(), mic, far, &ours);
    }
    if (!mervo_bench::SameWork(state, kFigure,
                               {{"10 ms frames processed", double(ours.frames), double(raw.frames)},
                                {"samples out", double(ours.samples), double(raw.samples)}})) {
      return;
    }
    // Three rounds of 1000 frames at 10 ms are 30 s of audio. The real-time factor divides
    // processing time by this: 1.5 s would give 0.05, or 500 us per frame.
    const double audio_s = kRounds * kFrames * 0.01;
    state.counters["ours_us_per_frame"] = 1e6 * ours_s / (kRounds * kFrames);
    state.counters["raw_us_per_frame"] = 1e6 * raw_s / (kRounds * kFrames);
    // A ratio of times, so below 1 means ours is the faster side.
    state.counters["ratio"] = ours_s / raw_s;
    state.counters["rtf"] = ours_s / audio_s;
    std::fprintf(stdout,
                 "\ncapture 48 kHz stereo: ours %.1f us/frame, raw %.1f us/frame, ratio %.3f, rtf %.4f; %lld and %lld "
                 "frames, %lld and %lld samples out\n",
                 1e6 * ours_s / (kRounds * kFrames), 1e6 * raw_s / (kRounds * kFrames), ours_s / raw_s,
                 ours_s / audio_s, static_cast<long long>(ours.frames), static_cast<long long>(raw.frames),
                 static_cast<long long>(ours.samples), static_cast<long long>(raw.samples));
  }
}

// Ours alone, no reference beside it: nothing to compare.
void BM_CaptureProcessingWithAiEchoStage(benchmark::State& state) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const std::string model = vesmo_bench::ProductModel().string();
  // Checked first, so a machine without the model reports a skipped benchmark instead of timing a
  // chain without it.
  if (!std::filesystem::exists(model)) {
    state.SkipWithError(("no model at " + model).c_str());
    return;
  }
  const std::vector<int16_t> mic = Signal(1), far = Signal(2);
  for (auto _ : state) {
    double ours_s = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::unique_ptr<vesmo::AudioProcessing> apm = Ours(true, model);
      if (!apm) {
        state.SkipWithError("Create failed");
        return;
      }
      // RunOurs needs somewhere to count, but these numbers are dropped, as there is no second
      // side to hold them against.
      Processed processed;
      ours_s += RunOurs(apm.get(), mic, far, &processed);
    }
    const double audio_s = kRounds * kFrames * 0.01;
    state.counters["ours_us_per_frame"] = 1e6 * ours_s / (kRounds * kFrames);
    state.counters["rtf"] = ours_s / audio_s;
    std::fprintf(stdout, "\ncapture 48 kHz stereo with the AI echo stage: %.1f us/frame, rtf %.4f\n",
                 1e6 * ours_s / (kRounds * kFrames), ours_s / audio_s);
  }
}

}  // namespace

BENCHMARK(BM_CaptureProcessingBesideRawLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureProcessingWithAiEchoStage)->Iterations(1)->Unit(benchmark::kMillisecond);
