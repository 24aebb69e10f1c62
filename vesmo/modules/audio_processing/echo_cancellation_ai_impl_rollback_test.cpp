// The AI echo stage inside the audio processing module: its watchdog's
// switch-off and the module's roll-back to the classic canceller and
// suppressor on the very frame, and the AI noise slot leaving the audio as
// it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/aie/aie_test_models.h"
#include "vesmo/aie/aie_test_support.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_processing_impl.h"
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace echo_cancellation_ai_impl_rollback_test {

constexpr size_t kFrame = 160;
constexpr int kRate = 16000;
// 80 frames per second: the watchdog's third slow window closes on frame 240.
constexpr int64_t kSlowSpacingUs = 12500;
constexpr int kSwitchingFrame = 240;

// The stream's audio settings, applied in the stream's order.
struct Settings {
  bool hp = true;
  bool aec = false;
  bool ans = false;
  bool ains = false;
  bool aiaec = false;
  bool agc = false;
  std::string model;
};

void Apply(AudioProcessing* apm, const Settings& s) {
  apm->high_pass_filter()->Enable(s.hp);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(false);
  apm->set_echo_canceller3_enabled(s.aec);
  apm->noise_suppression()->Enable(s.ans);
  apm->noise_suppression()->set_level(NoiseSuppression::kHigh);
  apm->ai_noise_suppression()->SetModelPaths(s.model, "");
  apm->ai_noise_suppression()->Enable(s.ains);
  apm->ai_echo_cancellation()->SetModelPath(s.model);
  apm->ai_echo_cancellation()->Enable(s.aiaec);
  apm->gain_control()->set_analog_level_limits(0, 255);
  apm->gain_control()->set_stream_analog_level(100);
  apm->gain_control()->set_mode(GainControl::kAdaptiveAnalog);
  apm->gain_control()->Enable(s.agc);
}

// Near-end noise with a tone, and a far-end whose echo is in it: fixed
// seeds, the same for every module of a test.
class Signals {
 public:
  void Next(int16_t* capture, int16_t* render) {
    for (size_t i = 0; i < kFrame; ++i) {
      const int16_t far = static_cast<int16_t>(Noise() * 6000.f);
      history_.push_back(far);
      render[i] = far;
      const float echo = history_.size() > 480 ? 0.5f * history_[history_.size() - 481] : 0.f;
      const float tone = 1500.f * static_cast<float>(((n_ / 20) % 2) ? 1 : -1);
      capture[i] = static_cast<int16_t>(echo + 0.3f * tone + Noise() * 800.f);
      ++n_;
    }
  }

 private:
  float Noise() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state_)) / 2147483648.f;
  }
  uint32_t state_ = 12345;
  uint64_t n_ = 0;
  std::vector<int16_t> history_;
};

class Module {
 public:
  explicit Module(const Settings& settings) {
    apm_ = std::make_unique<AudioProcessingImpl>(AudioProcessingImpl::Config{true, false, 0}, &clock_);
    // No bundle model beside the test binary unless the settings name one.
    static_cast<AiEchoCancellationImpl*>(apm_->ai_echo_cancellation())
        ->SetExecutablePathLookupForTesting([] { return std::string("/nonexistent/bin/test"); });
    EXPECT_EQ(0, apm_->Initialize());
    Apply(apm_.get(), settings);
  }

  void Render(const int16_t* render) {
    AudioFrame far;
    far.UpdateFrame(0, 0, render, kFrame, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    EXPECT_EQ(0, apm_->ProcessReverseStream(&far));
  }

  // The capture output.
  std::vector<int16_t> Capture(const int16_t* capture, int* result = nullptr, int64_t spacing_us = kSlowSpacingUs) {
    AudioFrame near;
    near.UpdateFrame(0, 0, capture, kFrame, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    apm_->set_stream_delay_ms(30);
    const int r = apm_->ProcessStream(&near);
    if (result != nullptr) *result = r;
    clock_.AdvanceTimeMicroseconds(spacing_us);
    return std::vector<int16_t>(near.data(), near.data() + kFrame);
  }

  // One far-end and one capture frame.
  std::vector<int16_t> Step(const int16_t* capture, const int16_t* render, int* result = nullptr,
                            int64_t spacing_us = kSlowSpacingUs) {
    Render(render);
    return Capture(capture, result, spacing_us);
  }

  AudioProcessingImpl* apm() { return apm_.get(); }

 private:
  SimulatedClock clock_{1'000'000'000};
  std::unique_ptr<AudioProcessingImpl> apm_;
};

std::string IdentityModel() { return (aie::test::GeneratedModelFolder() / "identity.xml").string(); }

// The stage's watchdog gives up with canceller and suppressor off. A twin
// module without the AI stage, whose processors are switched on by hand
// between that frame's far end and its capture, has the same processor
// states: both must give the same samples from the switching frame on,
// which they can only if the roll-back switched the processors on before
// the library processed that very frame.
TEST(AiEchoRollbackTest, TheSwitchingFrameIsProcessedByTheClassicCancellerAndSuppressor) {
  aie::test::LogRegistryScope registry;
  test::LogCapture log;
  Settings with_ai;
  with_ai.aiaec = true;
  with_ai.model = IdentityModel();
  Module ai(with_ai);
  ASSERT_TRUE(log.Contains("ai engine init sucess"));
  Settings without_ai = with_ai;
  without_ai.aiaec = false;
  Module twin(without_ai);
  // Nothing switched on at all: what the frame would be unprocessed.
  Module plain(without_ai);

  Signals signals;
  std::vector<int16_t> capture(kFrame);
  std::vector<int16_t> render(kFrame);
  for (int frame = 0; frame < kSwitchingFrame; ++frame) {
    signals.Next(capture.data(), render.data());
    ai.Step(capture.data(), render.data());
    twin.Step(capture.data(), render.data());
    plain.Step(capture.data(), render.data());
  }
  ASSERT_EQ(0u, log.Count("disable AI AEC!!!"));
  ASSERT_EQ(0u, log.Count("rollback to"));

  log.Clear();
  signals.Next(capture.data(), render.data());
  ai.Render(render.data());
  twin.Render(render.data());
  plain.Render(render.data());
  // Between this frame's far end and its capture, as the roll-back does.
  twin.apm()->set_echo_canceller3_enabled(true);
  twin.apm()->noise_suppression()->Enable(true);
  int result = -1;
  const std::vector<int16_t> ai_out = ai.Capture(capture.data(), &result);
  const std::vector<int16_t> twin_out = twin.Capture(capture.data());
  const std::vector<int16_t> plain_out = plain.Capture(capture.data());

  EXPECT_EQ(0, result) << "the stage's -12 is not passed on";
  EXPECT_EQ(1u, log.Count("audio input fps 80 smaller than 90, disable AI AEC!!!"));
  EXPECT_EQ(1u, log.Count("rollback to AEC3 "));
  EXPECT_EQ(1u, log.Count("rollback to traditional ANS "));
  const auto messages = log.messages();
  size_t disable_at = messages.size(), aec_at = messages.size(), ans_at = messages.size();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].find(", disable AI AEC!!!") != std::string::npos) disable_at = i;
    if (messages[i] == "rollback to AEC3 ") aec_at = i;
    if (messages[i] == "rollback to traditional ANS ") ans_at = i;
  }
  // The canceller's roll-back first, both after the stage's own line.
  EXPECT_LT(disable_at, aec_at);
  EXPECT_LT(aec_at, ans_at);

  EXPECT_FALSE(ai.apm()->ai_echo_cancellation()->is_enabled());
  EXPECT_TRUE(ai.apm()->echo_canceller3_enabled());
  EXPECT_TRUE(ai.apm()->noise_suppression()->is_enabled());
  EXPECT_NE(plain_out, ai_out) << "the classic processors ran on the switching frame";
  EXPECT_EQ(twin_out, ai_out) << "the classic processors ran on the switching frame";
  // And they stay on.
  for (int frame = 0; frame < 30; ++frame) {
    signals.Next(capture.data(), render.data());
    EXPECT_EQ(twin.Step(capture.data(), render.data()), ai.Step(capture.data(), render.data())) << frame;
  }
}

TEST(AiEchoRollbackTest, WithoutAReachableModelNothingChanges) {
  aie::test::LogRegistryScope registry;
  test::LogCapture log;
  Settings settings;
  settings.aiaec = true;
  settings.model = "/nonexistent/models/model.xml";
  Module ai(settings);
  ASSERT_TRUE(log.Contains(" is not exist, abort!!!"));
  Settings off = settings;
  off.aiaec = false;
  Module twin(off);
  Signals signals;
  std::vector<int16_t> capture(kFrame);
  std::vector<int16_t> render(kFrame);
  for (int frame = 0; frame < 2 * kSwitchingFrame; ++frame) {
    signals.Next(capture.data(), render.data());
    int result = -1;
    const std::vector<int16_t> out = ai.Step(capture.data(), render.data(), &result);
    ASSERT_EQ(0, result);
    ASSERT_EQ(twin.Step(capture.data(), render.data()), out) << "frame " << frame;
  }
  EXPECT_EQ(0u, log.Count("disable AI AEC!!!"));
  EXPECT_EQ(0u, log.Count("rollback to"));
  EXPECT_TRUE(ai.apm()->ai_echo_cancellation()->is_enabled());
  EXPECT_FALSE(ai.apm()->echo_canceller3_enabled());
  EXPECT_FALSE(ai.apm()->noise_suppression()->is_enabled());
}

TEST(AiNoiseSlotTest, SwitchedOnItLeavesTheCaptureOutputBitIdentical) {
  aie::test::LogRegistryScope registry;
  Settings settings;
  settings.aec = true;
  settings.ans = true;
  settings.agc = true;
  settings.model = IdentityModel();
  Settings with_slot = settings;
  with_slot.ains = true;
  Module on(with_slot);
  Module off(settings);
  ASSERT_TRUE(on.apm()->ai_noise_suppression()->is_enabled());
  EXPECT_EQ(NoiseSuppression::kModerate, on.apm()->ai_noise_suppression()->level());
  Signals signals;
  std::vector<int16_t> capture(kFrame);
  std::vector<int16_t> render(kFrame);
  for (int frame = 0; frame < 300; ++frame) {
    signals.Next(capture.data(), render.data());
    ASSERT_EQ(off.Step(capture.data(), render.data()), on.Step(capture.data(), render.data())) << frame;
  }
}

}  // namespace echo_cancellation_ai_impl_rollback_test
}  // namespace vesmo
