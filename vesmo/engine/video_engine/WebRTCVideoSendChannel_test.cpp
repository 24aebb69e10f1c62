/*
 * Drives the video send channel through a shared fixture that owns its collaborators, and checks
 * results in the channel's state, the RTP module, the bitrate allocator, REMB, the captured log
 * and the process's thread list. One group of tests runs on a simulated clock without the module
 * process and pacer threads, so rates and measurements come out exact. The last group runs on the
 * real clock and follows raw frames through encoding and pacing to the RTP bytes at the transport.
 * Tests create a channel first, then set a codec, start, feed frames or estimates, and stop.
 */
#include "vesmo/engine/video_engine/WebRTCVideoSendChannel.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/video_send/video_send_fixture.h"
#include "vesmo/video/video_encoder.h"
#include "vesmo/video/vie_encoder.h"

namespace ime {
namespace WebRTCVideoSendChannel_test {

using vesmo::test::VideoSendFixture;

// RTP leaves 7 bits for the payload type, so this must stay at or below 127. The packet test masks
// out the neighbouring marker bit before it compares.
constexpr int kPayloadType = 100;
// The four bytes 51, AB, 00 and 01 all differ, so a wrong byte order in the RTP header would show
// in the packet test.
constexpr uint32_t kSsrc = 0x51AB0001;
constexpr uint32_t kRtxSsrc = 0x51AB0002;

// Threads of this process whose name starts with the given text.
int ThreadsNamed(const std::string& prefix) {
  // Lists the kernel's task directory, where a thread appears as one numeric entry, and compares
  // the start of its comm text with the prefix.
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  // -1 cannot equal an expected count, so an unreadable /proc makes a test fail instead of passing
  // as "no threads".
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread may end between the listing and this open. The read then fails, the name stays
    // empty and the entry is not counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // rfind with position 0 looks at the start of the string alone, which makes it a prefix test.
    if (name.rfind(prefix, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// A new thread names itself once it runs, and a joined one can linger in
// /proc a moment after the join: wait for the count, bounded only so a
// failure ends.
int ThreadsNamedOnceRunning(const std::string& prefix, int expected) {
  // The real steady clock is used here, not the simulated one, because thread start and exit take
  // real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ThreadsNamed(prefix);
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadsNamed(prefix);
  }
  // On timeout this returns the last count seen, so the caller's EXPECT prints the actual number
  // beside the expected one.
  return count;
}

// The send channel on the fixture's collaborators; the module process and
// pacer threads stay off and the clock is the test's.
class SendChannelTest : public ::testing::Test {
 protected:
  // The fixture gets a pointer to clock_, so clock_ has to be built first and destroyed last. The
  // declaration order of the two members below ensures that.
  SendChannelTest() : clock_(1000000000), fixture_(Options(&clock_)) {}

  // Static, because it runs in the initialiser list before fixture_ exists and may not touch the
  // object.
  static VideoSendFixture::Options Options(vesmo::Clock* clock) {
    VideoSendFixture::Options options;
    options.clock = clock;
    options.start_threads = false;
    options.ssrc = kSsrc;
    return options;
  }

  // Keeps the facade in api_ and hands back the channel inside it, or null when creation failed,
  // which is why callers assert on the result before using either. Both are plain pointers:
  // DeleteSendChannel ends the channel's life without clearing api_, so a test must not go through
  // them after that call.
  WebRTCVideoSendChannel* MakeChannel(vesmo::VideoSendStreamConfig config) {
    api_ = fixture_.CreateSendChannel(config);
    return api_ != nullptr ? api_->send_channel() : nullptr;
  }
  WebRTCVideoSendChannel* MakeChannel() {
    return MakeChannel(fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video"));
  }

  vesmo::SimulatedClock clock_;
  VideoSendFixture fixture_;
  WebRTCVideoSendChannelAPI* api_ = nullptr;
};

// --- start and stop ----------------------------------------------------------------------

TEST_F(SendChannelTest, StartAndStopMoveThroughTheStates) {
  vesmo::VideoSendStreamConfig config = fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video");
  // A single RTX SSRC is accepted. It lets the start be checked for passing both the SSRC and the
  // retransmission mode on to the module.
  config.rtp.rtx.ssrcs = {kRtxSsrc};
  WebRTCVideoSendChannel* channel = MakeChannel(config);
  ASSERT_NE(nullptr, channel);
  vesmo::RtpRtcp* module = fixture_.rtp_rtcp();
  EXPECT_EQ(WebRTCVideoSendChannel::kStateCreated, channel->SendState());
  EXPECT_FALSE(fixture_.remb()->InUse());
  // Waiting for zero also lets an encoder thread left over from an earlier test disappear, so that
  // the count of one below belongs to this channel.
  EXPECT_EQ(0, ThreadsNamedOnceRunning("VideoEncoderThr", 0));

  vesmo::test::LogCapture log;
  ASSERT_EQ(0, channel->StartSend());
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannel::StartSend, this:0X"));
  EXPECT_EQ(WebRTCVideoSendChannel::kStateSending, channel->SendState());
  EXPECT_EQ(kSsrc, module->SSRC());
  EXPECT_EQ(vesmo::kRtxRetransmitted, module->RtxSendStatus());
  EXPECT_EQ(kRtxSsrc, module->RtxSsrc());
  EXPECT_TRUE(module->REMB());
  EXPECT_TRUE(fixture_.remb()->InUse());
  // With a pacer the module keeps packets for retransmission.
  EXPECT_TRUE(module->StorePackets());
  // The names of Linux threads keep 15 characters.
  EXPECT_EQ(1, ThreadsNamedOnceRunning("VideoEncoderThr", 1));

  // A second start changes nothing.
  EXPECT_EQ(0, channel->StartSend());
  // Read once without waiting, since the check above has already seen the first thread under its
  // name.
  EXPECT_EQ(1, ThreadsNamed("VideoEncoderThr"));

  ASSERT_EQ(0, channel->StopSend());
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannel::StopSend, this:0X"));
  // A stop leads to Stopped, not back to Created, and a channel can be started from there again.
  EXPECT_EQ(WebRTCVideoSendChannel::kStateStopped, channel->SendState());
  EXPECT_FALSE(module->REMB());
  EXPECT_FALSE(fixture_.remb()->InUse());
  EXPECT_EQ(0, ThreadsNamedOnceRunning("VideoEncoderThr", 0));

  // Started again with a fresh encoder thread.
  ASSERT_EQ(0, channel->StartSend());
  EXPECT_EQ(WebRTCVideoSendChannel::kStateSending, channel->SendState());
  EXPECT_EQ(1, ThreadsNamedOnceRunning("VideoEncoderThr", 1));
}

TEST_F(SendChannelTest, StopBeforeStartDoesNothing) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  // Returns success but leaves the state at Created: Stopped is reached only by a channel that was
  // sending.
  EXPECT_EQ(0, channel->StopSend());
  EXPECT_EQ(WebRTCVideoSendChannel::kStateCreated, channel->SendState());
}

TEST_F(SendChannelTest, DestructionLogsAndLeavesTheCollaborators) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  ASSERT_EQ(0, channel->StartSend());
  vesmo::test::LogCapture log;
  // Deleted while still sending, with no StopSend before it, so the destructor itself has to
  // release REMB and end the encoder thread.
  fixture_.DeleteSendChannel();
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannel::~WebRTCVideoSendChannel, this:0X"));
  EXPECT_FALSE(fixture_.remb()->InUse());
  // Neither the allocator nor the RTCP feedback reach the deleted channel.
  fixture_.bitrate_allocator()->OnNetworkChanged(900000, 0, 10);
  fixture_.encoder_state_feedback()->OnReceivedIntraFrameRequest(kSsrc);
  EXPECT_EQ(0, ThreadsNamedOnceRunning("VideoEncoderThr", 0));
}

// A channel that was configured but never started is still an allocator
// observer; deleting it must take it out.
TEST_F(SendChannelTest, NeverStartedChannelLeavesTheAllocator) {
  ASSERT_NE(nullptr, MakeChannel());
  // Setting the codec is what gives the allocator a bitrate range for the channel, long before
  // StartSend. That is why the cleanup cannot rest on StopSend alone.
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  fixture_.DeleteSendChannel();
  // Reached the freed channel before the destructor took it out.
  EXPECT_EQ(0u, fixture_.bitrate_allocator()->OnNetworkChanged(900000, 0, 10));
}

// One configuration that StartSend must refuse, with the text of the check expected in the log.
// The name becomes the suffix of the generated test.
struct RefusalCase {
  const char* name;
  std::vector<uint32_t> extra_ssrcs;
  std::vector<uint32_t> rtx_ssrcs;
  const char* check;
};

class StartRefusalTest : public SendChannelTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusalTest, CallOrderSlipIsLoggedAndRefused) {
  const RefusalCase& c = GetParam();
  vesmo::VideoSendStreamConfig config = fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video");
  // These come on top of the SSRC that the fixture supplies: a single entry here already breaks
  // the rule of exactly one.
  config.rtp.ssrcs = c.extra_ssrcs;
  config.rtp.rtx.ssrcs = c.rtx_ssrcs;
  WebRTCVideoSendChannel* channel = MakeChannel(config);
  ASSERT_NE(nullptr, channel);
  vesmo::test::LogCapture log;
  EXPECT_EQ(-1, channel->StartSend());
  EXPECT_TRUE(log.Contains(c.check)) << c.check;
  // The refusal leaves the state at Created, so it cannot be mistaken for a channel that ran and
  // was stopped.
  EXPECT_EQ(WebRTCVideoSendChannel::kStateCreated, channel->SendState());
  // Refused before anything was touched.
  EXPECT_FALSE(fixture_.remb()->InUse());
  EXPECT_FALSE(fixture_.rtp_rtcp()->REMB());
  EXPECT_EQ(0, ThreadsNamedOnceRunning("VideoEncoderThr", 0));
}

// The two limits differ: there must be exactly one media SSRC, while RTX may have none or one. Two
// RTX entries, 5 and 6, are the smallest list that breaks the second rule.
INSTANTIATE_TEST_SUITE_P(
    Slips, StartRefusalTest,
    ::testing::Values(RefusalCase{"SecondSsrc", {0x1111}, {}, "Check failed: mConfig.rtp.ssrcs.size() == 1"},
                      RefusalCase{"SecondRtxSsrc", {}, {5, 6}, "Check failed: mConfig.rtp.rtx.ssrcs.size() <= 1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(SendChannelTest, SecondModuleIsRefused) {
  vesmo::RtpRtcp::Configuration configuration;
  configuration.clock = &clock_;
  // Declared before the channel that will hold its raw pointer. Locals are destroyed in reverse
  // order, so the module outlives the channel.
  std::unique_ptr<vesmo::RtpRtcp> second = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
  // This channel is not the one under test. It is made for the sake of api_, which Create below
  // takes as its first argument.
  WebRTCVideoSendChannel* facade_channel = MakeChannel();
  ASSERT_NE(nullptr, facade_channel);
  vesmo::VideoSendStreamConfig config = fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video");
  // The config goes straight to Create, past the fixture's own path, so the SSRC has to be filled
  // in here. With it the SSRC check holds and the module count is the one that fails.
  config.rtp.ssrcs = {kSsrc};
  auto channel = WebRTCVideoSendChannel::Create(
      api_, 9, 0, config, {fixture_.rtp_rtcp(), second.get()}, fixture_.module_process_thread(),
      fixture_.congestion_controller(), fixture_.bitrate_allocator(), fixture_.remb(), fixture_.stats_proxy(),
      fixture_.encoder_state_feedback(), &clock_);
  ASSERT_NE(nullptr, channel);
  vesmo::test::LogCapture log;
  // Create accepts two modules without complaint; the limit of one is enforced at the start.
  EXPECT_EQ(-1, channel->StartSend());
  EXPECT_TRUE(log.Contains("Check failed: mRtpRtcpModules.size() == 1"));
  EXPECT_EQ(WebRTCVideoSendChannel::kStateCreated, channel->SendState());
}

// --- encoder reconfiguration --------------------------------------------------------------

struct CodecTypeCase {
  const char* name;
  vesmo::VideoCodecType type;
  int32_t result;
};

class ReconfigureCodecTypeTest : public SendChannelTest, public ::testing::WithParamInterface<CodecTypeCase> {};

TEST_P(ReconfigureCodecTypeTest, OnlyH264HasAnEncoder) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  vesmo::VideoCodec codec = VideoSendFixture::MakeCodec(kPayloadType, 640, 360);
  codec.codecType = GetParam().type;
  vesmo::test::LogCapture log;
  // The record is otherwise valid, so the codec type alone decides the result. The two log checks
  // below are mirror images: a success must report the H.264 encoder and no failure, and a failure
  // the reverse.
  EXPECT_EQ(GetParam().result, channel->ReconfigureVideoEncoder(kPayloadType, codec));
  EXPECT_TRUE(log.Contains("ReconfigureVideoEncoder: "));
  EXPECT_EQ(GetParam().result != 0, log.Contains("Failed to create video encoder"));
  EXPECT_EQ(GetParam().result == 0, log.Contains("Create H264 Software Encode."));
}

INSTANTIATE_TEST_SUITE_P(Types, ReconfigureCodecTypeTest,
                         ::testing::Values(CodecTypeCase{"VP8", vesmo::kVideoCodecVP8, -1},
                                           CodecTypeCase{"VP9", vesmo::kVideoCodecVP9, -1},
                                           CodecTypeCase{"H264", vesmo::kVideoCodecH264, 0},
                                           CodecTypeCase{"H265", vesmo::kVideoCodecH265, -1},
                                           CodecTypeCase{"I420", vesmo::kVideoCodecI420, -1},
                                           CodecTypeCase{"Generic", vesmo::kVideoCodecGeneric, -1}),
                         [](const ::testing::TestParamInfo<CodecTypeCase>& info) { return info.param.name; });

// The record gives bitrates in bits per second, while the channel's codec holds kbps, so 2500000
// goes in and 2500 is expected. The key frame interval is a number of frames.
struct BitrateCase {
  const char* name;
  uint32_t min_bps;
  uint32_t max_bps;
  uint8_t max_framerate;
  uint32_t expected_min_kbps;
  uint32_t expected_max_kbps;
  int expected_key_frame_interval;
};

class ReconfigureBitrateTest : public SendChannelTest, public ::testing::WithParamInterface<BitrateCase> {};

TEST_P(ReconfigureBitrateTest, RecordBitratesOrDefaults) {
  const BitrateCase& c = GetParam();
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  vesmo::VideoCodec record = VideoSendFixture::MakeCodec(kPayloadType, 640, 360, c.max_framerate);
  record.minBitrate = c.min_bps;
  record.maxBitrate = c.max_bps;
  // The mode should pass from the record into the channel's codec unchanged, which is checked
  // further down.
  record.mode = vesmo::kScreensharing;
  vesmo::test::LogCapture log;
  ASSERT_EQ(0, channel->ReconfigureVideoEncoder(kPayloadType, record));

  const vesmo::VideoCodec codec = channel->CurrentCodec();
  EXPECT_EQ(c.expected_min_kbps, codec.minBitrate);
  EXPECT_EQ(c.expected_max_kbps, codec.maxBitrate);
  // The start is the allocator's share for the channel's range.
  const int share_bps = fixture_.bitrate_allocator()->AddObserver(channel, c.expected_min_kbps * 1000,
                                                                  c.expected_max_kbps * 1000);
  // The division drops the remainder, so a share that is not a whole number of kbps is rounded
  // down.
  EXPECT_EQ(static_cast<uint32_t>(share_bps) / 1000, codec.startBitrate);
  EXPECT_EQ(c.expected_key_frame_interval, codec.codecSpecific.h264.keyFrameInterval);
  EXPECT_EQ(kPayloadType, codec.payloadType);
  EXPECT_EQ(kPayloadType, channel->CurrentPayloadType());
  EXPECT_EQ(1, codec.numberOfSimulcastStreams);
  EXPECT_EQ(640, codec.width);
  EXPECT_EQ(360, codec.height);
  EXPECT_EQ(vesmo::kScreensharing, codec.mode);
  // The start bitrate in the expected text is taken from the codec itself, since it depends on the
  // allocator and not on the table.
  EXPECT_TRUE(log.Contains("ReconfigureVideoEncoder video maxBitrate:" + std::to_string(c.expected_max_kbps) +
                           ",video_codec minBitrate:" + std::to_string(c.expected_min_kbps) +
                           ",video_codec startBitrate:" + std::to_string(codec.startBitrate) +
                           ",video codec height:360,video codec width:640"));
}

// The interval is ten seconds of frames: 30 fps gives 300, 24 gives 240, and a rate of 0 falls
// back to 15 and gives 150. Bitrates of 0 are replaced by 500 and 1300 kbps.
INSTANTIATE_TEST_SUITE_P(
    Records, ReconfigureBitrateTest,
    ::testing::Values(BitrateCase{"DefaultsWhenZero", 0, 0, 30, 500, 1300, 300},
                      BitrateCase{"RecordBpsToKbps", 300000, 2500000, 30, 300, 2500, 300},
                      // No frame rate in the record: the codec default of 15.
                      BitrateCase{"KeyFramesFromDefaultRate", 300000, 2500000, 0, 300, 2500, 150},
                      BitrateCase{"KeyFramesEveryTenSeconds", 300000, 2500000, 24, 300, 2500, 240}),
    [](const ::testing::TestParamInfo<BitrateCase>& info) { return info.param.name; });

TEST_F(SendChannelTest, FailedReconfigurationLeavesNoEncoder) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  ASSERT_EQ(0, channel->ReconfigureVideoEncoder(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  vesmo::VideoCodec vp8 = VideoSendFixture::MakeCodec(kPayloadType, 640, 360);
  vp8.codecType = vesmo::kVideoCodecVP8;
  // The failure does not keep the H.264 encoder that worked before. A caller that gets -1 here has
  // no encoder until a later call succeeds.
  EXPECT_EQ(-1, channel->ReconfigureVideoEncoder(kPayloadType, vp8));
  // The module has no encoder to put in clear mode.
  EXPECT_EQ(-7, channel->SetClearMode(true));
  // A later reconfiguration works again.
  EXPECT_EQ(0, channel->ReconfigureVideoEncoder(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  EXPECT_EQ(0, channel->SetClearMode(true));
}

TEST_F(SendChannelTest, IntraRequestAsksStreamZero) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  vesmo::test::LogCapture log;
  // Called on the facade, without a stream index; the log shows that the channel fills in index 0.
  EXPECT_EQ(0, api_->SetSendIntraFrameRequest());
  EXPECT_TRUE(log.Contains("IntraFrameRequest: "));
  EXPECT_TRUE(log.Contains(" stream_index[0]."));
}

// --- protection --------------------------------------------------------------------

struct NackFecCase {
  const char* name;
  NackFecMode mode;
  bool fec_enabled;
  uint8_t red;
  uint8_t fec;
  vesmo::VideoCodingModule::VCMVideoProtection method;
};

class NackFecModeTest : public SendChannelTest, public ::testing::WithParamInterface<NackFecCase> {};

TEST_P(NackFecModeTest, ModuleAndProtectionFollowTheFlags) {
  const NackFecCase& c = GetParam();
  ASSERT_NE(nullptr, MakeChannel());
  vesmo::test::LogCapture log;
  EXPECT_EQ(0, api_->SetSendNACKFECMode(c.mode));
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannel::SetNACKFECMode, this:0X"));
  // Each output starts at a value that no case expects, the flag inverted and both types at 99, so
  // a status call that wrote nothing would fail the checks below.
  bool enabled = !c.fec_enabled;
  uint8_t red = 99;
  uint8_t fec = 99;
  fixture_.rtp_rtcp()->GenericFECStatus(&enabled, &red, &fec);
  EXPECT_EQ(c.fec_enabled, enabled);
  EXPECT_EQ(c.red, red);
  EXPECT_EQ(c.fec, fec);
  // NACK or not, the paced module keeps its packets.
  EXPECT_TRUE(fixture_.rtp_rtcp()->StorePackets());
  // A static mapping from the two flags to a protection method. It is checked apart from the
  // channel, on the flags alone.
  EXPECT_EQ(c.method, WebRTCVideoSendChannel::ProtectionMethod(c.mode.enableNack, c.mode.enableFec));
}

// The second case shows that payload types are stored even with FEC off: 116 and 117 go in and are
// read back, while the enabled flag stays false.
INSTANTIATE_TEST_SUITE_P(
    Modes, NackFecModeTest,
    ::testing::Values(
        NackFecCase{"FecOffWithoutTypesGivesZero", {0, 0, -1, -1}, false, 0, 0,
                    vesmo::VideoCodingModule::kProtectionNone},
        NackFecCase{"FecOffKeepsGivenTypes", {0, 0, 116, 117}, false, 116, 117,
                    vesmo::VideoCodingModule::kProtectionNone},
        NackFecCase{"NackOnly", {1, 0, -1, -1}, false, 0, 0, vesmo::VideoCodingModule::kProtectionNack},
        NackFecCase{"FecOnly", {0, 1, 116, 117}, true, 116, 117, vesmo::VideoCodingModule::kProtectionFEC},
        NackFecCase{"NackAndFec", {1, 1, 116, 117}, true, 116, 117, vesmo::VideoCodingModule::kProtectionNackFEC}),
    [](const ::testing::TestParamInfo<NackFecCase>& info) { return info.param.name; });

TEST_F(SendChannelTest, ProtectionRequestZeroesAndSumsTheModuleRates) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  vesmo::FecProtectionParams delta;
  vesmo::FecProtectionParams key;
  // The seeds 11, 22 and 33 must be overwritten. A request that added the module's rates to them
  // without zeroing first would end too high.
  uint32_t video = 11;
  uint32_t nack = 22;
  uint32_t fec = 33;
  EXPECT_EQ(0, channel->ProtectionRequest(&delta, &key, &video, &nack, &fec));
  uint32_t total = 0, module_video = 1, module_fec = 1, module_nack = 1;
  // The two calls order their outputs differently: ProtectionRequest takes video, NACK, FEC, but
  // BitrateSent takes total, video, FEC, NACK. With a single module the sum equals that module's
  // own rates.
  fixture_.rtp_rtcp()->BitrateSent(&total, &module_video, &module_fec, &module_nack);
  EXPECT_EQ(module_video, video);
  EXPECT_EQ(module_nack, nack);
  EXPECT_EQ(module_fec, fec);
}

// --- overlays ------------------------------------------------------------------------

std::vector<uint8_t> OverlayPicture() { return std::vector<uint8_t>(32 * 16 * 3 / 2, 200); }

// A valid text overlay that callers then change. The braces zero the remaining fields, so
// dataLength is 0, which text overlays are allowed to have.
OSDParameters TextOverlay(const char* name) {
  OSDParameters params{};
  params.name = name;
  params.enable = 1;
  params.kind = 0;
  params.sizeRatio = 0.2f;
  params.xPosition = 0.0f;
  params.yPosition = 0.0f;
  params.content = "caption";
  return params;
}

// Starts from the text overlay and turns it into a 32x16 picture. The content points into the
// caller's vector, so the vector must outlive the use of the returned record.
OSDParameters PictureOverlay(const char* name, const std::vector<uint8_t>& picture) {
  OSDParameters params = TextOverlay(name);
  params.kind = 2;
  params.content = picture.data();
  // The full 4:2:0 size: 32 * 16 = 512 luma bytes plus 256 for chroma, 768 in total.
  params.dataLength = static_cast<int32_t>(picture.size());
  params.pictureWidth = 32;
  params.pictureHeight = 16;
  return params;
}

// One edit to a valid picture overlay, the expected result and the number of overlays left in the
// encoder. The edit is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct OverlayCase {
  const char* name;
  void (*change)(OSDParameters*);
  int32_t result;
  int overlays;
};

class OverlayParametersTest : public SendChannelTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(OverlayParametersTest, ChecksBeforeTheEncoderSeesThem) {
  const OverlayCase& c = GetParam();
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  const std::vector<uint8_t> picture = OverlayPicture();
  OSDParameters params = PictureOverlay("logo", picture);
  // Just the field or fields of the case differ from a record that is known to be accepted, so a
  // refusal can be traced to that edit.
  c.change(&params);
  EXPECT_EQ(c.result, api_->SetSendOSDParameters(&params));
  EXPECT_EQ(c.overlays, channel->vie_encoder()->OSDCount());
}

// Positions include their upper end: 1.0 passes and 1.01 does not. Of the negative values, -0.5 is
// accepted as horizontal centring, but not vertically, and -0.4 is refused. The size ratio
// excludes both ends, 0 and 1. A length of 100 falls short of the 768 bytes of a 32x16 picture. An
// unknown kind returns 0 yet adds nothing, so 0 does not prove that an overlay exists.
INSTANTIATE_TEST_SUITE_P(
    Checks, OverlayParametersTest,
    ::testing::Values(
        OverlayCase{"PictureAdded", [](OSDParameters*) {}, 0, 1},
        OverlayCase{"CentredHorizontally", [](OSDParameters* p) { p->xPosition = -0.5f; }, 0, 1},
        OverlayCase{"OtherNegativePositionRefused", [](OSDParameters* p) { p->xPosition = -0.4f; }, -1, 0},
        OverlayCase{"RightAndBottomEdges", [](OSDParameters* p) { p->xPosition = p->yPosition = 1.0f; }, 0, 1},
        OverlayCase{"BeyondTheRightEdge", [](OSDParameters* p) { p->xPosition = 1.01f; }, -1, 0},
        OverlayCase{"VerticalCentringRefused", [](OSDParameters* p) { p->yPosition = -0.5f; }, -1, 0},
        OverlayCase{"RatioOneRefused", [](OSDParameters* p) { p->sizeRatio = 1.0f; }, -1, 0},
        OverlayCase{"RatioZeroRefused", [](OSDParameters* p) { p->sizeRatio = 0.0f; }, -1, 0},
        OverlayCase{"EmptyNameRefused", [](OSDParameters* p) { p->name = ""; }, -1, 0},
        OverlayCase{"MissingNameRefused", [](OSDParameters* p) { p->name = nullptr; }, -1, 0},
        OverlayCase{"PictureWithoutDataRefused", [](OSDParameters* p) { p->content = nullptr; }, -1, 0},
        OverlayCase{"PictureWithoutLengthRefused", [](OSDParameters* p) { p->dataLength = 0; }, -1, 0},
        OverlayCase{"PictureOfNegativeLengthRefused", [](OSDParameters* p) { p->dataLength = -8; }, -1, 0},
        OverlayCase{"PictureShorterThanItsSizeRefused", [](OSDParameters* p) { p->dataLength = 100; }, -1, 0},
        OverlayCase{"TextAdded",
                    [](OSDParameters* p) {
                      // The picture's size and length stay set from the base record and do not get
                      // in the way of a text overlay.
                      p->kind = 0;
                      p->content = "caption";
                    },
                    0, 1},
        OverlayCase{"TextWithoutContentRefused",
                    [](OSDParameters* p) {
                      p->kind = 0;
                      p->content = nullptr;
                    },
                    -1, 0},
        OverlayCase{"ReservedKindWithoutSecondTextRefused",
                    [](OSDParameters* p) {
                      // Kind 1 gives -1 with a second text as well, but then it also removes the
                      // overlay of the same name, as a later test shows.
                      p->kind = 1;
                      p->content = "caption";
                      p->text2 = nullptr;
                    },
                    -1, 0},
        OverlayCase{"UnknownKindIgnored", [](OSDParameters* p) { p->kind = 3; }, 0, 0}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return info.param.name; });

TEST_F(SendChannelTest, MissingRecordIsRefused) {
  ASSERT_NE(nullptr, MakeChannel());
  EXPECT_EQ(-1, api_->SetSendOSDParameters(nullptr));
}

TEST_F(SendChannelTest, ReservedKindRemovesItsNameAndFails) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  const std::vector<uint8_t> picture = OverlayPicture();
  OSDParameters logo = PictureOverlay("logo", picture);
  ASSERT_EQ(0, api_->SetSendOSDParameters(&logo));
  OSDParameters reserved = TextOverlay("logo");
  reserved.kind = 1;
  reserved.text2 = "second";
  // Here -1 does not mean that nothing changed: the picture overlay added above under the same
  // name is gone afterwards.
  EXPECT_EQ(-1, api_->SetSendOSDParameters(&reserved));
  EXPECT_EQ(0, channel->vie_encoder()->OSDCount());
}

TEST_F(SendChannelTest, TextOfTheSameNameReplacesTheOverlay) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  const std::vector<uint8_t> picture = OverlayPicture();
  OSDParameters logo = PictureOverlay("stamp", picture);
  ASSERT_EQ(0, api_->SetSendOSDParameters(&logo));
  // The name is the key, whatever the kind. A text called "stamp" takes the place of the picture
  // called "stamp", so the count stays at 1.
  OSDParameters text = TextOverlay("stamp");
  ASSERT_EQ(0, api_->SetSendOSDParameters(&text));
  EXPECT_EQ(1, channel->vie_encoder()->OSDCount());
}

TEST_F(SendChannelTest, LastRemovalFreesTheManager) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  const std::vector<uint8_t> picture = OverlayPicture();
  OSDParameters first = PictureOverlay("first", picture);
  OSDParameters second = TextOverlay("second");
  ASSERT_EQ(0, api_->SetSendOSDParameters(&first));
  ASSERT_EQ(0, api_->SetSendOSDParameters(&second));
  ASSERT_EQ(2, channel->vie_encoder()->OSDCount());

  // Removal uses the same call as adding, with enable cleared, and finds the overlay by its name.
  first.enable = 0;
  EXPECT_EQ(0, api_->SetSendOSDParameters(&first));
  EXPECT_TRUE(channel->vie_encoder()->HasOSDManager());
  second.enable = 0;
  EXPECT_EQ(0, api_->SetSendOSDParameters(&second));
  EXPECT_FALSE(channel->vie_encoder()->HasOSDManager());
  // With the manager gone there is nothing to remove from, and the same request that just
  // succeeded now fails.
  EXPECT_EQ(-1, api_->SetSendOSDParameters(&second));
}

// --- the rest of the control surface -------------------------------------------------

TEST_F(SendChannelTest, CnameFailureIsLogged) {
  ASSERT_NE(nullptr, MakeChannel());
  EXPECT_EQ(0, api_->SetSendRTCPCNAME("alice@corandel"));
  // Capturing starts after the successful call, so the messages found below come from the two
  // failing ones.
  vesmo::test::LogCapture log;
  EXPECT_EQ(-1, api_->SetSendRTCPCNAME(nullptr));
  EXPECT_TRUE(log.Contains("Failed to set RTCP CNAME. name[]."));
  // RTCP stores the length of a CNAME item in one byte, so 300 characters cannot be represented
  // and must be refused.
  const std::string too_long(300, 'c');
  EXPECT_EQ(-1, api_->SetSendRTCPCNAME(too_long.c_str()));
  EXPECT_TRUE(log.Contains("WebRTCVideoSendChannel::SetRTCPCNAME, this:0X"));
}

TEST_F(SendChannelTest, ExternalEncoderRequestsReachTheStream) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  // Through the adapter the video coding module reports to.
  vesmo::PostEncodeObserverAdapter adapter(channel);
  adapter.SetExternalBitrate(700000);
  adapter.ForceExternalIntra();
  channel->OnSetExternEncodeBitRate(350000);
  EXPECT_EQ((std::vector<uint32_t>{700000, 350000}), fixture_.extern_bitrates_bps());
  EXPECT_EQ(1, fixture_.extern_intra_requests());

  vesmo::EncodedFrame summary;
  summary.frame_type = vesmo::kVideoFrameKey;
  summary.encoded_width = 428;
  summary.encoded_height = 240;
  channel->OnEncodedFrame(summary);
  ASSERT_EQ(1u, fixture_.encoded_frame_count());
  EXPECT_EQ(428u, fixture_.encoded_frames()[0].width);
}

// The stop takes the channel out of the allocator; a new start puts it back,
// or the encoder would keep its last rate whatever the network does.
TEST_F(SendChannelTest, RestartedChannelGetsTheEstimateAgain) {
  WebRTCVideoSendChannel* channel = MakeChannel();
  ASSERT_NE(nullptr, channel);
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  ASSERT_EQ(0, channel->StartSend());
  ASSERT_EQ(0, channel->StopSend());
  // The channel is stopped, so this estimate must not reach it and the target stays at its initial
  // value.
  fixture_.OnNetworkChanged(900000, 0, 20);
  EXPECT_EQ(WebRTCVideoSendChannelAPI::kInitialTargetBitrateBps, api_->TargetBitrate());
  ASSERT_EQ(0, channel->StartSend());
  // A different figure from the 900000 sent while stopped, so the target below can only come from
  // an estimate delivered after the restart.
  fixture_.OnNetworkChanged(1000000, 0, 20);
  EXPECT_EQ(1000000u, api_->TargetBitrate());
}

TEST_F(SendChannelTest, NetworkEstimateReachesTheFacadeThroughTheAllocator) {
  ASSERT_NE(nullptr, MakeChannel());
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  fixture_.OnNetworkChanged(1000000, 0, 20);
  // Inside the channel's range of 500 to 1300 kbps.
  EXPECT_EQ(1000000u, api_->TargetBitrate());
}

// --- encode-time measurement --------------------------------------------------------

struct OveruseCase {
  const char* name;
  bool full_overuse_time;
  // Before enough frames the usage sits between the two thresholds.
  int initial_usage_percent;
};

class OveruseMeasurementTest : public SendChannelTest, public ::testing::WithParamInterface<OveruseCase> {};

// The overuse detector reports each frame's encode time to the stream's
// statistics. Each frame comes a second after the one before, so the
// capture of a frame measures the one before it once that was sent.
TEST_P(OveruseMeasurementTest, EncodeTimeReachesTheStreamStatistics) {
  vesmo::VideoSendStreamConfig config = fixture_.MakeSendConfig(kPayloadType, "H264", -1, -1, "camera video");
  config.encoder_settings.full_overuse_time = GetParam().full_overuse_time;
  ASSERT_NE(nullptr, MakeChannel(config));
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 320, 180)));
  ASSERT_EQ(0, api_->StartSend());
  // The loop below takes 0 to mean "nothing reported yet", so the statistic has to start there.
  ASSERT_EQ(0, fixture_.stats_proxy()->GetStats().encode_usage_percent);

  std::vector<uint8_t> picture(320 * 180 * 3 / 2, 90);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int usage = 0;
  // The first frame has no earlier one to measure, so at least a second frame is needed before a
  // usage appears. The loop feeds frames until then or until the deadline.
  for (int frame = 0; usage == 0 && std::chrono::steady_clock::now() < deadline; ++frame) {
    // Taken before the frame goes in; the wait below ends when the count moves away from it.
    const size_t encoded = fixture_.encoded_frame_count();
    clock_.AdvanceTimeMilliseconds(1000);
    // Flips one bit in a different byte each round, so that consecutive pictures are not
    // identical.
    picture[frame % picture.size()] ^= 0x40;
    // Width and height are not neighbours in this call: 320 comes before the 0.0 and 180 after it.
    ASSERT_EQ(0, api_->IncomingRawFrame(picture.data(), 0, 0, 0, 320, 0.0, 180, 0));
    while (fixture_.encoded_frame_count() == encoded && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The frame is reported before it is sent, and the detector reads the
    // simulated clock when it is sent: let the encoder thread get there
    // before the clock moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    usage = fixture_.stats_proxy()->GetStats().encode_usage_percent;
  }
  ASSERT_EQ(0, api_->StopSend());
  EXPECT_EQ(GetParam().initial_usage_percent, usage);
  // The simulated clock stands still while a frame is encoded.
  EXPECT_EQ(0, fixture_.stats_proxy()->GetStats().avg_encode_time_ms);
}

// The expected usage is the midpoint of the two thresholds: (55 + 85) / 2 = 70 and (150 + 200) / 2
// = 175. A value above 100 is therefore normal in the second case.
INSTANTIATE_TEST_SUITE_P(Options, OveruseMeasurementTest,
                         ::testing::Values(OveruseCase{"BranchThresholds", false, (55 + 85) / 2},
                                           OveruseCase{"FullOveruseTimeThresholds", true, (150 + 200) / 2}),
                         [](const ::testing::TestParamInfo<OveruseCase>& info) { return info.param.name; });

// --- on the threads of a call ---------------------------------------------------------------

// The send path with all its threads on the real clock: frames in, paced H.264
// RTP out of the transport. Waits are bounded only so a failure ends.
class SendChannelThreadsTest : public ::testing::Test {
 protected:
  // Applies to one wait, not to a whole test; a test with several waits can take a multiple of it.
  static constexpr auto kDeadline = std::chrono::seconds(20);

  // Clock and thread options keep their defaults here, unlike in the fixture class above, which is
  // what puts these tests on real time.
  SendChannelThreadsTest() : fixture_(Options()) {
    fixture_.SetSendTransport(&transport_);
    fixture_.SetEncodedFrameCallback([this](const VideoSendFixture::EncodedFrameRecord&) {
      // The callback arrives from the encoder's side while the test thread waits, so the counter
      // is changed under the mutex that the waiting code holds when it reads it.
      std::lock_guard<std::mutex> lock(mutex_);
      ++encoded_;
      changed_.notify_all();
    });
  }
  // The callback uses mutex_, changed_ and encoded_, which are declared after fixture_ and so are
  // destroyed before it. Deleting the channel here ends the callbacks while those members still
  // exist.
  ~SendChannelThreadsTest() override { fixture_.DeleteSendChannel(); }

  static VideoSendFixture::Options Options() {
    VideoSendFixture::Options options;
    options.ssrc = kSsrc;
    return options;
  }

  // Frames at the capture rate until `count` more were encoded.
  bool SendUntilEncoded(int count, int width, int height) {
    std::vector<uint8_t> picture(width * height * 3 / 2);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    int target;
    {
      // The target is relative to what was encoded so far, so the helper can be called again after
      // a restart. The lock covers the read because a late frame may still be counted.
      std::lock_guard<std::mutex> lock(mutex_);
      target = encoded_ + count;
    }
    for (int frame = 0;; ++frame) {
      // A pattern that shifts from frame to frame, reduced to a byte: position 100 in frame 2
      // gives 300 + 10 = 310, stored as 54.
      for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 3 + frame * 5);
      // Called without the mutex, which the encoded-frame callback needs. The result is not looked
      // at: a frame that is not encoded is simply followed by the next one.
      api_->IncomingRawFrame(picture.data(), 0, 0, 0, width, 0.0, height, 0);
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait also sets the pace, at 33 ms or about 30 frames a second. It returns early once
      // the target is reached; a notification below the target goes back to waiting for the rest
      // of the interval.
      if (changed_.wait_for(lock, std::chrono::milliseconds(33), [&] { return encoded_ >= target; })) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

  // Compares with the fixture's running total, so the argument is a total as well and not a number
  // of further packets. It polls because the pacer sends later than the encoder finishes.
  bool WaitForRtp(size_t packets) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (fixture_.rtp_packets_sent() < static_cast<int64_t>(packets)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  vesmo::test::CapturingTransport transport_;
  VideoSendFixture fixture_;
  WebRTCVideoSendChannelAPI* api_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  int encoded_ = 0;
};

TEST_F(SendChannelThreadsTest, CapturedFramesLeaveAsPacedH264) {
  // A minimum below the start, so the estimate of 400 kbps is the channel's
  // share and its tier 424x240.
  fixture_.ConfigStreamBandWidthBps(300000, 400000, 1300000);
  // Comes after the bandwidth settings, so that the channel is created with the range of 300 to
  // 1300 kbps and the start of 400.
  api_ = fixture_.CreateSendChannel(kPayloadType, "camera video");
  ASSERT_NE(nullptr, api_);
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 1280, 720)));
  ASSERT_EQ(0, api_->SetSendNACKFECMode(NackFecMode{1, 0, -1, -1}));
  vesmo::test::LogCapture log;
  ASSERT_EQ(0, api_->StartSend());
  ASSERT_TRUE(SendUntilEncoded(5, 1280, 720));
  // The encoder thread takes the tier's size into the record.
  EXPECT_TRUE(log.Contains("SendCodec.width:1280,SendCodec.height:720,frame.width:428,frame.height:240"));
  // Has to come before the stop, since paced packets may still be queued when the fifth frame has
  // been encoded.
  ASSERT_TRUE(WaitForRtp(5));
  ASSERT_EQ(0, api_->StopSend());

  const auto frames = fixture_.encoded_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(vesmo::kVideoFrameKey, frames.front().frame_type);
  for (const auto& frame : frames) {
    EXPECT_EQ(428u, frame.width);
    EXPECT_EQ(240u, frame.height);
  }
  const auto packets = transport_.RtpBytes();
  ASSERT_FALSE(packets.empty());
  for (const auto& packet : packets) {
    // The fixed RTP header is 12 bytes long. This is an ASSERT because the reads below index up to
    // byte 11.
    ASSERT_GE(packet.size(), 12u);
    EXPECT_LE(packet.size(), VideoSendFixture::kMaxPacketSize);
    // The top bit of this byte is the marker: payload type 100 appears as 0x64, or as 0xE4 when
    // the marker is set, and the mask gives 100 for both.
    EXPECT_EQ(kPayloadType, packet[1] & 0x7F);
    // The SSRC sits in bytes 8 to 11, most significant byte first.
    const uint32_t ssrc = (packet[8] << 24) | (packet[9] << 16) | (packet[10] << 8) | packet[11];
    EXPECT_EQ(kSsrc, ssrc);
  }
}

TEST_F(SendChannelThreadsTest, EveryStartBeginsWithAKeyFrame) {
  api_ = fixture_.CreateSendChannel(kPayloadType, "camera video");
  ASSERT_NE(nullptr, api_);
  ASSERT_EQ(0, api_->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, 640, 360)));
  ASSERT_EQ(0, api_->StartSend());
  ASSERT_TRUE(SendUntilEncoded(3, 640, 360));
  ASSERT_EQ(0, api_->StopSend());
  // The number of frames so far is also the index that the first frame after the restart will
  // have.
  const size_t before = fixture_.encoded_frame_count();
  ASSERT_GE(before, 3u);
  // The first run ended on a delta frame, so the key frame expected next is due to the new start
  // and not to a run of key frames. The regular interval is far longer than these few frames.
  EXPECT_EQ(vesmo::kVideoFrameDelta, fixture_.encoded_frames().back().frame_type);

  ASSERT_EQ(0, api_->StartSend());
  ASSERT_TRUE(SendUntilEncoded(1, 640, 360));
  EXPECT_EQ(vesmo::kVideoFrameKey, fixture_.encoded_frames()[before].frame_type);
}

}  // namespace WebRTCVideoSendChannel_test
}  // namespace ime
