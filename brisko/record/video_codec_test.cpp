/*
 * Encodes painted pictures under a clock the tests move by hand and checks the packets: time
 * stamps, key pictures, sizes and the life cycle from InitVideo to Close. The fixture shares one
 * codec, one packet and one log capture with its tests, and the codec reads the fixture's time
 * through a callback. Where the flags or return codes say too little, libavcodec's H.264 decoder
 * reads the packets back and reports picture types and dimensions. The parameterized cases cover
 * refusals, clock patterns and both encode types.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace brisko {
namespace {

using recordtest::Packet;
Packet MakePacket() { return Packet(av_packet_alloc()); }

using recordtest::UnendedRecorderLines;

// The recorder's settings at a given size.
AVRecordVideoConfig Config(int width, int height, int encode_type = 0) {
  return AVRecordVideoConfig{1500, width, height, 75, 15, encode_type};
}

// A moving diagonal pattern, so every picture differs from the last.
void Paint(I420Picture& picture, int index) {
  // The sum wraps at 256: x 200, y 100 and index 1 give 304, stored as 48. Each index shifts the
  // pattern by four levels.
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      picture.planes[0][y * picture.strides[0] + x] = static_cast<uint8_t>((x + y + 4 * index) & 0xFF);
    }
  }
  // Chroma is flat and changes with the index modulo 8: 128 to 135 in plane 1 and 160 to 167 in
  // plane 2. Index 9 gives 129 and 161.
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < picture.height / 2; ++y) {
      std::memset(picture.planes[plane] + y * picture.strides[plane], 96 + 32 * plane + (index & 7),
                  static_cast<size_t>(picture.width / 2));
    }
  }
}

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. The caller owns the
// picture, and a different index gives different content.
std::unique_ptr<I420Picture> Picture(int width, int height, int index = 0) {
  auto picture = std::make_unique<I420Picture>();
  EXPECT_EQ(picture->Alloc(width, height), 0);
  Paint(*picture, index);
  return picture;
}

// libavcodec's own H.264 decoder: what a player makes of the packets.
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    // With several threads the decoder may hold frames back. One thread lets a packet's picture
    // come out right after it goes in.
    context_->thread_count = 1;
    EXPECT_EQ(avcodec_open2(context_, codec, nullptr), 0);
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  // The picture types decoded from one packet.
  std::vector<AVPictureType> Decode(const AVPacket* packet) {
    std::vector<AVPictureType> types;
    EXPECT_EQ(avcodec_send_packet(context_, packet), 0);
    // Reads until the decoder wants more input. The size kept is that of the last frame decoded,
    // and it stays as it was when a packet yields none.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      types.push_back(frame_->pict_type);
      width_ = frame_->width;
      height_ = frame_->height;
      av_frame_unref(frame_);
    }
    return types;
  }
  int width() const { return width_; }
  int height() const { return height_; }

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

class AVRecordVideoCodecTest : public ::testing::Test {
 protected:
  // The returned function reads now_ms_ at each call, so a test moves time by assigning to it,
  // even after InitVideo.
  AVRecordClock Clock() {
    return [this] { return now_ms_; };
  }

  AVLogCapture log_;
  AVRecordVideoCodec codec_;
  Packet packet_ = MakePacket();
  int64_t now_ms_ = 1000;
};

// One way to make EncodeVideo refuse: prepare brings the codec into the state, and the size
// describes the picture then offered. A width of 0 means a picture that was never allocated.
struct RefusedRow {
  const char* name;
  std::function<void(AVRecordVideoCodec&, const AVRecordClock&)> prepare;
  int width;
  int height;
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class VideoRefusedTest : public AVRecordVideoCodecTest, public ::testing::WithParamInterface<RefusedRow> {};

// Each refusal is exactly -1 and leaves the packet empty, so a caller has nothing to write.
TEST_P(VideoRefusedTest, EncodeVideoReturnsMinusOne) {
  const RefusedRow& row = GetParam();
  row.prepare(codec_, Clock());
  I420Picture picture;
  if (row.width > 0) {
    ASSERT_EQ(picture.Alloc(row.width, row.height), 0);
    Paint(picture, 0);
  }
  EXPECT_EQ(codec_.EncodeVideo(picture, packet_.get(), true), -1);
  EXPECT_EQ(packet_->size, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoRefusedTest,
    ::testing::Values(
        RefusedRow{"before_init", [](AVRecordVideoCodec&, const AVRecordClock&) {}, 320, 240},
        RefusedRow{"after_close",
                   [](AVRecordVideoCodec& codec, const AVRecordClock& clock) {
                     // A failed ASSERT inside this function ends just the function and marks the
                     // test as failed; the test body still goes on.
                     ASSERT_EQ(codec.InitVideo(Config(320, 240), clock), 0);
                     ASSERT_EQ(codec.Close(), 0);
                   },
                   320, 240},
        RefusedRow{"empty_picture",
                   [](AVRecordVideoCodec& codec, const AVRecordClock& clock) {
                     ASSERT_EQ(codec.InitVideo(Config(320, 240), clock), 0);
                   },
                   0, 0},
        // x264 takes no odd 4:2:0 sizes: the failed open leaves it released.
        RefusedRow{"after_failed_init",
                   [](AVRecordVideoCodec& codec, const AVRecordClock& clock) {
                     ASSERT_LT(codec.InitVideo(Config(321, 240), clock), 0);
                   },
                   320, 240}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// The two lists run in parallel: the clock's value when a picture is encoded, and the pts its
// packet must carry.
struct PtsRow {
  const char* name;
  std::vector<int64_t> clock_ms;
  std::vector<int64_t> pts;
};
void PrintTo(const PtsRow& row, std::ostream* os) { *os << row.name; }

class VideoPtsTest : public AVRecordVideoCodecTest, public ::testing::WithParamInterface<PtsRow> {};

TEST_P(VideoPtsTest, PacketsCarryTheClockIn90kHz) {
  const PtsRow& row = GetParam();
  ASSERT_EQ(codec_.InitVideo(Config(320, 240), Clock()), 0);
  std::vector<int64_t> pts;
  for (size_t i = 0; i < row.clock_ms.size(); ++i) {
    // Time is set before the encode call, because the codec takes the picture's stamp from the
    // clock and not from the picture.
    now_ms_ = row.clock_ms[i];
    const auto picture = Picture(320, 240, static_cast<int>(i));
    ASSERT_EQ(codec_.EncodeVideo(*picture, packet_.get(), i == 0), 0) << i;
    pts.push_back(packet_->pts);
    // Frees the payload and resets the fields, so the next round cannot read this packet's pts
    // again.
    av_packet_unref(packet_.get());
  }
  EXPECT_EQ(pts, row.pts);
}

// The expected pts is the clock's milliseconds times 90, except that the first is 0 and a value
// not above the last becomes the last plus one. So 987700 gives 88893000. Two more pictures at 600
// ms give 54001 and 54002 after 54000. A clock back at 150 would give 13500, below 18000, and so
// gives 18001.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoPtsTest,
    ::testing::Values(PtsRow{"first_is_zero_whatever_the_clock", {987654, 987700, 987767}, {0, 88893000, 88899030}},
                      PtsRow{"equal_clock_values_differ_by_one", {500, 600, 600, 600, 667}, {0, 54000, 54001, 54002, 60030}},
                      PtsRow{"the_writers_clock_one_ms_apart", {1, 2, 3}, {0, 180, 270}},
                      // A muxer refuses a pts below the last one.
                      PtsRow{"a_clock_going_back_still_increases", {100, 200, 150}, {0, 18000, 18001}}),
    [](const ::testing::TestParamInfo<PtsRow>& info) { return std::string(info.param.name); });

TEST_F(AVRecordVideoCodecTest, ForcedKeyFramesGiveKeyPacketsAndTheRestArePPictures) {
  ASSERT_EQ(codec_.InitVideo(Config(320, 240), Clock()), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordVideoCodec init success"), 1);
  Decoder decoder;
  // Key pictures are asked for at 0, 4 and 7. The flag must match in both directions, so a key
  // picture nobody asked for fails as well.
  const std::vector<bool> forced = {true, false, false, false, true, false, false, true, false, false};
  for (size_t i = 0; i < forced.size(); ++i) {
    now_ms_ += 67;
    const auto picture = Picture(320, 240, static_cast<int>(i));
    ASSERT_EQ(codec_.EncodeVideo(*picture, packet_.get(), forced[i]), 0) << i;
    EXPECT_EQ((packet_->flags & AV_PKT_FLAG_KEY) != 0, forced[i]) << i;
    // No frame delay: each packet decodes into its own picture.
    const std::vector<AVPictureType> types = decoder.Decode(packet_.get());
    ASSERT_EQ(types.size(), 1u) << i;
    EXPECT_EQ(types[0], forced[i] ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P) << i;
    av_packet_unref(packet_.get());
  }
}

TEST_F(AVRecordVideoCodecTest, EveryLineEndsWithANewline) {
  ASSERT_EQ(codec_.InitVideo(Config(320, 240), Clock()), 0);
  const auto picture = Picture(320, 240);
  ASSERT_EQ(codec_.EncodeVideo(*picture, packet_.get(), true), 0);
  codec_.Close();
  int lines = 0;
  EXPECT_EQ(UnendedRecorderLines(log_, &lines), 0);
  // InitVideo, one picture and Close together must log at least three lines, so the check above
  // has something to look at.
  EXPECT_GE(lines, 3);
}

// The encode type decides how the rate is controlled, and the resize must carry it over to the new
// encoder in both cases.
struct ResizeRow {
  const char* name;
  int encode_type;
};
void PrintTo(const ResizeRow& row, std::ostream* os) { *os << row.name; }

class VideoResizeTest : public AVRecordVideoCodecTest, public ::testing::WithParamInterface<ResizeRow> {};

// The re-created encoder makes the very bytes of one opened at the new size
// with the same settings.
TEST_P(VideoResizeTest, ANewSizeRecreatesTheEncoderWithTheSameSettings) {
  const int encode_type = GetParam().encode_type;
  ASSERT_EQ(codec_.InitVideo(Config(1920, 1080, encode_type), Clock()), 0);
  const auto large = Picture(1920, 1080, 0);
  // The first encoder has to have worked at the large size, so that the next picture meets an open
  // encoder and forces the change.
  ASSERT_EQ(codec_.EncodeVideo(*large, packet_.get(), true), 0);
  av_packet_unref(packet_.get());
  now_ms_ += 67;
  const auto small = Picture(1280, 720, 1);
  ASSERT_EQ(codec_.EncodeVideo(*small, packet_.get(), true), 0);
  // Copied out because the packet is emptied and filled again before the comparison.
  const std::vector<uint8_t> resized(packet_->data, packet_->data + packet_->size);
  // At 1067 ms the pts must be 96030. A resize that restarted the stamps would give 0 here.
  const int64_t resized_pts = packet_->pts;
  Decoder decoder;
  decoder.Decode(packet_.get());
  EXPECT_EQ(decoder.width(), 1280);
  EXPECT_EQ(decoder.height(), 720);
  av_packet_unref(packet_.get());

  // A codec that never saw the large size gets the same small picture. Just the bytes are
  // compared: as this is its first picture, its pts is 0 and not 96030.
  AVRecordVideoCodec fresh;
  ASSERT_EQ(fresh.InitVideo(Config(1280, 720, encode_type), Clock()), 0);
  ASSERT_EQ(fresh.EncodeVideo(*small, packet_.get(), true), 0);
  const std::vector<uint8_t> direct(packet_->data, packet_->data + packet_->size);
  EXPECT_EQ(resized, direct);
  // The pts go on along the clock.
  EXPECT_EQ(resized_pts, 1067 * 90);

  // Back to the first size, and on.
  av_packet_unref(packet_.get());
  now_ms_ += 67;
  // No key picture is asked for, yet the decoder must report the new size, so the packet has to
  // carry what a decoder needs to switch.
  ASSERT_EQ(codec_.EncodeVideo(*large, packet_.get(), false), 0);
  decoder.Decode(packet_.get());
  EXPECT_EQ(decoder.width(), 1920);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoResizeTest,
                         ::testing::Values(ResizeRow{"quality", 0}, ResizeRow{"constant_bit_rate", 1}),
                         [](const ::testing::TestParamInfo<ResizeRow>& info) { return std::string(info.param.name); });

TEST_F(AVRecordVideoCodecTest, AFailedSizeChangeLeavesTheNextPictureToTryAgain) {
  ASSERT_EQ(codec_.InitVideo(Config(640, 480), Clock()), 0);
  // x264 takes no odd 4:2:0 sizes.
  const auto odd = Picture(321, 240, 0);
  // Below -1 tells an encoder that failed to open apart from the plain refusals, which return
  // exactly -1.
  EXPECT_LT(codec_.EncodeVideo(*odd, packet_.get(), true), -1);
  // The same odd size again must fail again. Had the failed attempt been remembered as the current
  // size, this picture would be taken for a match.
  EXPECT_LT(codec_.EncodeVideo(*odd, packet_.get(), true), -1);
  const auto even = Picture(320, 240, 1);
  // After two failures a good size works without another InitVideo.
  ASSERT_EQ(codec_.EncodeVideo(*even, packet_.get(), true), 0);
  Decoder decoder;
  decoder.Decode(packet_.get());
  EXPECT_EQ(decoder.width(), 320);
}

TEST_F(AVRecordVideoCodecTest, DrainEndsTheStreamAndCloseReleases) {
  ASSERT_EQ(codec_.InitVideo(Config(320, 240), Clock()), 0);
  for (int i = 0; i < 5; ++i) {
    const auto picture = Picture(320, 240, i);
    ASSERT_EQ(codec_.EncodeVideo(*picture, packet_.get(), i == 0), 0);
    av_packet_unref(packet_.get());
  }
  // No frame delay: nothing is held back.
  EXPECT_EQ(codec_.Drain(packet_.get()), AVRecordCodec::kDrained);
  // Draining twice is allowed and gives the same answer.
  EXPECT_EQ(codec_.Drain(packet_.get()), AVRecordCodec::kDrained);
  const auto picture = Picture(320, 240, 9);
  // A drained encoder has been told the stream ended, so it takes no more pictures until InitVideo
  // opens a new one.
  EXPECT_LT(codec_.EncodeVideo(*picture, packet_.get(), false), 0);
  // Drops the earlier lines, so the counts below belong to Close.
  log_.Clear();
  EXPECT_EQ(codec_.Close(), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordVideoCodec encoder_ctx_ close success"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordVideoCodec encoder_avframe_ close success"), 1);
  // A second Close has nothing left to release and still succeeds; Drain on the closed codec
  // reports an ended stream, not an error.
  EXPECT_EQ(codec_.Close(), 0);
  EXPECT_EQ(codec_.Drain(packet_.get()), AVRecordCodec::kDrained);
  // A new recording starts over.
  ASSERT_EQ(codec_.InitVideo(Config(320, 240), Clock()), 0);
  EXPECT_EQ(codec_.EncodeVideo(*picture, packet_.get(), true), 0);
}

}  // namespace
}  // namespace brisko
