#include "vesmo/engine/voice_engine/audio_stream_statistics.h"

#include <gtest/gtest.h>

namespace ime {
namespace {

struct GradeCase {
  const char* name;
  int64_t rtt_ms;
  int32_t fraction_lost;
  int32_t send_grade;
  int32_t recv_grade;
};

class AudioQualityGradeTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(AudioQualityGradeTest, GradesRttAndLoss) {
  const GradeCase& c = GetParam();
  EXPECT_EQ(AudioQualityGrade(c.rtt_ms, c.fraction_lost), c.send_grade);
  EXPECT_EQ(AudioRecvQualityGrade(c.rtt_ms, c.fraction_lost), c.recv_grade);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioQualityGradeTest,
    ::testing::Values(GradeCase{"Best", 69, 4, 1, 1}, GradeCase{"RttJustAboveBestGivesTwo", 70, 4, 2, 2},
                      GradeCase{"LossJustAboveBestGivesTwo", 69, 5, 2, 2},
                      GradeCase{"RttAboveAllLimitsGivesFive", 250, 0, 5, 5},
                      GradeCase{"LossAboveAllLimitsGivesFive", 0, 50, 5, 5},
                      GradeCase{"UnknownRttGivesZeroOnReceive", -1, 0, 1, 0}),
    [](const ::testing::TestParamInfo<GradeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ime
