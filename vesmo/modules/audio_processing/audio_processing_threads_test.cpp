// The module from three threads at once, as the engine drives it: the
// playout thread with the far end, the capture thread with the microphone,
// and the stream's configuration switching processors and paths. Run under
// ThreadSanitizer with the module's other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_processing_impl.h"

namespace vesmo {
namespace {

// Writes 10 ms of a sine with peak 2000: 480 samples per channel at 48000 Hz, 160 at 16000. The
// frame gets its format first, without data, and the samples then go in through mutable_data. The
// index runs over interleaved samples, so two channels carry neighbouring points of one sine.
void Fill(AudioFrame* frame, int rate, size_t channels, int phase) {
  const size_t n = static_cast<size_t>(rate / 100);
  frame->UpdateFrame(0, 0, nullptr, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < n * channels; ++i) data[i] = static_cast<int16_t>(2000 * std::sin(0.05 * (i + phase)));
}

TEST(AudioProcessingThreadsTest, RenderCaptureAndConfigurationTogether) {
  SimulatedClock clock(1'000'000);
  AudioProcessingImpl apm(AudioProcessingImpl::Config{true}, &clock);
  ASSERT_EQ(apm.Initialize(), 0);
  const std::string model = std::string(AIE_TEST_MODELS_DIR) + "/identity.xml";
  apm.ai_echo_cancellation()->SetModelPath(model);
  apm.gain_control()->set_analog_level_limits(0, 255);
  apm.gain_control()->set_mode(GainControl::kAdaptiveAnalog);
  apm.gain_control()->Enable(true);

  constexpr int kFrames = 600;
  // The workers only count failures; the expectations read the totals after the joins.
  std::atomic<int> capture_errors{0}, render_errors{0};
  std::thread render([&] {
    AudioFrame frame;
    for (int i = 0; i < kFrames; ++i) {
      // The far end changes format now and then, which initialises again.
      const int rate = (i / 200) % 2 == 0 ? 48000 : 16000;
      // Mono at every third frame, stereo otherwise, so the channel count changes far more often
      // than the rate, which is 48000 Hz for frames 0 to 199, 16000 up to 399, then 48000 again.
      Fill(&frame, rate, i % 3 == 0 ? 1 : 2, i);
      if (apm.ProcessReverseStream(&frame) != 0) ++render_errors;
    }
  });
  std::thread capture([&] {
    AudioFrame frame;
    int level = 100;
    for (int i = 0; i < kFrames; ++i) {
      Fill(&frame, 48000, 2, i);
      // Simulated time moves 10 ms per capture frame, so the 600 frames span 6 s however fast the
      // loop runs.
      clock.AdvanceTimeMilliseconds(10);
      apm.set_stream_delay_ms(40);
      // The level goes in before the frame is processed and is read back after it, to be fed to
      // the next frame.
      apm.gain_control()->set_stream_analog_level(level);
      apm.set_stream_key_pressed(i % 7 == 0);
      if (apm.ProcessStream(&frame) != 0) ++capture_errors;
      level = apm.gain_control()->stream_analog_level();
      apm.voice_detection()->stream_has_voice();
    }
  });
  // The differing moduli keep shifting the combination of processors: at i = 0 the high-pass
  // filter is on and the AI echo stage off, at i = 1 the reverse.
  std::thread configuration([&] {
    for (int i = 0; i < 60; ++i) {
      apm.high_pass_filter()->Enable(i % 2 == 0);
      apm.set_echo_canceller3_enabled(i % 3 != 0);
      apm.noise_suppression()->Enable(i % 2 == 1);
      apm.noise_suppression()->set_level(NoiseSuppression::kHigh);
      apm.ai_noise_suppression()->SetModelPaths(model, model);
      apm.ai_noise_suppression()->Enable(i % 4 == 0);
      apm.ai_echo_cancellation()->Enable(i % 5 != 0);
      apm.voice_detection()->Enable(i % 2 == 0);
      apm.level_estimator()->Enable(true);
      apm.level_estimator()->RMS();
    }
  });
  render.join();
  capture.join();
  configuration.join();
  EXPECT_EQ(capture_errors.load(), 0);
  EXPECT_EQ(render_errors.load(), 0);
}

}  // namespace
}  // namespace vesmo
