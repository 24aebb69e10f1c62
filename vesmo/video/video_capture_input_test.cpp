/*
 * Feeds frames to the capture input on a simulated clock and takes them out again in the encoder
 * thread's place. The parameterized stamp cases cover how render, NTP and RTP time are chosen. The
 * fixture tests cover dropping by capture time, the single waiting slot and what a pre-encoded
 * frame carries through. The size cases build an input with real statistics, because the fixture
 * passes none.
 */
#include "vesmo/video/video_capture_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/video/send_statistics_proxy.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace video_capture_input_test {

// In milliseconds; the simulated clock is constructed with microseconds, hence the factor 1000
// where it is used.
constexpr int64_t kStartMs = 1'000'000;
// The simulated clock's NTP time is its own time read as Unix time.
constexpr int64_t kNtpOffsetMs = static_cast<int64_t>(Clock::kNtpJan1970) * 1000;

// Counts the wake-ups. Wait returns a timeout at once, so no test can block on it.
class CountingEvent : public EventWrapper {
 public:
  bool Set() override {
    ++sets;
    return true;
  }
  EventTypeWrapper Wait(unsigned long /*max_time_ms*/) override { return kEventTimeout; }
  int sets = 0;
};

// Notes the RTP timestamp of each shown frame; the number of entries tells how often the renderer
// was called.
class RecordingRenderer : public VideoRenderer {
 public:
  void RenderFrame(const VideoFrame& frame, int /*time_to_render_ms*/) override { timestamps.push_back(frame.timestamp()); }
  std::vector<uint32_t> timestamps;
};

// Both times are 0, which the input reads as not set, so a test sets just the times it is about.
VideoFrame RawFrame(int width, int height) {
  return VideoFrame(I420Buffer::Create(width, height), 0, 0, kVideoRotation_0);
}

// The values 91, 2 and the size of 10 are read back in PreEncodedFrameKeepsItsBytesAndMarker.
VideoFrame PreEncodedFrame(uint32_t timestamp) {
  VideoFrame frame;
  std::shared_ptr<EncodedDataBuffer> data = EncodedDataBuffer::Create(64, 320, 240);
  data->set_size(10);
  frame.set_encoded_data(data);
  frame.SetPreEncoded(91, 2, kVideoFrameKey);
  frame.set_timestamp(timestamp);
  return frame;
}

class VideoCaptureInputTest : public ::testing::Test {
 protected:
  VideoCaptureInputTest()
      : clock_(kStartMs * 1000), input_(&event_, &renderer_, nullptr, nullptr, &clock_) {}

  // Hands the frame in and takes it out as the encoder thread would.
  bool PassThrough(const VideoFrame& frame, VideoFrame* out) {
    input_.IncomingCapturedFrame(frame);
    return input_.GetVideoFrame(out);
  }

  // The input is declared after the clock, event and renderer it points to, so it is built after
  // them and destroyed before them.
  SimulatedClock clock_;
  CountingEvent event_;
  RecordingRenderer renderer_;
  VideoCaptureInput input_;
};

// One frame as the capturer would deliver it, with the NTP and RTP time it should leave with.
struct StampCase {
  const char* name;
  bool pre_encoded;
  uint32_t rtp_timestamp;
  int64_t ntp_time_ms;     // 0: not set
  int64_t render_time_ms;  // 0: not set
  int64_t expected_ntp_ms;  // relative to the clock's NTP start when expected_from_now
  bool expected_from_now;
  bool keeps_rtp_timestamp;
};
// Makes a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const StampCase& c) { return os << c.name; }

class CaptureStampTest : public VideoCaptureInputTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(CaptureStampTest, StampsRenderNtpAndRtpTime) {
  const StampCase& c = GetParam();
  // Moves the clock on after the input has measured its NTP offset. The frame must get the time of
  // its arrival, 1,000,040 ms, and not that of the construction.
  clock_.AdvanceTimeMilliseconds(40);
  VideoFrame frame = c.pre_encoded ? PreEncodedFrame(c.rtp_timestamp) : RawFrame(320, 240);
  if (!c.pre_encoded) frame.set_timestamp(c.rtp_timestamp);
  frame.set_ntp_time_ms(c.ntp_time_ms);
  frame.set_render_time_ms(c.render_time_ms);

  VideoFrame out;
  ASSERT_TRUE(PassThrough(frame, &out));
  const int64_t now_ms = kStartMs + 40;
  EXPECT_EQ(now_ms, out.render_time_ms());
  const int64_t expected_ntp = c.expected_from_now ? now_ms + kNtpOffsetMs : c.expected_ntp_ms;
  EXPECT_EQ(expected_ntp, out.ntp_time_ms());
  // The cast and the unsigned product wrap as in the input, so a large NTP time still compares
  // equal.
  const uint32_t expected_rtp =
      c.keeps_rtp_timestamp ? c.rtp_timestamp : 90u * static_cast<uint32_t>(expected_ntp);
  EXPECT_EQ(expected_rtp, out.timestamp());
  EXPECT_EQ(c.pre_encoded, out.is_pre_encoded());
}

// In the second case the 777 and 555 are discarded in favour of the current time. The NTP time
// 3'000'000'000'123 does not fit in 32 bits, so that case also covers the wrapping of the RTP
// timestamp.
INSTANTIATE_TEST_SUITE_P(
    Stamps, CaptureStampTest,
    ::testing::Values(
        StampCase{"PreEncodedKeepsItsRtpTimestamp", true, 12345, 0, 0, 0, true, true},
        StampCase{"PreEncodedKeepsItsRtpTimestampButNotItsNtpTime", true, 12345, 777, 555, 0, true, true},
        StampCase{"PreEncodedWithTimestampZeroGetsNinetyTimesNtp", true, 0, 0, 0, 0, true, false},
        StampCase{"RawFrameNtpTimeIsKept", false, 4444, 3'000'000'000'123, 0, 3'000'000'000'123, false, false},
        StampCase{"RawFrameRenderTimePlusOffset", false, 0, 0, 900'000, 900'000 + kNtpOffsetMs, false, false},
        StampCase{"RawFrameWithoutTimesGetsNowPlusOffset", false, 4444, 0, 0, 0, true, false}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The first frame at 5000 is accepted; the one at 5000 and the one at 4999 are each dropped with
// one warning and without a wake-up. The waiting frame stays the first.
TEST_F(VideoCaptureInputTest, SameOrOlderNtpTimeIsDroppedWithAWarning) {
  test::LogCapture log;
  VideoFrame first = RawFrame(320, 240);
  first.set_ntp_time_ms(5000);
  input_.IncomingCapturedFrame(first);
  VideoFrame same = RawFrame(320, 240);
  same.set_ntp_time_ms(5000);
  input_.IncomingCapturedFrame(same);
  VideoFrame older = RawFrame(320, 240);
  older.set_ntp_time_ms(4999);
  input_.IncomingCapturedFrame(older);

  EXPECT_EQ(1, log.Count("Same/old NTP timestamp (5000 <= 5000) for incoming frame. Dropping."));
  EXPECT_EQ(1, log.Count("Same/old NTP timestamp (4999 <= 5000) for incoming frame. Dropping."));
  EXPECT_EQ(1, event_.sets);
  VideoFrame out;
  ASSERT_TRUE(input_.GetVideoFrame(&out));
  EXPECT_EQ(5000, out.ntp_time_ms());
}

// The event is set for both frames although only the later one is left, so a reader woken twice
// gets one frame and then false.
TEST_F(VideoCaptureInputTest, OneFrameWaitsAndALaterOneReplacesIt) {
  VideoFrame out;
  EXPECT_FALSE(input_.GetVideoFrame(&out));

  VideoFrame first = RawFrame(320, 240);
  first.set_ntp_time_ms(1000);
  VideoFrame second = RawFrame(320, 240);
  second.set_ntp_time_ms(1033);
  second.set_frame_attribute(0.5);
  input_.IncomingCapturedFrame(first);
  input_.IncomingCapturedFrame(second);
  EXPECT_EQ(2, event_.sets);
  // The replaced frame was shown locally all the same.
  EXPECT_EQ(2u, renderer_.timestamps.size());

  ASSERT_TRUE(input_.GetVideoFrame(&out));
  EXPECT_EQ(1033, out.ntp_time_ms());
  EXPECT_EQ(0.5, out.frame_attribute());
  // Equal buffer pointers show that the picture was shared on its way through, not copied.
  EXPECT_EQ(second.video_frame_buffer(), out.video_frame_buffer());
  EXPECT_FALSE(input_.GetVideoFrame(&out));
}

TEST_F(VideoCaptureInputTest, PreEncodedFrameKeepsItsBytesAndMarker) {
  const VideoFrame frame = PreEncodedFrame(12345);
  VideoFrame out;
  ASSERT_TRUE(PassThrough(frame, &out));
  EXPECT_EQ(91, out.encoded_video_type());
  EXPECT_EQ(2, out.encoded_codec_type());
  EXPECT_EQ(kVideoFrameKey, out.encoded_frame_type());
  // Compares the pointers: the same encoded buffer comes out.
  EXPECT_EQ(frame.encoded_data(), out.encoded_data());
  EXPECT_EQ(10u, out.encoded_data()->size());
}

// One input size and whether it should show up in the statistics.
struct SizeCase {
  const char* name;
  int width;
  int height;
  bool reported;
};
std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class InputSizeReportTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InputSizeReportTest, ReportsInputFramesExceptWidth1280OrHeight720) {
  const SizeCase& c = GetParam();
  SimulatedClock clock(kStartMs * 1000);
  VideoSendStreamConfig config;
  config.rtp.ssrcs = {1};
  SendStatisticsProxy proxy(&clock, config, kRealtimeVideo);
  CountingEvent event;
  VideoCaptureInput input(&event, nullptr, &proxy, nullptr, &clock);
  input.IncomingCapturedFrame(RawFrame(c.width, c.height));
  // A single reported frame reads as an input frame rate of 1, an unreported one as 0.
  EXPECT_EQ(c.reported ? 1 : 0, proxy.GetStats().input_frame_rate);
  // Reported or not, the frame goes on to the encoder.
  EXPECT_EQ(1, event.sets);
}

// The first two cases match on one side only, which is enough to be left out; 1920x1080 shows that
// larger sizes are reported.
INSTANTIATE_TEST_SUITE_P(Sizes, InputSizeReportTest,
                         ::testing::Values(SizeCase{"Width1280IsNotReported", 1280, 480, false},
                                           SizeCase{"Height720IsNotReported", 640, 720, false},
                                           SizeCase{"Hd720IsNotReported", 1280, 720, false},
                                           SizeCase{"FullHdIsReported", 1920, 1080, true},
                                           SizeCase{"SmallIsReported", 320, 180, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace video_capture_input_test
}  // namespace vesmo
