// Once warm, the capture and render steps of the module allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/testing/counting_new.h"

namespace vesmo {
namespace {

// At 10 ms a frame, this gives one second to settle and then ten seconds that are counted.
constexpr int kWarmUpFrames = 100;
constexpr int kCountedFrames = 1000;

struct AllocationCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int rate;
  size_t channels;
  bool high_pass;
  bool noise_suppression;
  bool gain_control;
  bool aec3;
};

// Writes 10 ms of a 440 Hz sine, the same on each channel. The caller keeps *t between calls, so
// the phase runs on without a jump: at 48000 Hz the first call covers samples 0 to 479 and the
// next starts at 480.
void Fill(AudioFrame* frame, int rate, size_t channels, long* t) {
  const size_t n = static_cast<size_t>(rate / 100);
  frame->UpdateFrame(0, 0, nullptr, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < n; ++i, ++*t) {
    const auto v = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 440.0 * *t / rate)));
    for (size_t ch = 0; ch < channels; ++ch) data[i * channels + ch] = v;
  }
}

class AudioProcessingAllocationTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AudioProcessingAllocationTest, WarmFramesAllocateNothing) {
  const AllocationCase& c = GetParam();
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->high_pass_filter()->Enable(c.high_pass), 0);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(false);
  // Stores the request only; the first processed frame applies it to the canceller.
  apm->set_echo_canceller3_enabled(c.aec3);
  apm->noise_suppression()->Enable(c.noise_suppression);
  apm->noise_suppression()->set_level(NoiseSuppression::kHigh);
  apm->gain_control()->set_analog_level_limits(0, 255);
  apm->gain_control()->set_stream_analog_level(100);
  apm->gain_control()->set_mode(GainControl::kAdaptiveAnalog);
  apm->gain_control()->Enable(c.gain_control);

  AudioFrame capture;
  AudioFrame render;
  long capture_t = 0;
  long render_t = 0;
  int64_t capture_allocations = 0;
  int64_t render_allocations = 0;
  for (int i = 0; i < kWarmUpFrames + kCountedFrames; ++i) {
    Fill(&capture, c.rate, c.channels, &capture_t);
    // Render stays at 48000 Hz stereo in each case, so the 16000 Hz mono case runs with different
    // formats on the two sides.
    Fill(&render, 48000, 2, &render_t);
    int64_t in_capture = 0;
    int64_t in_render = 0;
    {
      // The setters sit inside the counted scope because a caller makes them per frame as well;
      // Fill stays outside it.
      test::AllocationCount count;
      apm->set_stream_delay_ms(40);
      apm->gain_control()->set_stream_analog_level(100);
      EXPECT_EQ(apm->ProcessStream(&capture), 0);
      in_capture = count.value();
    }
    {
      test::AllocationCount count;
      EXPECT_EQ(apm->ProcessReverseStream(&render), 0);
      in_render = count.value();
    }
    // Frames 0 to 99 are dropped and frame 100 is the first to count, though return codes are
    // checked from the start.
    if (i < kWarmUpFrames) continue;
    capture_allocations += in_capture;
    render_allocations += in_render;
  }
  // Sums are compared after the loop, so a single allocation in one counted frame fails the case,
  // with capture and render reported apart.
  EXPECT_EQ(capture_allocations, 0);
  EXPECT_EQ(render_allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AudioProcessingAllocationTest,
    ::testing::Values(AllocationCase{"ProcessingOffAt48kStereo", 48000, 2, false, false, false, false},
                      AllocationCase{"HighPassOnlyAt48kStereo", 48000, 2, true, false, false, false},
                      AllocationCase{"ProcessingOffAt16kMono", 16000, 1, false, false, false, false},
                      AllocationCase{"NoiseSuppressionAndGainAt48kStereo", 48000, 2, true, true, true, false},
                      AllocationCase{"EchoCancellerAt48kStereo", 48000, 2, true, true, true, true}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
