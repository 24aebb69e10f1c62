/*
 * Checks VideoStream against a fake engine: a test calls the wrapper, then reads back the records
 * and the call log the fake kept, or has the fake emit packets and decoded frames towards the
 * wrapper. Conversion rules are tables of rows run through parameterized tests, so a new rule
 * usually means a new row. Streams are built on a MediaEngine that must outlive them, since the
 * wrapper keeps a raw pointer to it. The hardware switches and the fake engine instance are shared
 * by the whole process, so whatever a test changes there has to be put back before the next one
 * runs.
 */
#include "mervo/modules/core/media_engine/video_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace mervo {
namespace video_stream_test {

using ime::fake::FakeVideoStream;
using testing::MediaLogCapture;

// Gives the fake behind the wrapper, or null when the wrapper has no engine stream or holds
// another type. The pointer is borrowed: the engine stream is owned through shared pointers, so
// use it only while the wrapper lives. Most callers dereference it unchecked and so rely on stream
// creation having succeeded.
FakeVideoStream* fakeOf(const VideoStream& stream) {
  return dynamic_cast<FakeVideoStream*>(stream.engineStream().get());
}

// Baseline settings that tests copy and then alter. The three bitrates and the three payload types
// all differ, so a conversion that swaps two of them shows up in the checks.
VideoChannelConfig h264() {
  VideoChannelConfig config;
  config.mainType = VideoCodecMainType::kH264;
  config.width = 1280;
  config.height = 720;
  config.startBitrate = 800;
  config.maxBitrate = 1500;
  config.minBitrate = 300;
  config.maxFramerate = 15;
  config.extraByte = 7;
  config.subType = 0;
  config.hasAlphaChannel = true;
  config.payloadType = 102;
  config.payloadName = "H264";
  config.enableNack = 1;
  config.enableFec = 1;
  config.fecPayloadType = 118;
  config.redPayloadType = 117;
  config.preference = 1;
  return config;
}

// Restores the process-wide hardware switches whatever a test did.
class VideoStreamTest : public ::testing::Test {
 protected:
  // The switches are static and do not belong to the fixture's engine. Starting with both off
  // means subtype 98 converts to 99 unless a test turns hardware on.
  void SetUp() override {
    MediaEngine::enableHardEncode(false);
    MediaEngine::enableHardDecode(false);
  }
  // Needed although SetUp does the same, because tests outside this fixture never run SetUp and
  // would inherit a switch left on by a conversion row.
  void TearDown() override {
    MediaEngine::enableHardEncode(false);
    MediaEngine::enableHardDecode(false);
  }
  // The fake takes whatever record comes, so every conversion is visible.
  static void acceptEverything(FakeVideoStream* fake) {
    // Send and receive get different ids, so a test that expects 41 also proves that the receive
    // call's result came back. Call this before creating a channel; otherwise the fake applies its
    // own codec checks and can refuse rows such as H.265 with choice 99.
    fake->Log().SetResult("CreateSendChannel", 40);
    fake->Log().SetResult("CreateRecvChannel", 41);
    fake->Log().SetResult("UpdateSendChannel", 0);
    fake->Log().SetResult("SetRecvCodecPayload", 0);
  }

  // Built anew for each test. Streams are locals of the test body, so they are gone before this
  // member is destroyed.
  MediaEngine engine_;
};

// One row of the conversion rules: what the caller hands over and what the
// engine must receive, for send channels, updates and receive channels.
struct ConversionCase {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters
  // and digits, or GoogleTest rejects it.
  std::string name;
  VideoCodecMainType mainType;
  VideoCodecSubType subType;
  // State of the switch that matters to the test: hard encode in the send test, hard decode in the
  // receive test. The other switch gets the opposite value, so reading the wrong one fails the 98
  // rows for H.264 and H.265.
  bool hardware;
  int32_t expectedType;
  // The engine's codec choice; 99 stands for no choice.
  int32_t expectedSelected;
};

// Every row runs through both tests below, so an expectation must hold for sending and receiving
// alike.
class VideoConversionTest : public VideoStreamTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(VideoConversionTest, SendChannelTakesTheConvertedTypeAndChoice) {
  const ConversionCase& row = GetParam();
  MediaEngine::enableHardEncode(row.hardware);
  MediaEngine::enableHardDecode(!row.hardware);  // the other switch plays no part
  VideoStream stream(&engine_, false, true);
  acceptEverything(fakeOf(stream));
  VideoChannelConfig config = h264();
  config.mainType = row.mainType;
  config.subType = row.subType;
  stream.createSendChannel(config, "camera video");
  const auto sent = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->config.codecType, row.expectedType);
  EXPECT_EQ(sent->config.codecSelected, row.expectedSelected);

  // The update has its own conversion function, so the type and choice are checked again after it.
  // For H.264 with subtype 98 and hardware on, both passes must give type 2 and choice 3.
  stream.updateSendChannel(config);
  const auto updated = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->config.codecType, row.expectedType);
  EXPECT_EQ(updated->config.codecSelected, row.expectedSelected);
}

// Same table as the send test, but here the decode switch decides. Both ways of handing over a
// receive codec are covered: creating the channel and setting its payload later.
TEST_P(VideoConversionTest, ReceiveChannelFollowsTheHardDecodeSwitch) {
  const ConversionCase& row = GetParam();
  MediaEngine::enableHardDecode(row.hardware);
  MediaEngine::enableHardEncode(!row.hardware);
  VideoStream stream(&engine_, true, false);
  acceptEverything(fakeOf(stream));
  VideoChannelConfig config = h264();
  config.mainType = row.mainType;
  config.subType = row.subType;
  const int channel = stream.createReceiveChannel(config, "remote video");
  // Stops here if the fake's preset id did not come back, because the lookups below need a real
  // channel id.
  ASSERT_EQ(channel, 41);
  auto received = fakeOf(stream)->RecvCodec(channel);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->config.codecType, row.expectedType);
  EXPECT_EQ(received->config.codecSelected, row.expectedSelected);

  ASSERT_EQ(stream.setRecvCodecPayload(channel, config), 0);
  received = fakeOf(stream)->RecvCodec(channel);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->config.codecSelected, row.expectedSelected);
}

// Type and choice are converted separately: main type 5 turns into 8 while its subtype 0 stays 0.
// The kept subtypes end at 6, and 7 or -1 becomes 99. Subtype 98 is resolved by codec and switch:
// with hardware on, H.264 gives 3 and H.265 gives 6, while VP8 still gives 99; with hardware off,
// H.264 and H.265 give 99. Subtype 97 ignores the switch.
INSTANTIATE_TEST_SUITE_P(
    Rules, VideoConversionTest,
    ::testing::Values(
        ConversionCase{"Vp8Kept", VideoCodecMainType::kVp8, 0, false, 0, 0},
        ConversionCase{"Vp9Kept", VideoCodecMainType::kVp9, 1, false, 1, 1},
        ConversionCase{"H265Kept", VideoCodecMainType::kH265, 4, false, 3, 4},
        ConversionCase{"MainType5Becomes8", static_cast<VideoCodecMainType>(5), 0, false, 8, 0},
        ConversionCase{"NegativeMainTypeBecomes8", static_cast<VideoCodecMainType>(-1), 0, false, 8, 0},
        ConversionCase{"SubType4KeptWithHardware", VideoCodecMainType::kH265, 4, true, 3, 4},
        ConversionCase{"SubType4KeptWithoutHardware", VideoCodecMainType::kH265, 4, false, 3, 4},
        ConversionCase{"SubType6Kept", VideoCodecMainType::kH265, 6, false, 3, 6},
        ConversionCase{"SubType7Becomes99", VideoCodecMainType::kH264, 7, false, 2, 99},
        ConversionCase{"NegativeSubTypeBecomes99", VideoCodecMainType::kH264, -1, false, 2, 99},
        ConversionCase{"H264Default98BecomesHardware3", VideoCodecMainType::kH264, 98, true, 2, 3},
        ConversionCase{"H264Default98Is99WithoutHardware", VideoCodecMainType::kH264, 98, false, 2, 99},
        ConversionCase{"H265Default98BecomesHardware6", VideoCodecMainType::kH265, 98, true, 3, 6},
        ConversionCase{"H265Default98Is99WithoutHardware", VideoCodecMainType::kH265, 98, false, 3, 99},
        ConversionCase{"Vp8Default98StaysNoChoiceWithHardware", VideoCodecMainType::kVp8, 98, true, 0, 99},
        ConversionCase{"OtherSubTypeIgnoresHardware", VideoCodecMainType::kH264, 97, true, 2, 99}),
    [](const auto& info) { return info.param.name; });

// Leaves the fake's own checks in force, so the baseline settings must also be ones it accepts.
TEST_F(VideoStreamTest, SendChannelCarriesEveryFieldAndThenTheCname) {
  MediaLogCapture logs;
  VideoStream stream(&engine_, false, false);
  // Has to come before the channel is created, because the name is only stored here and handed to
  // the engine during creation.
  stream.setCNAME("camera-cname");
  stream.createSendChannel(h264(), "camera video");
  const auto sent = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(sent.has_value());
  const ime::VideoCodecConfig& c = sent->config;
  EXPECT_EQ(c.codecType, 2);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.startBitrate, 800u);
  EXPECT_EQ(c.maxBitrate, 1500u);
  EXPECT_EQ(c.minBitrate, 300u);
  EXPECT_EQ(c.maxFramerate, 15);
  EXPECT_EQ(c.extraByte, 7);
  EXPECT_EQ(c.codecSelected, 0);
  // The converted record carries no format parameters for H.264 with subtype 0.
  EXPECT_FALSE(sent->fmtp.has_value());
  EXPECT_EQ(c.hasAlphaChannel, 1);
  // Has no counterpart in VideoChannelConfig; the conversion sets it to 1 by itself, for updates
  // too.
  EXPECT_EQ(c.enableTextMovieDetect, 1);
  EXPECT_EQ(c.payloadType, 102);
  EXPECT_EQ(sent->payloadName, "H264");
  EXPECT_EQ(c.enableNack, 1);
  EXPECT_EQ(c.enableFec, 1);
  EXPECT_EQ(c.payloadTypeFec, 118);
  EXPECT_EQ(c.payloadTypeRed, 117);
  // The caller's 1 for camera is the engine's 0; the preference table below covers the other
  // values.
  EXPECT_EQ(c.preference, 0);
  EXPECT_EQ(sent->channelName, "camera video");

  const auto calls = fakeOf(stream)->Log().Calls();
  // Guards the index below: with fewer than two calls, size() - 2 would wrap around to a huge
  // unsigned number.
  ASSERT_GE(calls.size(), 2u);
  // Only the last two calls are compared, so calls logged earlier do not matter. The order does:
  // the channel is created first and the name is set after it.
  EXPECT_EQ(calls[calls.size() - 2], "CreateSendChannel(&,camera video)");
  EXPECT_EQ(calls.back(), "SetSendRTCPCNAME(camera-cname)");
  EXPECT_EQ(fakeOf(stream)->Cname(), "camera-cname");
  EXPECT_EQ(logs.matching("createSendChannel: camera video").size(), 1u);
}

// An empty stored name must skip the engine call altogether instead of sending an empty one.
TEST_F(VideoStreamTest, NoCnameNoCnameCall) {
  VideoStream stream(&engine_, false, true);
  stream.createSendChannel(h264(), "screen video");
  EXPECT_TRUE(fakeOf(stream)->Log().CallsOf("SetSendRTCPCNAME").empty());
}

struct PreferenceCase {
  std::string name;
  int32_t given;
  int32_t expected;
};

class VideoPreferenceTest : public VideoStreamTest, public ::testing::WithParamInterface<PreferenceCase> {};

// Values go through the whole path of channel creation, not just the static conversion.
TEST_P(VideoPreferenceTest, NetworkPreferenceIsRenumbered) {
  VideoStream stream(&engine_, false, true);
  VideoChannelConfig config = h264();
  config.preference = GetParam().given;
  stream.createSendChannel(config, "screen video");
  const auto sent = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->config.preference, GetParam().expected);
}

// The row for 3 shows that this is a mapping and not a subtraction: 3 - 1 would give 2, but the
// engine must get 0. Of the values tried, 2 alone becomes 1.
INSTANTIATE_TEST_SUITE_P(Values, VideoPreferenceTest,
                         ::testing::Values(PreferenceCase{"CameraOneBecomesZero", 1, 0},
                                           PreferenceCase{"ScreenTwoBecomesOne", 2, 1},
                                           PreferenceCase{"ThreeBecomesZero", 3, 0},
                                           PreferenceCase{"ZeroStaysZero", 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(VideoStreamTest, UpdateCarriesOnlyTheEncoderSettings) {
  VideoStream stream(&engine_, false, true);
  acceptEverything(fakeOf(stream));
  stream.createSendChannel(h264(), "screen video");
  // Starts from the full baseline, so payload, NACK, FEC and preference are set on the caller's
  // side and the zeros expected below show that the conversion leaves them out.
  VideoChannelConfig update = h264();
  update.width = 640;
  update.height = 360;
  update.startBitrate = 400;
  update.maxBitrate = 600;
  update.minBitrate = 100;
  update.maxFramerate = 10;
  update.extraByte = 3;
  // Flipped from the baseline's true, so the check sees the flag really travel with the update.
  update.hasAlphaChannel = false;
  stream.updateSendChannel(update);
  const auto updates = fakeOf(stream)->SendCodecUpdates();
  // The fake lists updates apart from the creation record, so the raw update can be looked at on
  // its own.
  ASSERT_EQ(updates.size(), 1u);
  const ime::VideoCodecConfig& c = updates[0].config;
  EXPECT_EQ(c.codecType, 2);
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 360);
  EXPECT_EQ(c.startBitrate, 400u);
  EXPECT_EQ(c.maxBitrate, 600u);
  EXPECT_EQ(c.minBitrate, 100u);
  EXPECT_EQ(c.maxFramerate, 10);
  EXPECT_EQ(c.extraByte, 3);
  EXPECT_EQ(c.hasAlphaChannel, 0);
  EXPECT_EQ(c.enableTextMovieDetect, 1);
  // Payload, NACK, FEC and preference belong to the send channel already.
  EXPECT_EQ(c.payloadType, 0);
  EXPECT_EQ(updates[0].payloadName, "");
  EXPECT_EQ(c.enableNack, 0);
  EXPECT_EQ(c.enableFec, 0);
  EXPECT_EQ(c.preference, 0);
  // This is the channel's state after the update: the new width 640 together with payload type 102
  // from creation. Zeros in the update therefore mean "not given" and must not wipe the channel's
  // settings.
  const auto sent = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->config.width, 640);
  EXPECT_EQ(sent->config.payloadType, 102) << "the channel keeps its payload";
  EXPECT_EQ(sent->payloadName, "H264");
  EXPECT_EQ(sent->config.enableNack, 1);
  EXPECT_EQ(sent->config.preference, 0) << "camera preference 1 went over as 0 at creation";
}

TEST_F(VideoStreamTest, ReceiveChannelHasFixedRatesWhateverTheCallerAsks) {
  VideoStream stream(&engine_, true, false);
  VideoChannelConfig config = h264();
  // Frame rate, FEC and NACK are all set against the fixed values, and the baseline bitrates of
  // 800, 1500 and 300 differ from 1000 as well, so passing any of them through would fail.
  config.maxFramerate = 60;
  config.enableFec = 1;
  config.enableNack = 0;
  const int channel = stream.createReceiveChannel(config, "remote video");
  // No preset id here: the fake picks one, and anything from 0 up is a channel.
  ASSERT_GE(channel, 0);
  const auto received = fakeOf(stream)->RecvCodec(channel);
  ASSERT_TRUE(received.has_value());
  const ime::VideoCodecConfig& c = received->config;
  EXPECT_EQ(c.startBitrate, 1000u);
  EXPECT_EQ(c.maxBitrate, 1000u);
  EXPECT_EQ(c.minBitrate, 1000u);
  EXPECT_EQ(c.maxFramerate, 20);
  EXPECT_EQ(c.enableNack, 1);
  EXPECT_EQ(c.enableFec, 0);
  // The caller's 118 and 117 are replaced by kRecvNoPayloadType, in line with FEC being off.
  EXPECT_EQ(c.payloadTypeFec, 255);
  EXPECT_EQ(c.payloadTypeRed, 255);
  // Size, alpha and payload still come from the caller; only rates, NACK and FEC are fixed.
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.hasAlphaChannel, 1);
  EXPECT_EQ(c.payloadType, 102);
  EXPECT_EQ(received->payloadName, "H264");
  EXPECT_EQ(received->channelName, "remote video");
}

// Failure is negative, so code that holds a channel id must compare with 0 by sign and not treat 0
// as "no channel".
TEST_F(VideoStreamTest, ChannelIdZeroIsAChannel) {
  VideoStream stream(&engine_, true, false);
  fakeOf(stream)->Log().SetResult("CreateRecvChannel", 0);
  EXPECT_EQ(stream.createReceiveChannel(h264(), "remote video"), 0);
}

// Does without acceptEverything on purpose of the refusal: the fake's codec check has to run.
// Subtype 98 with hard decode off converts to 99, the fake turns that down for H.265, and the
// wrapper reports -1.
TEST_F(VideoStreamTest, RefusedCodecGivesMinusOne) {
  VideoStream stream(&engine_, true, false);
  VideoChannelConfig config = h264();
  config.mainType = VideoCodecMainType::kH265;
  config.subType = 98;  // no hard decode: 99, which H.265 cannot take
  config.payloadName = "H265";
  EXPECT_EQ(stream.createReceiveChannel(config, "remote video"), -1);
}

TEST_F(VideoStreamTest, LaterCnameReplacesTheFirstForLaterChannels) {
  MediaLogCapture logs;
  VideoStream stream(&engine_, true, false);
  stream.setCNAME("first");
  stream.setCNAME("second");
  // Storing a name makes no engine call, not even for the first one that gets replaced.
  EXPECT_TRUE(fakeOf(stream)->Log().CallsOf("SetSendRTCPCNAME").empty());
  // Receive channels hand over the name as well, and just once, with the value stored last.
  stream.createReceiveChannel(h264(), "remote video");
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("SetSendRTCPCNAME"), std::vector<std::string>{"SetSendRTCPCNAME(second)"});
  EXPECT_EQ(logs.matching("setCNAME: first").size(), 1u);
  EXPECT_EQ(logs.matching("setCNAME: second").size(), 1u);
}

struct SsrcCase {
  std::string name;
  uint32_t engineSsrc;
  // Asks for the RTX number before the SSRC, so getRtxSsrc has to fetch the SSRC on its own.
  bool rtxFirst;
  uint32_t expectedRtx;
};

class VideoSsrcTest : public VideoStreamTest, public ::testing::WithParamInterface<SsrcCase> {};

// Both getters share one cached SSRC. A row makes three or four reads, and the engine must still
// see a single GetSSRC call.
TEST_P(VideoSsrcTest, SsrcIsReadOnceAndRtxIsSsrcPlusOne) {
  const SsrcCase& row = GetParam();
  VideoStream stream(&engine_, false, true);
  // Must precede the first getter; once the wrapper has cached a number, a change in the engine is
  // no longer seen.
  fakeOf(stream)->SetSsrc(row.engineSsrc);
  if (row.rtxFirst) {
    EXPECT_EQ(stream.getRtxSsrc(), row.expectedRtx);
  }
  EXPECT_EQ(stream.getSsrc(), row.engineSsrc);
  EXPECT_EQ(stream.getRtxSsrc(), row.expectedRtx);
  EXPECT_EQ(stream.getSsrc(), row.engineSsrc);
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("GetSSRC").size(), 1u);
}

// The last row covers the wrap of 32-bit unsigned addition: 0xFFFFFFFF + 1 gives 0, and that 0 is
// returned as it is.
INSTANTIATE_TEST_SUITE_P(Rules, VideoSsrcTest,
                         ::testing::Values(SsrcCase{"SsrcThenRtx", 0x0A0B0C0Du, false, 0x0A0B0C0Eu},
                                           SsrcCase{"RtxBeforeSsrcAsksTheEngineOnce", 0x0A0B0C0Du, true, 0x0A0B0C0Eu},
                                           SsrcCase{"LastSsrcGivesRtxZero", 0xFFFFFFFFu, true, 0u}),
                         [](const auto& info) { return info.param.name; });

struct CaptureCase {
  std::string name;
  int32_t pixelFormat;
  int32_t rotationCode;
  int32_t expectedKind;
  int32_t expectedDegrees;
};

class VideoCaptureTest : public VideoStreamTest, public ::testing::WithParamInterface<CaptureCase> {};

// Sends one small frame and compares the record the engine got field by field, including the
// bytes.
TEST_P(VideoCaptureTest, FrameReachesTheEngineWithItsKindAndRotation) {
  VideoStream stream(&engine_, false, true);
  // 24 bytes is the size of a 4x4 I420 picture: 16 for luma and 4 for each chroma plane. The same
  // buffer serves the other formats, whose content plays no part here.
  std::vector<uint8_t> bytes(24, 0x5a);
  VideoFrame frame;
  frame.format_ = GetParam().pixelFormat;
  frame.data_ = bytes.data();
  frame.length_ = 24;
  frame.width_ = 4;
  frame.height_ = 4;
  // The two times go to different places: extra_ becomes the engine's timestamp, while timestamp_
  // travels as a double in frameAttribute. The value used is below 2^53, so the double holds it
  // exactly.
  frame.extra_ = 9000;
  frame.rotation_ = GetParam().rotationCode;
  frame.timestamp_ = 1700000000123;
  stream.incomingCaptureData(frame);
  const auto captured = fakeOf(stream)->CapturedFrames();
  ASSERT_EQ(captured.size(), 1u);
  const ime::VideoCaptureFrame& record = captured[0].frame;
  EXPECT_EQ(record.rawVideoType, GetParam().expectedKind);
  EXPECT_EQ(record.rotation, GetParam().expectedDegrees);
  EXPECT_EQ(record.length, 24);
  EXPECT_EQ(record.width, 4);
  EXPECT_EQ(record.height, 4);
  EXPECT_EQ(record.timestamp, 9000u);
  EXPECT_EQ(record.renderTimeMs, 0);
  EXPECT_DOUBLE_EQ(record.frameAttribute, 1700000000123.0);
  EXPECT_EQ(captured[0].bytes, bytes);
}

// Rotation codes 0 to 3 count quarter turns, so code 3 gives 270 degrees; codes outside that
// range, such as 4 and -1, give 0 instead of being multiplied. Formats without a rule of their
// own, such as 14, fall back to kind 0, and 101 and 102 share kind 99.
INSTANTIATE_TEST_SUITE_P(
    Frames, VideoCaptureTest,
    ::testing::Values(CaptureCase{"Format3IsKind14", 3, 0, 14, 0}, CaptureCase{"Format10IsKind5", 10, 1, 5, 90},
                      CaptureCase{"Format99IsKind94", 99, 2, 94, 180},
                      CaptureCase{"Format100IsKind98", 100, 3, 98, 270},
                      CaptureCase{"Format101IsKind99", 101, 0, 99, 0}, CaptureCase{"Format102IsKind99", 102, 0, 99, 0},
                      CaptureCase{"I420IsKind0", 1, 0, 0, 0}, CaptureCase{"OtherFormatIsKind0", 14, 0, 0, 0},
                      CaptureCase{"RotationCode4IsZeroDegrees", 1, 4, 0, 0},
                      CaptureCase{"NegativeRotationCodeIsZeroDegrees", 1, -1, 0, 0}),
    [](const auto& info) { return info.param.name; });

struct RenderCase {
  std::string name;
  int32_t engineKind;
  VideoStream::FrameType expected;
};

class VideoRenderTest : public VideoStreamTest, public ::testing::WithParamInterface<RenderCase> {};

// Follows a decoded frame from the fake through the static bridge to the registered function, and
// checks which thread it arrived on.
TEST_P(VideoRenderTest, DecodedFrameReachesTheRenderFunctionOnAMediaThread) {
  net::loop_test::LogCapture logs(kLogInfo);
  VideoStream stream(&engine_, true, false);
  const int channel = stream.createReceiveChannel(h264(), "remote video");
  ASSERT_GE(channel, 0);
  struct Seen {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, size = 0;
    VideoStream::FrameType type = VideoStream::kFrameI420;
  };
  // Filled by the render function and read without a lock right after delivery, so the test counts
  // on DeliverDecodedFrame returning only once the function has run.
  std::vector<Seen> seen;
  stream.registerRenderFrameCallback(channel, [&seen](const uint8_t* data, int width, int height, int size,
                                                      VideoStream::FrameType type) {
    MERVO_LOG_INFO("rendered frame %dx%d", width, height);
    // Copies the bytes, so the later comparison does not depend on how long the frame's buffer
    // lives.
    seen.push_back(Seen{std::vector<uint8_t>(data, data + size), width, height, size, type});
  });
  ASSERT_TRUE(fakeOf(stream)->DeliverDecodedFrame(channel, GetParam().engineKind, 8, 6));
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<uint8_t> expected = FakeVideoStream::DecodedFrameBytes(GetParam().engineKind, 8, 6);
  EXPECT_EQ(seen[0].bytes, expected);
  EXPECT_EQ(seen[0].size, static_cast<int>(expected.size()));
  EXPECT_EQ(seen[0].width, 8);
  EXPECT_EQ(seen[0].height, 6);
  EXPECT_EQ(seen[0].type, GetParam().expected);
  const auto lines = logs.matching("rendered frame 8x6");
  ASSERT_EQ(lines.size(), 1u);
  // The log line written inside the render function carries the " mtid" mark, which is how the
  // test tells that it ran on a media thread.
  EXPECT_NE(lines[0].find(" mtid"), std::string::npos) << lines[0];
}

// Engine kinds and frame types are numbered independently: kind 14 becomes type 6, and there are
// no types 4 and 5.
INSTANTIATE_TEST_SUITE_P(Kinds, VideoRenderTest,
                         ::testing::Values(RenderCase{"I420IsFrameType0", 0, VideoStream::kFrameI420},
                                           RenderCase{"Kind94IsFrameType1", 94, VideoStream::kFrameEncoded94},
                                           RenderCase{"Kind5IsFrameType2", 5, VideoStream::kFrameAlpha5},
                                           RenderCase{"Kind98IsFrameType3", 98, VideoStream::kFrameEncoded98},
                                           RenderCase{"Kind14IsFrameType6", 14, VideoStream::kFrameAlpha14}),
                         [](const auto& info) { return info.param.name; });

// The bridge is registered even for an empty function, as the two pointers in the logged call
// show. It must therefore test the function before each frame, because calling an empty
// std::function throws.
TEST_F(VideoStreamTest, RenderBridgeWithoutAFunctionDropsTheFrame) {
  VideoStream stream(&engine_, true, false);
  const int channel = stream.createReceiveChannel(h264(), "remote video");
  stream.registerRenderFrameCallback(channel, nullptr);
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("RegisterRenderFrameCallbak"),
            std::vector<std::string>{"RegisterRenderFrameCallbak(" + std::to_string(channel) + ",ptr,ptr)"});
  EXPECT_TRUE(fakeOf(stream)->DeliverDecodedFrame(channel, 0, 4, 4));
}

// A subscription runs on the room's held stream, whose packets first go to the adapter's
// functions. After the stream's own callbacks are set, both kinds of packet must go there and no
// longer to the adapter.
TEST_F(VideoStreamTest, OwnSendTransportTakesTheStreamsPacketsFromTheAdapter) {
  net::loop_test::LogCapture logs(kLogInfo);
  std::mutex mutex;
  std::vector<std::string> got;
  auto recorder = [&](const char* what) {
    // The label is captured by value because the outer lambda's parameter is gone by the time a
    // packet arrives; the mutex and the list are locals of the test and can be captured by
    // reference.
    return [&, what](const uint8_t*, uint64_t length) {
      MERVO_LOG_INFO("%s packet of %llu bytes", what, static_cast<unsigned long long>(length));
      // Packets are emitted from engine threads, so the shared list is locked.
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(what);
    };
  };
  engine_.videoRtpSendFunction = recorder("adapter rtp");
  engine_.videoRtcpSendFunctions.push_back(recorder("adapter rtcp"));
  VideoStream stream(&engine_, true, false);
  // Sent before the switch, to show that the adapter's function was really in place.
  fakeOf(stream)->EmitRtcpFromEngineThread({0x80, 201, 0, 1});
  stream.setRtpRtcpDataNeedSendCallback(recorder("own rtp"), recorder("own rtcp"));
  // Five bytes for RTP and four for RTCP, so the logged lengths below also tell the two paths
  // apart.
  fakeOf(stream)->EmitRtpFromEngineThread({0x80, 102, 0, 1, 0});
  fakeOf(stream)->EmitRtcpFromEngineThread({0x80, 201, 0, 1});
  EXPECT_EQ(got, (std::vector<std::string>{"adapter rtcp", "own rtp", "own rtcp"}));
  EXPECT_EQ(logs.count("VideoStream::setRtpRtcpDataNeedSendCallback this"), 1u);
  for (const char* text : {"own rtp packet of 5 bytes", "own rtcp packet of 4 bytes"}) {
    const auto lines = logs.matching(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_NE(lines[0].find(" mtid"), std::string::npos) << lines[0];
  }
}

struct CountCase {
  std::string name;
  bool subscribing;
  bool screen;
  int countWhileAlive;
};

class VideoPublisherCountTest : public VideoStreamTest, public ::testing::WithParamInterface<CountCase> {};

// The constructor and destructor must agree on who counts: a camera publication adds one and takes
// it away again, and the other three kinds leave the number alone. The inner scope ends the stream
// before the second check.
TEST_P(VideoPublisherCountTest, OnlyAPublishingCameraMovesTheCount) {
  {
    VideoStream stream(&engine_, GetParam().subscribing, GetParam().screen);
    EXPECT_EQ(engine_.videoPublisherCount(), GetParam().countWhileAlive);
  }
  EXPECT_EQ(engine_.videoPublisherCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, VideoPublisherCountTest,
                         ::testing::Values(CountCase{"CameraPublication", false, false, 1},
                                           CountCase{"ScreenPublication", false, true, 0},
                                           CountCase{"VideoSubscription", true, false, 0},
                                           CountCase{"ScreenSubscription", true, true, 0}),
                         [](const auto& info) { return info.param.name; });

// Subscriptions of either kind share the held stream. A camera gets it only when no other camera
// is publishing, so the second camera receives a new one, and a screen publication gets its own.
TEST_F(VideoStreamTest, StreamsFollowTheReuseRuleAndTheHeldStreamComesBack) {
  MediaLogCapture logs;
  auto* held = engine_.heldVideoStream().get();
  auto sub = std::make_unique<VideoStream>(&engine_, true, false);
  auto screenSub = std::make_unique<VideoStream>(&engine_, true, true);
  auto camera1 = std::make_unique<VideoStream>(&engine_, false, false);
  auto camera2 = std::make_unique<VideoStream>(&engine_, false, false);
  auto screen = std::make_unique<VideoStream>(&engine_, false, true);
  EXPECT_EQ(sub->engineStream().get(), held);
  EXPECT_EQ(screenSub->engineStream().get(), held);
  EXPECT_EQ(camera1->engineStream().get(), held);
  EXPECT_NE(camera2->engineStream().get(), held);
  EXPECT_NE(screen->engineStream().get(), held);
  // Logged for the first camera alone, with the count already raised to 1; subscriptions reuse the
  // stream without this line.
  EXPECT_EQ(logs.matching("pub video reuse existed stream ,pub_count: 1").size(), 1u);
  EXPECT_EQ(logs.matching("VideoStream ctor[").size(), 5u);
  EXPECT_EQ(logs.matching("is_sub: 1").size(), 2u);

  // Both cameras have to go before the count is back at 0. The two subscriptions still hold the
  // same stream, but they do not count as publishers, so the next camera gets it.
  camera1.reset();
  camera2.reset();
  auto camera3 = std::make_unique<VideoStream>(&engine_, false, false);
  EXPECT_EQ(camera3->engineStream().get(), held);
}

// Destructors lower the count from several threads at once; a lost update would leave a number
// other than 0.
TEST_F(VideoStreamTest, WrappersLetGoOnThreeThreadsLeaveTheCountRight) {
  constexpr int kPerThread = 20;
  std::vector<std::unique_ptr<VideoStream>> streams;
  for (int i = 0; i < 3 * kPerThread; ++i) streams.push_back(std::make_unique<VideoStream>(&engine_, false, false));
  ASSERT_EQ(engine_.videoPublisherCount(), 3 * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&streams, t] {
      // Each thread clears its own range, for example 20 to 39 for t = 1. The vector itself is not
      // resized meanwhile, so it needs no lock.
      for (int i = 0; i < kPerThread; ++i) streams[static_cast<size_t>(t * kPerThread + i)].reset();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(engine_.videoPublisherCount(), 0);
}

struct ForwardCase {
  std::string name;
  std::function<int(VideoStream&)> call;
  // The complete list of engine calls in order; an extra call fails the row just like a missing
  // one.
  std::vector<std::string> expectedCalls;
  std::string expectedLog;  // empty: the forward writes no line
};

class VideoForwardTest : public VideoStreamTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(VideoForwardTest, EachForwardCallsItsEngineSlots) {
  MediaLogCapture logs;
  VideoStream stream(&engine_, false, true);
  // Drops the calls made while the stream was constructed, so the comparison below starts from an
  // empty log.
  fakeOf(stream)->Log().Clear();
  GetParam().call(stream);
  EXPECT_EQ(fakeOf(stream)->Log().Calls(), GetParam().expectedCalls);
  if (!GetParam().expectedLog.empty()) {
    EXPECT_EQ(logs.matching(GetParam().expectedLog).size(), 1u);
  }
}

// Shared by the RTP and RTCP rows. The log shows just a pointer and the length, so the content
// does not affect the result.
const uint8_t kPacket[4] = {0x80, 0x66, 0, 1};

// Expected calls are in the fake's notation, with numbers in decimal: 0xABC appears as 2748, and
// the layer letters as their character codes, 104 for h and 108 for l. The RTX and header
// extension setters put in an enabling 1 that the caller does not pass. Setting a stream id takes
// two calls, the layer first and then the extension, with type 6 or 7 before the id.
INSTANTIATE_TEST_SUITE_P(
    Forwards, VideoForwardTest,
    ::testing::Values(
        ForwardCase{"DestroySend", [](VideoStream& s) { return s.destroySendChannel(); }, {"DeleteSendChannel()"},
                    "] destroySendChannel"},
        ForwardCase{"DestroyRecv", [](VideoStream& s) { return s.destroyRecvChannel(3); }, {"DeleteRecvChannel(3)"},
                    "] destroyRecvChannel: 3"},
        ForwardCase{"StartSend", [](VideoStream& s) { return s.startSendChannel(); }, {"StartSend()"},
                    "] startSendChannel"},
        ForwardCase{"StopSend", [](VideoStream& s) { return s.stopSendChannel(); }, {"StopSend()"},
                    "] stopSendChannel"},
        ForwardCase{"StartRecv", [](VideoStream& s) { return s.startRecvChannel(3); }, {"StartRecv(3)"},
                    "] startRecvChannel: 3"},
        ForwardCase{"StopRecv", [](VideoStream& s) { return s.stopRecvChannel(3); }, {"StopRecv(3)"},
                    "] stopRecvChannel: 3"},
        ForwardCase{"SendRtxEnabled", [](VideoStream& s) { return s.setSendRtxConfigure(102, 0xABCu, 103); },
                    {"SetSendRtxConfigure(1,102,2748,103)"}, ""},
        ForwardCase{"RecvRtxMediaSsrcDropped",
                    [](VideoStream& s) { return s.setRecvRtxConfigure(3, 102, 999, 0xABCu, 103); },
                    {"SetRecvRTXConfigure(3,1,102,2748,103)"}, ""},
        ForwardCase{"ReceiveExtension",
                    [](VideoStream& s) { return s.enableReceiveRtpHeaderExtension(3, "urn:ietf:rtp-stream-id", 5); },
                    {"EnableRecvRtpHeaderExtension(3,urn:ietf:rtp-stream-id,5)"}, ""},
        ForwardCase{"Rtp", [](VideoStream& s) { return s.incomingRtp(3, kPacket, 4, 77); },
                    {"IncomingRTP(3,ptr,4,77)"}, ""},
        ForwardCase{"Rtcp", [](VideoStream& s) { return s.incomingRtcp(kPacket, 4); }, {"IncomingRTCP(ptr,4)"}, ""},
        ForwardCase{"KeyFrame", [](VideoStream& s) { return s.requestRemoteKeyFrame(3); },
                    {"RequestRemoteKeyFrame(3)"}, ""},
        ForwardCase{"Mute",
                    [](VideoStream& s) {
                      // setMute returns nothing, so the 0 merely fits the row's function type.
                      s.setMute(true);
                      return 0;
                    },
                    {"SetMute(1)"}, ""},
        ForwardCase{"RtpStreamIdIsType6", [](VideoStream& s) { return s.setSendRtpStreamId('h', 5); },
                    {"SetVideoRID(104)", "SetSendRtpHeaderExtension(1,6,5)"}, ""},
        ForwardCase{"RepairedRtpStreamIdIsType7", [](VideoStream& s) { return s.setSendRepairedRtpStreamId('l', 6); },
                    {"SetVideoRID(108)", "SetSendRtpHeaderExtension(1,7,6)"}, ""},
        ForwardCase{"DisableDecodeOnlyWarns",
                    [](VideoStream& s) {
                      s.disableDecode();
                      return 0;
                    },
                    {}, "VideoStream::disableDecode Not implemented"},
        ForwardCase{"EnableDecodeOnlyWarns",
                    [](VideoStream& s) {
                      s.enableDecode();
                      return 0;
                    },
                    {}, "VideoStream::enableDecode Not implemented"}),
    [](const auto& info) { return info.param.name; });

// Stands outside the fixture because the fixture's engine would already have made its stream; this
// one must be built while creation fails. Calls that return an int must give -1, and the void ones
// must simply come back without touching the null stream.
TEST(VideoStreamWithoutEngineStreamTest, OperationsDoNothing) {
  ime::fake::Instance().SetStreamCreationFails(true);
  MediaEngine engine;
  VideoStream subscription(&engine, true, false);
  VideoStream screen(&engine, false, true);
  // Put back before the first ASSERT, since a failing ASSERT leaves the function and would keep
  // stream creation broken for later tests.
  ime::fake::Instance().SetStreamCreationFails(false);
  ASSERT_EQ(subscription.engineStream(), nullptr);
  ASSERT_EQ(screen.engineStream(), nullptr);

  screen.setMute(true);
  screen.setCNAME("cname");
  screen.createSendChannel(h264(), "screen video");
  screen.updateSendChannel(h264());
  screen.setRtpRtcpDataNeedSendCallback(nullptr, nullptr);
  VideoFrame frame;
  EXPECT_EQ(screen.incomingCaptureData(frame), -1);
  EXPECT_EQ(screen.setSendRtpStreamId('h', 5), -1);
  EXPECT_EQ(subscription.createReceiveChannel(h264(), "remote video"), -1);
  subscription.registerRenderFrameCallback(0, [](const uint8_t*, int, int, int, VideoStream::FrameType) {});
  EXPECT_EQ(subscription.requestRemoteKeyFrame(0), -1);
  StreamStatistics statistics;
  EXPECT_EQ(subscription.getRecvQosStatistics(0, &statistics), -1);
}

// One stream carries both a send and a receive channel, so the two queries must each reach their
// own set of numbers.
TEST_F(VideoStreamTest, StatisticsAreCopiedWholeForBothSides) {
  VideoStream stream(&engine_, false, true);
  stream.createSendChannel(h264(), "screen video");
  const int channel = stream.createReceiveChannel(h264(), "remote video");
  ime::VideoQOSStatistics send{};
  send.infps = 15;
  send.inkbps = 900;
  send.outfps = 14;
  send.outkbps = 850;
  send.rtt = 40;
  // An exact binary fraction, so the value does not suffer from rounding.
  send.loss = 0.125f;
  send.qualityLevel = 3;
  send.width = 1280;
  send.height = 720;
  ime::VideoQOSStatistics recv = send;
  // Differs from the send side in quality and freeze rate, which makes a mix-up of the two sides
  // visible.
  recv.qualityLevel = 5;
  recv.videoFreezeRate = 12;
  fakeOf(stream)->SetSendStatistics(send);
  fakeOf(stream)->SetRecvStatistics(channel, recv);

  StreamStatistics out;
  ASSERT_EQ(stream.getQosStatistics(&out), 0);
  EXPECT_EQ(out.inRate, 15);
  EXPECT_EQ(out.inBitrate, 900);
  EXPECT_EQ(out.outRate, 14);
  EXPECT_EQ(out.outBitrate, 850);
  EXPECT_EQ(out.rtt, 40);
  EXPECT_FLOAT_EQ(out.loss, 0.125f);
  EXPECT_EQ(out.quality, 3);
  EXPECT_EQ(out.width, 1280);
  EXPECT_EQ(out.height, 720);
  // Reuses the same output object, so the quality must change from 3 to 5 and cannot be left over
  // from the first call.
  ASSERT_EQ(stream.getRecvQosStatistics(channel, &out), 0);
  EXPECT_EQ(out.quality, 5);
  EXPECT_EQ(out.freezeRate, 12);
}

}  // namespace video_stream_test
}  // namespace mervo
