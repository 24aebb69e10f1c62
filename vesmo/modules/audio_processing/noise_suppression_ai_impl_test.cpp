/*
 * Pins the visible behaviour of the noise stage: fixed answers for level and speech probability,
 * settings and paths that are kept, samples that stay as they were, and engine log lines passed on
 * by severity. Each test gets its own lock and stage, so it starts disabled and with no state from
 * another test.
 */
#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

class AiNoiseStageTest : public ::testing::Test {
 protected:
  // Must stay above the stage: members are built in this order and destroyed in reverse, so the
  // lock outlives the object that keeps its pointer.
  CriticalSection capture_lock_;
  AiNoiseSuppressionImpl stage_{&capture_lock_};
};

TEST_F(AiNoiseStageTest, SettingsAreReportedButTheLevelStaysModerate) {
  EXPECT_FALSE(stage_.is_enabled());
  EXPECT_EQ(NoiseSuppression::kModerate, stage_.level());
  for (NoiseSuppression::Level level :
       {NoiseSuppression::kLow, NoiseSuppression::kHigh, NoiseSuppression::kVeryHigh}) {
    // The setter answers 0, success, even though the level is ignored; callers see no refusal.
    EXPECT_EQ(0, stage_.set_level(level));
    EXPECT_EQ(NoiseSuppression::kModerate, stage_.level());
  }
  EXPECT_FLOAT_EQ(-4.0f, stage_.speech_probability());
  EXPECT_TRUE(stage_.NoiseEstimate().empty());
  EXPECT_EQ(0, stage_.Enable(true));
  EXPECT_TRUE(stage_.is_enabled());
  EXPECT_EQ(0, stage_.Enable(false));
  EXPECT_FALSE(stage_.is_enabled());
}

// None of the three initialisations may clear the paths, not even the last, which changes the
// channel count.
TEST_F(AiNoiseStageTest, PathsGivenBeforeAnyInitialisationSurviveLaterOnes) {
  stage_.SetModelPaths("/models/first.xml", "/models/second.xml");
  stage_.Initialize(2, 16000);
  stage_.Enable(true);  // initialises again
  stage_.Initialize(1, 16000);
  EXPECT_EQ("/models/first.xml", stage_.model1_path());
  EXPECT_EQ("/models/second.xml", stage_.model2_path());
}

TEST_F(AiNoiseStageTest, AnEnabledStageLeavesTheAudioAlone) {
  stage_.Initialize(2, 16000);
  stage_.Enable(true);
  AudioBuffer audio(160, 2, 160, 2, 160);
  for (size_t ch = 0; ch < 2; ++ch) {
    // The 0.25 would be lost in a round trip through 16-bit samples, and the phase differs per
    // channel, so mixed or swapped channels would show.
    for (size_t i = 0; i < 160; ++i) audio.channels_f()[ch][i] = 3000.f * std::sin(0.1f * i + ch) + 0.25f;
  }
  const std::vector<float> before(audio.channels_const_f()[0], audio.channels_const_f()[0] + 160);
  const std::vector<float> before_right(audio.channels_const_f()[1], audio.channels_const_f()[1] + 160);
  stage_.AnalyzeCaptureAudio(&audio);
  stage_.ProcessCaptureAudio(&audio);
  EXPECT_EQ(before, std::vector<float>(audio.channels_const_f()[0], audio.channels_const_f()[0] + 160));
  EXPECT_EQ(before_right, std::vector<float>(audio.channels_const_f()[1], audio.channels_const_f()[1] + 160));
}

TEST_F(AiNoiseStageTest, EngineLevelsMapToSeverities) {
  test::LogCapture log;
  struct {
    int level;
    LoggingSeverity severity;  // LS_NONE: dropped
  } const rows[] = {{0, LS_VERBOSE}, {1, LS_VERBOSE}, {2, LS_INFO}, {3, LS_WARNING}, {4, LS_ERROR}, {5, LS_NONE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    log.Clear();
    stage_.OnLog("noise engine line", row.level);
    const auto lines = log.lines();
    if (row.severity == LS_NONE) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Stops here on a wrong count, as lines[0] is read next.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(row.severity, lines[0].severity);
    EXPECT_EQ("noise_suppression_ai_impl.cpp", lines[0].file);
    EXPECT_EQ("noise engine line", lines[0].message);
  }
}

}  // namespace
}  // namespace vesmo
