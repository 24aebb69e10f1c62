/*
 * Feeds small I420 pictures through the filter and checks the frame that comes back, both when the
 * application's function is bypassed and when it is called. Where the output must equal the input
 * byte for byte the picture is a gradient; where converted colours are compared it is flat, with
 * tolerances for rounding. A hook in the fixture plays the application's function, so a test
 * decides what is written to the output picture or claimed in its record. The output points into
 * the filter, which must outlive the checks.
 */
#include "mervo/modules/filter/ext_video_beauty_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mervo/modules/media_source/media_log_capture.h"

namespace mervo {
namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
// 64 x 48 is 3072 luma bytes plus two chroma planes of 768, 4608 in all; the 3 / 2 form holds for
// even sizes only.
constexpr int32_t kI420Size = kWidth * kHeight * 3 / 2;

// A picture whose planes are each filled with one value.
std::vector<uint8_t> FlatI420(int32_t width, int32_t height, uint8_t y, uint8_t u, uint8_t v) {
  const int32_t luma = width * height;
  // Rounded up for odd sizes: 33 x 17 gives 17 x 9 = 153 bytes a plane.
  const int32_t chroma = ((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> picture(luma + 2 * chroma);
  std::memset(picture.data(), y, luma);
  std::memset(picture.data() + luma, u, chroma);
  std::memset(picture.data() + luma + chroma, v, chroma);
  return picture;
}

// A picture with a gradient, so a copy can be told from a conversion.
std::vector<uint8_t> GradientI420(int32_t width, int32_t height) {
  std::vector<uint8_t> picture(width * height * 3 / 2);
  // The cast keeps the low 8 bits, so neighbouring bytes differ by 7 modulo 256.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + 3);
  return picture;
}

VideoFrame FrameOf(std::vector<uint8_t>& picture, int32_t width, int32_t height) {
  VideoFrame frame;
  frame.format_ = kVideoFormatI420;
  frame.buffer_type_ = kBufferTypeBytes;
  frame.data_ = picture.data();
  frame.length_ = static_cast<int32_t>(picture.size());
  frame.width_ = width;
  frame.height_ = height;
  // Rates, timestamp and extra get values the filter must replace, and opaque one that it must
  // carry through.
  frame.frame_rate_ = 30;
  frame.user_frame_rate_ = 15;
  frame.timestamp_ = 1234;
  frame.opaque_ = 77;
  frame.extra_ = 5;
  return frame;
}

// True when every byte lies within tolerance of the expected value.
bool AllNear(const uint8_t* data, size_t count, int expected, int tolerance) {
  for (size_t i = 0; i < count; ++i) {
    if (std::abs(static_cast<int>(data[i]) - expected) > tolerance) return false;
  }
  return true;
}

struct CopyRow {
  const char* name;
  ExtVideoBeautyParam param;
};
void PrintTo(const CopyRow& row, std::ostream* os) { *os << row.name; }

class ExtVideoBeautyCopyTest : public ::testing::TestWithParam<CopyRow> {};

// Without pixel format 3 and buffer type 1 the application is not called and
// the output is a plain copy of the input.
TEST_P(ExtVideoBeautyCopyTest, PassesAPlainCopy) {
  int calls = 0;
  ExtVideoBeautyFilter filter([&calls](VideoFrame*, VideoFrame*) { ++calls; });
  ExtVideoBeautyParam param = GetParam().param;
  filter.SetParam(&param);
  std::vector<uint8_t> picture = GradientI420(kWidth, kHeight);
  const std::vector<uint8_t> original = picture;
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;

  // The second round reuses the filter and an output frame already filled in, which must change
  // nothing in the result.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(filter.Process(&inputs, &output), 0);
    EXPECT_EQ(calls, 0);
    ASSERT_NE(output.data_, picture.data());
    EXPECT_EQ(std::vector<uint8_t>(output.data_, output.data_ + output.length_), original);
    EXPECT_EQ(output.format_, kVideoFormatI420);
    EXPECT_EQ(output.buffer_type_, kBufferTypeBytes);
    EXPECT_EQ(output.texture_id_, -1);
    EXPECT_EQ(output.length_, kI420Size);
    EXPECT_EQ(output.width_, kWidth);
    EXPECT_EQ(output.height_, kHeight);
    EXPECT_EQ(output.timestamp_, 0);
    EXPECT_EQ(output.rotation_, 0);
    EXPECT_EQ(output.frame_rate_, 20);
    EXPECT_EQ(output.user_frame_rate_, 20);
    EXPECT_EQ(output.opaque_, 77);
    EXPECT_EQ(output.extra_, 0);
  }
  EXPECT_EQ(picture, original);
}

// Each half of the condition fails alone once: format 13 with buffer type 1, then format 3 with
// buffer type 0. {0, 0} is what a filter starts with.
INSTANTIATE_TEST_SUITE_P(Rows, ExtVideoBeautyCopyTest,
                         ::testing::Values(CopyRow{"ArgbFormatThirteen", {13, 1}}, CopyRow{"NothingSet", {0, 0}},
                                           CopyRow{"FormatThreeWithoutBufferTypeOne", {3, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ExtVideoBeautyProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { filter_.SetParam(&param_); }

  ExtVideoBeautyParam param_{3, 1};
  std::function<void(VideoFrame*, VideoFrame*)> hook_;
  // The filter is built before the test body runs, so its function looks hook_ up at call time;
  // with no hook set the output picture stays as it was.
  ExtVideoBeautyFilter filter_{[this](VideoFrame* in, VideoFrame* out) {
    if (hook_) hook_(in, out);
  }};
};

// Mid grey in studio range: Y 128 is (128 - 16) * 255 / 219 = 130 in RGB.
TEST_F(ExtVideoBeautyProcessTest, HandsTheApplicationA4BytePictureAndTakesBackWhatItWrote) {
  VideoFrame seenIn;
  VideoFrame seenOut;
  bool inputIsGrey = false;
  hook_ = [&](VideoFrame* in, VideoFrame* out) {
    // Copies of the records, as the originals are members of the filter that it fills in anew at
    // each processed frame.
    seenIn = *in;
    seenOut = *out;
    bool grey = true;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      const uint8_t* px = in->data_ + i * 4;
      // Four bytes per pixel with alpha last, which the conversion from I420 sets to 255.
      grey = grey && AllNear(px, 3, 130, 2) && px[3] == 255;
    }
    inputIsGrey = grey;
    // Studio black: RGB 16 gives Y 16 + 16 * 219 / 255 = 30.
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      uint8_t* px = out->data_ + i * 4;
      px[0] = px[1] = px[2] = 16;
      px[3] = 255;
    }
  };
  std::vector<uint8_t> picture = FlatI420(kWidth, kHeight, 128, 128, 128);
  const std::vector<uint8_t> original = picture;
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter_.Process(&inputs, &output), 0);

  EXPECT_EQ(seenIn.format_, 3);
  EXPECT_EQ(seenIn.buffer_type_, 1);
  EXPECT_EQ(seenIn.width_, kWidth);
  EXPECT_EQ(seenIn.height_, kHeight);
  EXPECT_EQ(seenIn.length_, kWidth * kHeight * 4);
  EXPECT_EQ(seenOut.format_, 3);
  EXPECT_EQ(seenOut.buffer_type_, 1);
  EXPECT_EQ(seenOut.length_, kWidth * kHeight * 4);
  EXPECT_NE(seenIn.data_, seenOut.data_);
  EXPECT_TRUE(inputIsGrey);

  ASSERT_EQ(output.length_, kI420Size);
  EXPECT_TRUE(AllNear(output.data_, kWidth * kHeight, 30, 2));
  // Grey has no colour, so both chroma planes, 1536 bytes together, sit at 128.
  EXPECT_TRUE(AllNear(output.data_ + kWidth * kHeight, kI420Size - kWidth * kHeight, 128, 1));
  EXPECT_EQ(output.frame_rate_, 20);
  EXPECT_EQ(picture, original);
}

TEST_F(ExtVideoBeautyProcessTest, TakesBackAPictureOfTheApplicationsOwn) {
  std::vector<uint8_t> own(kWidth * kHeight * 4, 0);
  for (size_t i = 0; i < own.size(); i += 4) own[i + 3] = 255;  // opaque black
  // Only the pointer in the record changes, and the filter reads from wherever it points. The
  // input luma of 200 tells a copy of the input from the black, Y 16, expected below.
  hook_ = [&](VideoFrame*, VideoFrame* out) { out->data_ = own.data(); };
  std::vector<uint8_t> picture = FlatI420(kWidth, kHeight, 200, 128, 128);
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter_.Process(&inputs, &output), 0);
  EXPECT_TRUE(AllNear(output.data_, kWidth * kHeight, 16, 1));
}

// What the function leaves in the output record: a null or real data pointer, and the size it
// claims.
struct RefusedRow {
  const char* name;
  bool nullData;
  int32_t width;
  int32_t height;
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class ExtVideoBeautyRefusedOutputTest : public ExtVideoBeautyProcessTest,
                                        public ::testing::WithParamInterface<RefusedRow> {};

// An output the application describes as something else than this picture
// would be read past its end: the copy of the input passes instead.
TEST_P(ExtVideoBeautyRefusedOutputTest, PassesTheCopyOfTheInput) {
  const RefusedRow& row = GetParam();
  // 49152 bytes, room for any size the rows claim. Its zeros would convert to black, so a picture
  // wrongly taken back would not match the gradient.
  std::vector<uint8_t> big(kWidth * 2 * kHeight * 2 * 4, 0);
  hook_ = [&](VideoFrame*, VideoFrame* out) {
    if (row.nullData) out->data_ = nullptr;
    else out->data_ = big.data();
    out->width_ = row.width;
    out->height_ = row.height;
  };
  std::vector<uint8_t> picture = GradientI420(kWidth, kHeight);
  const std::vector<uint8_t> original = picture;
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter_.Process(&inputs, &output), 0);
  EXPECT_EQ(std::vector<uint8_t>(output.data_, output.data_ + output.length_), original);
  EXPECT_EQ(output.width_, kWidth);
  EXPECT_EQ(output.height_, kHeight);
}

// Each row breaks one condition: the null pointer comes with the right size, the others with a
// real buffer and one wrong side. A narrower picture is refused too, since the sizes must be
// equal.
INSTANTIATE_TEST_SUITE_P(Rows, ExtVideoBeautyRefusedOutputTest,
                         ::testing::Values(RefusedRow{"NullData", true, kWidth, kHeight},
                                           RefusedRow{"WiderPicture", false, kWidth * 2, kHeight},
                                           RefusedRow{"TallerPicture", false, kWidth, kHeight * 2},
                                           RefusedRow{"NarrowerPicture", false, kWidth / 2, kHeight}),
                         [](const auto& info) { return std::string(info.param.name); });

// Odd sizes use the standard I420 layout, chroma planes of (W+1)/2 x (H+1)/2:
// what the application wrote reaches every sample of both planes.
TEST_F(ExtVideoBeautyProcessTest, OddSizeUsesTheStandardLayout) {
  constexpr int32_t kOddWidth = 33;
  constexpr int32_t kOddHeight = 17;
  // White, 2244 bytes of 0xFF for 33 x 17 pixels: it converts to Y 235 with both chroma planes at
  // 128.
  hook_ = [&](VideoFrame*, VideoFrame* out) { std::memset(out->data_, 0xFF, out->length_); };
  // Input values 60, 50 and 200 lie far from 235 and 128, so a sample the conversion missed stands
  // out.
  std::vector<uint8_t> picture = FlatI420(kOddWidth, kOddHeight, 60, 50, 200);
  VideoFrame input = FrameOf(picture, kOddWidth, kOddHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter_.Process(&inputs, &output), 0);
  // 561 luma bytes and two planes of 153 make 867; halves rounded down would give only 16 x 8 =
  // 128 a plane.
  ASSERT_EQ(output.length_, static_cast<int32_t>(picture.size()));
  const int32_t luma = kOddWidth * kOddHeight;
  EXPECT_TRUE(AllNear(output.data_, luma, 235, 1));
  EXPECT_TRUE(AllNear(output.data_ + luma, output.length_ - luma, 128, 1));
}

// Without a processing function the cleared output picture comes back: black.
TEST(ExtVideoBeautyFilterTest, WithoutAFunctionTheOutputIsBlack) {
  // nullptr makes an empty std::function, which the filter tests before the call, since calling an
  // empty one throws std::bad_function_call.
  ExtVideoBeautyFilter filter(nullptr);
  ExtVideoBeautyParam param{3, 1};
  filter.SetParam(&param);
  // Bright and coloured, so no plane of the input could pass for black.
  std::vector<uint8_t> picture = FlatI420(kWidth, kHeight, 200, 90, 160);
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter.Process(&inputs, &output), 0);
  EXPECT_TRUE(AllNear(output.data_, kWidth * kHeight, 16, 1));
  EXPECT_TRUE(AllNear(output.data_ + kWidth * kHeight, kI420Size - kWidth * kHeight, 128, 1));
}

TEST(ExtVideoBeautyFilterTest, NoInputsLogsAndAnswersOne) {
  testing::MediaLogCapture capture;
  ExtVideoBeautyFilter filter(nullptr);
  std::vector<VideoFrame*> inputs;
  VideoFrame output;
  EXPECT_EQ(filter.Process(&inputs, &output), 1);
  const auto lines = testing::MediaLogCapture::matching("processFrames, videoFrameIn is empty");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogInfo);
}

TEST(ExtVideoBeautyFilterTest, NullParamIsIgnored) {
  int calls = 0;
  ExtVideoBeautyFilter filter([&calls](VideoFrame*, VideoFrame*) { ++calls; });
  ExtVideoBeautyParam param{3, 1};
  filter.SetParam(&param);
  filter.SetParam(nullptr);
  std::vector<uint8_t> picture = GradientI420(kWidth, kHeight);
  VideoFrame input = FrameOf(picture, kWidth, kHeight);
  std::vector<VideoFrame*> inputs{&input};
  VideoFrame output;
  ASSERT_EQ(filter.Process(&inputs, &output), 0);
  // One call shows that the null left format 3 and buffer type 1 in place; a reset to 0 would have
  // skipped the function.
  EXPECT_EQ(calls, 1);
}

// Pictures of one size whose length grows (padding behind the planes), then
// a size change: the buffers follow both (ASan proves nothing is overrun).
TEST_F(ExtVideoBeautyProcessTest, BuffersFollowAGrowingLengthAndASizeChange) {
  int calls = 0;
  hook_ = [&](VideoFrame* in, VideoFrame* out) {
    ++calls;
    std::memcpy(out->data_, in->data_, in->length_);
  };
  struct Step {
    int32_t width, height, padding;
  };
  // The input lengths are 4608, 8704, 18432 and 4608. The second step keeps the size, so only its
  // length makes the copy buffer grow; the third and fourth change the size and reallocate the
  // pictures too.
  for (const Step& step : {Step{kWidth, kHeight, 0}, Step{kWidth, kHeight, 4096}, Step{kWidth * 2, kHeight * 2, 0},
                           Step{kWidth, kHeight, 0}}) {
    std::vector<uint8_t> picture = FlatI420(step.width, step.height, 128, 128, 128);
    // 0x55 is 85, far outside 128 plus or minus 2, so padding bytes taken for picture would fail
    // the check.
    picture.resize(picture.size() + step.padding, 0x55);
    VideoFrame input = FrameOf(picture, step.width, step.height);
    std::vector<VideoFrame*> inputs{&input};
    VideoFrame output;
    ASSERT_EQ(filter_.Process(&inputs, &output), 0);
    // The padding is copied in but not counted in the output length.
    ASSERT_EQ(output.length_, step.width * step.height * 3 / 2);
    EXPECT_TRUE(AllNear(output.data_, output.length_, 128, 2)) << step.width << " " << step.padding;
  }
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace mervo
