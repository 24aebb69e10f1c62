// Echo and noise removal on speech, our chain beside the library used raw
// (configured alike and fed the same 16 kHz audio). Speech from espeak-ng,
// pink noise and the echo path (60 ms delay, a decaying-noise room) from sox,
// all made at test time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/modules/audio_processing/test/raw_apm_reference.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;
constexpr int kSeconds = test::SpeechFixture::kDurationSeconds;

// Exponentially decaying noise (fixed seed), 100 ms, unit energy.
std::vector<double> RoomResponse() {
  std::mt19937 random(40);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> taps(kRate / 10);
  double energy = 0;
  for (size_t n = 0; n < taps.size(); ++n) {
    taps[n] = noise(random) * std::exp(-static_cast<double>(n) / (0.02 * kRate));
    energy += taps[n] * taps[n];
  }
  for (double& t : taps) t /= std::sqrt(energy);
  return taps;
}

double Power(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// 10 log10 of the first signal's power over the second's, over the 10 ms
// frames in [from, to) that the selector takes.
double RatioDb(const std::vector<int16_t>& num, const std::vector<int16_t>& den, size_t from, size_t to,
               const std::function<bool(size_t)>& take) {
  double a = 0, b = 0;
  for (size_t f = from; f + kFrame <= to; f += kFrame) {
    if (!take(f)) continue;
    a += Power(num, f, f + kFrame);
    b += Power(den, f, f + kFrame);
  }
  return 10 * std::log10((a + 1e-9) / (b + 1e-9));
}

class AudioProcessingSpeechTest : public ::testing::Test {
 protected:
  AudioProcessingSpeechTest() : folder_(fs::temp_directory_path() / ("apm_speech_" + std::to_string(getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~AudioProcessingSpeechTest() override { fs::remove_all(folder_); }

  void SetUp() override {
    const std::string missing = test::SpeechFixture::MissingPrograms();
    if (!missing.empty()) GTEST_SKIP() << missing;
    fixture_ = std::make_unique<test::SpeechFixture>(folder_ / "speech");
    speech_ = fixture_->Speech(kRate);
    ASSERT_FALSE(speech_.empty()) << fixture_->error();
    speech_.resize(static_cast<size_t>(kSeconds) * kRate, 0);
  }

  bool Sox(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = test::RunTestProgram(argv, folder_ / "sox.log");
    EXPECT_EQ(status, 0) << "sox failed, see " << (folder_ / "sox.log");
    return status == 0;
  }

  std::vector<int16_t> Read(const fs::path& path) {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples = test::ReadWav(path, &rate, &channels);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(channels, 1);
    samples.resize(speech_.size(), 0);
    return samples;
  }

  // The far-end speech through the room, as the microphone hears it.
  std::vector<int16_t> Echo() {
    if (!test::WriteWav(folder_ / "far.wav", speech_, kRate, 1)) return {};
    {
      std::ofstream taps(folder_ / "room.txt");
      taps.precision(12);
      for (double t : RoomResponse()) taps << t << "\n";
    }
    if (!Sox({(folder_ / "far.wav").string(), (folder_ / "echo.wav").string(), "delay", "0.06", "fir",
              (folder_ / "room.txt").string(), "vol", "-6dB", "trim", "0", std::to_string(kSeconds)})) {
      return {};
    }
    return Read(folder_ / "echo.wav");
  }

  // Pink noise scaled to the given speech-to-noise ratio.
  std::vector<int16_t> PinkNoise(double snr_db) {
    if (!Sox({"-R", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", (folder_ / "pink.wav").string(),
              "synth", std::to_string(kSeconds), "pinknoise"})) {
      return {};
    }
    std::vector<int16_t> noise = Read(folder_ / "pink.wav");
    const double gain = std::sqrt(Power(speech_, 0, speech_.size()) / Power(noise, 0, noise.size()) /
                                  std::pow(10.0, snr_db / 10));
    for (int16_t& n : noise) n = static_cast<int16_t>(std::lround(n * gain));
    return noise;
  }

  // Our module, 10 ms at a time; render may be empty.
  static std::vector<int16_t> RunOurs(AudioProcessing* apm, const std::vector<int16_t>& mic,
                                      const std::vector<int16_t>& render) {
    std::vector<int16_t> out(mic.size(), 0);
    AudioFrame frame;
    for (size_t f = 0; f + kFrame <= mic.size(); f += kFrame) {
      if (!render.empty()) {
        frame.UpdateFrame(0, 0, &render[f], kFrame, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
        EXPECT_EQ(apm->ProcessReverseStream(&frame), 0);
      }
      frame.UpdateFrame(0, 0, &mic[f], kFrame, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
      apm->set_stream_delay_ms(0);
      EXPECT_EQ(apm->ProcessStream(&frame), 0);
      std::copy(frame.data(), frame.data() + kFrame, out.begin() + f);
    }
    return out;
  }

  // The library raw; the far end reaches it with two channels, as it
  // reaches the library inside our module.
  static std::vector<int16_t> RunRaw(const test::RawApmSettings& settings, const std::vector<int16_t>& mic,
                                     const std::vector<int16_t>& render) {
    std::vector<int16_t> out(mic.size(), 0);
    test::RawApm* raw = test::RawApmCreate(settings, kRate, 1, 2);
    EXPECT_NE(raw, nullptr);
    if (raw == nullptr) return out;
    std::vector<int16_t> stereo(2 * kFrame), capture(kFrame);
    for (size_t f = 0; f + kFrame <= mic.size(); f += kFrame) {
      if (!render.empty()) {
        for (size_t i = 0; i < kFrame; ++i) stereo[2 * i] = stereo[2 * i + 1] = render[f + i];
        EXPECT_EQ(test::RawApmAnalyzeRender(raw, stereo.data(), kFrame), 0);
      }
      std::copy(mic.begin() + f, mic.begin() + f + kFrame, capture.begin());
      EXPECT_EQ(test::RawApmProcessCapture(raw, capture.data(), kFrame, 0, nullptr), 0);
      std::copy(capture.begin(), capture.end(), out.begin() + f);
    }
    test::RawApmDestroy(raw);
    return out;
  }

  const fs::path folder_;
  std::unique_ptr<test::SpeechFixture> fixture_;
  std::vector<int16_t> speech_;
};

// "aec-enable" on (the AEC3 role), the stream's other settings as it sends
// them with "ans-enable" and "agc-enable" off: after 3 s of far-end speech,
// the next 5 s lose at least 15 dB of echo, as with the library raw.
TEST_F(AudioProcessingSpeechTest, EchoCancellerRemovesFifteenDecibelsOfEchoLikeTheLibrary) {
  const std::vector<int16_t> echo = Echo();
  ASSERT_FALSE(echo.empty());

  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->high_pass_filter()->Enable(true), 0);
  ASSERT_EQ(apm->echo_cancellation()->enable_drift_compensation(false), 0);
  ASSERT_EQ(apm->echo_cancellation()->Enable(false), 0);
  apm->set_echo_canceller3_enabled(true);
  ASSERT_EQ(apm->noise_suppression()->Enable(false), 0);
  ASSERT_EQ(apm->noise_suppression()->set_level(NoiseSuppression::kHigh), 0);
  ASSERT_EQ(apm->gain_control()->Enable(false), 0);
  const std::vector<int16_t> ours = RunOurs(apm.get(), echo, speech_);

  test::RawApmSettings settings;
  settings.high_pass_filter = true;
  settings.echo_cancellation = true;
  settings.delay_agnostic = true;
  settings.extended_filter = true;
  const std::vector<int16_t> raw = RunRaw(settings, echo, speech_);

  // Far-end-only stretches: frames where the echo is clearly there.
  const double frame_floor = kFrame * std::pow(10.0, -45.0 / 10) * 32768.0 * 32768.0;
  auto echo_present = [&](size_t f) { return Power(echo, f, f + kFrame) > frame_floor; };
  const size_t from = 3 * kRate, to = 8 * kRate;
  const double erle_ours = RatioDb(echo, ours, from, to, echo_present);
  const double erle_raw = RatioDb(echo, raw, from, to, echo_present);
  RecordProperty("erle_ours_db", std::to_string(erle_ours));
  RecordProperty("erle_raw_db", std::to_string(erle_raw));
  EXPECT_GE(erle_ours, 15.0);
  EXPECT_NEAR(erle_ours, erle_raw, 1.0);
}

// "ans-enable" at level high on speech in pink noise at 10 dB SNR: at
// least 10 dB less noise where nobody speaks, the speech kept (correlation
// with the clean speech at least 0.9), as with the library raw.
TEST_F(AudioProcessingSpeechTest, NoiseSuppressorRemovesTenDecibelsOfPinkNoiseLikeTheLibrary) {
  // The talker pauses for a second twice: the noise-only stretches.
  std::vector<int16_t> clean = speech_;
  const size_t pauses[] = {3 * kRate, 7 * kRate};
  for (size_t p : pauses) std::fill(clean.begin() + p, clean.begin() + p + kRate, 0);
  speech_ = clean;

  const std::vector<int16_t> noise = PinkNoise(10.0);
  ASSERT_FALSE(noise.empty());
  std::vector<int16_t> mic(speech_.size());
  for (size_t i = 0; i < mic.size(); ++i) {
    mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, speech_[i] + noise[i])));
  }

  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->high_pass_filter()->Enable(true), 0);
  apm->set_echo_canceller3_enabled(false);
  ASSERT_EQ(apm->noise_suppression()->Enable(true), 0);
  ASSERT_EQ(apm->noise_suppression()->set_level(NoiseSuppression::kHigh), 0);
  ASSERT_EQ(apm->gain_control()->Enable(false), 0);
  const std::vector<int16_t> ours = RunOurs(apm.get(), mic, {});

  test::RawApmSettings settings;
  settings.high_pass_filter = true;
  settings.noise_suppression = true;
  settings.noise_suppression_level = 2;
  const std::vector<int16_t> raw = RunRaw(settings, mic, {});

  // Inside the pauses, 100 ms from their edges.
  auto noise_only = [&](size_t f) {
    for (size_t p : pauses) {
      if (f >= p + kRate / 10 && f + kFrame <= p + kRate - kRate / 10) return true;
    }
    return false;
  };
  const size_t from = kRate, to = speech_.size();
  const double removed_ours = RatioDb(mic, ours, from, to, noise_only);
  const double removed_raw = RatioDb(mic, raw, from, to, noise_only);
  const double correlation_ours = test::PeakCorrelation(speech_, ours, kRate, 50).correlation;
  const double correlation_raw = test::PeakCorrelation(speech_, raw, kRate, 50).correlation;
  RecordProperty("noise_removed_ours_db", std::to_string(removed_ours));
  RecordProperty("noise_removed_raw_db", std::to_string(removed_raw));
  RecordProperty("speech_correlation_ours", std::to_string(correlation_ours));
  EXPECT_GE(removed_ours, 10.0);
  EXPECT_GE(correlation_ours, 0.9);
  EXPECT_NEAR(removed_ours, removed_raw, 1.0);
  EXPECT_NEAR(correlation_ours, correlation_raw, 0.02);
}

}  // namespace
}  // namespace vesmo
