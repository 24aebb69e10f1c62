/*
 * Drives the receive channel through its facade, with a fixture supplying the shared RTP/RTCP
 * module, process thread and call statistics. Rendering cases hand a frame straight to
 * FrameToRender and look at what reaches the render callback and the counting stream. Threading
 * cases look threads up by name, and the feedback case parses the RTCP that leaves the shared
 * module. The loss and statistics cases use a simulated clock with the fixture's threads not
 * started, so time moves and the coding module's Process runs when the test says so.
 */
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannelAPI.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/media_header.h"
#include "vesmo/testing/rtcp_compound.h"
#include "vesmo/testing/thread_names.h"
#include "vesmo/testing/video_send/video_send_fixture.h"

namespace ime {
namespace {

using vesmo::test::HasThreadNow;
using vesmo::test::VideoSendFixture;
using vesmo::test::WaitForThreadState;

// Whether the thread is there once the state asked for came or the wait
// ran out. Ask for absence with wanted = false.
bool HasThread(const std::string& name, bool wanted = true) { return WaitForThreadState(name, wanted) == wanted; }

std::string CurrentThreadName() {
  // Linux allows 15 characters and a terminator, so 32 bytes are enough. The zeroed array gives an
  // empty name if the call fails.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Takes the stream's place and remembers the last picture delivered. Frames can arrive on a render
// or decoding thread while the test reads, hence the lock in every accessor.
class CountingStream : public RecvChannelStream {
 public:
  void OnRenderFrame(int32_t channel_id, const DecodedPicture& picture) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    last_channel_ = channel_id;
    // A picture may come without its decoded frame; the stamp is then 0.
    last_ntp_ms_ = picture.frame != nullptr ? picture.frame->ntp_time_ms() : 0;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int32_t last_channel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_channel_;
  }
  // The NTP stamp the stream's render statistics measure the delay from.
  int64_t last_ntp_ms() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ntp_ms_;
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  int32_t last_channel_ = 0;
  int64_t last_ntp_ms_ = 0;
};

// Keeps what the render callback was given, with a copy of the bytes.
struct RenderRecord {
  int calls = 0;
  VideoRenderFrame frame{};
  std::vector<uint8_t> bytes;
  std::string thread;
};

// Takes a RenderRecord as user data. The bytes are copied because the frame's data is valid only
// during the call. There is no lock, so a test may read the record only after the delivery has
// returned or its thread was joined; the tests using it choose direct mode for that reason.
void Record(void* user, const VideoRenderFrame* frame) {
  auto* record = static_cast<RenderRecord*>(user);
  ++record->calls;
  record->frame = *frame;
  record->bytes.assign(frame->data, frame->data + frame->length);
  record->thread = CurrentThreadName();
}

// RTCP the module sends, safe against the process thread's reports.
class LockedRtcpTransport : public vesmo::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vesmo::PacketOptions&, int64_t) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rtcp_.emplace_back(packet, packet + length);
    return true;
  }
  // Returns a copy, so the caller can walk the packets while the process thread adds more.
  std::vector<std::vector<uint8_t>> rtcp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtcp_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> rtcp_;
};

uint32_t ReadBe32(const uint8_t* p) {
  // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit a signed int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class RecvChannelTest : public ::testing::Test {
 protected:
  RecvChannelTest()
      : fixture_(), receive_statistics_(vesmo::ReceiveStatistics::Create(fixture_.clock())) {}

  // The channel borrows the fixture's module, clock and statistics. Tests hold it in a local,
  // which is destroyed before the fixture's members.
  std::unique_ptr<WebRTCVideoRecvChannelAPI> MakeChannel(int32_t id, bool smoothing_off = false) {
    VideoRecvStreamConfig config;
    config.disable_prerenderer_smoothing = smoothing_off;
    return std::make_unique<WebRTCVideoRecvChannelAPI>(
        &stream_, id, 0, config, fixture_.rtp_rtcp(), fixture_.module_process_thread(),
        fixture_.congestion_controller()->GetRemoteBitrateEstimator(false), fixture_.call_stats(),
        receive_statistics_.get(), fixture_.clock());
  }

  // A codecSelected of 2 puts the channel in direct mode, 0 leaves smoothing on. The alpha flag
  // sends frames through the alpha path.
  static vesmo::VideoCodec H264(int codec_selected, bool alpha = false) {
    vesmo::VideoCodec codec;
    vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
    codec.codecSelected = codec_selected;
    codec.hasAlphaChannel = alpha ? 1 : 0;
    return codec;
  }

  // Declared before receive_statistics_, which is created with this fixture's clock and must go
  // first.
  VideoSendFixture fixture_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  CountingStream stream_;
};

// An I420 picture of padded strides: top half one colour, bottom half a
// horizontal ramp, so the alpha taken from it varies along each row.
std::shared_ptr<vesmo::I420Buffer> AlphaPicture(int w, int h) {
  // Rounded up for odd widths: 641 luma columns need 321 chroma columns.
  const int cw = (w + 1) / 2;
  // Strides wider than the rows, 673 for a width of 641, make a conversion that mistakes width for
  // stride show up as wrong pixels.
  auto buffer = vesmo::I420Buffer::Create(w, h, w + 32, cw + 16, cw + 16);
  // The lower half runs from 16 at the left edge to 235 at the right, the full range of video
  // luma. The max keeps a width of 1 from dividing by zero.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>(y < h / 2 ? 120 : 16 + (x * 219) / std::max(1, w - 1));
    }
  }
  // Chroma has half the rows, so the colour ends at h / 4: with 720 rows, chroma rows 0 to 179
  // belong to luma rows 0 to 359. Below that, 128 is neutral and leaves grey, whose blue follows
  // the luma ramp.
  for (int y = 0; y < (h + 1) / 2; ++y) {
    for (int x = 0; x < cw; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(y < h / 4 ? 90 : 128);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(y < h / 4 ? 200 : 128);
    }
  }
  return buffer;
}

TEST_F(RecvChannelTest, StartTwiceGivesZeroThenMinusOneAndStopLikewise) {
  auto channel = MakeChannel(2);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(0)), 0);
  EXPECT_EQ(channel->start(), 0);
  EXPECT_EQ(channel->channel()->PlayoutState(), WebRTCVideoRecvChannel::kStatePlaying);
  EXPECT_EQ(channel->start(), -1);
  EXPECT_EQ(channel->stop(), 0);
  EXPECT_EQ(channel->channel()->PlayoutState(), WebRTCVideoRecvChannel::kStateStopped);
  EXPECT_EQ(channel->stop(), -1);
  // A stopped channel can be started again. The test ends with it playing, so destruction is
  // exercised from that state too.
  EXPECT_EQ(channel->start(), 0);
}

TEST_F(RecvChannelTest, RefusedCodecsReturnMinusOne) {
  struct Row {
    const char* name;
    vesmo::VideoCodecType type;
    int32_t expected;
  };
  const Row rows[] = {
      {"h264_decodes", vesmo::kVideoCodecH264, 0},
      {"h265_has_no_decoder_here", vesmo::kVideoCodecH265, -1},
      {"vp8_has_no_decoder_here", vesmo::kVideoCodecVP8, -1},
  };
  int32_t id = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new channel for each row, so a codec accepted earlier cannot influence the next answer.
    auto channel = MakeChannel(id++);
    vesmo::VideoCodec codec = H264(0);
    // Everything but the type stays as for H.264, so the type alone decides the result.
    codec.codecType = row.type;
    EXPECT_EQ(channel->SetRecvCodecPayload(98, codec), row.expected);
  }
}

// The decoded picture carries colour in its upper half and alpha in its lower half. The callback
// must get one picture of half the height, with the lower half's blue as the fourth byte of every
// pixel.
TEST_F(RecvChannelTest, AlphaPictureReachesCallbackAsHalfHeightType14WithBlueOfBottomHalfAsAlpha) {
  struct Row {
    const char* name;
    int width;
    int height;
  };
  const Row rows[] = {{"640x720", 640, 720}, {"odd_width_641x720", 641, 720}};
  int32_t id = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto channel = MakeChannel(id++);
    ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(2, /*alpha=*/true)), 0);
    ASSERT_EQ(channel->start(), 0);
    RenderRecord record;
    channel->RegisterRenderFrameCallbak(&Record, &record);
    const int w = row.width;
    const int h = row.height;
    auto buffer = AlphaPicture(w, h);
    vesmo::VideoFrame frame(buffer, 9000, 1234, vesmo::kVideoRotation_0);
    frame.set_ntp_time_ms(3900000000123);
    // Direct mode delivers on this thread before the call returns, so the record can be read at
    // once.
    channel->channel()->FrameToRender(frame);

    ASSERT_EQ(record.calls, 1);
    // The decoded frame's NTP stamp travels with the alpha picture.
    EXPECT_EQ(stream_.last_ntp_ms(), 3900000000123);
    EXPECT_EQ(record.frame.type, 14);
    EXPECT_EQ(record.frame.width, w);
    EXPECT_EQ(record.frame.height, h / 2);
    // Four bytes for each pixel of the half picture: 640 x 360 x 4 = 921600, and 923040 for a
    // width of 641.
    EXPECT_EQ(record.frame.length, w * h / 2 * 4);
    EXPECT_EQ(record.frame.renderTime, 1234);

    // The reference: libyuv's conversion of each half on its own.
    std::vector<uint8_t> top(static_cast<size_t>(w) * (h / 2) * 4);
    std::vector<uint8_t> bottom(top.size());
    const int half_rows = h / 2;
    libyuv::I420ToARGB(buffer->DataY(), buffer->StrideY(), buffer->DataU(), buffer->StrideU(), buffer->DataV(),
                       buffer->StrideV(), top.data(), 4 * w, w, half_rows);
    // The lower half starts 360 luma rows down but only 180 chroma rows down, as chroma has half
    // the rows.
    libyuv::I420ToARGB(buffer->DataY() + half_rows * buffer->StrideY(), buffer->StrideY(),
                       buffer->DataU() + (half_rows / 2) * buffer->StrideU(), buffer->StrideU(),
                       buffer->DataV() + (half_rows / 2) * buffer->StrideV(), buffer->StrideV(), bottom.data(),
                       4 * w, w, half_rows);
    // Counted rather than checked one by one, so a wrong conversion gives one failure instead of
    // one for every byte.
    size_t mismatches = 0;
    for (size_t k = 0; k < static_cast<size_t>(w) * half_rows; ++k) {
      // libyuv's ARGB lies in memory as B, G, R, A: byte 0 of the lower half's pixel is its blue,
      // byte 3 of the result is the alpha.
      if (record.bytes[4 * k + 3] != bottom[4 * k]) ++mismatches;
      for (int c = 0; c < 3; ++c)
        if (record.bytes[4 * k + c] != top[4 * k + c]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    // The buffer only grows.
    EXPECT_GE(channel->channel()->AlphaBufferSize(), WebRTCVideoRecvChannel::kInitialAlphaBufferBytes);
  }
}

TEST_F(RecvChannelTest, AlphaBufferGrowsForLargerPicturesAndNeverShrinks) {
  auto channel = MakeChannel(2);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(2, true)), 0);
  ASSERT_EQ(channel->start(), 0);
  EXPECT_EQ(channel->channel()->AlphaBufferSize(), 3686400u);
  vesmo::VideoFrame big(AlphaPicture(1920, 1080), 0, 0, vesmo::kVideoRotation_0);
  channel->channel()->FrameToRender(big);
  // Room is made for the whole decoded picture, 8294400 bytes, although the half-height result
  // fills 4147200 of them.
  EXPECT_EQ(channel->channel()->AlphaBufferSize(), 1920u * 1080u * 4u);
  vesmo::VideoFrame small(AlphaPicture(64, 64), 0, 0, vesmo::kVideoRotation_0);
  channel->channel()->FrameToRender(small);
  // A 64 x 64 picture needs far less, yet the size stays, so changing resolutions do not cause
  // repeated allocation.
  EXPECT_EQ(channel->channel()->AlphaBufferSize(), 1920u * 1080u * 4u);
}

TEST_F(RecvChannelTest, DirectModeRendersOnDecodingThreadWithoutSmoothingThread) {
  auto channel = MakeChannel(2);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(2)), 0);
  // The codec has already settled the mode here, before start creates the threads.
  EXPECT_TRUE(channel->channel()->RenderDirect());
  ASSERT_EQ(channel->start(), 0);
  // Linux cuts thread names to 15 characters, so "VideoDecodingThread" appears in this short form.
  // The lookup goes by name and not by channel, so no other playing channel may be alive.
  EXPECT_TRUE(HasThread("VideoDecodingTh"));
  // Asked without waiting, as no such thread is expected; the decoding thread has been seen by
  // now.
  EXPECT_FALSE(HasThreadNow("IncomingVideoSt"));

  // Frames go on at once, on the thread that decoded them.
  RenderRecord record;
  channel->RegisterRenderFrameCallbak(&Record, &record);
  vesmo::VideoFrame frame(vesmo::I420Buffer::Create(64, 48), 0, 0, vesmo::kVideoRotation_0);
  // A thread with a name of its own shows where the callback runs: a hand-over to another thread
  // would leave a different name in the record.
  std::thread decoder([&] {
    pthread_setname_np(pthread_self(), "FakeDecoder");
    channel->channel()->FrameToRender(frame);
  });
  // The join also makes the record's contents visible to this thread.
  decoder.join();
  ASSERT_EQ(record.calls, 1);
  EXPECT_EQ(record.thread, "FakeDecoder");
  EXPECT_EQ(record.frame.type, 0);
  // I420 takes one and a half bytes a pixel, here 4608.
  EXPECT_EQ(record.frame.length, 64 * 48 * 3 / 2);
  EXPECT_EQ(channel->stop(), 0);
  // Waits for the thread to go. The helper gives false once it is gone and true if it is still
  // there when the wait runs out.
  EXPECT_FALSE(HasThread("VideoDecodingTh", false));
}

TEST_F(RecvChannelTest, SmoothingModeRunsIncomingVideoStreamThread) {
  auto channel = MakeChannel(2);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(0)), 0);
  EXPECT_FALSE(channel->channel()->RenderDirect());
  ASSERT_EQ(channel->start(), 0);
  // The same lookup as in direct mode, now with the thread expected: codecSelected 0 leaves
  // smoothing on.
  EXPECT_TRUE(HasThread("IncomingVideoSt"));
  EXPECT_EQ(channel->stop(), 0);
  EXPECT_FALSE(HasThread("IncomingVideoSt", false));
}

TEST_F(RecvChannelTest, FramesWithoutCallbackStillReachTheStream) {
  auto channel = MakeChannel(7);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(2)), 0);
  ASSERT_EQ(channel->start(), 0);
  vesmo::VideoFrame frame(vesmo::I420Buffer::Create(32, 32), 0, 0, vesmo::kVideoRotation_0);
  channel->channel()->FrameToRender(frame);
  // The same frame again counts again; the stream counts deliveries, not distinct pictures.
  channel->channel()->FrameToRender(frame);
  EXPECT_EQ(stream_.frames(), 2);
  // An id other than the usual 2 shows that the channel's own id is passed on.
  EXPECT_EQ(stream_.last_channel(), 7);
}

TEST_F(RecvChannelTest, SyncModuleWithoutVoiceChannelLeavesRenderingAlone) {
  auto channel = MakeChannel(2);
  ASSERT_EQ(channel->SetRecvCodecPayload(98, H264(2)), 0);
  ASSERT_EQ(channel->start(), 0);
  vesmo::ViESyncModule* sync = channel->channel()->sync_module();
  ASSERT_NE(sync, nullptr);
  // -1 stands for no voice channel, the state in which the module must change nothing.
  EXPECT_EQ(sync->VoiceChannel(), -1);
  // Run by hand so that a pass has surely happened before the frame is rendered.
  sync->Process();

  RenderRecord record;
  channel->RegisterRenderFrameCallbak(&Record, &record);
  vesmo::VideoFrame frame(vesmo::I420Buffer::Create(64, 48), 9000, 0, vesmo::kVideoRotation_0);
  channel->channel()->FrameToRender(frame);
  EXPECT_EQ(record.calls, 1);
  int64_t offset_ms = 0;
  // Without audio there is nothing to measure against, so the call reports failure and the offset
  // is not looked at.
  EXPECT_FALSE(sync->GetStreamSyncOffsetInMs(frame, &offset_ms));
  EXPECT_EQ(channel->stop(), 0);
  // Registered again on a new start.
  EXPECT_EQ(channel->start(), 0);
  EXPECT_EQ(channel->stop(), 0);
}

// The conversion is static and needs no channel. Ratios outside 0 to 1 mean no figure; the others
// are multiplied by 256, so 0.25 gives 64 and a total loss gives 256, one more than a byte holds.
TEST(RecvChannelFractionLostTest, NackRatioBecomesFractionOrMinusOneWithoutFigure) {
  struct Row {
    const char* name;
    float ratio;
    int32_t expected;
  };
  const Row rows[] = {
      {"no_nack_module_reports_minus_one", -1.0f, -1},
      {"ratio_above_one_is_no_figure", 1.5f, -1},
      {"nothing_lost", 0.0f, 0},
      {"a_quarter_lost", 0.25f, 64},
      {"everything_lost", 1.0f, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WebRTCVideoRecvChannel::FractionLostFromNackRatio(row.ratio), row.expected);
  }
}

// The channel's own NACK module on a simulated clock: its figure only comes
// when a statistics window closes.
class RecvChannelNackFigureTest : public ::testing::Test {
 protected:
  // Static because it runs in the constructor's initialiser list, before fixture_ exists. The
  // clock it points to is declared earlier and is already built.
  static VideoSendFixture::Options Manual(vesmo::Clock* clock) {
    VideoSendFixture::Options options;
    options.clock = clock;
    options.start_threads = false;
    return options;
  }
  RecvChannelNackFigureTest()
      : fixture_(Manual(&clock_)), receive_statistics_(vesmo::ReceiveStatistics::Create(&clock_)) {
    VideoRecvStreamConfig config;
    channel_ = std::make_unique<WebRTCVideoRecvChannelAPI>(
        &stream_, 2, 0, config, fixture_.rtp_rtcp(), fixture_.module_process_thread(),
        fixture_.congestion_controller()->GetRemoteBitrateEstimator(false), fixture_.call_stats(),
        receive_statistics_.get(), &clock_);
    vesmo::VideoCodec codec;
    vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
    // EXPECT and not ASSERT: gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(channel_->SetRecvCodecPayload(98, codec), 0);
  }
  // Puts a packet straight into the coding module, past the RTP receiver. The payload type must be
  // the 98 registered in the constructor.
  void Insert(uint16_t seq, uint32_t timestamp, vesmo::FrameType type) {
    channel_->channel()->video_coding_module()->IncomingPacket(
        vesmo::test::kTestPayload, 100, vesmo::test::PlainHeader(seq, timestamp, 98, type, true, true));
  }
  int Fraction() {
    int fraction = 0;
    EXPECT_EQ(channel_->GetFractionLost(&fraction), 0);
    return fraction;
  }

  // Declared first: the fixture, the statistics and the channel all keep its address, so it must
  // be built before them and destroyed after them.
  vesmo::SimulatedClock clock_{100000 * 1000};
  VideoSendFixture fixture_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  CountingStream stream_;
  // Last, so the channel goes before everything it points to.
  std::unique_ptr<WebRTCVideoRecvChannelAPI> channel_;
};

TEST_F(RecvChannelNackFigureTest, NoPacketsGiveNoLossAndAGapGivesItsShare) {
  // A NACK module that has seen nothing reports that nothing was lost.
  EXPECT_EQ(Fraction(), 0);

  // 0 then 4: 1, 2 and 3 missing out of the four the stream advanced.
  Insert(0, 3000, vesmo::kVideoFrameKey);
  Insert(4, 6000, vesmo::kVideoFrameDelta);
  auto* vcm = channel_->channel()->video_coding_module();
  // Takes the clock past the end of the statistics window, so the figure covers both packets.
  clock_.AdvanceTimeMilliseconds(2001);
  vcm->Process();
  EXPECT_FLOAT_EQ(vcm->NackRatio(), 0.75f);
  // 3 lost of 4 is 0.75, and 0.75 x 256 = 192.
  EXPECT_EQ(Fraction(), 192);
}

TEST_F(RecvChannelTest, RttKeepsTheMean) {
  auto channel = MakeChannel(2);
  // Mean and maximum differ, so storing the wrong one would show.
  channel->channel()->OnRttUpdate(40, 90);
  EXPECT_EQ(channel->GetRtt(), 40);
}

TEST_F(RecvChannelTest, FeedbackNamesEachChannelsRemoteSsrc) {
  // Declared before the channels, so it outlives them: the module they share sends through it.
  LockedRtcpTransport transport;
  fixture_.SetSendTransport(&transport);
  auto first = MakeChannel(2);
  auto second = MakeChannel(3);
  ASSERT_EQ(first->SetRecvCodecPayload(98, H264(0)), 0);
  ASSERT_EQ(second->SetRecvCodecPayload(98, H264(0)), 0);
  ASSERT_EQ(first->start(), 0);
  ASSERT_EQ(second->start(), 0);
  // No media arrives in this test, so each channel is told its remote SSRC by hand.
  first->channel()->OnIncomingSSRCChanged(0x11111111);
  second->channel()->OnIncomingSSRCChanged(0x22222222);
  // Each channel asks for key frames its own way on the shared module, which
  // sends media of its own too.
  second->SetKeyFrameRequestMethod(vesmo::kKeyFrameReqPliRtcp);
  // With sending on, the module has sender reports of its own to send, which is what the PLI check
  // below guards against.
  ASSERT_EQ(fixture_.rtp_rtcp()->SetSendingStatus(true), 0);

  struct Row {
    const char* name;
    WebRTCVideoRecvChannelAPI* channel;
    uint32_t ssrc;
    bool pli;  // else FIR
  };
  const Row rows[] = {{"first, by default with FIR", first.get(), 0x11111111, false},
                      {"second, told to use PLI", second.get(), 0x22222222, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Packets sent earlier are left out. The process thread may still add reports in between, so
    // the loop picks packets by type and not by position.
    size_t before = transport.rtcp().size();
    EXPECT_EQ(row.channel->RequestKeyFrame(), 0);
    row.channel->channel()->SendNack({100, 101});
    auto sent = transport.rtcp();
    bool fir = false;
    bool pli = false;
    bool nack = false;
    for (size_t i = before; i < sent.size(); ++i) {
      for (const auto& packet : vesmo::test::SubPackets(sent[i])) {
        const uint8_t* payload = packet.payload();
        // Type 206 is payload-specific feedback and format 4 is FIR. Its target stands in the
        // entry after the two leading SSRCs, so at least 12 bytes are needed.
        if (packet.type() == 206 && packet.fmt() == 4 && packet.payload_size_bytes() >= 12) {
          fir = true;
          EXPECT_EQ(ReadBe32(payload + 8), row.ssrc);  // the FCI's SSRC
        }
        // Format 1 of the same type is PLI. It has no entry of its own and names its target in the
        // media source field at offset 4.
        if (packet.type() == 206 && packet.fmt() == 1 && packet.payload_size_bytes() >= 8) {
          pli = true;
          EXPECT_EQ(ReadBe32(payload + 4), row.ssrc);  // the media source
          // Towards that sender this side only receives.
          EXPECT_EQ(vesmo::test::SubPackets(sent[i]).front().type(), 201) << "a PLI behind a sender report";
        }
        // Type 205 with format 1 is the generic NACK, which also names its target at offset 4.
        if (packet.type() == 205 && packet.fmt() == 1 && packet.payload_size_bytes() >= 8) {
          nack |= ReadBe32(payload + 4) == row.ssrc;
          EXPECT_EQ(ReadBe32(payload + 4), row.ssrc);
        }
      }
    }
    // Both ways: the expected request was sent and the other kind was not, so one channel's method
    // does not leak into the other through the shared module.
    EXPECT_EQ(fir, !row.pli);
    EXPECT_EQ(pli, row.pli);
    EXPECT_TRUE(nack);
  }
  first->stop();
  second->stop();
  // The fixture outlives this local transport, so the module must let go of it before the test
  // returns.
  fixture_.SetSendTransport(nullptr);
}

// The statistics proxy's figures from every part of the receive path, on a
// simulated clock with the process threads left to the test.
class RecvChannelStatisticsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRemoteSsrc = 0x5a5a0001;
  static constexpr uint32_t kOtherSsrc = 0x5a5a0002;

  static VideoSendFixture::Options Manual(vesmo::Clock* clock) {
    VideoSendFixture::Options options;
    options.clock = clock;
    options.start_threads = false;
    return options;
  }
  RecvChannelStatisticsTest()
      : fixture_(Manual(&clock_)), receive_statistics_(vesmo::ReceiveStatistics::Create(&clock_)) {}

  // Gives a channel already started and told its sender. All channels made here share one module
  // and one receive statistics object, so their figures can be told apart by SSRC alone.
  std::unique_ptr<WebRTCVideoRecvChannelAPI> Playing(int32_t id, uint32_t remote_ssrc) {
    auto channel = std::make_unique<WebRTCVideoRecvChannelAPI>(
        &stream_, id, 0, VideoRecvStreamConfig{}, fixture_.rtp_rtcp(), fixture_.module_process_thread(),
        fixture_.congestion_controller()->GetRemoteBitrateEstimator(false), fixture_.call_stats(),
        receive_statistics_.get(), &clock_);
    vesmo::VideoCodec codec;
    vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
    EXPECT_EQ(channel->SetRecvCodecPayload(98, codec), 0);
    EXPECT_EQ(channel->start(), 0);
    // Packets in these tests bypass the channel's receiver, which would otherwise report the SSRC.
    // The channel's statistics relay needs it to pick out its own stream.
    channel->channel()->OnIncomingSSRCChanged(remote_ssrc);
    return channel;
  }
  // Feeds the shared receive statistics directly. One running sequence number serves every SSRC: 3
  // packets for one take 1000 to 1002 and the next 5 for another take 1003 to 1007. The gaps this
  // leaves within a stream do not matter, as the tests look at packet counts.
  void Received(uint32_t ssrc, int packets) {
    for (int i = 0; i < packets; ++i) {
      receive_statistics_->IncomingPacket(vesmo::test::VideoMediaHeader(ssrc, sequence_number_++), 1000, false);
    }
  }
  // Reads the channel's proxy and not the shared statistics, so it shows what the relay passed on.
  static int64_t Packets(const WebRTCVideoRecvChannelAPI& channel) {
    return static_cast<int64_t>(channel.channel()->GetReceiveStats().rtp_stats.transmitted.packets);
  }

  vesmo::SimulatedClock clock_{100000 * 1000};
  VideoSendFixture fixture_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  CountingStream stream_;
  uint16_t sequence_number_ = 1000;
};

// A receiver report and the SDES with the CNAME of the sender.
std::vector<uint8_t> ReportWithCname(uint32_t ssrc, const std::string& cname) {
  // Version 2 without report blocks. RTCP lengths count 32-bit words less one, so 1 means 8 bytes:
  // the header and the sender's SSRC.
  std::vector<uint8_t> packet = {0x80, 201, 0, 1};
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(ssrc >> shift));
  // One chunk; the length stays 0 until the size is known.
  std::vector<uint8_t> sdes = {0x81, 202, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) sdes.push_back(static_cast<uint8_t>(ssrc >> shift));
  // Item type 1 is CNAME, followed by its length in one byte, so a name may have at most 255
  // characters.
  sdes.push_back(1);
  sdes.push_back(static_cast<uint8_t>(cname.size()));
  sdes.insert(sdes.end(), cname.begin(), cname.end());
  // A do loop because the item list needs at least one zero even when the size is already a
  // multiple of 4. A 13-character name makes 23 bytes, one zero makes 24, and the length field
  // becomes 5.
  do sdes.push_back(0);  // the end of the items, then to a full word
  while (sdes.size() % 4 != 0);
  sdes[3] = static_cast<uint8_t>(sdes.size() / 4 - 1);
  packet.insert(packet.end(), sdes.begin(), sdes.end());
  return packet;
}

TEST_F(RecvChannelStatisticsTest, EveryPartOfTheReceivePathReachesGetStats) {
  auto channel = Playing(2, kRemoteSsrc);
  WebRTCVideoRecvChannel* inner = channel->channel();

  // The receive statistics, for the SSRC being received only.
  Received(kRemoteSsrc, 3);
  // Packets of a stranger on the same statistics object; they must not show in the count of 3
  // below.
  Received(kOtherSsrc, 2);
  // RTCP of the sender through the module.
  const std::vector<uint8_t> rtcp = ReportWithCname(kRemoteSsrc, "peer@corandel");
  channel->IncomingRTCP(rtcp.data(), rtcp.size());
  // The jitter buffer's frame counts: a whole key frame.
  inner->video_coding_module()->IncomingPacket(
      vesmo::test::kTestPayload, 100, vesmo::test::PlainHeader(1, 3000, 98, vesmo::kVideoFrameKey, true, true));
  // The coding module's rates and timing once a second.
  clock_.AdvanceTimeMilliseconds(1000);
  inner->video_coding_module()->Process();
  // What the decoder side tells.
  inner->OnIncomingPayloadType(98);
  inner->OnDecoderImplementationName("OpenH264");
  vesmo::VideoFrame frame(vesmo::I420Buffer::Create(64, 48), 9000, 0, vesmo::kVideoRotation_0);
  // Each call counts as one decoded frame. The clock does not move before the figures are read, so
  // both fall into the last second.
  inner->FrameToRender(frame);
  inner->FrameToRender(frame);

  const vesmo::ReceiveStatisticsProxy::Stats stats = inner->GetReceiveStats();
  struct Row {
    const char* name;
    int64_t actual;
    int64_t expected;
  };
  // String figures are compared here and enter the table as 1 or 0, so one integer column serves
  // all rows.
  const Row rows[] = {
      {"ssrc_is_the_remote_one", stats.ssrc, kRemoteSsrc},
      {"rtp_packets_of_the_remote_ssrc_only", stats.rtp_stats.transmitted.packets, 3},
      {"cname_from_the_senders_sdes", stats.c_name == "peer@corandel", 1},
      {"key_frame_counted_by_the_jitter_buffer", stats.frame_counts.key_frames, 1},
      {"render_delay_from_the_decoder_timing", stats.render_delay_ms, WebRTCVideoRecvChannel::kRenderDelayMs},
      {"payload_type_of_the_decoder", stats.current_payload_type, 98},
      {"decoder_name", stats.decoder_implementation_name == "OpenH264", 1},
      {"decoded_frames_in_the_last_second", stats.decode_frame_rate, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
  EXPECT_EQ(channel->stop(), 0);
}

TEST_F(RecvChannelStatisticsTest, ChannelsOnOneStreamEachCountTheirOwnSsrcAndStoppingOneLeavesTheOther) {
  auto first = Playing(2, kRemoteSsrc);
  auto second = Playing(3, kOtherSsrc);
  Received(kRemoteSsrc, 3);
  Received(kOtherSsrc, 5);
  EXPECT_EQ(Packets(*first), 3);
  EXPECT_EQ(Packets(*second), 5);

  // The second stops: its figures stay as they were, the first goes on.
  EXPECT_EQ(second->stop(), 0);
  Received(kRemoteSsrc, 2);
  Received(kOtherSsrc, 2);
  EXPECT_EQ(Packets(*first), 5);
  // The two packets that came while the second was stopped are not in its figure yet.
  EXPECT_EQ(Packets(*second), 5);

  // Playing again, it counts again; once both stop nothing is told.
  EXPECT_EQ(second->start(), 0);
  Received(kOtherSsrc, 1);
  // 5 + 2 + 1: the receive statistics went on counting during the stop, and the next update brings
  // the full total.
  EXPECT_EQ(Packets(*second), 8);
  EXPECT_EQ(first->stop(), 0);
  EXPECT_EQ(second->stop(), 0);
  Received(kRemoteSsrc, 4);
  // Still 3 + 2; the last four packets came after the stop.
  EXPECT_EQ(Packets(*first), 5);
}

TEST_F(RecvChannelStatisticsTest, StoppedChannelLeavesTheModulesRtcpCallbacks) {
  // A baseline, since the fixture may have callbacks of its own on the module.
  const size_t before = fixture_.rtp_rtcp()->GetRtcpStatisticsCallbacks().size();
  auto channel = Playing(2, kRemoteSsrc);
  EXPECT_EQ(fixture_.rtp_rtcp()->GetRtcpStatisticsCallbacks().size(), before + 1);
  EXPECT_EQ(channel->stop(), 0);
  EXPECT_EQ(fixture_.rtp_rtcp()->GetRtcpStatisticsCallbacks().size(), before);
  const std::vector<uint8_t> rtcp = ReportWithCname(kRemoteSsrc, "late@corandel");
  // The same kind of packet sets the name while the channel plays, so an empty name here comes
  // from the callback having been taken off.
  channel->IncomingRTCP(rtcp.data(), rtcp.size());
  EXPECT_EQ(channel->channel()->GetReceiveStats().c_name, "");
}

}  // namespace
}  // namespace ime
