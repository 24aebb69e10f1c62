#include "vesmo/voice/transmit_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/speech_fixture.h"
#include "vesmo/voice/test_tone.h"

namespace vesmo {
namespace {

using test::FitTone;
using test::Tone;
using test::ToneFit;

// Records what the mixer asks of the module, in order.
using CallLog = std::vector<std::string>;

class FakeGainControl : public GainControl {
 public:
  explicit FakeGainControl(CallLog* calls) : calls_(calls) {}
  ~FakeGainControl() override = default;

  int Enable(bool enable) override {
    enabled_ = enable;
    return 0;
  }
  bool is_enabled() const override { return enabled_; }
  int set_stream_analog_level(int level) override {
    calls_->push_back("analog " + std::to_string(level));
    return refuse_level_ ? AudioProcessing::kBadParameterError : 0;
  }
  int stream_analog_level() override {
    calls_->push_back("read level");
    return recommended_level_;
  }
  int set_mode(Mode mode) override {
    mode_ = mode;
    return 0;
  }
  Mode mode() const override { return mode_; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }

  bool refuse_level_ = false;
  int recommended_level_ = 0;

 private:
  CallLog* calls_;
  bool enabled_ = false;
  Mode mode_ = kAdaptiveAnalog;
};

class FakeEchoCancellation : public EchoCancellation {
 public:
  explicit FakeEchoCancellation(CallLog* calls) : calls_(calls) {}
  ~FakeEchoCancellation() override = default;

  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return false; }
  int enable_drift_compensation(bool enable) override {
    drift_compensation_ = enable;
    return 0;
  }
  bool is_drift_compensation_enabled() const override { return drift_compensation_; }
  void set_stream_drift_samples(int drift) override { calls_->push_back("drift " + std::to_string(drift)); }
  int stream_drift_samples() const override { return 0; }

 private:
  CallLog* calls_;
  bool drift_compensation_ = false;
};

// Keeps the format and samples of every frame it processes and marks the
// frame, so a test can tell the processed frame is the one handed on.
class FakeAudioProcessing : public AudioProcessing {
 public:
  static constexpr int16_t kProcessedMark = 12345;

  FakeAudioProcessing() : gain_control_(&calls_), echo_cancellation_(&calls_) {}

  int Initialize() override { return 0; }
  int proc_sample_rate_hz() const override { return kProcessSampleRateHz; }
  int proc_split_sample_rate_hz() const override { return kProcessSampleRateHz; }
  size_t num_input_channels() const override { return 1; }
  size_t num_proc_channels() const override { return 1; }
  size_t num_output_channels() const override { return 1; }
  size_t num_reverse_channels() const override { return kRenderProcessChannels; }

  int ProcessStream(AudioFrame* frame) override {
    calls_.push_back("process");
    seen_rate_hz_.push_back(frame->sample_rate_hz_);
    seen_channels_.push_back(frame->num_channels_);
    seen_samples_per_channel_.push_back(frame->samples_per_channel_);
    const size_t length = frame->samples_per_channel_ * frame->num_channels_;
    samples_.insert(samples_.end(), frame->data(), frame->data() + length);
    if (length > 0) frame->mutable_data()[0] = kProcessedMark;
    return process_result_;
  }
  int ProcessReverseStream(AudioFrame*) override { return 0; }

  int set_stream_delay_ms(int delay) override {
    calls_.push_back("delay " + std::to_string(delay));
    return 0;
  }
  int stream_delay_ms() const override { return 0; }
  bool was_stream_delay_set() const override { return false; }
  void set_stream_key_pressed(bool key_pressed) override {
    calls_.push_back(std::string("key ") + (key_pressed ? "1" : "0"));
  }

  EchoCancellation* echo_cancellation() const override { return &echo_cancellation_; }
  GainControl* gain_control() const override { return &gain_control_; }
  HighPassFilter* high_pass_filter() const override { return nullptr; }
  LevelEstimator* level_estimator() const override { return nullptr; }
  NoiseSuppression* noise_suppression() const override { return nullptr; }
  AiNoiseSuppression* ai_noise_suppression() const override { return nullptr; }
  VoiceDetection* voice_detection() const override { return nullptr; }
  void set_echo_canceller3_enabled(bool) override {}
  AiEchoCancellation* ai_echo_cancellation() const override { return nullptr; }

  CallLog calls_;
  mutable FakeGainControl gain_control_;
  mutable FakeEchoCancellation echo_cancellation_;
  int process_result_ = 0;
  std::vector<int> seen_rate_hz_;
  std::vector<size_t> seen_channels_;
  std::vector<size_t> seen_samples_per_channel_;
  std::vector<int16_t> samples_;  // every processed frame, one after the other

 protected:
  int InitializeLocked() override { return 0; }
};

struct FormatCase {
  const char* name;
  int input_hz;
  std::vector<double> input_amplitudes;  // one per input channel
  int codec_hz;
  size_t codec_channels;
  int expected_hz;
  size_t expected_channels;
  double expected_amplitude;  // of the tone in each processed channel; 0: no samples
};

class TransmitMixerFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Half a second of a 1 kHz tone through the mixer: the module sees the
// chosen format and the tone at its level.
TEST_P(TransmitMixerFormatTest, ProcessesInTheLowestNativeFormatTheCodecKeeps) {
  const FormatCase& c = GetParam();
  FakeAudioProcessing apm;
  TransmitMixer mixer(2);
  ASSERT_EQ(mixer.SetAudioProcessingModule(&apm), 0);
  if (c.codec_hz > 0) {
    ASSERT_EQ(mixer.SetSendCodecInfo(c.codec_hz, c.codec_channels), 0);
  }

  const size_t channels = c.input_amplitudes.size();
  // The integer block a capture device gives at rates without a whole
  // 10 ms block (22050 Hz: 220 frames).
  const size_t block = static_cast<size_t>(c.input_hz / 100);
  constexpr int kFrames = 50;
  const std::vector<int16_t> input = Tone(c.input_hz, 1000.0, c.input_amplitudes, block * kFrames);
  const AudioFrame* first = nullptr;
  for (int i = 0; i < kFrames; ++i) {
    AudioFrame* frame = mixer.PrepareDemux(input.data() + i * block * channels, block, channels, c.input_hz, 40, 0,
                                           100, false);
    ASSERT_NE(frame, nullptr);
    if (first == nullptr) first = frame;
    EXPECT_EQ(frame, first) << "one processing frame, reused";
    EXPECT_EQ(frame->sample_rate_hz_, c.expected_hz);
    EXPECT_EQ(frame->num_channels_, c.expected_channels);
  }
  ASSERT_EQ(apm.seen_rate_hz_.size(), static_cast<size_t>(kFrames));
  const size_t expected_samples = c.expected_amplitude > 0 ? static_cast<size_t>(c.expected_hz / 100) : 0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(apm.seen_rate_hz_[i], c.expected_hz);
    EXPECT_EQ(apm.seen_channels_[i], c.expected_channels);
    EXPECT_EQ(apm.seen_samples_per_channel_[i], expected_samples);
  }
  if (c.expected_amplitude == 0) return;
  for (size_t ch = 0; ch < c.expected_channels; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<int16_t> channel =
        test::ChannelOf(apm.samples_, static_cast<int>(c.expected_channels), static_cast<int>(ch));
    // Past the resampler's start-up.
    const ToneFit fit = FitTone(std::span<const int16_t>(channel).subspan(c.expected_hz / 20), c.expected_hz, 1000.0);
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / c.expected_amplitude), 0.0, 0.2);
    EXPECT_GT(fit.snr_db, 40.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitMixerFormatTest,
    ::testing::Values(
        // The down-mix averages the channels.
        FormatCase{"Stereo48kMono16kCodecDownMixedTo16k", 48000, {8000.0, 4000.0}, 16000, 1, 16000, 1, 6000.0},
        FormatCase{"Stereo48kStereo48kCodecStays48kStereo", 48000, {8000.0, 8000.0}, 48000, 2, 48000, 2, 8000.0},
        FormatCase{"Input44k1With48kCodecGives48k", 44100, {8000.0, 8000.0}, 48000, 2, 48000, 2, 8000.0},
        // The push resampler has no 22050 Hz (no whole 10 ms block): the
        // format is chosen, the conversion fails and leaves no samples.
        FormatCase{"Input22k05With48kCodecGives32k", 22050, {8000.0}, 48000, 1, 32000, 1, 0.0},
        FormatCase{"Mono8kStereo16kCodecStays8kMono", 8000, {8000.0}, 16000, 2, 8000, 1, 8000.0},
        FormatCase{"Stereo32kMono8kCodecGives8kMono", 32000, {8000.0, 8000.0}, 8000, 1, 8000, 1, 8000.0},
        FormatCase{"Mono16kStereo48kCodecStays16kMono", 16000, {8000.0}, 48000, 2, 16000, 1, 8000.0},
        // Above the highest native rate the module still gets 48 kHz.
        FormatCase{"Mono96kWith96kCodecGives48k", 96000, {8000.0}, 96000, 1, 48000, 1, 8000.0},
        // Until a codec is installed the input alone bounds the format.
        FormatCase{"NoCodecYetInputFormatBounds", 32000, {8000.0, 8000.0}, 0, 0, 32000, 2, 8000.0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

struct OrderCase {
  const char* name;
  bool drift_compensation;
  bool key_pressed;
  CallLog expected;
};

class TransmitMixerOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TransmitMixerOrderTest, ModuleGetsTheFrameValuesInOrder) {
  const OrderCase& c = GetParam();
  FakeAudioProcessing apm;
  apm.echo_cancellation_.enable_drift_compensation(c.drift_compensation);
  TransmitMixer mixer(2);
  mixer.SetAudioProcessingModule(&apm);
  mixer.SetSendCodecInfo(16000, 1);
  const std::vector<int16_t> input = Tone(16000, 1000.0, {8000.0}, 160);
  mixer.PrepareDemux(input.data(), 160, 1, 16000, 70, -3, 120, c.key_pressed);
  EXPECT_EQ(apm.calls_, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitMixerOrderTest,
    ::testing::Values(OrderCase{"DriftGivenWhenCompensationOn", true, true,
                                {"delay 70", "analog 120", "drift -3", "key 1", "process", "read level"}},
                      OrderCase{"DriftLeftOutWhenCompensationOff", false, false,
                                {"delay 70", "analog 120", "key 0", "process", "read level"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

struct FailureCase {
  const char* name;
  bool refuse_level;
  int process_result;
  const char* error_line;
};

class TransmitMixerFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A module failure is logged at error level and the processed frame is
// handed on all the same, with the level read after it.
TEST_P(TransmitMixerFailureTest, FailureIsLoggedAndTheFramePassedOn) {
  const FailureCase& c = GetParam();
  test::LogCapture log;
  FakeAudioProcessing apm;
  apm.gain_control_.refuse_level_ = c.refuse_level;
  apm.gain_control_.recommended_level_ = 77;
  apm.process_result_ = c.process_result;
  TransmitMixer mixer(2);
  mixer.SetAudioProcessingModule(&apm);
  mixer.SetSendCodecInfo(16000, 1);
  const std::vector<int16_t> input = Tone(48000, 1000.0, {8000.0, 8000.0}, 480);
  const AudioFrame* frame = mixer.PrepareDemux(input.data(), 480, 2, 48000, 0, 0, 300, false);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(apm.seen_rate_hz_.size(), 1u) << "the frame is processed";
  EXPECT_EQ(frame->samples_per_channel_, 160u);
  EXPECT_EQ(frame->data()[0], FakeAudioProcessing::kProcessedMark);
  EXPECT_EQ(mixer.CaptureLevel(), 77);
  size_t errors = 0;
  for (const test::CapturedLine& line : log.lines()) {
    if (line.message == c.error_line) {
      EXPECT_EQ(line.severity, LS_ERROR);
      ++errors;
    }
  }
  EXPECT_EQ(errors, 1u) << c.error_line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitMixerFailureTest,
    ::testing::Values(
        FailureCase{"RefusedAnalogLevel", true, 0, "set_stream_analog_level failed: current_mic_level = 300"},
        FailureCase{"ProcessStreamError", false, AudioProcessing::kStreamParameterNotSetError,
                    "ProcessStream() error: -11"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(TransmitMixerTest, CaptureLevelIsReadAfterEveryFrame) {
  test::LogCapture log;
  FakeAudioProcessing apm;
  TransmitMixer mixer(2);
  mixer.SetAudioProcessingModule(&apm);
  mixer.SetSendCodecInfo(16000, 1);
  EXPECT_EQ(mixer.CaptureLevel(), 0);
  const std::vector<int16_t> input = Tone(16000, 1000.0, {8000.0}, 160);
  for (int level : {120, 135, 90}) {
    apm.gain_control_.recommended_level_ = level;
    mixer.PrepareDemux(input.data(), 160, 1, 16000, 0, 0, 100, false);
    EXPECT_EQ(mixer.CaptureLevel(), level);
  }
  const std::vector<test::CapturedLine> lines = log.lines();
  size_t verbose = 0;
  for (const test::CapturedLine& line : lines) {
    if (line.message.rfind("ProcessAudio, ", 0) != 0) continue;
    EXPECT_EQ(line.severity, LS_VERBOSE);
    ++verbose;
  }
  EXPECT_EQ(verbose, 3u);
  EXPECT_TRUE(log.Contains("ProcessAudio, current_mic_level = 100 , out mic level = 135"));
}

TEST(TransmitMixerTest, WithoutModuleTheFrameIsOnlyConverted) {
  TransmitMixer mixer(2);
  mixer.SetSendCodecInfo(16000, 1);
  const std::vector<int16_t> input = Tone(48000, 1000.0, {8000.0, 8000.0}, 480);
  const AudioFrame* frame = mixer.PrepareDemux(input.data(), 480, 2, 48000, 0, 0, 100, false);
  EXPECT_EQ(frame->sample_rate_hz_, 16000);
  EXPECT_EQ(frame->samples_per_channel_, 160u);
  EXPECT_EQ(mixer.CaptureLevel(), 0);
}

}  // namespace
}  // namespace vesmo
