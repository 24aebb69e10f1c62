/*
 * Exercises WebRTCVideoStream through its public calls and judges it by return values, captured
 * log lines, thread names, statistics and the packets it hands to a transport. Tests that depend
 * on time or need no running codec use a fixture that owns a simulated clock and one stream. Tests
 * that wait for frames or packets to get through run on the real-time clock, because worker
 * threads do that work. Two streams are joined by a pump thread that carries each packet from one
 * stream's send callback to the other's incoming calls. Objects a stream calls back into are
 * declared so that they outlive the traffic, or are unregistered before they go.
 */
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/live_channels_restored.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/rtp_packet_sink.h"
#include "vesmo/testing/thread_names.h"


namespace ime {
namespace {

using vesmo::test::LiveChannelsRestored;
using vesmo::test::LogCapture;
using vesmo::test::RtpPacketSink;
using vesmo::test::WaitForThreadState;

// Linux keeps at most 15 characters of a thread name, so the names searched for are cut to that
// length; "VideoPacerThrea" is exactly 15.
const char kModuleThread[] = "VideoModuleProc";
const char kPacerThread[] = "VideoPacerThrea";

// Both the URI and the id have to match, so the extension under another id counts as absent. The
// callers check the list size as well, which catches such an entry.
bool HasTransportWideExtension(const std::vector<vesmo::RtpExtension>& extensions) {
  for (const auto& extension : extensions) {
    if (extension.uri == vesmo::RtpExtension::kTransportSequenceNumber &&
        extension.id == WebRTCVideoStream::kTransportSequenceNumberExtensionId) {
      return true;
    }
  }
  return false;
}

struct StreamModeCase {
  const char* name;
  int8_t mode;
  bool extension;
};

class StreamModeTest : public ::testing::TestWithParam<StreamModeCase> {};

TEST_P(StreamModeTest, TransportWideExtensionOnlyInModeZero) {
  // Declared before the stream, so it is destroyed after the stream and whatever channels the
  // stream still held.
  LiveChannelsRestored restored;
  const StreamModeCase& c = GetParam();
  // No channel is created here: the Build calls return the configurations a channel would get, so
  // the test needs no codec and no threads.
  WebRTCVideoStream stream(c.mode);
  const vesmo::VideoSendStreamConfig send = stream.BuildSendConfig(98, "H264", 0, 0, "camera video");
  EXPECT_EQ(HasTransportWideExtension(send.rtp.extensions), c.extension);
  // With the size fixed at one or zero, an extra extension or a second entry for the same one
  // fails too, which the search alone would let pass.
  EXPECT_EQ(send.rtp.extensions.size(), c.extension ? 1u : 0u);
  const VideoRecvStreamConfig recv = stream.BuildRecvConfig(false);
  EXPECT_EQ(HasTransportWideExtension(recv.extensions), c.extension);
  EXPECT_EQ(recv.extensions.size(), c.extension ? 1u : 0u);

  // The rest of the send configuration does not depend on the mode.
  EXPECT_EQ(send.rtp.max_packet_size, WebRTCVideoStream::kMaxPacketSize);
  EXPECT_EQ(send.rtp.nack.rtp_history_ms, WebRTCVideoStream::kNackHistoryMs);
  EXPECT_EQ(send.rtp.c_name.size(), 16u);
  EXPECT_EQ(send.channel_name, "camera video");
  // The receive side uses the same SSRC that GetSSRC() announces for sending, so the RTCP of both
  // directions carries one identity.
  EXPECT_EQ(recv.local_ssrc, stream.GetSSRC());
}

// GoogleTest accepts only letters, digits and underscores in generated names, so the case names
// have to keep to them. Both modes also run through the packet test further down, which uses the
// same suite.
INSTANTIATE_TEST_SUITE_P(Modes, StreamModeTest,
                         ::testing::Values(StreamModeCase{"mode0_carries_extension_id5", 0, true},
                                           StreamModeCase{"mode1_carries_no_extension", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebRTCVideoStreamTest, CnamesAreRandomPerConfiguration) {
  WebRTCVideoStream stream(1);
  // Both configurations come from the same stream with the same arguments, so a name derived from
  // the stream's address or its inputs would repeat and fail here.
  EXPECT_NE(stream.BuildSendConfig(98, "H264", 0, 0, "x").rtp.c_name,
            stream.BuildSendConfig(98, "H264", 0, 0, "x").rtp.c_name);
}

// Each step creates or deletes one channel; after it the stream threads run
// or not.
enum class Op { kCreateSend, kDeleteSend, kCreateRecv, kDeleteRecv };
struct ThreadStep {
  Op op;
  // The state expected after the operation, not before it.
  bool running;
};
struct ThreadCase {
  const char* name;
  std::vector<ThreadStep> steps;
};

class StreamThreadTest : public ::testing::TestWithParam<ThreadCase> {};

// Runs one sequence of creations and deletions on a single stream and checks after each step both
// the stream's own flag and the real threads of the process.
TEST_P(StreamThreadTest, FirstChannelStartsTheThreadsAndTheLastStopsThem) {
  LiveChannelsRestored restored;
  WebRTCVideoStream stream(1);
  EXPECT_FALSE(stream.StreamThreadsStarted());
  EXPECT_FALSE(stream.rtp_rtcp()->Sending());
  EXPECT_FALSE(stream.rtp_rtcp()->SendingMedia());
  EXPECT_EQ(stream.rtp_rtcp()->RTCP(), vesmo::kRtcpCompound);
  // The search goes by name alone and cannot tell whose thread it finds. A thread left over from
  // another stream would make the later checks meaningless, hence ASSERT.
  ASSERT_TRUE(WaitForThreadState(kModuleThread, false));
  ASSERT_TRUE(WaitForThreadState(kPacerThread, false));
  // Carries the id from a create step to a later delete step. There is room for one receive
  // channel at a time; a second creation would overwrite it.
  int32_t recv_id = 0;
  int step_number = 0;
  for (const ThreadStep& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++step_number));
    switch (step.op) {
      case Op::kCreateSend:
        ASSERT_NE(stream.CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
        break;
      case Op::kDeleteSend:
        EXPECT_EQ(stream.DeleteSendChannel(), 0);
        break;
      case Op::kCreateRecv: {
        WebRTCVideoRecvChannelAPI* channel = stream.CreateRecvChannel(98, "H264", 0, 0, "remote", true);
        ASSERT_NE(channel, nullptr);
        recv_id = channel->GetChannelId();
        break;
      }
      case Op::kDeleteRecv:
        EXPECT_EQ(stream.DeleteRecvChannel(recv_id), 0);
        break;
    }
    // The flag is read at once, while the threads are waited for, because the system may show a
    // started or ended thread a little later.
    EXPECT_EQ(stream.StreamThreadsStarted(), step.running);
    EXPECT_TRUE(WaitForThreadState(kModuleThread, step.running));
    EXPECT_TRUE(WaitForThreadState(kPacerThread, step.running));
  }
}

// The two mixed sequences delete the channels in the order they were made, so the third step
// leaves one channel of the other kind. The threads must keep running for it and stop only at the
// fourth step.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StreamThreadTest,
    ::testing::Values(
        ThreadCase{"send_then_recv_send_deleted_first",
                   {{Op::kCreateSend, true},
                    {Op::kCreateRecv, true},
                    {Op::kDeleteSend, true},
                    {Op::kDeleteRecv, false}}},
        ThreadCase{"recv_then_send_recv_deleted_first",
                   {{Op::kCreateRecv, true},
                    {Op::kCreateSend, true},
                    {Op::kDeleteRecv, true},
                    {Op::kDeleteSend, false}}},
        ThreadCase{"send_alone", {{Op::kCreateSend, true}, {Op::kDeleteSend, false}}},
        ThreadCase{"recv_alone", {{Op::kCreateRecv, true}, {Op::kDeleteRecv, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Deleting a send channel that does not exist succeeds, yet still goes through the stopping of the
// threads, which logs that there was nothing to stop.
TEST(WebRTCVideoStreamTest, StoppedThreadsAreReportedAsSuch) {
  LiveChannelsRestored restored;
  WebRTCVideoStream stream(1);
  LogCapture log;
  // No channel ever existed: the deletion finds the threads stopped.
  EXPECT_EQ(stream.DeleteSendChannel(), 0);
  EXPECT_TRUE(log.Contains("StopStream, this:"));
  EXPECT_TRUE(log.Contains(" - stream is already stoped."));
}

// --- Tests on a simulated clock ---------------------------------------------

std::string Hex(const void* address) {
  char text[32];
  // Matches how the stream prints its address: upper-case digits after "0X", without leading
  // zeros. A 64-bit address needs 2 + 16 characters and the terminator, well within the 32 bytes.
  std::snprintf(text, sizeof(text), "0X%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  return text;
}

// Fixture with one stream on a clock that moves only when a test advances it, so rates and
// intervals come out exact. The stream uses mode 1 and therefore carries no header extension.
class SimulatedStreamTest : public ::testing::Test {
 protected:
  // In microseconds, so the clock starts at 1000000 ms. It is kept away from zero because the
  // stream's bypass query time holds zero before the first frame.
  static constexpr int64_t kStartUs = 1000000000;
  SimulatedStreamTest() : clock_(kStartUs), stream_(std::make_unique<WebRTCVideoStream>(1, &clock_)) {}
  // The stream holds a pointer to clock_, so it goes first. The member order below gives the same
  // result, with restored_ destroyed last of all.
  ~SimulatedStreamTest() override { stream_.reset(); }

  // Start of a log line written by this very stream; with the address in it, lines of other
  // streams do not count. It reads stream_, so it has to be called while the stream still exists.
  std::string Prefix(const char* operation) const { return std::string(operation) + ", this:" + Hex(stream_.get()); }

  // Frames of a type the stream refuses reach the statistics but not the
  // encoder.
  int32_t UnsupportedFrame() {
    // Sixteen bytes are what a 2x2 picture needs at four bytes per pixel. The result shows how far
    // the frame got: 0 when it was muted or bypassed, -1 when there was no send channel or the
    // type was refused.
    static const uint8_t bytes[16] = {};
    return stream_->IncomingCaptureData(bytes, sizeof(bytes), 2, 2, 7, 0, 0, 0, 0.0);
  }

  VideoQOSStatistics ReadSendStatistics() {
    VideoQOSStatistics statistics{};
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so fit
    // only void functions.
    EXPECT_EQ(stream_->GetVideoQOSStatistics(&statistics), 0);
    return statistics;
  }

  LiveChannelsRestored restored_;
  vesmo::SimulatedClock clock_;
  std::unique_ptr<WebRTCVideoStream> stream_;
};

TEST_F(SimulatedStreamTest, SecondSendChannelReplacesTheFirstUnderANewId) {
  WebRTCVideoSendChannelAPI* first = stream_->CreateSendChannel(98, "H264", 0, 0, "camera video");
  ASSERT_NE(first, nullptr);
  // Taken now because the stream owns its send channel and deletes it when the second is created;
  // after that the first pointer must not be followed.
  const int32_t first_id = first->GetChannelId();
  EXPECT_EQ(stream_->ChannelKind(), WebRTCVideoSendChannelAPI::kKindCamera);
  LogCapture log;
  WebRTCVideoSendChannelAPI* second = stream_->CreateSendChannel(98, "H264", 0, 0, "camera video(small)");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(log.Count("CreateSendChannel this:" + Hex(stream_.get()) +
                      ", Send channel already exit, delete it and recreat"),
            1u);
  // Ids are not reused: the replacement gets a higher one, so an id kept from the old channel
  // cannot reach the new one by accident.
  EXPECT_GT(second->GetChannelId(), first_id);
  EXPECT_EQ(stream_->send_channel(), second);
  EXPECT_EQ(stream_->ChannelKind(), WebRTCVideoSendChannelAPI::kKindCameraSmall);
  EXPECT_EQ(second->ChannelKind(), WebRTCVideoSendChannelAPI::kKindCameraSmall);
}

TEST_F(SimulatedStreamTest, ChannelNamesGiveTheKinds) {
  struct Row {
    const char* name;
    int32_t kind;
  };
  // The rows run in order on one stream, each creation replacing the channel before it. The last
  // row relies on the row above: without a name the kind stays at kKindScreen, so moving it would
  // change its expected value.
  const Row rows[] = {
      {"camera video", WebRTCVideoSendChannelAPI::kKindCamera},
      {"camera video(small)", WebRTCVideoSendChannelAPI::kKindCameraSmall},
      {"screen share", WebRTCVideoSendChannelAPI::kKindScreen},
      {nullptr, WebRTCVideoSendChannelAPI::kKindScreen},  // no name: kind unchanged
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name != nullptr ? row.name : "no name");
    ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, row.name), nullptr);
    EXPECT_EQ(stream_->ChannelKind(), row.kind);
  }
}

TEST_F(SimulatedStreamTest, PayloadNamesOf32CharactersOrMoreAreRefused) {
  // The terminator has to fit as well: 31 characters make 32 bytes and are taken, 32 characters
  // are one too many.
  const std::string longest(WebRTCVideoStream::kPayloadNameSize - 1, 'H');
  const std::string too_long(WebRTCVideoStream::kPayloadNameSize, 'H');
  EXPECT_EQ(stream_->CreateSendChannel(98, too_long.c_str(), 0, 0, "camera video"), nullptr);
  EXPECT_EQ(stream_->CreateRecvChannel(98, too_long.c_str(), 0, 0, "remote", true), nullptr);
  // A refused creation must leave nothing behind, so the threads that the first channel would
  // start are still stopped here.
  EXPECT_FALSE(stream_->StreamThreadsStarted());
  EXPECT_NE(stream_->CreateSendChannel(98, longest.c_str(), 0, 0, "camera video"), nullptr);
  EXPECT_NE(stream_->CreateRecvChannel(98, longest.c_str(), 0, 0, "remote", true), nullptr);
}

// Eight frames are handed in, five muted and three not. The muted ones return 0 and appear
// nowhere; the other three are refused for their type but still count as captured.
TEST_F(SimulatedStreamTest, MutedFramesAreNotCountedAndUnsupportedTypesAre) {
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  LogCapture log;
  stream_->SetMute(true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(UnsupportedFrame(), 0);
  EXPECT_EQ(log.Count("not support raw video type"), 0u);
  stream_->SetMute(false);
  EXPECT_TRUE(log.Contains("Video SetMute prev 1 cur 0"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(UnsupportedFrame(), -1);
  EXPECT_EQ(log.Count(Prefix("not support raw video type") + ", type:7"), 3u);
  clock_.AdvanceTimeMilliseconds(1000);
  const VideoQOSStatistics statistics = ReadSendStatistics();
  // Three frames over the 1000 ms advanced above give 3 per second. Their bytes are not counted,
  // since a refused type has no known size.
  EXPECT_EQ(statistics.infps, 3u);
  EXPECT_EQ(statistics.inkbps, 0u);
}

TEST_F(SimulatedStreamTest, WithoutSendChannelFramesAreRefusedAndLoggedOnce) {
  LogCapture log;
  EXPECT_EQ(UnsupportedFrame(), -1);
  EXPECT_EQ(UnsupportedFrame(), -1);
  // Both frames are refused, but the text may appear only once, so that a capture source running
  // without a channel does not flood the log.
  EXPECT_EQ(log.Count(Prefix("IncomingCaptureData") + ", send channel do not exit"), 1u);
}

// Each row is one frame on a fresh send channel: refused frames still count
// as captured, without bytes.
struct CaptureCase {
  const char* name;
  bool null_data;
  int32_t width;
  int32_t height;
  // Type 0 is I420 and needs the chroma planes; types from 91 up are taken as encoded frames,
  // whose size does not follow from the picture. The other types used here have four bytes per
  // pixel.
  int32_t raw_type;
  // Bytes handed in, relative to what the type needs (I420 with chroma
  // rounded up; 32-bit types 4 per pixel).
  int32_t length_delta;
  bool refused;
  // The bytes the statistics must show for the frame: zero when refused, the picture's size for
  // raw types and the length handed in for encoded ones.
  uint32_t counted_bytes;
};

// Works out the required length without asking the stream, so both have to agree. For 33x17 in
// I420 it is 561 luma bytes plus two chroma planes of 17 x 9 = 153 bytes, 867 in all. An encoded
// frame only has to bring one byte.
int32_t NeededBytes(int32_t type, int32_t w, int32_t h) {
  if (type == 0) return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  if (type >= 91) return 1;
  return w * h * 4;
}

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class CaptureInputTest : public SimulatedStreamTest, public ::testing::WithParamInterface<CaptureCase> {};

// Hands one frame to a fresh channel, then checks the refusal and, on the simulated clock, what
// the statistics made of it.
TEST_P(CaptureInputTest, FrameIsCheckedBeforeItIsRead) {
  const CaptureCase& c = GetParam();
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  // The lambda is called on the spot, so the codec record is filled inside the argument without a
  // name of its own.
  ASSERT_EQ(stream_->SetSendCodecPayload(98, [] {
    vesmo::VideoCodec codec;
    vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
    codec.payloadType = 98;
    codec.width = 64;
    codec.height = 48;
    return codec;
  }()),
            0);
  // Only small, valid sizes go through the formula. Zero, negative or oversized sides take a plain
  // 64 bytes, so the test never asks for a negative or very large buffer.
  const int32_t needed = c.width > 0 && c.height > 0 && c.width <= 64 && c.height <= 64
                             ? NeededBytes(c.raw_type, c.width, c.height)
                             : 64;
  const int32_t length = needed + c.length_delta;
  // The buffer is as long as the stream is told, so a read beyond the length leaves the
  // allocation. The minimum of one byte serves the empty encoded frame: data() stays non-null
  // there, and the refusal has to come from the length.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(length, 1)), 0x80);
  LogCapture log;
  const int32_t result = stream_->IncomingCaptureData(c.null_data ? nullptr : bytes.data(), length, c.width, c.height,
                                                      c.raw_type, 0, 0, 0, 0.0);
  if (c.refused) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(log.Count(Prefix("IncomingCaptureData") + ", invalid frame"), 1u);
  } else {
    // An accepted frame is judged by the missing refusal line and by the statistics; its result is
    // not checked.
    EXPECT_EQ(log.Count(Prefix("IncomingCaptureData") + ", invalid frame"), 0u);
  }
  clock_.AdvanceTimeMilliseconds(1000);
  const VideoQOSStatistics statistics = ReadSendStatistics();
  EXPECT_EQ(statistics.infps, 1u);
  // bytes x 8 / 1000 ms
  EXPECT_EQ(statistics.inkbps, c.counted_bytes * 8 / 1000);
}

// The one-byte-short rows sit right below the limit, so a check that is off by one accepts them.
// At 33x17 the counted bytes are 33 * 17 * 3 / 2 = 841, less than the 867 the frame must bring,
// because the count does not round chroma up. The last row hands in 1 + 999 = 1000 bytes, which is
// 8 kbps.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureInputTest,
    ::testing::Values(
        CaptureCase{"null_data", true, 16, 16, 0, 0, true, 0},
        CaptureCase{"zero_width", false, 0, 16, 0, 0, true, 0},
        CaptureCase{"negative_height", false, 16, -2, 0, 0, true, 0},
        CaptureCase{"width_above_16384", false, 16385, 2, 5, 0, true, 0},
        CaptureCase{"i420_one_byte_short", false, 33, 17, 0, -1, true, 0},
        CaptureCase{"i420_odd_size_exact_length", false, 33, 17, 0, 0, false, 33 * 17 * 3 / 2},
        CaptureCase{"argb_one_byte_short", false, 16, 16, 5, -1, true, 0},
        CaptureCase{"type6_one_byte_short", false, 16, 16, 6, -1, true, 0},
        CaptureCase{"bgra_one_byte_short", false, 16, 16, 14, -1, true, 0},
        CaptureCase{"encoded_empty", false, 16, 16, 91, -1, true, 0},
        // 32 bits per pixel: four bytes each, not three.
        CaptureCase{"type6_counts_four_bytes_per_pixel", false, 64, 48, 6, 0, false, 64 * 48 * 4},
        CaptureCase{"encoded_counts_its_length", false, 16, 16, 92, 999, false, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The live-channel count sets every stream's statistics cadence: it counts
// channels that exist, whatever calls reached them.
TEST_F(SimulatedStreamTest, LiveCountFollowsTheChannels) {
  // The counter belongs to the process, not to the stream, so the rows are measured against its
  // value at the start.
  const int32_t before = EngineChannelCounter::LiveChannels();
  struct Row {
    const char* name;
    std::function<void(WebRTCVideoStream&)> call;
    int32_t live_after;  // relative to before
  };
  // Written by the row that creates the receive channel and read by the row that deletes it; both
  // lambdas capture it by reference.
  int32_t recv_id = 0;
  // One running sequence, not independent cases: each expected count includes what the rows before
  // it did. Replacing the send channel leaves the count at 1, and deleting something that does not
  // exist must not lower it.
  const Row rows[] = {
      {"send_channel_created", [](WebRTCVideoStream& s) { s.CreateSendChannel(98, "H264", 0, 0, "a"); }, 1},
      {"send_channel_replaced", [](WebRTCVideoStream& s) { s.CreateSendChannel(98, "H264", 0, 0, "b"); }, 1},
      {"recv_channel_created",
       [&](WebRTCVideoStream& s) { recv_id = s.CreateRecvChannel(98, "H264", 0, 0, "r", true)->GetChannelId(); }, 2},
      {"unknown_recv_id_deleted", [](WebRTCVideoStream& s) { s.DeleteRecvChannel(99999); }, 2},
      {"recv_channel_deleted", [&](WebRTCVideoStream& s) { s.DeleteRecvChannel(recv_id); }, 1},
      {"send_channel_deleted", [](WebRTCVideoStream& s) { s.DeleteSendChannel(); }, 0},
      {"missing_send_channel_deleted", [](WebRTCVideoStream& s) { s.DeleteSendChannel(); }, 0},
      {"both_kinds_created_again",
       [](WebRTCVideoStream& s) {
         s.CreateSendChannel(98, "H264", 0, 0, "a");
         s.CreateRecvChannel(98, "H264", 0, 0, "r", true);
       },
       2},
      // Last: the stream goes with the channels it still holds.
      {"stream_destroyed_with_its_channels", [this](WebRTCVideoStream&) { stream_.reset(); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row destroys the stream this reference points to. Its lambda ignores the argument,
    // and nothing may use stream_ after it, which is why that row has to stay at the end.
    row.call(*stream_);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), before + row.live_after);
  }
}

// Operations that need a send channel, without one.
TEST_F(SimulatedStreamTest, SendOperationsWithoutSendChannelFail) {
  struct Row {
    const char* operation;
    std::function<int32_t(WebRTCVideoStream&)> call;
  };
  const vesmo::VideoCodec codec;
  // Each operation has to fail by itself with -1 and name itself in its log line. The texts are
  // matched exactly as the stream writes them, spelling included.
  const Row rows[] = {
      {"SetSendCodecPayload", [&](WebRTCVideoStream& s) { return s.SetSendCodecPayload(98, codec); }},
      {"SetSendNACKFECMode", [](WebRTCVideoStream& s) { return s.SetSendNACKFECMode(true, false, -1, -1); }},
      {"SetSendRTCPCNAME", [](WebRTCVideoStream& s) { return s.SetSendRTCPCNAME("cname"); }},
      {"SetSendRtpHeaderExtension", [](WebRTCVideoStream& s) { return s.SetSendRtpHeaderExtension(true, 1, 3); }},
      {"SetVideoRID", [](WebRTCVideoStream& s) { return s.SetVideoRID('a'); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    LogCapture log;
    EXPECT_EQ(row.call(*stream_), -1);
    EXPECT_EQ(log.Count(Prefix(row.operation) + ", send channel do not eixt"), 1u);
  }
  LogCapture log;
  const int32_t preference = 1;
  // Returns nothing, so it cannot join the table and is judged by its log line alone.
  stream_->SetNetworkQosParam(&preference);
  EXPECT_TRUE(log.Contains(Prefix("SetNetworkQosParam") + ", send channel do not eixt"));
  // Starting and stopping count as successful without a send channel, so a 0 from StartSend() does
  // not prove that anything is being sent.
  EXPECT_EQ(stream_->StartSend(), 0);
  EXPECT_EQ(stream_->StopSend(), 0);
}

// Receive operations on an id no channel has.
TEST_F(SimulatedStreamTest, UnknownReceiveChannelIdsGiveTheirTexts) {
  constexpr int32_t kUnknown = 99999;
  const std::string missing = ", Can not find channel[" + std::to_string(kUnknown) + "]";
  struct Row {
    const char* name;
    std::function<int32_t(WebRTCVideoStream&)> call;
    int32_t result;
    std::string text;
  };
  // Twelve bytes are the fixed RTP header: 0x80 is version 2 without padding, extension or CSRCs,
  // and 98 is the payload type of the live channel. The packet is well formed, so only the id can
  // be the reason for refusing it.
  const uint8_t packet[12] = {0x80, 98};
  const vesmo::VideoCodec codec;
  // The result is 0 where the call returns nothing, and also for the key frame request, which logs
  // the missing channel but reports success. Some log prefixes differ from the method names, for
  // example ConfigRecvCodecPayloadId for setRecvCodecPayloadId.
  const Row rows[] = {
      {"set_codec", [&](WebRTCVideoStream& s) { return s.setRecvCodecPayloadId(kUnknown, 98, codec); }, -1,
       Prefix("ConfigRecvCodecPayloadId") + missing},
      {"extension",
       [](WebRTCVideoStream& s) {
         return s.EnableRecvRtpHeaderExtension(kUnknown, vesmo::RtpExtension::kTransportSequenceNumber, 5);
       },
       -1, Prefix("EnableReceiveRtpHeaderExtension") + missing},
      {"rtx",
       [](WebRTCVideoStream& s) {
         s.SetRecvRTXConfigure(kUnknown, true, 98, 1234, 99);
         return 0;
       },
       0, Prefix("SetRecvRTXConfigure") + missing},
      {"callback", [](WebRTCVideoStream& s) { return s.RegisterRenderFrameCallbak(kUnknown, nullptr, nullptr); }, -1,
       Prefix("RegisterRenderFrameCallbak") + missing},
      {"key_frame", [](WebRTCVideoStream& s) { return s.RequestRemoteKeyFrame(kUnknown); }, 0, missing},
      {"key_frame_method", [](WebRTCVideoStream& s) { return s.SetRecvKeyFrameRequestMethod(kUnknown, 0); }, -1,
       Prefix("SetRecvKeyFrameRequestMethod") + missing},
      {"rtp", [&](WebRTCVideoStream& s) { return s.IncomingRTP(kUnknown, packet, sizeof(packet), 0); }, -1,
       Prefix("IncomingRTP") + missing},
      {"delete", [](WebRTCVideoStream& s) { return s.DeleteRecvChannel(kUnknown); }, -1,
       Prefix("DeleteRecvChannel") + missing + " in recv channels"},
      {"statistics",
       [](WebRTCVideoStream& s) {
         VideoQOSStatistics statistics{};
         return s.GetVideoRecvQOSStatistics(kUnknown, &statistics);
       },
       -1, ""},
      {"start",
       [](WebRTCVideoStream& s) {
         s.StartRecv(kUnknown);
         return 0;
       },
       0, ""},
      {"stop",
       [](WebRTCVideoStream& s) {
         s.StopRecv(kUnknown);
         return 0;
       },
       0, ""},
  };
  // A live channel with another id changes nothing.
  ASSERT_NE(stream_->CreateRecvChannel(98, "H264", 0, 0, "remote", true), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for every row, so the count of one belongs to that call and not to an earlier
    // row with a similar text.
    LogCapture log;
    EXPECT_EQ(row.call(*stream_), row.result);
    // An empty text means that the row makes no claim about the log, not that the call has to be
    // silent.
    if (!row.text.empty()) {
      EXPECT_EQ(log.Count(row.text), 1u);
    }
  }
}

struct RtxCase {
  const char* name;
  bool enable;
  uint32_t rtx_ssrc;
  int expected_status;
  uint32_t expected_ssrc;
};

class SendRtxTest : public SimulatedStreamTest, public ::testing::WithParamInterface<RtxCase> {};

TEST_P(SendRtxTest, RtxSettingsGoToTheModule) {
  const RtxCase& c = GetParam();
  // A known starting value shows the difference between an SSRC that was kept and one that was set
  // to zero.
  stream_->rtp_rtcp()->SetRtxSsrc(1111);
  LogCapture log;
  // No send channel exists here and the call still succeeds: the settings go to the stream's
  // RTP/RTCP module, which is there from the beginning.
  EXPECT_EQ(stream_->SetSendRtxConfigure(c.enable, 98, c.rtx_ssrc, 99), 0);
  EXPECT_EQ(stream_->rtp_rtcp()->RtxSendStatus(), c.expected_status);
  EXPECT_EQ(stream_->rtp_rtcp()->RtxSsrc(), c.expected_ssrc);
  // std::to_string turns the bool into an int, so the line carries 1 or 0 rather than true or
  // false.
  EXPECT_TRUE(log.Contains("SetSendRtxConfigure enable " + std::to_string(c.enable) + " ,rtp_payload 98 ,rtx_ssrc " +
                           std::to_string(c.rtx_ssrc) + " ,rtx_payload 99"));
}

// The SSRC and the switch are independent. An SSRC other than zero is stored even when RTX is
// being turned off, as the 3333 row shows, while zero leaves the module's 1111 in place.
INSTANTIATE_TEST_SUITE_P(Rows, SendRtxTest,
                         ::testing::Values(RtxCase{"enable_with_ssrc", true, 2222, vesmo::kRtxRetransmitted, 2222},
                                           RtxCase{"ssrc_zero_keeps_the_old_one", true, 0, vesmo::kRtxRetransmitted,
                                                   1111},
                                           RtxCase{"disable", false, 3333, vesmo::kRtxOff, 3333}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Transport -----------------------------------------------------------------

struct SdkTransport {
  // What both callbacks return to the stream. With 0 the packet counts as sent, with -1 as
  // refused.
  int32_t answer = 0;
  int rtp_calls = 0;
  int rtcp_calls = 0;
  // A copy of the newest packet, RTP or RTCP alike, because the callback only gets a pointer into
  // the sender's buffer.
  std::vector<uint8_t> last;
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<SdkTransport*>(user);
    ++self->rtp_calls;
    self->last.assign(packet, packet + length);
    return self->answer;
  }
  static int32_t Rtcp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<SdkTransport*>(user);
    ++self->rtcp_calls;
    self->last.assign(packet, packet + length);
    return self->answer;
  }
};

TEST_F(SimulatedStreamTest, PacketsLeaveThroughTheRegisteredTransport) {
  struct Row {
    const char* name;
    bool registered;
    int32_t answer;
    bool sent;
    const char* rtp_text;
    const char* rtcp_text;
  };
  const Row rows[] = {
      {"no_transport", false, 0, false, ", send rtp func/id is null.", ", send rtcp func/id is null."},
      {"transport_refuses", true, -1, false, "SendRtp failed", ", failed."},
      {"transport_takes_it", true, 0, true, nullptr, nullptr},
  };
  const uint8_t packet[20] = {0x80, 98, 0, 1};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SdkTransport sdk;
    // Set before registration, so the first packet of the row already gets the right answer.
    sdk.answer = row.answer;
    if (row.registered) {
      stream_->RegisterSendTransport(&SdkTransport::Rtp, &sdk, &SdkTransport::Rtcp, &sdk);
    } else {
      // Null functions also remove the registration of an earlier row, whose sdk object is gone by
      // now.
      stream_->RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
    }
    LogCapture log;
    EXPECT_EQ(stream_->SendRtp(packet, sizeof(packet), vesmo::PacketOptions(), 0), row.sent);
    EXPECT_EQ(stream_->SendRtcp(packet, 8), row.sent);
    if (row.rtp_text != nullptr) {
      EXPECT_TRUE(log.Contains(row.rtp_text));
      EXPECT_TRUE(log.Contains(row.rtcp_text));
    }
    // A refusing transport is still called exactly once per packet: the stream reports the failure
    // and does not try again.
    EXPECT_EQ(sdk.rtp_calls, row.registered ? 1 : 0);
    EXPECT_EQ(sdk.rtcp_calls, row.registered ? 1 : 0);
    if (row.sent) {
      // RTP and RTCP share the buffer, and the 8-byte RTCP packet came after the 20-byte RTP one.
      EXPECT_EQ(sdk.last.size(), 8u);
    }
  }
  // The sdk of the last row has gone out of scope, while the stream lives until the fixture is
  // destroyed, so its pointer is cleared here.
  stream_->RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(SimulatedStreamTest, ExternalEncoderHooksGetKbpsAndIntraRequests) {
  struct Hooks {
    std::vector<uint32_t> kbps;
    int intra = 0;
  } hooks;
  // The hooks are plain function pointers, so the lambdas capture nothing and reach their record
  // through the user pointer.
  stream_->RegisteExternalEncoderCallbak([](void* user, uint32_t kbps) { static_cast<Hooks*>(user)->kbps.push_back(kbps); },
                                         [](void* user) { ++static_cast<Hooks*>(user)->intra; }, &hooks);
  stream_->OnSetExternEncodeBitRatebps(640000);
  stream_->OnForceExternEncodeIntraFrame();
  // The stream is given bits per second and the hook gets kilobits: 640000 arrives as 640.
  EXPECT_EQ(hooks.kbps, std::vector<uint32_t>{640});
  EXPECT_EQ(hooks.intra, 1);
}

// --- Pacer rates, as the pacer itself logs them -----------------------------

struct PacerRates {
  // A value of -1 means that no matching pacer line was found, which the callers' checks then
  // report as a wrong rate.
  int target = -1;
  int pacing = -1;
  int padding = -1;
};

// The last rates the pacer took with this target.
PacerRates PacerLine(const LogCapture& log, int target_kbps) {
  PacerRates rates;
  // The comma in front and ", this:" behind enclose the whole number, so 700 matches neither 1700
  // nor 7000, and the min_ and max_ fields of the same line do not match either.
  const std::string tail = ", bitrate_kbps : " + std::to_string(target_kbps) + ", this:";
  for (const std::string& message : log.messages()) {
    if (message.find("PacedSender::UpdateBitrate") == std::string::npos) continue;
    if (message.find(tail) == std::string::npos) continue;
    // The line names its minimum first, then the maximum and the target. The minimum is the
    // padding rate and the maximum the pacing rate, hence the order of the arguments. Later lines
    // overwrite earlier ones, which leaves the last match.
    std::sscanf(message.c_str() + message.find("min_bitrate_kbps"),
                "min_bitrate_kbps : %d, max_bitrate_kbps : %d, bitrate_kbps : %d", &rates.padding, &rates.pacing,
                &rates.target);
  }
  return rates;
}

TEST_F(SimulatedStreamTest, ConfiguredBandwidthSetsThePacerRates) {
  LogCapture log;
  EXPECT_EQ(stream_->ConfigStreamBandWidthBps(300000, 700000, 1500000), 0);
  EXPECT_TRUE(log.Contains(Prefix("ConfigStreamBandWidthBps") + ", minBW:300000, startBW:700000, maxBW:1500000"));
  const PacerRates rates = PacerLine(log, 700);
  EXPECT_EQ(rates.target, 700);
  // Packets are paced at 2.5 times the target, 700 * 2.5 = 1750, while padding follows the
  // configured minimum of 300 kbps.
  EXPECT_EQ(rates.pacing, 1750);
  EXPECT_EQ(rates.padding, 300);
  const StreamBandWidth bandwidth = stream_->GetStreamBandWidthBps();
  EXPECT_EQ(bandwidth.min_bps, 300000u);
  EXPECT_EQ(bandwidth.start_bps, 700000u);
  EXPECT_EQ(bandwidth.max_bps, 1500000u);
}

TEST_F(SimulatedStreamTest, NetworkVerdictSetsThePacerRatesWithoutPadding) {
  LogCapture log;
  // A verdict of the congestion controller sets target and pacing by the same factor, 800 * 2.5 =
  // 2000, but asks for no padding, unlike the configuration call.
  stream_->OnNetworkChanged(800000, 12, 40);
  const PacerRates rates = PacerLine(log, 800);
  EXPECT_EQ(rates.target, 800);
  EXPECT_EQ(rates.pacing, 2000);
  EXPECT_EQ(rates.padding, 0);
  stream_->OnNetworkChanged(600000, 0, 40);
  // The line pairs the new target with the one before it: 600000 has just arrived, and the 800000
  // at the end is still the value of the first call.
  EXPECT_TRUE(log.Contains(Prefix("OnNetworkChanged") +
                           ", target_bitrate_bps = 600000, fraction_loss = 0, rtt_ms = 40, "
                           "local_mTargetBitrateBps=800000,)"));
}

TEST_F(SimulatedStreamTest, PacingFollowsTheAllocationWhenMinimumsExceedTheTarget) {
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  vesmo::VideoCodec codec;
  vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
  codec.payloadType = 98;
  codec.width = 320;
  codec.height = 180;
  ASSERT_EQ(stream_->SetSendCodecPayload(98, codec), 0);
  LogCapture log;
  // The send channel keeps its minimum of the stream's 500 kbps.
  stream_->OnNetworkChanged(100000, 0, 10);
  const PacerRates rates = PacerLine(log, 100);
  EXPECT_EQ(rates.target, 100);
  // The channel is allocated its minimum of 500 kbps although the target is 100, and pacing
  // follows the allocation: 500 * 2.5 = 1250. Based on the target it would be 250, slower than
  // what the encoder is told to produce.
  EXPECT_EQ(rates.pacing, 1250);
  EXPECT_EQ(rates.padding, 0);
}

// --- Bypass --------------------------------------------------------------------

class FakeEngineCore : public VideoStreamEngineCore {
 public:
  // Answers with whatever the test has set, and records how often and with which arguments it was
  // asked.
  bool IsStreamBypassed(const void* stream, int32_t kind) override {
    ++queries;
    last_stream = stream;
    last_kind = kind;
    return bypassed;
  }
  // Reports are dropped here; the quality test overrides this to collect them.
  void OnVideoStreamQuality(const void*, int32_t, uint8_t, int64_t) override {}

  bool bypassed = false;
  int queries = 0;
  const void* last_stream = nullptr;
  int32_t last_kind = -1;
};

TEST_F(SimulatedStreamTest, BypassIsAskedAtMostEvery2000Ms) {
  FakeEngineCore core;
  core.bypassed = true;
  stream_->SetEngineCore(&core);
  // Without send channel a frame that is not bypassed gives -1, a bypassed
  // one 0.
  struct Step {
    const char* name;
    int64_t advance_ms;
    bool answer;
    int queries;
    int32_t result;
  };
  // Times are steps, query counts are totals. The second frame is exactly 2000 ms after the noted
  // time, which is not yet enough; one more millisecond triggers the query. The next frame is 1999
  // ms after that query, so the old answer holds although the core has changed its mind. Two
  // milliseconds later, at 2001, the stream asks again and learns it.
  const Step steps[] = {
      {"first_frame_only_notes_the_time", 0, true, 0, -1},
      {"2000ms_later_not_yet", 2000, true, 0, -1},
      {"2001ms_later_asks", 1, true, 1, 0},
      {"answer_is_kept_between_queries", 1999, false, 1, 0},
      {"next_query_clears_it", 2, false, 2, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock_.AdvanceTimeMilliseconds(step.advance_ms);
    // Set before the frame is handed in, since a query happens inside that call.
    core.bypassed = step.answer;
    EXPECT_EQ(UnsupportedFrame(), step.result);
    EXPECT_EQ(core.queries, step.queries);
  }
  EXPECT_EQ(core.last_stream, stream_.get());
}

TEST_F(SimulatedStreamTest, SendSamplesReportTheirQualityToTheEngineCore) {
  struct QualityCore : FakeEngineCore {
    void OnVideoStreamQuality(const void* stream, int32_t kind, uint8_t fraction_lost, int64_t rtt_ms) override {
      reports.push_back({stream, kind, fraction_lost, rtt_ms});
    }
    struct Report {
      const void* stream;
      int32_t kind;
      uint8_t fraction_lost;
      int64_t rtt_ms;
    };
    std::vector<Report> reports;
  } core;
  stream_->SetEngineCore(&core);
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  UnsupportedFrame();  // opens the sample
  stream_->OnNetworkChanged(500000, 64, 100);
  stream_->OnNetworkChanged(500000, 32, 60);
  // The interval depends on how many channels are alive, so it is read after the send channel was
  // created. Read earlier, it could be the interval for a different count.
  clock_.AdvanceTimeMilliseconds(EngineChannelCounter::StatisticsSampleIntervalMs());
  UnsupportedFrame();  // takes it
  ASSERT_EQ(core.reports.size(), 1u);
  EXPECT_EQ(core.reports[0].stream, stream_.get());
  EXPECT_EQ(core.reports[0].kind, 1);
  // The report carries means over the sample, not the latest values: (64 + 32) / 2 = 48 for the
  // loss and (100 + 60) / 2 = 80 ms for the RTT.
  EXPECT_EQ(core.reports[0].fraction_lost, 48);
  EXPECT_EQ(core.reports[0].rtt_ms, 80);
}

TEST_F(SimulatedStreamTest, BypassedFramesAreCountedButNotEncoded) {
  FakeEngineCore core;
  core.bypassed = true;
  stream_->SetEngineCore(&core);
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "screen"), nullptr);
  LogCapture log;
  EXPECT_EQ(UnsupportedFrame(), -1);  // first frame: nothing asked yet
  clock_.AdvanceTimeMilliseconds(2001);
  EXPECT_EQ(UnsupportedFrame(), 0);
  EXPECT_EQ(UnsupportedFrame(), 0);
  EXPECT_EQ(core.last_kind, WebRTCVideoSendChannelAPI::kKindScreen);
  // Only the first frame got as far as the type check; the two bypassed ones returned before it.
  // All three still reach the statistics below.
  EXPECT_EQ(log.Count("not support raw video type"), 1u);
  // Brings the time since the first frame to 2001 + 999 = 3000 ms, so the rate comes out as a
  // whole number.
  clock_.AdvanceTimeMilliseconds(999);
  // Three frames in 3000 ms.
  EXPECT_EQ(ReadSendStatistics().infps, 1u);
}

// --- Two streams joined in one process -----------------------------------------

// Hands packets between the streams on a thread of its own, so no stream
// calls into the other from inside its own locks.
class PacketPump {
 public:
  using Delivery = std::function<void(const std::vector<uint8_t>&)>;

  // The thread runs from construction on and sleeps until something is posted or the pump is
  // stopped.
  PacketPump() : thread_([this] { Run(); }) {}
  ~PacketPump() { Stop(); }

  // Idempotent; nothing is delivered afterwards.
  void Stop() {
    {
      // The flag changes under the mutex, so the thread cannot miss it between checking its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    // After the first call the thread is no longer joinable, which lets the destructor follow an
    // explicit Stop(). A delivery must not call Stop(), since the thread would then join itself.
    if (thread_.joinable()) thread_.join();
  }

  // The packet is copied because the sender's buffer is only lent for the call. The delivery is
  // kept as a pointer, so it has to outlive the pump's thread. A packet posted after Stop() stays
  // in the queue.
  void Post(const Delivery* to, const uint8_t* packet, size_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(to, std::vector<uint8_t>(packet, packet + length));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Stopping takes precedence over waiting packets: whatever is still queued is dropped.
      if (stop_) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      // A delivery may make a stream send a packet of its own, which comes back into Post() on
      // this same thread. Holding the mutex meanwhile would deadlock, and other senders would wait
      // for the whole delivery.
      lock.unlock();
      (*item.first)(item.second);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<const PacketPump::Delivery*, std::vector<uint8_t>>> queue_;
  bool stop_ = false;
  // Declared last, so the mutex, the condition, the queue and the flag exist before the thread
  // starts to use them.
  std::thread thread_;
};

// Serves as the user pointer of a send callback and says where that callback's packets go. It is
// registered by address, so it has to stay in place as long as the registration lasts.
struct Route {
  PacketPump* pump;
  const PacketPump::Delivery* to;
  static int32_t Send(void* user, const uint8_t* packet, size_t length) {
    auto* route = static_cast<Route*>(user);
    route->pump->Post(route->to, packet, length);
    // Reports success as soon as the packet is queued, whatever becomes of its delivery.
    return 0;
  }
};

// Counts rendered frames and keeps the format of the newest. Frames arrive on a thread of the
// receiving stream while the test reads, so both sides take the mutex.
struct RenderCounter {
  std::mutex mutex;
  int frames = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t type = -1;
  int32_t length = 0;
  static void Render(void* user, const VideoRenderFrame* frame) {
    auto* self = static_cast<RenderCounter*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->frames;
    self->width = frame->width;
    self->height = frame->height;
    self->type = frame->type;
    self->length = frame->length;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
};

vesmo::VideoCodec H264Codec(int codec_selected, int width, int height) {
  vesmo::VideoCodec codec;
  // Fills in the defaults first; the assignments below then replace some of them, so the order
  // matters.
  vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
  // Has to be the payload type the channels are created with, 98 throughout these tests.
  codec.payloadType = 98;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxFramerate = 15;
  codec.codecSelected = codec_selected;
  return codec;
}

// An I420 picture whose content moves with the frame number.
std::vector<uint8_t> MovingPicture(int width, int height, int frame) {
  // Chroma stays at 128, a neutral grey, and only luma moves. The size formula is right for even
  // sides only; 320x180 gives 86400 bytes.
  std::vector<uint8_t> picture(static_cast<size_t>(width * height * 3 / 2), 128);
  for (int y = 0; y < height; ++y) {
    // The value wraps at 256 and shifts by 7 from frame to frame: the pixel at x 3, y 4 is 7 in
    // frame 0 and 14 in frame 1.
    for (int x = 0; x < width; ++x) picture[y * width + x] = static_cast<uint8_t>((x + y + frame * 7) & 0xFF);
  }
  return picture;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  // Waits at most about ten seconds, in steps of 10 ms, and ends early once the condition holds.
  // It is evaluated again for the result, so a change during the last sleep still counts.
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// The SDK reads the SSRC right after creating the send channel and announces
// it (and SSRC + 1 for RTX) before it starts sending.
TEST_F(SimulatedStreamTest, SsrcReadBeforeStartSendIsTheOneOnTheWire) {
  SdkTransport sdk;
  stream_->RegisterSendTransport(&SdkTransport::Rtp, &sdk, &SdkTransport::Rtcp, &sdk);
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  const uint32_t announced = stream_->GetSSRC();
  ASSERT_EQ(stream_->SetSendCodecPayload(98, H264Codec(0, 64, 48)), 0);
  ASSERT_EQ(stream_->StartSend(), 0);
  // StartSend() and StopSend() must not pick a new SSRC. The getter is compared before, during and
  // after sending.
  EXPECT_EQ(stream_->GetSSRC(), announced);
  stream_->StopSend();
  EXPECT_EQ(stream_->GetSSRC(), announced);
  // sdk is a local and goes before the fixture's stream, so the stream has to let go of it first.
  stream_->RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(stream_->DeleteSendChannel(), 0);
}

// Rendered frames count in the stream's receive statistics whether or not
// the SDK registered a render callback.
TEST_F(SimulatedStreamTest, FramesWithoutCallbackCountAsRendered) {
  WebRTCVideoRecvChannelAPI* created = stream_->CreateRecvChannel(98, "H264", 0, 0, "remote", true);
  ASSERT_NE(created, nullptr);
  const int32_t id = created->GetChannelId();
  ASSERT_EQ(stream_->setRecvCodecPayloadId(id, 98, H264Codec(2, 64, 48)), 0);
  stream_->StartRecv(id);
  VideoQOSStatistics statistics{};
  EXPECT_EQ(stream_->GetVideoRecvQOSStatistics(id, &statistics), -1);  // opens the window
  std::shared_ptr<WebRTCVideoRecvChannelAPI> channel = stream_->recv_channel(id);
  for (int i = 0; i < 10; ++i) {
    // The timestamps advance by 9000, which is 100 ms on the 90 kHz RTP video clock and matches
    // the step of the simulated clock below.
    vesmo::VideoFrame frame(vesmo::I420Buffer::Create(64, 48), 9000 * i, clock_.TimeInMilliseconds(),
                            vesmo::kVideoRotation_0);
    // Hands the picture over where a decoded one would arrive, so no packets and no decoder are
    // involved.
    channel->channel()->FrameToRender(frame);
    clock_.AdvanceTimeMilliseconds(100);
  }
  ASSERT_EQ(stream_->GetVideoRecvQOSStatistics(id, &statistics), 0);
  EXPECT_EQ(statistics.outfps, 10u);
  // A 64x48 I420 picture has 4608 bytes; ten of them in one second are 368640 bits, which gives
  // 368 kbps.
  EXPECT_EQ(statistics.outkbps, 10u * 64 * 48 * 3 / 2 * 8 / 1000);
  EXPECT_EQ(statistics.width, 64u);
  EXPECT_EQ(statistics.height, 48u);
  stream_->StopRecv(id);
  EXPECT_EQ(stream_->DeleteRecvChannel(id), 0);
}

TEST(WebRTCVideoStreamLoopTest, ReceiveChannelRendersWhatASendingStreamSent) {
  LiveChannelsRestored restored;
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  constexpr int kFrames = 30;
  WebRTCVideoStream sender(1);
  WebRTCVideoStream receiver(1);
  // The deliveries capture this by reference and read it per packet. The real id is stored before
  // the sender is wired up, so no packet is looked up under 0.
  int32_t recv_id = 0;
  const PacketPump::Delivery to_receiver_rtp = [&](const std::vector<uint8_t>& p) {
    receiver.IncomingRTP(recv_id, p.data(), p.size(), 0);
  };
  const PacketPump::Delivery to_receiver_rtcp = [&](const std::vector<uint8_t>& p) {
    receiver.IncomingRTCP(p.data(), p.size());
  };
  const PacketPump::Delivery to_sender_rtcp = [&](const std::vector<uint8_t>& p) {
    sender.IncomingRTCP(p.data(), p.size());
  };
  // Declared after the streams and the deliveries it points to, so it is destroyed before them.
  PacketPump pump;
  Route sender_rtp{&pump, &to_receiver_rtp};
  Route sender_rtcp{&pump, &to_receiver_rtcp};
  Route receiver_rtcp{&pump, &to_sender_rtcp};
  // However the test ends, the streams stop posting and the pump stops
  // delivering before either stream goes.
  struct Unwire {
    // Runs from a destructor so that it also happens when an ASSERT leaves the test early.
    std::function<void()> run;
    ~Unwire() { run(); }
  } unwire{[&] {
    sender.RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
    receiver.RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
    pump.Stop();
  }};

  WebRTCVideoRecvChannelAPI* channel = receiver.CreateRecvChannel(98, "H264", 0, 0, "remote", true);
  ASSERT_NE(channel, nullptr);
  recv_id = channel->GetChannelId();
  ASSERT_EQ(receiver.setRecvCodecPayloadId(recv_id, 98, H264Codec(0, kWidth, kHeight)), 0);
  RenderCounter rendered;
  ASSERT_EQ(receiver.RegisterRenderFrameCallbak(recv_id, &RenderCounter::Render, &rendered), 0);
  // The receiver uses one route for both kinds, so whatever it sends ends in the sender's RTCP
  // input. Key frame requests and reports travel back this way.
  receiver.RegisterSendTransport(&Route::Send, &receiver_rtcp, &Route::Send, &receiver_rtcp);
  // The receiver is started before the sender has a transport, so the first frame, on which later
  // ones depend, is not lost.
  receiver.StartRecv(recv_id);

  sender.RegisterSendTransport(&Route::Send, &sender_rtp, &Route::Send, &sender_rtcp);
  ASSERT_NE(sender.CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  ASSERT_EQ(sender.SetSendCodecPayload(98, H264Codec(0, kWidth, kHeight)), 0);
  ASSERT_EQ(sender.StartSend(), 0);

  VideoQOSStatistics statistics{};
  // The first read only opens the window.
  EXPECT_EQ(receiver.GetVideoRecvQOSStatistics(recv_id, &statistics), -1);

  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> picture = MovingPicture(kWidth, kHeight, i);
    // 6000 ticks of the 90 kHz clock are one frame at 15 per second, the rate set in the codec and
    // roughly the 66 ms slept below.
    EXPECT_EQ(sender.IncomingCaptureData(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight, 0,
                                         static_cast<uint32_t>(i * 6000), clock->TimeInMilliseconds(), 0, 0.0),
              0);
    // The capture cadence the encoder expects.
    std::this_thread::sleep_for(std::chrono::milliseconds(66));
  }
  // The capture input keeps one waiting frame, so a slow encoder (under a
  // sanitizer) may replace some: wait until all arrived or none arrives for
  // two seconds, then ask for most of them.
  int last = -1;
  // Counts rounds of 100 ms without a new frame and starts again whenever one arrives; twenty
  // quiet rounds in a row end the wait. The initial -1 differs from every count, so the first
  // round never counts as quiet.
  for (int quiet = 0; quiet < 20 && rendered.count() < kFrames; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    const int now = rendered.count();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  // Two thirds of 30 frames, so 20 are enough.
  EXPECT_GE(rendered.count(), kFrames * 2 / 3) << rendered.count() << " rendered";
  {
    std::lock_guard<std::mutex> lock(rendered.mutex);
    EXPECT_EQ(rendered.width, kWidth);
    EXPECT_EQ(rendered.height, kHeight);
    EXPECT_EQ(rendered.type, 0);
    EXPECT_EQ(rendered.length, kWidth * kHeight * 3 / 2);
  }
  EXPECT_EQ(receiver.GetVideoRecvQOSStatistics(recv_id, &statistics), 0);
  EXPECT_GT(statistics.infps + statistics.outfps, 0u);
  EXPECT_GT(statistics.inkbps, 0u);
  EXPECT_EQ(statistics.width, static_cast<uint32_t>(kWidth));
  EXPECT_EQ(statistics.height, static_cast<uint32_t>(kHeight));

  receiver.StopRecv(recv_id);
  sender.StopSend();
}

// The one-byte header extension ids of an RTP packet.
std::vector<int> ExtensionIds(const std::vector<uint8_t>& packet) {
  std::vector<int> ids;
  // Bit 0x10 of the first byte says that an extension follows. A packet without one, or too short
  // for the 12-byte header, gives an empty list.
  if (packet.size() < 12 || (packet[0] & 0x10) == 0) return ids;
  // The low four bits count the CSRC entries, four bytes each, which lie between the fixed header
  // and the extension.
  size_t at = 12 + 4 * static_cast<size_t>(packet[0] & 0x0F);
  // 0xBEDE marks the one-byte form of RFC 8285; another marker is laid out differently and is not
  // read.
  if (packet.size() < at + 4 || packet[at] != 0xBE || packet[at + 1] != 0xDE) return ids;
  // The length field counts 32-bit words after the four-byte extension header, so a value of 1
  // puts the end at + 8.
  const size_t end = at + 4 + 4 * ((size_t{packet[at + 2]} << 8) | packet[at + 3]);
  at += 4;
  // Bounded by the packet as well as by the declared length, so a length that is too large does
  // not lead to reads past the end.
  while (at < end && at < packet.size()) {
    if (packet[at] == 0) {
      ++at;  // padding
      continue;
    }
    ids.push_back(packet[at] >> 4);
    // The low four bits hold the data length minus one. A byte of 0x51 is id 5 with two data
    // bytes, so the next element starts three bytes further on.
    at += 1 + (packet[at] & 0x0F) + 1;
  }
  return ids;
}

TEST_P(StreamModeTest, SentPacketsCarryTheExtensionOnlyInModeZero) {
  LiveChannelsRestored restored;
  RtpPacketSink sink;
  {
    // The inner block destroys the stream before the packets are examined, so nothing can add to
    // the sink while the loop below goes through it.
    WebRTCVideoStream stream(GetParam().mode);
    stream.RegisterSendTransport(&RtpPacketSink::Rtp, &sink, &RtpPacketSink::Rtcp, &sink);
    ASSERT_NE(stream.CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
    ASSERT_EQ(stream.SetSendCodecPayload(98, H264Codec(0, 320, 180)), 0);
    ASSERT_EQ(stream.StartSend(), 0);
    const std::vector<uint8_t> picture = MovingPicture(320, 180, 0);
    ASSERT_EQ(stream.IncomingCaptureData(picture.data(), static_cast<int32_t>(picture.size()), 320, 180, 0, 0,
                                         vesmo::Clock::GetRealTimeClock()->TimeInMilliseconds(), 0, 0.0),
              0);
    EXPECT_TRUE(WaitFor([&] { return sink.count() > 0; }));
    stream.StopSend();
    stream.RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
  }
  ASSERT_GT(sink.rtp.size(), 0u);
  for (const auto& packet : sink.rtp) {
    const std::vector<int> ids = ExtensionIds(packet);
    const bool has_id5 =
        std::find(ids.begin(), ids.end(), WebRTCVideoStream::kTransportSequenceNumberExtensionId) != ids.end();
    // Holds for every packet, not just for one: in mode 0 each must carry id 5, in mode 1 none
    // may.
    EXPECT_EQ(has_id5, GetParam().extension);
  }
}

// A still picture for 100 frames, then one whose content moves everywhere,
// 30 frames a second on the stream's clock.
struct ScreenContentCase {
  const char* name;
  const char* channel_name;
  int32_t codec_selected;
  uint8_t detection;
  bool detects;
};

class ScreenContentTest : public SimulatedStreamTest, public ::testing::WithParamInterface<ScreenContentCase> {};

TEST_P(ScreenContentTest, MovingContentSwitchesScreenChannelsToRealtime) {
  const ScreenContentCase& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  // An upper limit. A row that detects ends at the change; the others run through all 100 still
  // and 300 moving frames.
  constexpr int kFrames = 400;
  ASSERT_NE(stream_->CreateSendChannel(98, "H264", 0, 0, c.channel_name), nullptr);
  vesmo::VideoCodec codec = H264Codec(c.codec_selected, kWidth, kHeight);
  // Set for every row, the camera one included, so the row that is not examined differs by its
  // channel name and not by its codec mode.
  codec.mode = vesmo::kScreensharing;
  codec.enableTextMovieDetect = c.detection;
  ASSERT_EQ(stream_->SetSendCodecPayload(98, codec), 0);
  // Begins after the codec was set above, so a SetSendCodecPayload line found later comes from the
  // stream applying the record again by itself.
  LogCapture log;
  for (int frame = 0; frame < kFrames && !log.Contains("TextMovieDetect mode change"); ++frame) {
    const std::vector<uint8_t> picture = MovingPicture(kWidth, kHeight, frame < 100 ? 0 : frame);
    // 3000 ticks of the 90 kHz clock are one frame at 30 per second, in step with the 33 ms
    // advanced below.
    stream_->IncomingCaptureData(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight, 0,
                                 static_cast<uint32_t>(frame * 3000), clock_.TimeInMilliseconds(), 0, 0.0);
    clock_.AdvanceTimeMilliseconds(33);
  }
  if (c.detects) {
    EXPECT_EQ(log.Count("TextMovieDetect mode change from 1 to 0"), 1u);
    // The record went to the send channel again, now real-time.
    EXPECT_EQ(log.Count(Prefix("SetSendCodecPayload")), 1u);
    EXPECT_EQ(log.Count("WebRTCVideoSendChannelAPI::SetSendCodecPayload"), 1u);
  } else {
    // Neither a detection result nor a change may be logged: the detector must not run at all,
    // rather than run and find nothing.
    EXPECT_EQ(log.Count(" detect_mode = "), 0u);
    EXPECT_EQ(log.Count("TextMovieDetect mode change"), 0u);
  }
}

// Each of the last three rows changes one thing in the first row, the channel name, the codec
// selection or the detection flag, so each condition is shown to be needed by itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenContentTest,
    ::testing::Values(ScreenContentCase{"screen_with_selection0_switches", "screen share", 0, 1, true},
                      ScreenContentCase{"camera_is_not_examined", "camera video", 0, 1, false},
                      ScreenContentCase{"other_decoder_selection_is_not_examined", "screen share", 3, 1, false},
                      ScreenContentCase{"detection_off_is_not_examined", "screen share", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Receive channels across threads ------------------------------------------

// What StopRecv relies on: a holder of the channel keeps it alive through
// its deletion, and the last holder frees it.
TEST(WebRTCVideoStreamRecvTest, AHeldChannelOutlivesItsDeletion) {
  LiveChannelsRestored restored;
  WebRTCVideoStream stream(1);
  WebRTCVideoRecvChannelAPI* created = stream.CreateRecvChannel(98, "H264", 0, 0, "remote", true);
  ASSERT_NE(created, nullptr);
  const int32_t id = created->GetChannelId();
  ASSERT_EQ(stream.setRecvCodecPayloadId(id, 98, H264Codec(0, 320, 180)), 0);
  stream.StartRecv(id);
  ASSERT_TRUE(WaitForThreadState("VideoDecodingTh", true));

  // A second owner beside the stream's map. The weak pointer below watches the object without
  // keeping it alive.
  std::shared_ptr<WebRTCVideoRecvChannelAPI> held = stream.recv_channel(id);
  std::weak_ptr<WebRTCVideoRecvChannelAPI> watch = held;
  EXPECT_EQ(stream.DeleteRecvChannel(id), 0);
  // The id is unknown as soon as the deletion returns, even though the object still exists.
  EXPECT_EQ(stream.recv_channel(id), nullptr);
  ASSERT_FALSE(watch.expired());
  // Deletion takes the channel out of the stream but does not stop one that is still held. The
  // holder has to stop it, and its decoding thread runs until then.
  EXPECT_TRUE(held->started());
  EXPECT_EQ(held->stop(), 0);
  held.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(WaitForThreadState("VideoDecodingTh", false));
}

struct DirectModeCase {
  const char* name;
  bool render_direct_mode;
  // Whether the thread named "IncomingVideoSt" is expected once the channel has started.
  bool smoothing_thread;
};

class RenderDirectModeTest : public ::testing::TestWithParam<DirectModeCase> {};

TEST_P(RenderDirectModeTest, DirectModeChannelsHaveNoSmoothingThread) {
  LiveChannelsRestored restored;
  WebRTCVideoStream stream(1);
  WebRTCVideoRecvChannelAPI* channel =
      stream.CreateRecvChannel(98, "H264", 0, 0, "remote", GetParam().render_direct_mode);
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(stream.setRecvCodecPayloadId(channel->GetChannelId(), 98, H264Codec(0, 320, 180)), 0);
  stream.StartRecv(channel->GetChannelId());
  // Looked for first, so that a missing smoothing thread cannot simply mean that the channel has
  // not started yet.
  EXPECT_TRUE(WaitForThreadState("VideoDecodingTh", true));
  EXPECT_TRUE(WaitForThreadState("IncomingVideoSt", GetParam().smoothing_thread));
  stream.StopRecv(channel->GetChannelId());
  EXPECT_TRUE(WaitForThreadState("VideoDecodingTh", false));
  EXPECT_TRUE(WaitForThreadState("IncomingVideoSt", false));
}

INSTANTIATE_TEST_SUITE_P(Modes, RenderDirectModeTest,
                         ::testing::Values(DirectModeCase{"direct_mode", true, false},
                                           DirectModeCase{"smoothing", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two SDK threads stop and delete the same channel at once; under
// AddressSanitizer neither may touch it after it was freed.
TEST(WebRTCVideoStreamRecvTest, StopRacingDeleteFreesTheChannelOnce) {
  LiveChannelsRestored restored;
  WebRTCVideoStream stream(1);
  for (int round = 0; round < 20; ++round) {
    // Alternates the render mode, so ten rounds run with the smoothing thread and ten without.
    WebRTCVideoRecvChannelAPI* created = stream.CreateRecvChannel(98, "H264", 0, 0, "remote", round % 2 == 0);
    ASSERT_NE(created, nullptr);
    const int32_t id = created->GetChannelId();
    ASSERT_EQ(stream.setRecvCodecPayloadId(id, 98, H264Codec(0, 320, 180)), 0);
    stream.StartRecv(id);
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both have arrived, so stop and delete begin as
    // close together as possible.
    auto together = [&ready] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread stopper([&] {
      together();
      stream.StopRecv(id);
    });
    std::thread deleter([&] {
      together();
      // Has to succeed whichever thread is first. If the deletion wins, StopRecv() finds no
      // channel and does nothing; if the stop wins, its shared pointer keeps the channel alive
      // until it is done.
      EXPECT_EQ(stream.DeleteRecvChannel(id), 0);
    });
    stopper.join();
    deleter.join();
    EXPECT_EQ(stream.recv_channel(id), nullptr);
  }
  // Each round deleted the stream's only channel, so the stream threads are stopped as well.
  EXPECT_FALSE(stream.StreamThreadsStarted());
  EXPECT_TRUE(WaitForThreadState("VideoDecodingTh", false));
}


// Run only by the test below, in a process of its own: nothing before the
// stream's channels takes an id, so they get the first two.
TEST(WebRTCVideoStreamFreshProcess, DISABLED_SendThenReceiveChannelGetTwoAndThree) {
  // GoogleTest skips tests with the DISABLED_ prefix unless told to run them, which keeps this one
  // out of a normal run, where earlier tests have already used up ids.
  WebRTCVideoStream stream(1);
  WebRTCVideoSendChannelAPI* send = stream.CreateSendChannel(98, "H264", 0, 0, "camera video");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->GetChannelId(), 2);
  WebRTCVideoRecvChannelAPI* recv = stream.CreateRecvChannel(98, "H264", 0, 0, "remote", true);
  ASSERT_NE(recv, nullptr);
  // Send and receive channels draw from one sequence, so the receive channel gets the number after
  // the send channel's.
  EXPECT_EQ(recv->GetChannelId(), 3);
}

TEST(WebRTCVideoStreamTest, FreshProcessGivesTheFirstChannelsTwoAndThree) {
  // The test is found by this string, so renaming it or its suite means changing the text here
  // too.
  EXPECT_TRUE(vesmo::test::PassesInFreshProcess("WebRTCVideoStreamFreshProcess.DISABLED_SendThenReceiveChannelGetTwoAndThree"));
}

}  // namespace
}  // namespace ime
