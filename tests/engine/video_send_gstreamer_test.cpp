// The video send channel against GStreamer: a moving test pattern whose
// frames carry their index in their top rows goes through the channel's
// capture side, encoder thread and pacer to GStreamer's rtpbin, which
// decodes it with libavcodec into raw I420 files and sends its receiver
// reports and key-frame requests (PLI) back into the RTP/RTCP module. Each
// decoded frame is matched to its source by its block code and judged
// against the source scaled to the sent size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/video_send_peer_support.h"

namespace corandel::engine_test {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The judging code itself, before it judges the channel.
TEST(VideoSendPeerSupportTest, EveryIndexReadsBackAtTheSentSizeAndAfterScaling) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  const Case cases[] = {
      {"AsSent", kWidth, kHeight},
      {"ScaledToTheSmallTier", 428, 240},
      {"ScaledToTheSmallestTier", 320, 180},
      {"ScaledUp", 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int index : {0, 1, 2, 149, 150, 299, 512, CodedPattern::kMaxIndex}) {
      const I420Picture picture = ScaleBilinear(CodedPattern::Make(index, kWidth, kHeight), c.width, c.height);
      EXPECT_EQ(CodedPattern::ReadIndex(picture), index) << "index " << index;
    }
  }
}

TEST(VideoSendPeerSupportTest, ABandWithoutACodeReadsAsNone) {
  EXPECT_EQ(CodedPattern::ReadIndex(I420Picture::Blank(kWidth, kHeight)), std::nullopt);
  I420Picture white = I420Picture::Blank(kWidth, kHeight);
  std::fill(white.data.begin(), white.data.end(), 235);
  EXPECT_EQ(CodedPattern::ReadIndex(white), std::nullopt);
  // One block flipped: its bit and its inverse agree.
  I420Picture damaged = CodedPattern::Make(77, kWidth, kHeight);
  for (int y = 0; y < kHeight / CodedPattern::kCodeBandDivisor; ++y) {
    std::fill(damaged.y() + y * kWidth, damaged.y() + y * kWidth + kWidth / CodedPattern::kCodeBlocks,
              damaged.y()[y * kWidth] == 235 ? 16 : 235);
  }
  EXPECT_EQ(CodedPattern::ReadIndex(damaged), std::nullopt);
}

TEST(VideoSendPeerSupportTest, ThePatternMovesAndPsnrTellsPicturesApart) {
  const I420Picture first = CodedPattern::Make(10, kWidth, kHeight);
  EXPECT_EQ(LumaPsnr(first, first), 99.0);
  const double next = LumaPsnr(first, CodedPattern::Make(11, kWidth, kHeight));
  EXPECT_LT(next, 30.0) << "consecutive frames differ well beyond coding noise";
  I420Picture noisy = first;
  for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; i += 2) noisy.data[i] ^= 1;
  EXPECT_GT(LumaPsnr(first, noisy), 50.0);
}

TEST(VideoSendPeerSupportTest, NalTypesOfEveryH264PayloadForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool every_fragment;
    std::vector<uint8_t> types;
    bool later_fragment;
  };
  const Case cases[] = {
      {"SingleIdrSlice", {0x65, 0x88, 0x84}, false, {5}, false},
      {"SingleDeltaSlice", {0x41, 0x9A}, false, {1}, false},
      {"StapAWithParameterSetsAndIdr", {0x18, 0, 2, 0x67, 0x42, 0, 1, 0x68, 0, 2, 0x65, 0x88}, false, {7, 8, 5}, false},
      {"StapAWithATruncatedUnit", {0x18, 0, 5, 0x67, 0x42}, false, {}, false},
      {"FuAStartOfAnIdrSlice", {0x7C, 0x85, 0x88}, false, {5}, false},
      {"FuALaterFragmentOfADeltaSlice", {0x5C, 0x01, 0x9A}, false, {}, true},
      {"FuALaterFragmentCountedWhenAskedFor", {0x5C, 0x41, 0x9A}, true, {1}, true},
      {"Empty", {}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(H264NalTypes(c.payload.data(), c.payload.size(), c.every_fragment), c.types);
    EXPECT_EQ(IsH264LaterFragment(c.payload.data(), c.payload.size()), c.later_fragment);
  }
}

}  // namespace
}  // namespace corandel::engine_test
