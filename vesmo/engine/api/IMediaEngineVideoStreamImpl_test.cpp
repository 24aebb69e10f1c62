/*
 * Drives the video stream through its interface and inspects the engine stream beneath it,
 * together with the captured log and the count of live channels. Most of it is tables of cases for
 * the codec selection rule, the bitrates, the send codec record and the receive channels. Refusals
 * are checked twice: the call returns -1 and nothing is left behind. Most tests use a core of
 * their own on a simulated clock. The decoder test needs real time, as it sends actual pictures
 * from one stream to another.
 */
#include "vesmo/engine/api/IMediaEngineVideoStreamImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/api/testing/video_stream_input_cases.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::LogCapture;

constexpr int32_t kH264 = 2;
constexpr int32_t kH265 = 3;
constexpr int32_t kVp8 = 0;

// A valid configuration that each test bends in one or two places. Rates are in kbps, and the
// payload name is a literal, so the pointer stays good after the return. Fields not named here are
// zero.
VideoCodecConfig H264Config(int32_t codec_selected) {
  VideoCodecConfig config{};
  config.codecType = kH264;
  config.width = 320;
  config.height = 180;
  config.startBitrate = 800;
  config.maxBitrate = 1500;
  config.minBitrate = 300;
  config.maxFramerate = 20;
  config.codecSelected = codec_selected;
  config.fmtp = nullptr;
  config.enableTextMovieDetect = 1;
  config.payloadType = 98;
  config.payloadName = "H264";
  config.enableNack = 1;
  config.payloadTypeFec = 127;
  config.payloadTypeRed = 125;
  return config;
}

// Changes the codec type but keeps the payload name "H264", even for H.265 cases; the selection
// rule looks at the number, not the name.
VideoCodecConfig Config(int32_t codec_type, int32_t codec_selected, uint8_t alpha = 0) {
  VideoCodecConfig config = H264Config(codec_selected);
  config.codecType = codec_type;
  config.hasAlphaChannel = alpha;
  return config;
}

// Compares in bits per second, so an expected value for 300 kbps is written as 300000.
bool SameBandwidth(const StreamBandWidth& a, const StreamBandWidth& b) {
  return a.min_bps == b.min_bps && a.start_bps == b.start_bps && a.max_bps == b.max_bps;
}

// One stream of a core of its own, on a clock nothing advances.
class VideoStreamImplTest : public ::testing::Test {
 protected:
  VideoStreamImplTest() : clock_(1000000), core_(&clock_), video_(1, &core_) {}

  // Returns the interface type, so the tests call the way a user of the engine would.
  IMediaEngineVideoStream& api() { return video_; }
  // The engine stream behind the interface, for checking state that the interface does not show.
  WebRTCVideoStream& stream() { return *video_.stream(); }

  // The order of these three matters: each is built from the one before. Destruction runs
  // backwards, so the stream is returned while its core still exists.
  vesmo::SimulatedClock clock_;
  WebRTCMediaEngine core_;
  IMediaEngineVideoStreamImpl video_;
};

TEST(VideoStreamImplLifetimeTest, TheStreamComesFromTheCoreAndGoesBackToIt) {
  vesmo::SimulatedClock clock(1000000);
  WebRTCMediaEngine core(&clock);
  LogCapture logs;
  auto video = std::make_unique<IMediaEngineVideoStreamImpl>(1, &core);
  ASSERT_EQ(core.VideoStreams().size(), 1u);
  EXPECT_EQ(core.VideoStreams()[0], video->stream());
  // Counted before the reset, because the destructor's line contains this same text after its
  // tilde.
  EXPECT_EQ(logs.Count("IMediaEngineVideoStreamImpl: "), 1u);
  video.reset();
  EXPECT_TRUE(core.VideoStreams().empty());
  EXPECT_EQ(logs.Count("~IMediaEngineVideoStreamImpl: "), 1u);
}

// The same rows the fake engine passes.
TEST(VideoStreamImplInputTest, RefusesWhatTheFakeEngineRefuses) {
  vesmo::SimulatedClock clock(1000000);
  WebRTCMediaEngine core(&clock);
  for (const interface_cases::VideoInputCase& row : interface_cases::VideoStreamInputCases()) {
    SCOPED_TRACE(row.name);
    const int32_t live = EngineChannelCounter::LiveChannels();
    // A new stream for each row, so that no row sees what an earlier one left.
    IMediaEngineVideoStreamImpl video(1, &core);
    EXPECT_EQ(row.call(&video), row.expected);
    // Read while the stream is still alive, which shows that the refused call itself left no
    // channel, not that the destructor tidied up.
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
  }
}

// --- The codec-selection rule on the send side --------------------------------

struct SendSelectionCase {
  const char* name;
  int32_t codec_type;
  int32_t selected;
  // False both when the rule refuses the value and when the stream refuses the codec afterwards;
  // the logged text tells the two apart.
  bool created;
  int32_t configured;   // the record's codecSelected when created
  const char* logged;   // a line of the decision
};

class SendSelectionTest : public VideoStreamImplTest, public ::testing::WithParamInterface<SendSelectionCase> {};

TEST_P(SendSelectionTest, CreateSendChannelConfiguresOrRefusesTheSelection) {
  const SendSelectionCase& c = GetParam();
  // The counter is not tied to this test's core, so the test compares with the value before the
  // call, not with zero.
  const int32_t live = EngineChannelCounter::LiveChannels();
  LogCapture logs;
  const VideoCodecConfig config = Config(c.codec_type, c.selected);
  const int32_t id = api().CreateSendChannel(&config, "camera video");
  // Checked for accepted and refused rows alike, so each refusal must happen for the stated
  // reason.
  EXPECT_EQ(logs.Count(c.logged), 1u) << c.logged;
  if (!c.created) {
    EXPECT_EQ(id, -1);
    EXPECT_EQ(stream().send_channel(), nullptr);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
    return;
  }
  ASSERT_NE(stream().send_channel(), nullptr);
  EXPECT_EQ(id, stream().send_channel()->GetChannelId());
  EXPECT_EQ(stream().send_codec().codecSelected, c.configured);
  // The request is logged unchanged: the row with 99 expects 99 here although 0 was configured.
  EXPECT_EQ(logs.Count("send channelId:" + std::to_string(id) + ", codecSelected:" + std::to_string(c.selected)),
            1u);
  EXPECT_EQ(api().DeleteSendChannel(), 0);
}

// For H.264, 99 becomes 0, 3 is kept and 4 to 6 are refused, and type 8 behaves the same way. For
// H.265, 3 is too low, 99 has no default, and 4 passes the rule.
INSTANTIATE_TEST_SUITE_P(
    Rule, SendSelectionTest,
    ::testing::Values(
        SendSelectionCase{"h264_99_configures_0", kH264, 99, true, 0, ", final codecSelected:0, codecType:H264"},
        SendSelectionCase{"h264_3_kept", kH264, 3, true, 3, ", final codecSelected:3, codecType:H264"},
        SendSelectionCase{"h264_4_invalid", kH264, 4, false, 0, ", invalid codecSelected:4, codecType:H264"},
        SendSelectionCase{"h264_5_invalid", kH264, 5, false, 0, ", invalid codecSelected:5, codecType:H264"},
        SendSelectionCase{"h264_6_invalid", kH264, 6, false, 0, ", invalid codecSelected:6, codecType:H264"},
        SendSelectionCase{"unknown_type_8_is_h264", 8, 5, false, 0, ", invalid codecSelected:5, codecType:H264"},
        SendSelectionCase{"h265_99_not_supported", kH265, 99, false, 0, ", not support H265 in this platform"},
        SendSelectionCase{"h265_3_invalid", kH265, 3, false, 0, ", invalid codecSelected:3, codecType:H265"},
        // Accepted by the rule, but no H.265 encoder exists here.
        SendSelectionCase{"h265_4_refused_by_the_channel", kH265, 4, false, 0,
                          "SetSendCodecPayload fail, when create SendChannel [camera video]."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoStreamImplTest, RefusalsOfTheRuleAreErrorsNamingTheChannel) {
  LogCapture logs;
  const VideoCodecConfig h265 = Config(kH265, 99);
  EXPECT_EQ(api().CreateSendChannel(&h265, "camera video"), -1);
  int errors = 0;
  for (const auto& line : logs.lines()) {
    // Other lines of the same call are skipped. The count after the loop makes sure that the loop
    // did not pass by finding nothing.
    if (line.message.find(", not support H265 in this platform") == std::string::npos) continue;
    ++errors;
    EXPECT_EQ(line.severity, vesmo::LS_ERROR);
    // A match at position 0 means that the message starts with this text, so the error can be
    // traced to its channel.
    EXPECT_EQ(line.message.rfind("send channelId:", 0), 0u) << line.message;
  }
  EXPECT_EQ(errors, 1);
}

// Covers the gap between rule and stream: 4 is logged as final for H.265, yet the call fails and
// the channel is taken away again.
TEST_F(VideoStreamImplTest, H265AcceptedValueIsLoggedWithItsCodecType) {
  LogCapture logs;
  const VideoCodecConfig h265 = Config(kH265, 4);
  EXPECT_EQ(api().CreateSendChannel(&h265, "camera video"), -1);
  EXPECT_EQ(logs.Count(", final codecSelected:4, codecType:H265"), 1u);
  EXPECT_EQ(stream().send_channel(), nullptr);
}

// --- Bitrates ----------------------------------------------------------------

struct ZeroBitrateCase {
  const char* name;
  uint32_t min_kbps;
  uint32_t start_kbps;
  uint32_t max_kbps;
  // The rates are printed exactly as given, in kbps, before any conversion.
  const char* logged;
};

class ZeroBitrateTest : public VideoStreamImplTest, public ::testing::WithParamInterface<ZeroBitrateCase> {};

TEST_P(ZeroBitrateTest, CreateSendChannelRefusesAndLeavesNoChannel) {
  const ZeroBitrateCase& c = GetParam();
  const int32_t live = EngineChannelCounter::LiveChannels();
  // Taken before the call, since a refused creation must leave the bandwidth untouched. This holds
  // because the zero check precedes the bandwidth call.
  const StreamBandWidth before = stream().GetStreamBandWidthBps();
  LogCapture logs;
  VideoCodecConfig config = H264Config(0);
  config.minBitrate = c.min_kbps;
  config.startBitrate = c.start_kbps;
  config.maxBitrate = c.max_kbps;
  EXPECT_EQ(api().CreateSendChannel(&config, "camera video"), -1);
  EXPECT_EQ(stream().send_channel(), nullptr);
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
  EXPECT_TRUE(SameBandwidth(stream().GetStreamBandWidthBps(), before));
  EXPECT_EQ(logs.Count(c.logged), 1u) << c.logged;
}

// One rate is zero in each row and the other two are good, so each part of the check is needed to
// pass all three.
INSTANTIATE_TEST_SUITE_P(
    Zero, ZeroBitrateTest,
    ::testing::Values(
        ZeroBitrateCase{"zero_start", 300, 0, 1500,
                        " CreateSendChannel: invalid input bitrate! minBitrate:300kbps startBitrate:0kbps "
                        "maxBitrate1500kbps"},
        ZeroBitrateCase{"zero_min", 0, 800, 1500,
                        " CreateSendChannel: invalid input bitrate! minBitrate:0kbps startBitrate:800kbps "
                        "maxBitrate1500kbps"},
        ZeroBitrateCase{"zero_max", 300, 800, 0,
                        " CreateSendChannel: invalid input bitrate! minBitrate:300kbps startBitrate:800kbps "
                        "maxBitrate0kbps"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BitratesBpsCase {
  const char* name;
  // Signed, unlike the kbps rates above, so that a row can hold a negative rate.
  int32_t min_bps;
  int32_t start_bps;
  int32_t max_bps;
  int32_t result;
};

class UpdateSendBitratesTest : public VideoStreamImplTest, public ::testing::WithParamInterface<BitratesBpsCase> {};

TEST_P(UpdateSendBitratesTest, OnlyThreePositiveRatesReachTheStream) {
  const BitratesBpsCase& c = GetParam();
  const StreamBandWidth before = stream().GetStreamBandWidthBps();
  LogCapture logs;
  EXPECT_EQ(api().UpdateSendBiratebps(c.min_bps, c.start_bps, c.max_bps), c.result);
  const StreamBandWidth after = stream().GetStreamBandWidthBps();
  // A refused row must leave the earlier bandwidth; an accepted one must store exactly the three
  // given numbers, with no factor of 1000.
  if (c.result == -1) {
    EXPECT_TRUE(SameBandwidth(after, before));
    EXPECT_EQ(logs.Count(" UpdateSendBiratebps: invalid input bitrate! minBitrate:" + std::to_string(c.min_bps) +
                         "bps startBitrate:" + std::to_string(c.start_bps) + "bps maxBitrate" +
                         std::to_string(c.max_bps) + "bps"),
              1u);
  } else {
    EXPECT_TRUE(SameBandwidth(after, StreamBandWidth{static_cast<uint32_t>(c.min_bps),
                                                     static_cast<uint32_t>(c.start_bps),
                                                     static_cast<uint32_t>(c.max_bps)}));
  }
}

// The row with -1 guards against a check for zero alone, which would let a negative rate be cast
// to a huge unsigned one.
INSTANTIATE_TEST_SUITE_P(
    Rates, UpdateSendBitratesTest,
    ::testing::Values(BitratesBpsCase{"zero_min", 0, 300000, 1000000, -1},
                      BitratesBpsCase{"zero_start", 300000, 0, 1000000, -1},
                      BitratesBpsCase{"zero_max", 300000, 800000, 0, -1},
                      BitratesBpsCase{"negative_min", -1, 300000, 1000000, -1},
                      BitratesBpsCase{"all_positive_set", 300000, 800000, 1000000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The send codec record ----------------------------------------------------

struct SendRecordCase {
  const char* name;
  const char* fmtp;
  const char* channel_name;
  bool main_profile;
  // The decimal value of the last two hexadecimal digits of profile-level-id: 28 there means 40
  // here.
  uint8_t level;
  vesmo::VideoCodecMode mode;
};

class SendRecordTest : public VideoStreamImplTest, public ::testing::WithParamInterface<SendRecordCase> {};

TEST_P(SendRecordTest, RecordCarriesTheConfigProfileLevelAndContentMode) {
  const SendRecordCase& c = GetParam();
  // Asks for 99 so that the record's codecSelected, checked below, must be the resolved 0.
  VideoCodecConfig config = H264Config(99);
  config.fmtp = c.fmtp;
  // The tests take 2 as the lowest id a channel can have; a failure would give -1.
  ASSERT_GE(api().CreateSendChannel(&config, c.channel_name), 2);
  const vesmo::VideoCodec codec = stream().send_codec();
  EXPECT_EQ(codec.mainProfile, c.main_profile);
  EXPECT_EQ(codec.h264Level, c.level);
  EXPECT_EQ(codec.mode, c.mode);
  EXPECT_EQ(codec.codecType, vesmo::kVideoCodecH264);
  EXPECT_EQ(codec.payloadType, 98);
  EXPECT_STREQ(codec.payloadName, "H264");
  EXPECT_EQ(codec.width, 320);
  EXPECT_EQ(codec.height, 180);
  EXPECT_EQ(codec.minBitrate, 300u);
  EXPECT_EQ(codec.startBitrate, 800u);
  EXPECT_EQ(codec.maxBitrate, 1500u);
  EXPECT_EQ(codec.codecSelected, 0);
  EXPECT_EQ(codec.enableTextMovieDetect, 1);
  // The configuration leaves alpha at zero, and the send side does not copy the flag into the
  // record in any case.
  EXPECT_EQ(codec.hasAlphaChannel, 0);
  // The record above keeps kbps, while the stream's bandwidth is the same rates times 1000.
  EXPECT_TRUE(SameBandwidth(stream().GetStreamBandWidthBps(), StreamBandWidth{300000, 800000, 1500000}));
}

// Text cut off after a key, with no value, must give the same result as no fmtp: not Main profile,
// level 31. The last two rows show that the channel name must match as a whole to mean screen
// sharing.
INSTANTIATE_TEST_SUITE_P(
    Fmtp, SendRecordTest,
    ::testing::Values(
        SendRecordCase{"null_fmtp_baseline_31", nullptr, "camera video", false, 31, vesmo::kRealtimeVideo},
        SendRecordCase{"main_profile_level_40", "packetization-mode=1;profile-level-id=4d0028", "camera video", true,
                       40, vesmo::kRealtimeVideo},
        SendRecordCase{"cut_after_mode_key_defaults", "packetization-mode=", "camera video", false, 31,
                       vesmo::kRealtimeVideo},
        SendRecordCase{"cut_after_profile_key_defaults", "packetization-mode=1;profile-level-id=", "camera video",
                       false, 31, vesmo::kRealtimeVideo},
        SendRecordCase{"screen_video_is_screen_sharing", nullptr, "screen video", false, 31,
                       vesmo::kScreensharing},
        SendRecordCase{"other_names_are_real_time", nullptr, "screen video(small)", false, 31,
                       vesmo::kRealtimeVideo}),
    [](const auto& info) { return std::string(info.param.name); });

// The index of the first line at or after `from` that holds the fragment;
// the line count when none does.
size_t LineWith(const LogCapture& logs, const std::string& fragment, size_t from = 0) {
  const std::vector<std::string> messages = logs.messages();
  // Because a miss gives the line count, callers test the result with a less-than comparison
  // before using it as an index.
  for (size_t i = from; i < messages.size(); ++i) {
    if (messages[i].find(fragment) != std::string::npos) return i;
  }
  return messages.size();
}

TEST_F(VideoStreamImplTest, CreateSendChannelConfiguresTheStreamInOrder) {
  VideoCodecConfig config = H264Config(99);
  // NACK off and FEC on reverses the base configuration, so the last step's text proves that the
  // two flags are passed on and not swapped.
  config.enableNack = 0;
  config.enableFec = 1;
  config.preference = 1;
  LogCapture logs;
  const int32_t id = api().CreateSendChannel(&config, "camera video");
  ASSERT_GE(id, 2);
  const std::string channel = "send channelId:" + std::to_string(id);
  // Follows the order of calls in CreateSendChannel: network preference, requested selection,
  // final selection, codec payload, then the NACK and FEC mode.
  const std::vector<std::string> steps = {
      "SetNetworkQosParam, this:",
      channel + ", codecSelected:99",
      channel + ", final codecSelected:0, codecType:H264",
      "SetSendCodecPayload, this:",
      ", enableNack:0, enableFec:1, payloadTypeRed:125, payloadTypeFec:127",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    // Each search starts at the line found for the previous step, so a step logged too early is
    // not found and the assertion below fails.
    at = LineWith(logs, step, at);
    ASSERT_LT(at, logs.messages().size()) << "missing, or out of order: " << step;
  }
  EXPECT_EQ(logs.Count("SetNetworkQosParam, this:"), 1u);
  EXPECT_EQ(logs.Count(", preference:1"), 1u);
  // Starts at 0 so that the 1 expected below has to come from the channel.
  int32_t preference = 0;
  stream().send_channel()->GetNetworkQosParam(&preference);
  EXPECT_EQ(preference, 1);
}

TEST_F(VideoStreamImplTest, CaptureDataReachesTheStreamFieldByField) {
  const VideoCodecConfig config = H264Config(0);
  ASSERT_GE(api().CreateSendChannel(&config, "camera video"), 2);
  // A 64 x 32 I420 picture needs 64 * 32 * 3 / 2 = 3072 bytes, far more than these 100.
  std::vector<uint8_t> picture(100);
  // Too short for a 64 x 32 I420 picture: the stream names what it got.
  const VideoCaptureFrame frame{picture.data(), 100, 64, 32, 0, 1234, 0, 90, 0, 0.5};
  LogCapture logs;
  EXPECT_EQ(api().IncomingCaptureData(&frame), -1);
  // The values are all different from one another where it matters, so a swapped width, height or
  // length would show in the text.
  EXPECT_EQ(logs.Count(", invalid frame, data:1, width:64, height:32, length:100, type:0"), 1u);
}

// --- UpdateSendChannel ----------------------------------------------------------

struct UpdateCase {
  const char* name;
  int32_t codec_type;
  int32_t selected;
  int32_t result;
  // The wording differs by outcome: refusals have a comma after "channel", the final value does
  // not.
  const char* logged;
};

class UpdateSendChannelTest : public VideoStreamImplTest, public ::testing::WithParamInterface<UpdateCase> {
 protected:
  // A screen channel with text detection and a Main-profile fmtp: none of
  // it is the update's.
  void SetUp() override {
    // Starts from selection 3, so that an accepted update to 0 can be told from a refused one that
    // changed nothing.
    VideoCodecConfig config = H264Config(3);
    config.fmtp = "packetization-mode=1;profile-level-id=4d0028";
    ASSERT_GE(api().CreateSendChannel(&config, "screen video"), 2);
  }
};

TEST_P(UpdateSendChannelTest, BandwidthIsSetBeforeTheSelectionIsChecked) {
  const UpdateCase& c = GetParam();
  // The codec as SetUp left it, against which the refused rows are compared.
  const vesmo::VideoCodec before = stream().send_codec();
  LogCapture logs;
  VideoCodecConfig update = Config(c.codec_type, c.selected);
  update.payloadType = 111;  // the remembered payload is used, not this one
  update.payloadName = "other";
  update.width = 640;
  update.height = 360;
  update.minBitrate = 200;
  update.startBitrate = 600;
  update.maxBitrate = 1000;
  EXPECT_EQ(api().UpdateSendChannel(&update), c.result);
  // Checked for all rows, refused ones included: 200, 600 and 1000 kbps take effect whatever
  // becomes of the codec.
  EXPECT_TRUE(SameBandwidth(stream().GetStreamBandWidthBps(), StreamBandWidth{200000, 600000, 1000000}));
  EXPECT_EQ(logs.Count("Update send channel codecSelected:" + std::to_string(c.selected)), 1u);
  EXPECT_EQ(logs.Count(c.logged), 1u) << c.logged;
  const vesmo::VideoCodec after = stream().send_codec();
  // A refusal must leave both the selection and the size of the first record, since the new record
  // does not reach the stream.
  if (c.result == -1) {
    EXPECT_EQ(after.codecSelected, before.codecSelected);
    EXPECT_EQ(after.width, before.width);
    return;
  }
  EXPECT_EQ(after.codecSelected, 0);
  EXPECT_EQ(after.payloadType, 98);
  EXPECT_STREQ(after.payloadName, "H264");
  EXPECT_EQ(after.width, 640);
  EXPECT_EQ(after.height, 360);
  EXPECT_EQ(after.minBitrate, 200u);
  EXPECT_EQ(after.startBitrate, 600u);
  EXPECT_EQ(after.maxBitrate, 1000u);
  // The channel was made for screen sharing with text detection and a Main profile. An update
  // builds its record without them, so here all four are back at their defaults, the level being 0
  // and not 31.
  EXPECT_EQ(after.mode, vesmo::kRealtimeVideo);
  EXPECT_EQ(after.enableTextMovieDetect, 0);
  EXPECT_FALSE(after.mainProfile);
  EXPECT_EQ(after.h264Level, 0);
}

// One accepted row and three refused ones. The H.265 rows fail for different reasons: 2 is an
// H.264 value, 99 asks for a default that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Rule, UpdateSendChannelTest,
    ::testing::Values(
        UpdateCase{"h264_4_refused", kH264, 4, -1, "Update send channel, invalid codecSelected:4, codecType:H264"},
        UpdateCase{"h265_99_refused", kH265, 99, -1, "Update send channel, not support H265 in this platform"},
        UpdateCase{"h265_2_refused", kH265, 2, -1, "Update send channel, invalid codecSelected:2, codecType:H265"},
        UpdateCase{"h264_99_becomes_0", kH264, 99, 0, "Update send channel final codecSelected:0, codecType:H264"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoStreamImplTest, UpdateWithAZeroBitrateChangesNothing) {
  const VideoCodecConfig config = H264Config(0);
  ASSERT_GE(api().CreateSendChannel(&config, "camera video"), 2);
  VideoCodecConfig update = H264Config(0);
  // With one rate at zero the update stops before the bandwidth call, so the rates from creation
  // remain.
  update.startBitrate = 0;
  EXPECT_EQ(api().UpdateSendChannel(&update), -1);
  EXPECT_TRUE(SameBandwidth(stream().GetStreamBandWidthBps(), StreamBandWidth{300000, 800000, 1500000}));
}

// --- The receive side ------------------------------------------------------------

struct RecvCase {
  const char* name;
  int32_t codec_type;
  int32_t selected;
  uint8_t alpha;
  bool created;
  // Expected just for an explicit 2; neither default turns it on.
  bool render_direct;
  const char* logged;
};

class CreateRecvChannelTest : public VideoStreamImplTest, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(CreateRecvChannelTest, RefusedChannelsAreNotKept) {
  const RecvCase& c = GetParam();
  // Compared after a refusal, to show that a channel made and then rejected is deleted again.
  const int32_t live = EngineChannelCounter::LiveChannels();
  LogCapture logs;
  const VideoCodecConfig config = Config(c.codec_type, c.selected, c.alpha);
  const int32_t id = api().CreateRecvChannel(&config, "remote video");
  EXPECT_EQ(logs.Count("create recv channel channelNameTrace:remote video"), 1u);
  EXPECT_EQ(logs.Count(c.logged), 1u) << c.logged;
  if (!c.created) {
    EXPECT_EQ(id, -1);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
    // The id the refused channel had is the one before the next channel's.
    const VideoCodecConfig good = H264Config(0);
    // A refused call returns -1 and hides the id it used. Ids grow by one, so if this good channel
    // gets 3, the refused one had 2, and looking up 2 must find nothing.
    const int32_t next = api().CreateRecvChannel(&good, "remote video");
    ASSERT_GE(next, 3);
    EXPECT_EQ(stream().recv_channel(next - 1), nullptr);
    EXPECT_EQ(api().DeleteRecvChannel(next), 0);
    return;
  }
  ASSERT_GE(id, 2);
  // Holding this shared pointer keeps the channel object usable here; the lookup after the
  // deletion must still return null.
  std::shared_ptr<WebRTCVideoRecvChannelAPI> channel = stream().recv_channel(id);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->channel()->RenderDirect(), c.render_direct);
  EXPECT_EQ(api().DeleteRecvChannel(id), 0);
  EXPECT_EQ(stream().recv_channel(id), nullptr);
}

// The last two rows pass the rule, log a final value and then fail in the stream for want of a
// decoder. VP8 is logged as H264 because any type other than 3 gets that text.
INSTANTIATE_TEST_SUITE_P(
    Rule, CreateRecvChannelTest,
    ::testing::Values(
        RecvCase{"h264_99_platform", kH264, 99, 0, true, false, ", final codecSelected:3, codecType:H264"},
        RecvCase{"h264_99_alpha_software", kH264, 99, 1, true, false, ", final codecSelected:0, codecType:H264"},
        RecvCase{"h264_2_render_direct", kH264, 2, 0, true, true, ", final codecSelected:2, codecType:H264"},
        RecvCase{"h264_5_invalid", kH264, 5, 0, false, false, ", invalid codecSelected:5, codecType:H264"},
        RecvCase{"h265_99_not_supported", kH265, 99, 0, false, false, ", not support H265 in this platform"},
        RecvCase{"h265_4_no_decoder_here", kH265, 4, 0, false, false, ", final codecSelected:4, codecType:H265"},
        RecvCase{"vp8_no_decoder_here", kVp8, 0, 0, false, false, ", final codecSelected:0, codecType:H264"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoStreamImplTest, SetRecvCodecPayloadLogsTheChannelAndItsAlphaFlag) {
  const VideoCodecConfig config = H264Config(0);
  const int32_t id = api().CreateRecvChannel(&config, "remote video");
  ASSERT_GE(id, 2);
  // Started after the channel exists, because creation logs the same kinds of line and would spoil
  // the counts of one.
  LogCapture logs;
  // With the alpha flag set, 99 must become 0, the software choice, and not the platform's 3.
  const VideoCodecConfig alpha = Config(kH264, 99, 1);
  EXPECT_EQ(api().SetRecvCodecPayload(id, &alpha), 0);
  const std::string prefix = "recv channelId:" + std::to_string(id);
  EXPECT_EQ(logs.Count(prefix + " codecSelected:99"), 1u);
  EXPECT_EQ(logs.Count("recv channelId: " + std::to_string(id) + " hasAlphaChannel 1"), 1u);
  EXPECT_EQ(logs.Count(prefix + ", final codecSelected:0, codecType:H264"), 1u);
  const VideoCodecConfig refused = Config(kH264, 6);
  EXPECT_EQ(api().SetRecvCodecPayload(id, &refused), -1);
  EXPECT_EQ(logs.Count(prefix + ", invalid codecSelected:6, codecType:H264"), 1u);
  EXPECT_NE(stream().recv_channel(id), nullptr) << "a refused codec leaves an existing channel";
  EXPECT_EQ(api().DeleteRecvChannel(id), 0);
}

// The selection a receive channel stored is the one its decoder is made
// with: a real H.264 stream from a sending stream shows it.
struct DecoderSelectionCase {
  const char* name;
  int32_t selected;
  uint8_t alpha;
  // The selection read back from the running decoder, after 99 has been resolved.
  int32_t decoder_selection;
};

class ReceiveDecoderSelectionTest : public ::testing::TestWithParam<DecoderSelectionCase> {};

// Stands in for the network: what the sender emits goes straight into the receiver's channel. The
// functions are static and get the object as the user pointer. The channel id is atomic because
// packets may arrive on another thread than the one that sets it.
struct Delivery {
  IMediaEngineVideoStream* receiver = nullptr;
  std::atomic<int32_t> channel{0};
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<Delivery*>(user);
    self->receiver->IncomingRTP(self->channel.load(), packet, length, 0);
    return 0;
  }
  // Swallows RTCP in both directions and the receiver's RTP; reports success so that the sender
  // carries on.
  static int32_t Drop(void*, const uint8_t*, size_t) { return 0; }
};

// Counts rendered pictures. The render callback may run on an engine thread, so the count is read
// and written under the mutex, and each picture wakes the waiting test.
struct Rendered {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  static void Render(void* user, const VideoRenderFrame*) {
    auto* self = static_cast<Rendered*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->frames;
    self->changed.notify_all();
  }
};

TEST_P(ReceiveDecoderSelectionTest, DecoderIsMadeWithTheStoredSelection) {
  const DecoderSelectionCase& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  WebRTCMediaEngine core;  // real time: the encoder and the pacer run
  IMediaEngineVideoStreamImpl sender(1, &core);
  IMediaEngineVideoStreamImpl receiver(1, &core);
  Delivery delivery;
  delivery.receiver = &receiver;
  Rendered rendered;

  // The receiver is set up and started before the sender exists as a source, so the first packets
  // already find a channel ready to decode them.
  const VideoCodecConfig recv_config = Config(kH264, c.selected, c.alpha);
  const int32_t recv_id = receiver.CreateRecvChannel(&recv_config, "remote video");
  ASSERT_GE(recv_id, 2);
  delivery.channel = recv_id;
  ASSERT_EQ(receiver.RegisterRenderFrameCallbak(recv_id, &Rendered::Render, &rendered), 0);
  receiver.RegisterSendTransport(&Delivery::Drop, &delivery, &Delivery::Drop, &delivery);
  EXPECT_EQ(receiver.StartRecv(recv_id), 0);

  sender.RegisterSendTransport(&Delivery::Rtp, &delivery, &Delivery::Drop, &delivery);
  const VideoCodecConfig send_config = H264Config(0);
  ASSERT_GE(sender.CreateSendChannel(&send_config, "camera video"), 2);
  EXPECT_EQ(sender.StartSend(), 0);

  // An I420 picture: 320 * 180 bytes of luma and half as much again for chroma, 86400 in all.
  // Chroma stays at 128, which is neutral grey.
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  for (int i = 0; i < 100; ++i) {
    // Shifts the luma pattern by 7 for each frame, so that successive pictures differ; the cast
    // wraps the sum at 256.
    for (int p = 0; p < kWidth * kHeight; ++p) picture[p] = static_cast<uint8_t>(p + i * 7);
    const VideoCaptureFrame frame{picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight, 0,
                                  static_cast<uint32_t>(i * 6000), clock->TimeInMilliseconds(), 0, 0, 0.0};
    sender.IncomingCaptureData(&frame);
    std::unique_lock<std::mutex> lock(rendered.mutex);
    // Paces the frames and ends the loop at the first rendered picture. With 100 frames of at most
    // 66 ms waiting each, the waits add up to about 6.6 seconds before the test gives up.
    if (rendered.changed.wait_for(lock, std::chrono::milliseconds(66), [&] { return rendered.frames > 0; })) break;
  }
  sender.StopSend();
  // Nothing more reaches the receiver once the sender is quiet.
  sender.RegisterSendTransport(nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(rendered.mutex);
    // Without a decoded picture there might be no decoder to ask, so the test must stop here.
    ASSERT_GT(rendered.frames, 0) << "nothing decoded";
  }
  vesmo::VideoCodec decoding;
  // Asks the receiving module for the codec in use, which goes further than reading back the
  // stored record.
  ASSERT_EQ(receiver.stream()->recv_channel(recv_id)->channel()->video_coding_module()->ReceiveCodec(&decoding), 0);
  EXPECT_EQ(decoding.codecSelected, c.decoder_selection);
  EXPECT_EQ(receiver.StopRecv(recv_id), 0);
}

// Both rows ask for 99, so the alpha flag alone decides between 3 and 0.
INSTANTIATE_TEST_SUITE_P(Decoders, ReceiveDecoderSelectionTest,
                         ::testing::Values(DecoderSelectionCase{"h264_99_platform_decoder", 99, 0, 3},
                                           DecoderSelectionCase{"h264_99_alpha_software_decoder", 99, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Texts the caller may leave null ----------------------------------------------

TEST_F(VideoStreamImplTest, NullTextsAreTakenAsEmpty) {
  VideoCodecConfig config = H264Config(0);
  // Passed on to the record, where it must come out as empty text and not stop the creation.
  config.payloadName = nullptr;
  config.fmtp = nullptr;
  const int32_t send = api().CreateSendChannel(&config, nullptr);
  ASSERT_GE(send, 2);
  EXPECT_STREQ(stream().send_codec().payloadName, "");
  EXPECT_EQ(stream().send_codec().mode, vesmo::kRealtimeVideo);
  // Works with the remembered name, which is empty here because creation was given null.
  EXPECT_EQ(api().UpdateSendChannel(&config), 0);
  EXPECT_EQ(api().SetSendRTCPCNAME(nullptr), 0);
  const int32_t recv = api().CreateRecvChannel(&config, nullptr);
  ASSERT_GE(recv, 2);
  EXPECT_EQ(api().EnableRecvRtpHeaderExtension(recv, nullptr, 3), 0);
  EXPECT_EQ(api().DeleteRecvChannel(recv), 0);
  EXPECT_EQ(api().DeleteSendChannel(), 0);
}

TEST_F(VideoStreamImplTest, ReservedDoesNothing) {
  const VideoCodecConfig config = H264Config(0);
  const int32_t id = api().CreateSendChannel(&config, "camera video");
  ASSERT_GE(id, 2);
  // Channel id and bandwidth are noted before the call, so the checks below would catch a replaced
  // channel or changed rates.
  const StreamBandWidth before = stream().GetStreamBandWidthBps();
  EXPECT_EQ(api().Reserved(), 0);
  ASSERT_NE(stream().send_channel(), nullptr);
  EXPECT_EQ(stream().send_channel()->GetChannelId(), id);
  EXPECT_TRUE(SameBandwidth(stream().GetStreamBandWidthBps(), before));
}

TEST_F(VideoStreamImplTest, CreateSendChannelRemembersPayloadForUpdatesAndReplacesTheChannel) {
  VideoCodecConfig first = H264Config(0);
  const int32_t first_id = api().CreateSendChannel(&first, "camera video");
  VideoCodecConfig second = H264Config(0);
  second.payloadType = 100;
  const int32_t second_id = api().CreateSendChannel(&second, "camera video");
  // A larger id shows that the second call made a new channel instead of reusing the first.
  ASSERT_GT(second_id, first_id);
  EXPECT_EQ(stream().send_channel()->GetChannelId(), second_id);
  // Its own payload type is 98, the same as the first channel's. The 100 expected below can
  // therefore come only from the second creation, which proves that the latest success is the one
  // remembered.
  const VideoCodecConfig update = H264Config(0);
  EXPECT_EQ(api().UpdateSendChannel(&update), 0);
  EXPECT_EQ(stream().send_codec().payloadType, 100);
}

}  // namespace
}  // namespace ime
