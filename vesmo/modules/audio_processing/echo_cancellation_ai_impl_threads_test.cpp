#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "vesmo/aie/aie_test_models.h"
#include "vesmo/aie/aie_test_support.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"
#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

namespace vesmo {
namespace {

// The AI stages as the module drives them from three threads: the render
// thread under the render lock, the capture thread under the capture lock
// (and both locks when a format change re-initialises), and the stream's
// configuration switching the stages and setting their paths meanwhile.
// Run under ThreadSanitizer.
TEST(AiStagesThreadsTest, RenderCaptureAndConfigurationRunTogether) {
  aie::test::LogRegistryScope registry;
  CriticalSection render_lock;
  CriticalSection capture_lock;
  SimulatedClock clock(1'000'000'000);
  AiEchoCancellationImpl echo(&render_lock, &capture_lock, &clock);
  AiNoiseSuppressionImpl noise(&capture_lock);
  const std::string model = (aie::test::GeneratedModelFolder() / "identity.xml").string();
  echo.SetModelPath(model);
  {
    CritScope render(&render_lock);
    CritScope capture(&capture_lock);
    echo.Initialize(2, 16000);
    noise.Initialize(2, 16000);
  }
  echo.Enable(true);

  constexpr int kFrames = 1500;
  std::atomic<int> unexpected_results{0};
  std::atomic<int> switched_off{0};

  std::thread render_thread([&] {
    AudioBuffer audio(160, 2, 160, 2, 160);
    for (int frame = 0; frame < kFrames; ++frame) {
      for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < 160; ++i) audio.channels_f()[ch][i] = 2000.f * std::sin(0.05f * (frame * 160 + i));
      }
      CritScope render(&render_lock);
      echo.ProcessRenderAudio(&audio);
    }
  });

  std::thread capture_thread([&] {
    AudioBuffer audio(160, 2, 160, 2, 160);
    for (int frame = 0; frame < kFrames; ++frame) {
      if (frame % 40 == 39) {
        // A format change: the module re-initialises under both locks.
        CritScope render(&render_lock);
        CritScope capture(&capture_lock);
        echo.Initialize(2, 16000);
        noise.Initialize(2, 16000);
      }
      for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < 160; ++i) audio.channels_f()[ch][i] = 1000.f * std::cos(0.07f * (frame * 160 + i) + ch);
      }
      CritScope capture(&capture_lock);
      const int result = echo.ProcessCaptureAudio(&audio);
      if (result == AudioProcessing::kNotEnabledError) ++switched_off;
      if (result != 0 && result != AudioProcessing::kNotEnabledError) ++unexpected_results;
      noise.AnalyzeCaptureAudio(&audio);
      noise.ProcessCaptureAudio(&audio);
      // 80 frames per second: the watchdog switches the stage off now and
      // then, on the capture thread alone.
      clock.AdvanceTimeMicroseconds(12500);
    }
  });

  std::thread configuration_thread([&] {
    for (int round = 0; round < 40; ++round) {
      for (int i = 0; i < 20; ++i) echo.SetModelPath(i % 3 == 2 ? std::string("/nonexistent/model.xml") : model);
      echo.SetModelPath(model);
      echo.Enable(false);
      noise.SetModelPaths(model, "second-" + std::to_string(round));
      noise.Enable(round % 2 == 0);
      noise.set_level(NoiseSuppression::kHigh);
      echo.Enable(true);
      EXPECT_EQ(NoiseSuppression::kModerate, noise.level());
      echo.is_enabled();
      noise.is_enabled();
      if (round % 10 == 9) echo.ClearBuffer();
    }
  });

  render_thread.join();
  capture_thread.join();
  configuration_thread.join();
  EXPECT_EQ(0, unexpected_results.load());
  echo.Enable(true);
  EXPECT_TRUE(echo.is_enabled());
}

}  // namespace
}  // namespace vesmo
