/*
 * Checks where a frame takes its dimensions from, that copying keeps all fields while sharing the
 * buffers, and that an encoded buffer refuses a size above its capacity. The frames are built
 * directly, with no capturer or codec involved.
 */
#include "vesmo/modules/include/video_frame.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(VideoFrameTest, SizeComesFromThePictureOrElseFromTheEncodedBytes) {
  struct Row {
    const char* name;
    bool picture;
    bool encoded;
    int width, height;
    bool empty;
  };
  // Picture and encoded bytes have different dimensions, so the result tells which one was used.
  // The encoded buffer still has size 0 here, yet the frame is not empty: only the pointers count.
  for (const Row& row : {Row{"neither", false, false, 0, 0, true}, Row{"picture", true, false, 320, 180, false},
                         Row{"encoded bytes", false, true, 1280, 720, false},
                         Row{"both: the picture counts", true, true, 320, 180, false}}) {
    SCOPED_TRACE(row.name);
    VideoFrame frame;
    if (row.picture) frame.set_video_frame_buffer(I420Buffer::Create(320, 180));
    if (row.encoded) frame.set_encoded_data(EncodedDataBuffer::Create(4096, 1280, 720));
    EXPECT_EQ(frame.width(), row.width);
    EXPECT_EQ(frame.height(), row.height);
    EXPECT_EQ(frame.IsEmpty(), row.empty);
  }
}

TEST(VideoFrameTest, CopiesShareTheBuffersAndKeepEveryField) {
  std::shared_ptr<I420Buffer> picture = I420Buffer::Create(16, 8);
  // Every value set from here on differs from its default, so a field lost in the copy would show.
  VideoFrame frame(picture, 90000, 1234, kVideoRotation_270);
  // Too large for 32 bits, so a narrowed time would fail the comparison.
  frame.set_ntp_time_ms(3'900'000'000'000);
  frame.SetPreEncoded(94, 2, kVideoFrameKey);
  frame.set_encoded_data(EncodedDataBuffer::Create(64, 16, 8));
  frame.set_frame_attribute(0.25);
  frame.set_frame_tag(0x0123456789ABCDEFull);
  frame.set_receive_count(17);

  const VideoFrame copy = frame;
  // Comparing shared_ptrs compares addresses, so an equal picture in another buffer would fail.
  EXPECT_EQ(copy.video_frame_buffer(), picture) << "the picture is shared, not copied";
  EXPECT_EQ(copy.encoded_data(), frame.encoded_data());
  EXPECT_EQ(copy.timestamp(), 90000u);
  EXPECT_EQ(copy.render_time_ms(), 1234);
  EXPECT_EQ(copy.ntp_time_ms(), 3'900'000'000'000);
  EXPECT_EQ(copy.rotation(), kVideoRotation_270);
  EXPECT_TRUE(copy.is_pre_encoded());
  EXPECT_EQ(copy.encoded_video_type(), 94);
  EXPECT_EQ(copy.encoded_codec_type(), 2);
  EXPECT_EQ(copy.encoded_frame_type(), kVideoFrameKey);
  EXPECT_EQ(copy.frame_attribute(), 0.25);
  EXPECT_EQ(copy.frame_tag(), 0x0123456789ABCDEFull);
  EXPECT_EQ(copy.receive_count(), 17u);
}

// The video type, still 0, is what marks the frame as raw.
TEST(VideoFrameTest, ARawFrameIsNotPreEncoded) {
  VideoFrame frame(I420Buffer::Create(2, 2), 0, 0, kVideoRotation_0);
  EXPECT_FALSE(frame.is_pre_encoded());
  EXPECT_EQ(frame.encoded_frame_type(), kEmptyFrame);
}

TEST(EncodedDataBufferTest, SizeStaysWithinTheCapacity) {
  std::shared_ptr<EncodedDataBuffer> data = EncodedDataBuffer::Create(100, 640, 360);
  EXPECT_EQ(data->size(), 0u);
  // The capacity itself is allowed; one byte more is refused and the size stays at 100. The 640 x
  // 360 dimensions play no part in the limit.
  EXPECT_TRUE(data->set_size(100));
  EXPECT_FALSE(data->set_size(101));
  EXPECT_EQ(data->size(), 100u);
}

}  // namespace
}  // namespace vesmo
