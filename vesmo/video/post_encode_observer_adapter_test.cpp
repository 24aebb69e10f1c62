/*
 * Checks that the adapter passes images and requests on to its observer, and that it tolerates
 * having none. A recording observer stores what it receives, and the tests compare those records
 * with the values they sent.
 */
#include "vesmo/video/post_encode_observer_adapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

class RecordingObserver : public EncodedFrameObserver {
 public:
  void OnEncodedFrame(const EncodedFrame& frame) override {
    frames.push_back(frame);
    // The frame's data pointer is borrowed, so the payload is copied here while the call is still
    // running.
    bytes.assign(frame.data, frame.data + frame.length);
  }
  void OnSetExternEncodeBitRate(uint32_t bitrate_bps) override { bitrates.push_back(bitrate_bps); }
  void OnForceExternEncodeIntraFrame() override { ++intra_requests; }

  std::vector<EncodedFrame> frames;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> bitrates;
  int intra_requests = 0;
};

TEST(PostEncodeObserverAdapterTest, RelaysTheEncodedImageSummary) {
  RecordingObserver observer;
  PostEncodeObserverAdapter adapter(&observer);
  uint8_t payload[] = {0, 0, 0, 1, 0x65, 0x88};
  // The last argument is larger than the payload, so the byte comparison at the end shows that the
  // six-byte length is the one relayed.
  EncodedImage image(payload, sizeof(payload), sizeof(payload) + 10);
  image.encodedWidth = 640;
  image.encodedHeight = 360;
  image.timestamp = 90000;
  image.captureTimeMs = 1234;
  image.frameType = kVideoFrameKey;

  EXPECT_EQ(0, adapter.Encoded(image, nullptr, nullptr));

  ASSERT_EQ(1u, observer.frames.size());
  const EncodedFrame& frame = observer.frames[0];
  EXPECT_EQ(640u, frame.encoded_width);
  EXPECT_EQ(360u, frame.encoded_height);
  EXPECT_EQ(90000u, frame.timestamp);
  EXPECT_EQ(1234, frame.capture_time_ms);
  EXPECT_EQ(kVideoFrameKey, frame.frame_type);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(payload), std::end(payload)), observer.bytes);
}

TEST(PostEncodeObserverAdapterTest, RelaysTheExternalEncoderRequests) {
  RecordingObserver observer;
  PostEncodeObserverAdapter adapter(&observer);
  // Calling through the base interface, as the coding module does, checks that the requests reach
  // the adapter's overrides.
  EncodedImageCallback& callback = adapter;

  callback.SetExternalBitrate(300000);
  callback.ForceExternalIntra();

  EXPECT_EQ(std::vector<uint32_t>{300000}, observer.bitrates);
  EXPECT_EQ(1, observer.intra_requests);
  // Bitrate and intra requests must not be reported as frames.
  EXPECT_TRUE(observer.frames.empty());
}

TEST(PostEncodeObserverAdapterTest, WithoutObserverEveryReportIsANoOp) {
  PostEncodeObserverAdapter adapter(nullptr);
  EncodedImage image;

  // The image carries no payload; the call has to return 0 without reaching an observer, and the
  // two requests below must simply return.
  EXPECT_EQ(0, adapter.Encoded(image, nullptr, nullptr));
  adapter.SetExternalBitrate(1);
  adapter.ForceExternalIntra();
}

}  // namespace
}  // namespace vesmo
