// The capture chain's fall-back from the AI echo stage, on the module: the
// frame on which the stage's watchdog gives up is the frame on which the
// classic canceller and suppressor take over.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_processing_impl.h"
#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

const std::string kIdentityModel = std::string(AIE_TEST_MODELS_DIR) + "/identity.xml";
// 1,000,000 / 80. Each frame holds 10 ms of audio while the clock moves 12.5 ms, so the stage sees
// 80 frames a second instead of 100. The frame with index 240 comes 240 steps after the first: 240
// * 12.5 ms = 3000 ms, three full windows.
constexpr int64_t kFrameAt80PerSecondUs = 12500;
// The watchdog's third 1000 ms window closes on this frame at 80 per second.
constexpr int kSwitchingFrame = 240;

struct RollBackCase {
  const char* name;
  // Sets the AEC3 switch; the classic one is off in each case.
  bool aec_enable;
  bool ans_enable;
  bool model_reachable;
  // Expected only when the model is reachable and the processor was off beforehand: one that is
  // already on has nothing to fall back to. The suppressor's line follows the same rule.
  bool aec3_line;
  bool ans_line;
};

class AudioProcessingRollBackTest : public ::testing::TestWithParam<RollBackCase> {
 protected:
  AudioProcessingRollBackTest() : clock_(1'000'000) {}

  void Configure(AudioProcessingImpl* apm, const RollBackCase& c) {
    // The stream's order of settings.
    ASSERT_EQ(apm->high_pass_filter()->Enable(true), 0);
    ASSERT_EQ(apm->echo_cancellation()->enable_drift_compensation(false), 0);
    ASSERT_EQ(apm->echo_cancellation()->Enable(false), 0);
    // Using this switch rather than the classic one lets Frame call ProcessStream without a stream
    // delay.
    apm->set_echo_canceller3_enabled(c.aec_enable);
    ASSERT_EQ(apm->noise_suppression()->Enable(c.ans_enable), 0);
    ASSERT_EQ(apm->noise_suppression()->set_level(NoiseSuppression::kHigh), 0);
    // The concrete type is needed for the test hook, which the interface does not offer.
    auto* stage = static_cast<AiEchoCancellationImpl*>(apm->ai_echo_cancellation());
    // Replaced before the path is set and the stage enabled, so that neither step runs with the
    // real lookup.
    if (!c.model_reachable) stage->SetExecutablePathLookupForTesting([] { return std::string(); });
    stage->SetModelPath(c.model_reachable ? kIdentityModel : "/nowhere/model.xml");
    // Succeeds even when the model cannot be reached; such a stage stays enabled but does no AI
    // processing.
    ASSERT_EQ(stage->Enable(true), 0);
  }

  // Advances the clock before processing, so the stage sees the new time on this very frame.
  int Frame(AudioProcessingImpl* apm) {
    AudioFrame frame;
    frame.UpdateFrame(0, 0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    int16_t* data = frame.mutable_data();
    for (int i = 0; i < 160; ++i, ++t_) data[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * t_ / 16000));
    clock_.AdvanceTimeMicroseconds(kFrameAt80PerSecondUs);
    return apm->ProcessStream(&frame);
  }

  SimulatedClock clock_;
  long t_ = 0;
};

TEST_P(AudioProcessingRollBackTest, ClassicProcessorsTakeOverOnTheSwitchingFrame) {
  const RollBackCase& c = GetParam();
  // The module keeps a pointer to the fixture's clock, which outlives it because the module is
  // local to the test body.
  AudioProcessingImpl apm(AudioProcessingImpl::Config{true}, &clock_);
  ASSERT_EQ(apm.Initialize(), 0);
  Configure(&apm, c);
  // Starts after Configure, so lines written while loading the model are left out.
  test::LogCapture log;
  // Frames 0 to 239 must pass without any switch; the next call is the 241st.
  for (int i = 0; i < kSwitchingFrame; ++i) ASSERT_EQ(Frame(&apm), 0) << i;
  EXPECT_EQ(log.Count("disable AI AEC!!!"), 0u);
  EXPECT_EQ(log.Count("rollback to"), 0u);

  // The -12 of the stage stays inside the module.
  log.Clear();
  ASSERT_EQ(Frame(&apm), 0);
  EXPECT_EQ(log.Count(", disable AI AEC!!!"), c.model_reachable ? 1u : 0u);
  EXPECT_EQ(log.Count("rollback to AEC3 "), c.aec3_line ? 1u : 0u);
  EXPECT_EQ(log.Count("rollback to traditional ANS "), c.ans_line ? 1u : 0u);
  if (c.aec3_line || c.ans_line) {
    // Stage line first, then the module's, all within this one call.
    const std::vector<std::string> lines = log.messages();
    // The list's size stands for "not found". The loop keeps the last stage line and the first
    // roll-back line, so the comparison holds only if each stage line precedes each roll-back
    // line.
    size_t stage_at = lines.size(), rollback_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("disable AI AEC!!!") != std::string::npos) stage_at = i;
      if (lines[i].find("rollback to") != std::string::npos && rollback_at == lines.size()) rollback_at = i;
    }
    EXPECT_LT(stage_at, rollback_at);
  }
  // Switched on for this frame already, and they stay on.
  EXPECT_EQ(apm.echo_canceller3_enabled(), c.aec_enable || c.model_reachable);
  // With no reachable model nothing gives up, so the processors stay as configured, off in that
  // case.
  EXPECT_EQ(apm.echo_canceller_running(), c.aec_enable || c.model_reachable);
  EXPECT_EQ(apm.noise_suppression()->is_enabled(), c.ans_enable || c.model_reachable);
  // The stage switches itself off only after it has really run; without a model it still reports
  // enabled.
  EXPECT_EQ(apm.ai_echo_cancellation()->is_enabled(), !c.model_reachable);

  log.Clear();
  // Another 1.25 seconds, longer than one watchdog window: the roll-back must happen once and not
  // repeat.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Frame(&apm), 0);
  EXPECT_EQ(log.Count("rollback to"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AudioProcessingRollBackTest,
    ::testing::Values(RollBackCase{"aecAndAnsOffBothFallBack", false, false, true, true, true},
                      RollBackCase{"aecOnOnlyTheSuppressorFallsBack", true, false, true, false, true},
                      RollBackCase{"ansOnOnlyTheCancellerFallsBack", false, true, true, true, false},
                      RollBackCase{"aecAndAnsOnNothingButTheStagesLines", true, true, true, false, false},
                      RollBackCase{"noReachableModelNoAiProcessingNoRollBack", false, false, false, false, false}),
    [](const ::testing::TestParamInfo<RollBackCase>& info) { return info.param.name; });

// After the roll-back the stage comes back when enabled again and does not
// switch itself off on its first frame.
TEST(AudioProcessingRollBackAgainTest, EnablingTheStageAgainRunsIt) {
  // Declared before the module so that it is destroyed after it.
  SimulatedClock clock(1'000'000);
  AudioProcessingImpl apm(AudioProcessingImpl::Config{true}, &clock);
  ASSERT_EQ(apm.Initialize(), 0);
  apm.ai_echo_cancellation()->SetModelPath(kIdentityModel);
  ASSERT_EQ(apm.ai_echo_cancellation()->Enable(true), 0);
  AudioFrame frame;
  // The step is a parameter because the test first runs at a slow 12.5 ms per frame and later at
  // real time, 10 ms.
  auto next = [&](int64_t step_us) {
    frame.UpdateFrame(0, 0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    frame.mutable_data()[0] = 1000;
    clock.AdvanceTimeMicroseconds(step_us);
    return apm.ProcessStream(&frame);
  };
  // The <= includes the switching frame itself, 241 calls in all.
  for (int i = 0; i <= kSwitchingFrame; ++i) ASSERT_EQ(next(kFrameAt80PerSecondUs), 0);
  ASSERT_FALSE(apm.ai_echo_cancellation()->is_enabled());

  // A ten second gap without frames. If the old window were still open when the stage returns, it
  // would look like a frame rate near zero.
  clock.AdvanceTimeMilliseconds(10000);
  test::LogCapture log;
  ASSERT_EQ(apm.ai_echo_cancellation()->Enable(true), 0);
  // 400 * 10 ms = 4 seconds at 100 frames a second, longer than the three windows after which the
  // stage gave up before.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(next(10000), 0);
  EXPECT_TRUE(apm.ai_echo_cancellation()->is_enabled());
  EXPECT_EQ(log.Count("disable AI AEC!!!"), 0u);
}

}  // namespace
}  // namespace vesmo
