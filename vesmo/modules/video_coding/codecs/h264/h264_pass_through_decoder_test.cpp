/*
 * Checks the SPS size parser and the pass-through decoder against H.264 streams that ffmpeg makes
 * during the run; the tests that need a stream are skipped without ffmpeg. Collect copies what the
 * callback receives into Handed records, which are compared with the access units fed in. The
 * parser tests cut the SPS out of a unit with SpsOf or use short hand-written units, while the
 * decoder tests share one 12-frame stream made once for the suite.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_pass_through_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vesmo/branch/common_video/h264/annexb_buffer.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace h264_pass_through_decoder_test {

// What reached the callback, copied out of each frame.
struct Handed {
  std::vector<uint8_t> bytes;
  int32_t video_type = 0;
  FrameType frame_type = kEmptyFrame;
  int width = 0;
  int height = 0;
  uint32_t timestamp = 0;
  uint64_t tag = 0;
  bool has_picture = false;
};

class Collect : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    Handed h;
    // A frame without encoded data leaves bytes empty, so the comparison with the unit fails
    // instead of reading through null.
    if (frame.encoded_data()) {
      h.bytes.assign(frame.encoded_data()->data(), frame.encoded_data()->data() + frame.encoded_data()->size());
    }
    h.video_type = frame.encoded_video_type();
    h.frame_type = frame.encoded_frame_type();
    h.width = frame.width();
    h.height = frame.height();
    h.timestamp = frame.timestamp();
    h.tag = frame.frame_tag();
    h.has_picture = frame.video_frame_buffer() != nullptr;
    handed.push_back(std::move(h));
    return 0;
  }
  std::vector<Handed> handed;
};

// The first SPS of an access unit, without its start code.
std::vector<uint8_t> SpsOf(const std::vector<uint8_t>& unit) {
  AnnexBBufferReader reader(unit.data(), unit.size());
  const uint8_t* nal = nullptr;
  size_t size = 0;
  while (reader.ReadNalu(&nal, &size)) {
    if ((nal[0] & 0x1F) == 7) return std::vector<uint8_t>(nal, nal + size);
  }
  return {};
}

// 0x09 is a NAL header of type 9, the access-unit delimiter. Placed first, it makes the decoder
// look past another unit to reach the SPS.
std::vector<uint8_t> WithDelimiter(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out = {0, 0, 0, 1, 0x09, 0x10};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(H264SpsPictureSizeTest, SizeIsTheOneTheStreamWasMadeAt) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg makes the streams";
  struct Row {
    const char* name;
    const char* profile;
    int width;
    int height;
  } rows[] = {
      {"whole macroblocks need no cropping", "baseline", 1280, 720},
      {"four columns cropped off the last macroblock, high profile", "high", 428, 240},
      {"columns and rows cropped, main profile", "main", 642, 362},
      {"eight rows cropped off 1088", "high", 1920, 1080},
  };
  test::TempDir dir;
  for (const Row& row : rows) {
    // One frame is enough, as x264 writes the SPS ahead of the first picture.
    const test::TestStream stream = test::MakeX264Stream(dir.path(), row.profile, row.width, row.height, 1);
    ASSERT_FALSE(stream.units.empty()) << row.name;
    const std::vector<uint8_t> sps = SpsOf(stream.units[0].bytes);
    ASSERT_FALSE(sps.empty()) << row.name;
    int width = 0, height = 0;
    ASSERT_TRUE(H264SpsPictureSize(sps.data(), sps.size(), &width, &height)) << row.name;
    EXPECT_EQ(width, row.width) << row.name;
    EXPECT_EQ(height, row.height) << row.name;
  }
}

// In the third row the bits of 8d 68 read as id 0, frame number field 12, order count type 2, one
// reference frame and a 0 flag. A single 0 bit is left for the width, so the data runs out inside
// the size. In the last row the 32nd zero bit makes Ue give up.
TEST(H264SpsPictureSizeTest, UnitsWithoutASizeAreRefused) {
  struct Row {
    const char* name;
    std::vector<uint8_t> unit;
  } rows[] = {
      {"nothing", {}},
      {"an SPS that ends after the level", {0x67, 0x42, 0x00, 0x1e}},
      {"an SPS cut inside the size", {0x67, 0x42, 0x00, 0x1e, 0x8d, 0x68}},
      {"a PPS", {0x68, 0xce, 0x3c, 0x80}},
      {"an SPS whose exp-Golomb code never ends", {0x67, 0x42, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const Row& row : rows) {
    int width = -1, height = -1;
    EXPECT_FALSE(H264SpsPictureSize(row.unit.data(), row.unit.size(), &width, &height)) << row.name;
    // Still -1, so a refused unit has not written the output.
    EXPECT_EQ(width, -1) << row.name;
  }
}

class H264PassThroughDecoderTest : public ::testing::Test {
 protected:
  // 428 is no multiple of 16: 27 macroblocks make 432 and 4 columns are cropped, so the width
  // checks also show that cropping reached the frame.
  static void SetUpTestSuite() { stream_.Make("high", 428, 240, 12); }
  static void TearDownTestSuite() { stream_.Remove(); }
  void SetUp() override {
    if (!stream_) GTEST_SKIP() << "ffmpeg makes the stream";
    // Without B-frames or field pictures a frame gives one unit. If ffmpeg is there but fails, the
    // stream exists with no units and the test fails here instead of being skipped.
    ASSERT_EQ(stream_->units.size(), 12u);
  }
  static test::SuiteStream stream_;
};

test::SuiteStream H264PassThroughDecoderTest::stream_;

TEST_F(H264PassThroughDecoderTest, EveryUnitIsHandedOnAsItCameWithItsKeyFlag) {
  H264PassThroughDecoder decoder;
  Collect out;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), 0);
  ASSERT_EQ(decoder.RegisterDecodeCompleteCallback(&out), 0);
  for (size_t i = 0; i < stream_->units.size(); ++i) {
    // Tags start at 100 and timestamps go up by 3000, so a mix-up between them or with the index
    // shows.
    EXPECT_EQ(decoder.Decode(test::ImageOf(stream_->units[i], 3000 * static_cast<uint32_t>(i), 100 + i), false,
                             nullptr),
              0)
        << i;
  }
  ASSERT_EQ(out.handed.size(), stream_->units.size());
  for (size_t i = 0; i < out.handed.size(); ++i) {
    const Handed& h = out.handed[i];
    EXPECT_EQ(h.bytes, stream_->units[i].bytes) << i;
    EXPECT_EQ(h.frame_type, stream_->units[i].key ? kVideoFrameKey : kVideoFrameDelta) << i;
    EXPECT_EQ(h.video_type, 94) << i;
    // Delta units carry no SPS, so theirs is the size remembered from the first unit.
    EXPECT_EQ(h.width, 428) << i;
    EXPECT_EQ(h.height, 240) << i;
    EXPECT_EQ(h.timestamp, 3000 * i) << i;
    EXPECT_EQ(h.tag, 100 + i) << i;
    EXPECT_FALSE(h.has_picture) << i;
  }
  // The key flag check above covers both outcomes only if the stream has both kinds of unit.
  EXPECT_TRUE(stream_->units[0].key);
  EXPECT_FALSE(stream_->units[1].key);
}

TEST_F(H264PassThroughDecoderTest, FramesItCannotHandOnAreRefused) {
  test::AccessUnit& key = stream_->units[0];
  test::AccessUnit& delta = stream_->units[1];
  // An SPS that ends after the level; the key frame's remaining units are added below, so that
  // only the size is lost.
  std::vector<uint8_t> damaged = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e};
  {
    const std::vector<uint8_t> sps = SpsOf(key.bytes);
    const std::vector<uint8_t> whole = {0, 0, 0, 1};
    // The key frame's other units behind the cut SPS.
    auto at = std::search(key.bytes.begin(), key.bytes.end(), sps.begin(), sps.end()) + sps.size();
    damaged.insert(damaged.end(), at, key.bytes.end());
  }
  test::AccessUnit damaged_key{damaged, true};
  test::AccessUnit delimited_key{WithDelimiter(key.bytes), true};
  struct Row {
    const char* name;
    // Runs after the usual registration, so a row can undo it or set it up again.
    std::function<void(H264PassThroughDecoder&, Collect&)> before;
    test::AccessUnit* unit;
    int32_t result;
    const char* line;
    // Includes frames handed on by the before step: the release row expects 1, from its key frame,
    // although the delta frame is refused.
    size_t handed;
  } rows[] = {
      {"a delta frame before any SPS", nullptr, &delta, -1, "Missing video format. Frame with sps/pps required.", 0},
      {"no callback to hand it to",
       [](H264PassThroughDecoder& d, Collect&) { d.RegisterDecodeCompleteCallback(nullptr); }, &key, -1,
       "H264 encode call is null.", 0},
      {"an SPS without a size", nullptr, &damaged_key, -1, "Failed to read SPS", 0},
      {"a delta frame after a release forgot the SPS",
       [&](H264PassThroughDecoder& d, Collect& out) {
         d.Decode(test::ImageOf(key, 0), false, nullptr);
         d.Release();
         d.RegisterDecodeCompleteCallback(&out);
       },
       &delta, -1, "Missing video format. Frame with sps/pps required.", 1},
      {"a key frame behind an access-unit delimiter is handed on", nullptr, &delimited_key, 0, "", 1},
  };
  for (const Row& row : rows) {
    // A new log, decoder and collector for each row keep a size or message from carrying over into
    // the next.
    test::LogCapture logs;
    H264PassThroughDecoder decoder;
    Collect out;
    decoder.InitDecode(nullptr, 1);
    decoder.RegisterDecodeCompleteCallback(&out);
    if (row.before) row.before(decoder, out);
    EXPECT_EQ(decoder.Decode(test::ImageOf(*row.unit, 0), false, nullptr), row.result) << row.name;
    // An empty line means the row makes no demand on the log.
    if (*row.line) {
      EXPECT_TRUE(logs.Contains(row.line)) << row.name;
    }
    EXPECT_EQ(out.handed.size(), row.handed) << row.name;
    if (row.result == 0 && !out.handed.empty()) {
      EXPECT_EQ(out.handed.back().bytes, row.unit->bytes) << row.name;
      EXPECT_EQ(out.handed.back().width, 428) << row.name;
    }
  }
  H264PassThroughDecoder decoder;
  Collect out;
  // Decode checks the callback before the image, so without one the empty image would give
  // WEBRTC_VIDEO_CODEC_ERROR instead.
  decoder.RegisterDecodeCompleteCallback(&out);
  EncodedImage empty;
  EXPECT_EQ(decoder.Decode(empty, false, nullptr), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
}

}  // namespace h264_pass_through_decoder_test
}  // namespace vesmo
