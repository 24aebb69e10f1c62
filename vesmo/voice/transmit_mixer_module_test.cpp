// The mixer in front of the engine's own audio processing module.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/speech_fixture.h"
#include "vesmo/voice/test_tone.h"
#include "vesmo/voice/transmit_mixer.h"

namespace vesmo {
namespace {

using test::FitTone;
using test::ToneFit;

// The module as the audio stream sets it up, with the given processors on.
std::unique_ptr<AudioProcessing> CreateModule(bool echo, bool noise, bool gain) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  if (apm == nullptr) return nullptr;
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(false);
  apm->set_echo_canceller3_enabled(echo);
  apm->noise_suppression()->Enable(noise);
  apm->noise_suppression()->set_level(NoiseSuppression::kHigh);
  apm->gain_control()->set_analog_level_limits(0, 255);
  apm->gain_control()->set_stream_analog_level(100);
  apm->gain_control()->set_mode(GainControl::kAdaptiveAnalog);
  apm->gain_control()->Enable(gain);
  return apm;
}

// Stereo capture: the same sum of tones (frequency, amplitude) in both
// channels, on a DC offset.
std::vector<int16_t> StereoTones(int rate_hz, const std::vector<std::pair<double, double>>& tones, double offset,
                                 size_t frames) {
  std::vector<int16_t> out(frames * 2);
  for (size_t n = 0; n < frames; ++n) {
    double v = offset;
    for (const auto& [frequency_hz, amplitude] : tones) {
      v += amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz);
    }
    out[2 * n] = out[2 * n + 1] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

// Runs whole 10 ms blocks through the mixer; the processed samples one block
// after the other.
std::vector<int16_t> RunMixer(TransmitMixer& mixer, const std::vector<int16_t>& input, int rate_hz, size_t channels,
                              uint16_t mic_level) {
  const size_t block = static_cast<size_t>(rate_hz / 100);
  std::vector<int16_t> out;
  for (size_t pos = 0; pos + block * channels <= input.size(); pos += block * channels) {
    const AudioFrame* frame = mixer.PrepareDemux(input.data() + pos, block, channels, rate_hz, 0, 0, mic_level, false);
    out.insert(out.end(), frame->data(), frame->data() + frame->samples_per_channel_ * frame->num_channels_);
  }
  return out;
}

double Mean(std::span<const int16_t> x) {
  return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// A level outside the gain control's limits is refused and logged, and the
// module still processes the frame: its high-pass filter takes the DC out.
TEST(TransmitMixerModuleTest, RefusedAnalogLevelIsLoggedAndTheFrameStillProcessed) {
  std::unique_ptr<AudioProcessing> apm = CreateModule(false, false, false);
  ASSERT_NE(apm, nullptr);
  test::LogCapture log;
  TransmitMixer mixer(2);
  mixer.SetAudioProcessingModule(apm.get());
  mixer.SetSendCodecInfo(16000, 1);
  const std::vector<int16_t> input = StereoTones(48000, {{1000.0, 6000.0}}, 3000.0, 48000);
  const std::vector<int16_t> out = RunMixer(mixer, input, 48000, 2, 300);
  ASSERT_EQ(out.size(), 16000u);
  EXPECT_EQ(log.Count("set_stream_analog_level failed: current_mic_level = 300"), 100u);
  EXPECT_FALSE(log.Contains("ProcessStream() error: "));
  // The last half second: the offset is gone, the tone is kept.
  const std::span<const int16_t> steady = std::span<const int16_t>(out).subspan(8000);
  EXPECT_LT(std::abs(Mean(steady)), 100.0);
  EXPECT_NEAR(20.0 * std::log10(FitTone(steady, 16000, 1000.0).amplitude / 6000.0), 0.0, 0.5);
}

// 48 kHz stereo in and out with only the high-pass filter on: the 16 kHz
// processing keeps what lies below 8 kHz and nothing above it.
TEST(TransmitMixerModuleTest, Stereo48kKeepsA1kHzToneAndRemovesA10kHzTone) {
  std::unique_ptr<AudioProcessing> apm = CreateModule(false, false, false);
  ASSERT_NE(apm, nullptr);
  TransmitMixer mixer(2);
  mixer.SetAudioProcessingModule(apm.get());
  mixer.SetSendCodecInfo(48000, 2);
  const std::vector<int16_t> input = StereoTones(48000, {{1000.0, 6000.0}, {10000.0, 6000.0}}, 0.0, 48000);
  const std::vector<int16_t> out = RunMixer(mixer, input, 48000, 2, 100);
  ASSERT_EQ(out.size(), 96000u);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<int16_t> channel = test::ChannelOf(out, 2, ch);
    const std::span<const int16_t> steady = std::span<const int16_t>(channel).subspan(24000);
    const ToneFit low = FitTone(steady, 48000, 1000.0);
    EXPECT_NEAR(20.0 * std::log10(low.amplitude / 6000.0), 0.0, 0.5);
    // Neither the tone nor its alias in the 16 kHz band (6 kHz) is left.
    EXPECT_LT(20.0 * std::log10(FitTone(steady, 48000, 10000.0).amplitude / 6000.0), -30.0);
    EXPECT_LT(20.0 * std::log10(FitTone(steady, 48000, 6000.0).amplitude / 6000.0), -30.0);
    // The 1 kHz tone is (nearly) all that is left.
    EXPECT_GT(low.snr_db, 25.0);
  }
}

}  // namespace
}  // namespace vesmo
