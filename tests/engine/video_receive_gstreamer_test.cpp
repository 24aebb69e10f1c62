// GStreamer's camera stream through a video stream's receive channel.
// GStreamer encodes 300 pictures with x264 (constrained baseline, 640 x 360
// at 15 frames a second), sends them as RTP with payload type 98 into a
// socket of ours and writes the very stream it sends into a file; the
// packets go, at their RTP pace, into the stream's IncomingRTP, and every
// picture the render callback gets is hashed as ffmpeg hashes a decoded
// frame. ffmpeg's framemd5 of the file is the reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/engine/video_receive_peer_support.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/video_coding/receive_test_support.h"

namespace corandel::engine_test {
namespace {

struct DecoderRow {
  const char* name;
  int32_t codec_selected;
  const char* render_thread;  // as Linux cuts the name
};

// One decoder a test: each plays the 20 seconds of pictures at their pace.
class VideoReceiveGstreamerTest : public ::testing::TestWithParam<DecoderRow> {};

TEST_P(VideoReceiveGstreamerTest, EveryPictureRendersInOrderAsFfmpegDecodesIt) {
  const CameraCapture& capture = SharedCameraCapture();
  if (!capture.skip_reason.empty()) GTEST_SKIP() << capture.skip_reason;
  ASSERT_TRUE(capture.setup_error.empty()) << capture.setup_error;

  const DecoderRow& row = GetParam();
  UdpSendTransport transport;  // the receiver's RTCP goes nowhere here
  RenderedPictures pictures;
  {
    ime::WebRTCVideoStream stream(1);
    stream.RegisterSendTransport(&UdpSendTransport::SendRtp, &transport, &UdpSendTransport::SendRtcp, &transport);
    ime::WebRTCVideoRecvChannelAPI* channel = stream.CreateRecvChannel(
        CameraCapture::kPayloadType, "H264", 0, 0, "camera video", /*render_direct_mode=*/false);
    ASSERT_NE(channel, nullptr);
    const int32_t id = channel->GetChannelId();
    const vesmo::VideoCodec codec = vesmo::test::H264ReceiveCodec(
        CameraCapture::kPayloadType, CameraCapture::kWidth, CameraCapture::kHeight, row.codec_selected,
        CameraCapture::kFrameRate);
    ASSERT_EQ(stream.setRecvCodecPayloadId(id, CameraCapture::kPayloadType, codec), 0);
    EXPECT_EQ(channel->channel()->RenderDirect(), row.codec_selected == 2);
    ASSERT_EQ(stream.RegisterRenderFrameCallbak(id, &RenderedPictures::Render, &pictures), 0);
    stream.StartRecv(id);

    PlayIntoStream(stream, id, capture);
    EXPECT_TRUE(pictures.WaitFor(CameraCapture::kFrames));
    stream.StopRecv(id);
    EXPECT_EQ(stream.DeleteRecvChannel(id), 0);
  }
  const std::vector<std::string> rendered = pictures.md5s();
  EXPECT_EQ(pictures.odd_pictures(), 0);
  EXPECT_EQ(rendered, capture.reference_md5s) << FirstDifference(rendered, capture.reference_md5s);
  EXPECT_EQ(pictures.threads(), std::set<std::string>{row.render_thread});
}

INSTANTIATE_TEST_SUITE_P(Decoders, VideoReceiveGstreamerTest,
                         ::testing::Values(DecoderRow{"openh264_smoothed", 0, "IncomingVideoSt"},
                                           DecoderRow{"platform_decoder_smoothed", 3, "IncomingVideoSt"},
                                           DecoderRow{"direct_mode_on_the_decoding_thread", 2, "VideoDecodingTh"}),
                         [](const ::testing::TestParamInfo<DecoderRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corandel::engine_test
