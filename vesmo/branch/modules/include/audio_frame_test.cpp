/*
 * Fills frames through UpdateFrame and reads back the samples and fields to pin down muting, the
 * capacity limit and copying. The samples stay in the buffer under a mute, so the first test
 * checks both the read path and the write path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {
namespace {

TEST(AudioFrameTest, AMutedFrameReadsAsSilenceUntilWritten) {
  AudioFrame frame;
  // 480 samples for each of 2 channels make 960, so index 959 below is the last one copied.
  const std::vector<int16_t> samples(960, 1234);
  ASSERT_TRUE(frame.UpdateFrame(3, 480, samples.data(), 480, 48000, AudioFrame::kNormalSpeech,
                                AudioFrame::kVadActive, 2));
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.data()[959], 1234);
  frame.Mute();
  EXPECT_EQ(frame.data()[0], 0);
  EXPECT_EQ(frame.data()[959], 0);
  // Writing starts from silence, not from the samples before the mute.
  int16_t* data = frame.mutable_data();
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(data[959], 0);
}

TEST(AudioFrameTest, UpdateRefusesMoreThanTheFrameHolds) {
  AudioFrame frame;
  // The refused call would need (1920 + 1) x 2 = 3842 samples, two above the limit, so the source
  // really has that many.
  const std::vector<int16_t> samples(AudioFrame::kMaxDataSizeSamples + 2, 1);
  EXPECT_TRUE(frame.UpdateFrame(1, 0, samples.data(), AudioFrame::kMaxDataSizeSamples / 2, 48000,
                                AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2));
  EXPECT_FALSE(frame.UpdateFrame(2, 0, samples.data(), AudioFrame::kMaxDataSizeSamples / 2 + 1, 48000,
                                 AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2));
  // Still the id of the first call: the size is checked before a field is written.
  EXPECT_EQ(frame.id_, 1);
  EXPECT_EQ(frame.samples_per_channel_, AudioFrame::kMaxDataSizeSamples / 2);
}

TEST(AudioFrameTest, CopyTakesTimingFormatAndSamples) {
  AudioFrame source;
  const std::vector<int16_t> samples = {1, 2, 3, 4};
  ASSERT_TRUE(source.UpdateFrame(9, 77, samples.data(), 4, 8000, AudioFrame::kCNG, AudioFrame::kVadPassive));
  // UpdateFrame does not set these two; without values here they would stay at -1 from Reset.
  source.elapsed_time_ms_ = 100;
  source.ntp_time_ms_ = 200;
  AudioFrame copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.id_, 9);
  EXPECT_EQ(copy.timestamp_, 77u);
  EXPECT_EQ(copy.elapsed_time_ms_, 100);
  EXPECT_EQ(copy.ntp_time_ms_, 200);
  EXPECT_EQ(copy.sample_rate_hz_, 8000);
  EXPECT_EQ(copy.num_channels_, 1u);
  EXPECT_EQ(copy.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(copy.vad_activity_, AudioFrame::kVadPassive);
  EXPECT_EQ(std::vector<int16_t>(copy.data(), copy.data() + 4), samples);
}

}  // namespace
}  // namespace vesmo
