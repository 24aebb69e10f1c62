/*
 * Drives one Process call per test on hand-made PCM frames and checks the answer and the output
 * frame. The frames only point into vectors the test owns, and a mixed result points into the
 * filter, so vectors and filter must both live until the comparison. Each test sets the output
 * length before the call, because that length decides how much is mixed. The parameterized rows
 * cover the arithmetic; the single tests cover differing lengths and the answers 1, 0 and -1.
 */
#include "mervo/modules/filter/audio_mix_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {
namespace {

std::vector<int16_t> Samples(int32_t count, int16_t value) { return std::vector<int16_t>(count, value); }

// Takes a non-const reference because the frame keeps a pointer into the vector, which must
// neither grow nor die while the frame is in use.
AudioFrame FrameOf(std::vector<int16_t>& samples) {
  AudioFrame frame;
  frame.format_ = kAudioFormatPcm16;
  frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
  frame.length_ = static_cast<int32_t>(samples.size() * 2);
  frame.sample_rate_ = kAudioUnitSampleRate;
  frame.channels_ = kAudioUnitChannels;
  return frame;
}

std::vector<int16_t> OutputSamples(const AudioFrame& output) {
  std::vector<int16_t> samples(output.length_ / 2);
  std::memcpy(samples.data(), output.data_, samples.size() * 2);
  return samples;
}

struct MixRow {
  const char* name;
  std::vector<int16_t> values;  // one full frame per value
  int16_t expected;
};
// Found by gtest through the argument type, so a failure names the row instead of dumping its
// bytes.
void PrintTo(const MixRow& row, std::ostream* os) { *os << row.name; }

class AudioMixValueTest : public ::testing::TestWithParam<MixRow> {};

TEST_P(AudioMixValueTest, EverySampleIsTheTruncatedSaturatedAverage) {
  const MixRow& row = GetParam();
  std::vector<std::vector<int16_t>> buffers;
  for (int16_t value : row.values) buffers.push_back(Samples(960, value));
  std::vector<AudioFrame> frames;
  for (auto& buffer : buffers) frames.push_back(FrameOf(buffer));
  std::vector<AudioFrame*> inputs;
  // Pointers are taken in a second pass, once frames has stopped growing; a push_back could move
  // the earlier frames.
  for (auto& frame : frames) inputs.push_back(&frame);

  AudioMixFilter filter;
  AudioFrame output;
  output.length_ = kAudioUnitLength;
  ASSERT_EQ(filter.Process(&inputs, &output), 0);
  EXPECT_EQ(OutputSamples(output), Samples(960, row.expected));
}

// The second row sums to -1, and -1 / 2 gives 0 where rounding down would give -1. Three minimums
// sum to -98304, which only a wider accumulator holds before the division brings back -32768.
INSTANTIATE_TEST_SUITE_P(Rows, AudioMixValueTest,
                         ::testing::Values(MixRow{"AverageOfTwo", {1000, 3000}, 2000},
                                           MixRow{"TruncatesTowardZero", {1000, -1001}, 0},
                                           MixRow{"AllMinimumStaysMinimum", {-32768, -32768, -32768}, -32768},
                                           MixRow{"AllMaximumStaysMaximum", {32767, 32767}, 32767},
                                           MixRow{"OneInputPassesAsItIs", {-1234}, -1234}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioMixFilterTest, ShorterInputIsPaddedWithSilence) {
  std::vector<int16_t> full(960);
  // A ramp from -4000 to 5590, so a sample mixed at the wrong index shows.
  for (int i = 0; i < 960; ++i) full[i] = static_cast<int16_t>(i * 10 - 4000);
  std::vector<int16_t> half = Samples(480, 500);
  AudioFrame a = FrameOf(full);
  AudioFrame b = FrameOf(half);
  std::vector<AudioFrame*> inputs{&a, &b};
  AudioMixFilter filter;
  AudioFrame output;
  output.length_ = kAudioUnitLength;
  ASSERT_EQ(filter.Process(&inputs, &output), 0);
  const std::vector<int16_t> mixed = OutputSamples(output);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(mixed[i], (full[i] + 500) / 2) << i;
  // The missing half still counts in the division: sample 480 is 800 and comes out as 400.
  for (int i = 480; i < 960; ++i) ASSERT_EQ(mixed[i], full[i] / 2) << i;
}

TEST(AudioMixFilterTest, SamplesOfALongerInputBeyondTheOutputAreIgnored) {
  std::vector<int16_t> a = Samples(960, 100);
  std::vector<int16_t> b = Samples(960, 300);
  AudioFrame fa = FrameOf(a);
  AudioFrame fb = FrameOf(b);
  std::vector<AudioFrame*> inputs{&fa, &fb};
  AudioMixFilter filter;
  AudioFrame output;
  // 640 bytes are 320 samples, a third of each input.
  output.length_ = 640;
  ASSERT_EQ(filter.Process(&inputs, &output), 0);
  EXPECT_EQ(output.length_, 640);
  EXPECT_EQ(OutputSamples(output), Samples(320, 200));
}

TEST(AudioMixFilterTest, NoInputsAnswersOneAndLeavesTheOutput) {
  std::vector<AudioFrame*> inputs;
  AudioMixFilter filter;
  AudioFrame output;
  output.length_ = kAudioUnitLength;
  EXPECT_EQ(filter.Process(&inputs, &output), 1);
  EXPECT_EQ(output.data_, nullptr);
}

TEST(AudioMixFilterTest, OutputLengthZeroAnswersZeroWithTheDataPointerSet) {
  std::vector<int16_t> a = Samples(960, 7);
  AudioFrame fa = FrameOf(a);
  std::vector<AudioFrame*> inputs{&fa};
  AudioMixFilter filter;
  AudioFrame output;
  output.length_ = 0;
  EXPECT_EQ(filter.Process(&inputs, &output), 0);
  // Process sets the pointer before it looks for a short length.
  EXPECT_NE(output.data_, nullptr);
  EXPECT_EQ(output.length_, 0);
}

// The output buffer holds one 10 ms frame: a longer output is refused rather
// than written past the buffer, and the caller's frame keeps its own data.
TEST(AudioMixFilterTest, OutputLongerThanTheBufferIsRefused) {
  std::vector<int16_t> a = Samples(1920, 7);
  AudioFrame fa = FrameOf(a);
  std::vector<AudioFrame*> inputs{&fa};
  AudioMixFilter filter;
  std::vector<int16_t> own(1920);
  AudioFrame output;
  output.data_ = reinterpret_cast<uint8_t*>(own.data());
  output.length_ = 3840;
  EXPECT_EQ(filter.Process(&inputs, &output), -1);
  EXPECT_EQ(output.data_, reinterpret_cast<uint8_t*>(own.data()));
  EXPECT_EQ(output.length_, 3840);
}

}  // namespace
}  // namespace mervo
