/*
 * Checks the channel and gain operations on AudioFrame against hand-worked sample values. Each
 * test loads a frame through Fill, runs an operation in place and reads the frame back through
 * Samples. Refused calls are checked both for the -1 and for a frame that kept its layout and
 * samples. The last test chains the operations on a muted frame, where the order matters because
 * some of them accept only one channel layout.
 */
#include "vesmo/branch/common_audio/audio_frame_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vesmo {
namespace {

// The length per channel is derived from the vector, so samples.size() must be a multiple of
// channels. A failed ASSERT_TRUE returns from this helper only; the calling test goes on with the
// frame as it is.
void Fill(AudioFrame* frame, const std::vector<int16_t>& samples, size_t channels) {
  ASSERT_TRUE(frame->UpdateFrame(7, 960, samples.data(), samples.size() / channels, 48000, AudioFrame::kNormalSpeech,
                                 AudioFrame::kVadActive, channels));
}

// The length comes from the frame's own fields, so an operation that leaves a wrong channel count
// or length shows up as a vector of another size.
std::vector<int16_t> Samples(const AudioFrame& frame) {
  return std::vector<int16_t>(frame.data(), frame.data() + frame.samples_per_channel_ * frame.num_channels_);
}

TEST(AudioFrameOperationsTest, MonoToStereoDuplicatesEverySampleInPlace) {
  AudioFrame frame;
  Fill(&frame, {1, -2, 32767, -32768}, 1);
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&frame), 0);
  EXPECT_EQ(frame.num_channels_, 2u);
  EXPECT_EQ(frame.samples_per_channel_, 4u);
  EXPECT_EQ(Samples(frame), (std::vector<int16_t>{1, 1, -2, -2, 32767, 32767, -32768, -32768}));
}

TEST(AudioFrameOperationsTest, StereoToMonoAveragesEachPair) {
  AudioFrame frame;
  // The pair -1, 0 tells the rounding apart: its sum is -1, which halves to -1 when rounding down
  // but to 0 when truncating. The pair -3, 4 sums to 1 and gives 0.
  Fill(&frame, {10, 20, -3, 4, 32767, 32767, -32768, -32768, -1, 0}, 2);
  ASSERT_EQ(AudioFrameOperations::StereoToMono(&frame), 0);
  EXPECT_EQ(frame.num_channels_, 1u);
  // The average rounds down, also for negative sums; full scale stays full.
  EXPECT_EQ(Samples(frame), (std::vector<int16_t>{15, 0, 32767, -32768, -1}));
}

TEST(AudioFrameOperationsTest, ChannelChangesRefuseTheWrongLayout) {
  struct Case {
    const char* name;
    size_t channels;
    size_t samples_per_channel;
    int (*operation)(AudioFrame*);
  };
  // kMaxDataSizeSamples / 2 + 1 is the shortest mono length whose doubled size exceeds the limit,
  // so this case tests the boundary itself.
  const Case cases[] = {
      {"mono to stereo of a stereo frame", 2, 10, AudioFrameOperations::MonoToStereo},
      {"mono to stereo that would not fit", 1, AudioFrame::kMaxDataSizeSamples / 2 + 1,
       AudioFrameOperations::MonoToStereo},
      {"stereo to mono of a mono frame", 1, 10, AudioFrameOperations::StereoToMono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFrame frame;
    std::vector<int16_t> samples(c.channels * c.samples_per_channel, 5);
    Fill(&frame, samples, c.channels);
    EXPECT_EQ(c.operation(&frame), -1);
    EXPECT_EQ(frame.num_channels_, c.channels);
    EXPECT_EQ(Samples(frame), samples);
  }
}

TEST(AudioFrameOperationsTest, ScalingSaturatesAtSixteenBits) {
  struct Case {
    const char* name;
    float scale;
    int16_t in;
    int16_t out;
  };
  // -3 x 0.5 is -1.5 and becomes -1. -32768 x -1 is 32768, one above the 16-bit maximum, so it has
  // to clamp to 32767. With 1e30 the product is far outside any integer type, so the clamp has to
  // come before the conversion.
  const Case cases[] = {
      {"halving truncates towards zero", 0.5f, -3, -1},
      {"doubling a large positive sample clamps high", 2.0f, 20000, 32767},
      {"doubling a large negative sample clamps low", 2.0f, -20000, -32768},
      {"a huge factor clamps instead of wrapping", 1e30f, 1, 32767},
      {"a negative factor flips the sign", -1.0f, -32768, 32767},
      {"zero silences", 0.0f, 1234, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFrame frame;
    Fill(&frame, {c.in, c.in}, 1);
    ASSERT_EQ(AudioFrameOperations::ScaleWithSat(c.scale, &frame), 0);
    EXPECT_EQ(Samples(frame), (std::vector<int16_t>{c.out, c.out}));
  }
}

TEST(AudioFrameOperationsTest, LeftRightScaleTakesEachChannelByItsFactor) {
  AudioFrame frame;
  Fill(&frame, {1000, 1000, -30000, 30000}, 2);
  ASSERT_EQ(AudioFrameOperations::Scale(0.5f, 2.0f, &frame), 0);
  EXPECT_EQ(Samples(frame), (std::vector<int16_t>{500, 2000, -15000, 32767}));

  AudioFrame mono;
  Fill(&mono, {1000, 1000}, 1);
  EXPECT_EQ(AudioFrameOperations::Scale(0.5f, 0.5f, &mono), -1);
  EXPECT_EQ(Samples(mono), (std::vector<int16_t>{1000, 1000}));
}

TEST(AudioFrameOperationsTest, AMutedFrameStaysSilentThroughEveryOperation) {
  AudioFrame frame;
  Fill(&frame, {1000, 2000}, 1);
  frame.Mute();
  // Scale takes stereo only, so the mono frame is widened first and narrowed again afterwards; the
  // final comparison therefore sees two samples.
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&frame), 0);
  ASSERT_EQ(AudioFrameOperations::Scale(2.0f, 2.0f, &frame), 0);
  ASSERT_EQ(AudioFrameOperations::StereoToMono(&frame), 0);
  ASSERT_EQ(AudioFrameOperations::ScaleWithSat(3.0f, &frame), 0);
  EXPECT_TRUE(frame.muted());
  EXPECT_EQ(frame.num_channels_, 1u);
  EXPECT_EQ(Samples(frame), (std::vector<int16_t>{0, 0}));
}

}  // namespace
}  // namespace vesmo
