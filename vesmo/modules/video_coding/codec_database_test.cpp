/*
 * Checks the codec database from both sides with GoogleTest. Fake encoders and decoders count
 * their starts and releases and can be told to refuse, so most tests follow which calls reach them
 * after a change of record, payload type or registration. Captured log lines show the paths that
 * leave no other trace. The last tests decode a real H.264 stream through the internal decoders
 * and compare the pictures by MD5. Objects handed to a database are declared so that they outlive
 * it, or are released from it before they go.
 */
#include "vesmo/modules/video_coding/codec_database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/h264_session.h"
#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/modules/video_coding/timing.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::LogCapture;

// Stands in for the encoder registered from outside. A negative init_result drives SetSendCodec
// into its failure path, and periodic_result is the answer SetPeriodicKeyFrames passes on.
class FakeEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* codec, int32_t, size_t) override {
    ++inits;
    // A copy is needed because the record started with belongs to the database, which overwrites
    // it on later calls.
    started = *codec;
    return init_result;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t Encode(const VideoFrame&, const CodecSpecificInfo*, const std::vector<FrameType>*) override { return 0; }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetPeriodicKeyFrames(bool enable) override {
    periodic.push_back(enable);
    return periodic_result;
  }

  int inits = 0;
  int releases = 0;
  int32_t init_result = 0;
  int32_t periodic_result = 0;
  VideoCodec started;
  std::vector<bool> periodic;
};

// A decoder from outside: records each start, may refuse the first ones.
class FakeDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec* codec, int32_t cores) override {
    // The start is recorded before it may be refused, so starts also holds the failed attempts and
    // the selection each one was given.
    starts.push_back(*codec);
    start_cores.push_back(cores);
    if (refusals > 0) {
      --refusals;
      return -1;
    }
    return 0;
  }
  int32_t Decode(const EncodedImage&, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    return 0;
  }
  // A negative register_result makes GetDecoder drop a decoder that has already started.
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return register_result; }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  bool PrefersLateDecoding() const override { return false; }

  int refusals = 0;
  int32_t register_result = 0;
  int releases = 0;
  std::vector<VideoCodec> starts;
  std::vector<int> start_cores;
};

// Collects what reaches the user of the module: a hash per picture, the payload types announced
// and the decoder's name.
class Rendered : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame) override {
    // Frames without a buffer are skipped, as there are no pixels to hash.
    if (frame.video_frame_buffer()) md5s.push_back(test::Md5Hex(test::PackI420(*frame.video_frame_buffer())));
    return 0;
  }
  void OnIncomingPayloadType(int payload_type) override { payload_types.push_back(payload_type); }
  void OnDecoderImplementationName(const char* name) override { implementation = name; }

  std::vector<std::string> md5s;
  std::vector<int> payload_types;
  std::string implementation;
};

class TestFrame : public VCMEncodedFrame {
 public:
  // Carries no data, so it suits the fake decoder only. A width and height of 0 mean the packets
  // did not tell the size, and the registered size is then kept.
  TestFrame(uint8_t payload_type, uint32_t ts, uint32_t width = 0, uint32_t height = 0) {
    payload_type_ = payload_type;
    timestamp = ts;
    encodedWidth = width;
    encodedHeight = height;
  }
  // An H.264 access unit, its bytes copied.
  TestFrame(uint8_t payload_type, const vesmo::EncodedImage& image) : VCMEncodedFrame(image) {
    payload_type_ = payload_type;
    codec_ = kVideoCodecH264;
    codec_specific_info_.codecType = kVideoCodecH264;
  }
};

// Builds on the H.264 defaults and uses payload type 98, the one the fixture registers its encoder
// under.
VideoCodec SendCodec(uint16_t width, uint16_t height, uint8_t fps, uint32_t start, uint32_t max) {
  VideoCodec codec;
  VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
  codec.payloadType = 98;
  codec.width = width;
  codec.height = height;
  codec.maxFramerate = fps;
  codec.startBitrate = start;
  codec.maxBitrate = max;
  return codec;
}

// The defaults are those of H.264 for every type, because Codec() leaves an H.265 record blank.
// Unless a test changes it, the registered size is therefore 352x288.
VideoCodec ReceiveCodec(VideoCodecType type, uint8_t payload_type, int32_t selected = 0) {
  VideoCodec codec;
  VCMCodecDataBase::Codec(kVideoCodecH264, &codec);
  codec.codecType = type;
  codec.payloadType = payload_type;
  codec.codecSelected = selected;
  return codec;
}

// The whole message and its severity have to match, so a changed word or level in a log line fails
// the test.
bool Logged(const LogCapture& logs, const std::string& message, LoggingSeverity severity) {
  for (const auto& line : logs.lines()) {
    if (line.message == message && line.severity == severity) return true;
  }
  return false;
}

// --- send side ---------------------------------------------------------------

class SendCodecTest : public ::testing::Test {
 protected:
  // With the encoder registered but not started, the first SetSendCodec of each test always starts
  // it.
  SendCodecTest() { db_.RegisterExternalEncoder(&encoder_, 98); }

  VCMEncodedFrameCallback encoded_;
  FakeEncoder encoder_;
  FakeEncoder other_;
  // Declared last and so destroyed first: its destructor releases the encoder in use, which must
  // still exist then.
  VCMCodecDataBase db_{nullptr, &encoded_};
};

// SetSendCodec returns before it stores anything, so the payload type given to the callback object
// and the stored resolution are still 0 afterwards.
TEST(SendCodecWithoutEncoderTest, IsRefusedAndChangesNothing) {
  LogCapture logs;
  VCMEncodedFrameCallback encoded;
  VCMCodecDataBase db(nullptr, &encoded);
  const VideoCodec codec = SendCodec(640, 360, 30, 800, 0);
  EXPECT_FALSE(db.SetSendCodec(&codec, 1, 1200));
  EXPECT_TRUE(Logged(logs, "external_encoder not existed.", LS_WARNING));
  VideoCodec out;
  EXPECT_FALSE(db.SendCodec(&out));
  EXPECT_EQ(db.SendCodecType(), kVideoCodecUnknown);
  EXPECT_EQ(db.GetEncoder(), nullptr);
  EXPECT_EQ(encoded.PayloadType(), 0);
  EXPECT_FALSE(db.MatchesCurrentResolution(640, 360));
}

// 640 * 360 * 30 / 1000 is 6912, which a start of 5000 fits under and a start of 9000 replaces.
// The last row has the same maximum as the row before, so only its start bitrate changes and the
// encoder is not started again; the record it was started with still shows 3000.
TEST_F(SendCodecTest, MaximumBitrateRule) {
  struct Case {
    const char* name;
    uint32_t start, max;
    uint32_t want_start, want_max;
  } cases[] = {
      {"max 0: one bit per pixel at 640x360@30", 5000, 0, 5000, 6912},
      {"max 0: a larger start becomes the max", 9000, 0, 9000, 9000},
      {"a start above a given max is lowered to it", 5000, 3000, 3000, 3000},
      {"a given max above the start stays", 800, 3000, 800, 3000},
  };
  for (const auto& c : cases) {
    const VideoCodec codec = SendCodec(640, 360, 30, c.start, c.max);
    ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200)) << c.name;
    VideoCodec out;
    ASSERT_TRUE(db_.SendCodec(&out)) << c.name;
    EXPECT_EQ(out.startBitrate, c.want_start) << c.name;
    EXPECT_EQ(out.maxBitrate, c.want_max) << c.name;
    EXPECT_EQ(encoder_.started.maxBitrate, c.want_max) << c.name;  // a new max starts the encoder again
  }
  EXPECT_EQ(db_.SendCodecType(), kVideoCodecH264);
  EXPECT_EQ(encoded_.PayloadType(), 98);
  EXPECT_TRUE(db_.MatchesCurrentResolution(640, 360));
  EXPECT_FALSE(db_.MatchesCurrentResolution(640, 480));
}

// Each row first sets a base record and then changes one thing. Only the starts caused by the
// change are counted, as the base itself may restart the encoder after the previous row.
TEST_F(SendCodecTest, WhatStartsTheEncoderAgain) {
  struct Case {
    const char* name;
    void (*change)(VideoCodec&, int& cores, size_t& payload);
    bool reset;
  } cases[] = {
      {"the same record", [](VideoCodec&, int&, size_t&) {}, false},
      {"start bitrate", [](VideoCodec& c, int&, size_t&) { c.startBitrate = 500; }, false},
      {"maximum frame rate", [](VideoCodec& c, int&, size_t&) { c.maxFramerate = 15; }, false},
      {"target bitrate", [](VideoCodec& c, int&, size_t&) { c.targetBitrate = 700; }, false},
      {"decoder selection", [](VideoCodec& c, int&, size_t&) { c.codecSelected = 3; }, false},
      {"payload size 0 is the default 1440", [](VideoCodec&, int&, size_t& p) { p = 0; }, false},
      {"width", [](VideoCodec& c, int&, size_t&) { c.width = 320; }, true},
      {"height", [](VideoCodec& c, int&, size_t&) { c.height = 180; }, true},
      {"maximum bitrate", [](VideoCodec& c, int&, size_t&) { c.maxBitrate = 2000; }, true},
      {"minimum bitrate", [](VideoCodec& c, int&, size_t&) { c.minBitrate = 50; }, true},
      {"maximum quantiser", [](VideoCodec& c, int&, size_t&) { c.qpMax = 43; }, true},
      {"payload type", [](VideoCodec& c, int&, size_t&) { c.payloadType = 99; }, true},
      {"payload name", [](VideoCodec& c, int&, size_t&) { std::snprintf(c.payloadName, 32, "h264"); }, true},
      {"codec type", [](VideoCodec& c, int&, size_t&) { c.codecType = kVideoCodecH265; }, true},
      {"unknown codec type, even unchanged", [](VideoCodec& c, int&, size_t&) { c.codecType = kVideoCodecUnknown; },
       true},
      {"mode", [](VideoCodec& c, int&, size_t&) { c.mode = kScreensharing; }, true},
      {"key-frame interval", [](VideoCodec& c, int&, size_t&) { c.codecSpecific.h264.keyFrameInterval = 60; },
       true},
      {"frame dropping", [](VideoCodec& c, int&, size_t&) { c.codecSpecific.h264.frameDroppingOn = false; }, true},
      {"simulcast count", [](VideoCodec& c, int&, size_t&) { c.numberOfSimulcastStreams = 1; }, true},
      {"cores", [](VideoCodec&, int& n, size_t&) { n = 4; }, true},
      {"payload size", [](VideoCodec&, int&, size_t& p) { p = 1200; }, true},
  };
  for (const auto& c : cases) {
    // The maximum is given as 1500 rather than 0. A derived maximum would follow the frame rate,
    // and the row for the frame rate would then restart the encoder.
    VideoCodec base = SendCodec(640, 360, 30, 800, 1500);
    // For this row the base has the unknown type too, so nothing differs between the two records
    // and the restart comes from the type alone.
    if (std::string(c.name).rfind("unknown", 0) == 0) base.codecType = kVideoCodecUnknown;
    ASSERT_TRUE(db_.SetSendCodec(&base, 2, 1440)) << c.name;
    const int before = encoder_.inits;
    VideoCodec changed = base;
    // These match the base call, so a row that leaves them alone adds no reset. Setting the
    // payload size to 0 gives 1440 again and counts as no change.
    int cores = 2;
    size_t payload = 1440;
    c.change(changed, cores, payload);
    ASSERT_TRUE(db_.SetSendCodec(&changed, cores, payload)) << c.name;
    EXPECT_EQ(encoder_.inits - before, c.reset ? 1 : 0) << c.name;
    VideoCodec out;
    db_.SendCodec(&out);
    EXPECT_EQ(out.startBitrate, changed.startBitrate) << c.name;  // stored either way
  }
}

// The second call with the same record leaves the encoder alone. After another encoder is
// registered the record is still the same, and only the pending reset makes the third call release
// the old one and start the new one.
TEST_F(SendCodecTest, ARegisteredEncoderIsStartedOnTheNextSendCodec) {
  const VideoCodec codec = SendCodec(640, 360, 30, 800, 1500);
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  EXPECT_EQ(encoder_.inits, 1);
  db_.RegisterExternalEncoder(&other_, 98);
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  EXPECT_EQ(encoder_.releases, 1);  // the old wrapper let its encoder go
  EXPECT_EQ(other_.inits, 1);
}

TEST_F(SendCodecTest, AnEncoderThatDoesNotStart) {
  LogCapture logs;
  encoder_.init_result = -1;
  const VideoCodec codec = SendCodec(640, 360, 30, 800, 1500);
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200));
  EXPECT_TRUE(Logged(logs, "Failed to initialize video encoder.", LS_ERROR));
  EXPECT_EQ(db_.GetEncoder(), nullptr);
  VideoCodec out;
  EXPECT_FALSE(db_.SendCodec(&out));
  // The failed start is followed by a release of the wrapper, which reaches the encoder once.
  EXPECT_EQ(encoder_.releases, 1);
  // The same record tries again.
  encoder_.init_result = 0;
  EXPECT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  EXPECT_EQ(encoder_.inits, 2);
}

// The setting is stored without an encoder and handed over when one starts. Afterwards it goes
// straight to the encoder, whose refusal comes back as false.
TEST_F(SendCodecTest, PeriodicKeyFrames) {
  EXPECT_TRUE(db_.SetPeriodicKeyFrames(true));  // no encoder yet: stored
  const VideoCodec codec = SendCodec(640, 360, 30, 800, 1500);
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  EXPECT_EQ(encoder_.periodic, std::vector<bool>{true});  // given at the start
  encoder_.periodic_result = -1;
  EXPECT_FALSE(db_.SetPeriodicKeyFrames(false));  // the encoder's answer
  EXPECT_EQ(encoder_.periodic, (std::vector<bool>{true, false}));
}

TEST_F(SendCodecTest, DeregisteringTheEncoder) {
  const VideoCodec codec = SendCodec(640, 360, 30, 800, 1500);
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200));
  // Starts as true to show that the call clears it even when it refuses the payload type.
  bool was_send_codec = true;
  EXPECT_FALSE(db_.DeregisterExternalEncoder(97, &was_send_codec));
  EXPECT_FALSE(was_send_codec);
  EXPECT_NE(db_.GetEncoder(), nullptr);
  EXPECT_TRUE(db_.DeregisterExternalEncoder(98, &was_send_codec));
  EXPECT_TRUE(was_send_codec);
  EXPECT_EQ(encoder_.releases, 1);
  EXPECT_EQ(db_.GetEncoder(), nullptr);
  EXPECT_FALSE(db_.MatchesCurrentResolution(640, 360));  // the record was zeroed
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200));        // no encoder any more
}

// For I420 the expected 18247 is 352 * 288 pixels at 12 bits and 15 frames per second, in
// thousands and rounded down. Types without defaults read as VP8 because that is the type of a
// blank record, not because it was chosen.
TEST(CodecDefaultsTest, TheTable) {
  struct Case {
    const char* name;
    VideoCodecType type;
    const char* payload_name;
    VideoCodecType stored_type;
    uint8_t payload_type;
    uint16_t width, height;
    uint32_t start, max, min;
    uint8_t fps;
    uint32_t qp_max;
  } cases[] = {
      {"H.264", kVideoCodecH264, "H264", kVideoCodecH264, 100, 352, 288, 600, 0, 30, 15, 56},
      {"I420", kVideoCodecI420, "I420", kVideoCodecI420, 100, 352, 288, 18247, 18247, 30, 15, 0},
      {"RED", kVideoCodecRED, "red", kVideoCodecRED, 0, 0, 0, 0, 0, 0, 0, 0},
      {"ULPFEC", kVideoCodecULPFEC, "ulpfec", kVideoCodecULPFEC, 0, 0, 0, 0, 0, 0, 0, 0},
      {"H.265 stays all zero", kVideoCodecH265, "", kVideoCodecVP8, 0, 0, 0, 0, 0, 0, 0, 0},
      {"VP8 stays all zero", kVideoCodecVP8, "", kVideoCodecVP8, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    VideoCodec codec;
    // Set to other values beforehand, so that the zeros checked below prove the record was reset
    // and not just left as it was made.
    codec.codecSelected = 3;  // zeroed first
    codec.hasAlphaChannel = 1;
    codec.targetBitrate = 9;
    VCMCodecDataBase::Codec(c.type, &codec);
    EXPECT_STREQ(codec.payloadName, c.payload_name) << c.name;
    EXPECT_EQ(codec.codecType, c.stored_type) << c.name;
    EXPECT_EQ(codec.payloadType, c.payload_type) << c.name;
    EXPECT_EQ(codec.width, c.width) << c.name;
    EXPECT_EQ(codec.height, c.height) << c.name;
    EXPECT_EQ(codec.startBitrate, c.start) << c.name;
    EXPECT_EQ(codec.maxBitrate, c.max) << c.name;
    EXPECT_EQ(codec.minBitrate, c.min) << c.name;
    EXPECT_EQ(codec.maxFramerate, c.fps) << c.name;
    EXPECT_EQ(codec.qpMax, c.qp_max) << c.name;
    EXPECT_EQ(codec.codecSelected, 0) << c.name;
    EXPECT_EQ(codec.hasAlphaChannel, 0) << c.name;
    EXPECT_EQ(codec.targetBitrate, 0u) << c.name;
    EXPECT_EQ(codec.mode, kRealtimeVideo) << c.name;
    EXPECT_EQ(codec.numberOfSimulcastStreams, 0) << c.name;
  }
  // The codec's own settings are checked apart from the table, as only H.264 has defaults for them
  // here.
  VideoCodec h264;
  VCMCodecDataBase::Codec(kVideoCodecH264, &h264);
  EXPECT_TRUE(h264.codecSpecific.h264.frameDroppingOn);
  EXPECT_EQ(h264.codecSpecific.h264.keyFrameInterval, 3000);
  EXPECT_EQ(h264.codecSpecific.h264.spsData, nullptr);
  EXPECT_EQ(h264.codecSpecific.h264.ppsLen, 0u);
}

// --- receive side ------------------------------------------------------------

class ReceiveCodecTest : public ::testing::Test {
 protected:
  // The callback object holds pointers to the timing and the clock, so those two are declared, and
  // thus built, before it.
  ReceiveCodecTest() : clock_(0), timing_(&clock_), callback_(&timing_, &clock_) {
    callback_.SetUserReceiveCallback(&rendered_);
  }

  SimulatedClock clock_;
  VCMTiming timing_;
  VCMDecodedFrameCallback callback_;
  Rendered rendered_;
  // Outlive the database, which releases the decoder in use.
  FakeDecoder decoder_;
  FakeDecoder other_decoder_;
  VCMCodecDataBase db_{nullptr, nullptr};
};

// Walks one payload type through registration, removal and a refused replacement. The second
// removal returns false because the entry is already gone.
TEST_F(ReceiveCodecTest, RegistrationAndItsLines) {
  LogCapture logs;
  const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98);
  EXPECT_FALSE(db_.DecoderRegistered());
  EXPECT_TRUE(db_.RegisterReceiveCodec(&codec, 2, true));
  EXPECT_TRUE(Logged(logs,
                     " VCMCodecDataBase::RegisterReceiveCodec, payload_type : 98, number_of_cores : 2, "
                     "require_key_frame : 1",
                     LS_INFO));
  EXPECT_TRUE(db_.DecoderRegistered());
  EXPECT_TRUE(db_.DeregisterReceiveCodec(98));
  EXPECT_FALSE(db_.DeregisterReceiveCodec(98));
  EXPECT_FALSE(db_.DecoderRegistered());

  // An unknown type removes the earlier registration and is refused.
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 2, true));
  // The type is checked after the earlier entry has been removed, which is why no receive codec is
  // left once this is refused.
  const VideoCodec unknown = ReceiveCodec(kVideoCodecUnknown, 98);
  EXPECT_FALSE(db_.RegisterReceiveCodec(&unknown, 2, true));
  EXPECT_TRUE(Logged(logs, " VCMCodecDataBase::RegisterReceiveCodec error", LS_INFO));
  EXPECT_FALSE(db_.DecoderRegistered());
}

// The two records differ in width, and the decoder's start tells which one survived. The frame
// gives no size, so the registered width of 640 reaches the decoder together with the 3 cores of
// the first call.
TEST_F(ReceiveCodecTest, NegativeCoresAreRefusedAndTheEarlierRegistrationStays) {
  db_.RegisterExternalDecoder(&decoder_, 98);
  VideoCodec first = ReceiveCodec(kVideoCodecH264, 98);
  first.width = 640;
  ASSERT_TRUE(db_.RegisterReceiveCodec(&first, 3, false));
  VideoCodec second = first;
  second.width = 320;
  EXPECT_FALSE(db_.RegisterReceiveCodec(&second, -1, false));
  ASSERT_NE(db_.GetDecoder(TestFrame(98, 0), &callback_), nullptr);
  ASSERT_EQ(decoder_.starts.size(), 1u);
  EXPECT_EQ(decoder_.starts[0].width, 640);
  EXPECT_EQ(decoder_.start_cores[0], 3);
}

// Without an entry in the receive map no decoder is made and nothing is current, so
// PrefersLateDecoding falls back to true.
TEST_F(ReceiveCodecTest, NoReceiveCodecForThePayloadType) {
  LogCapture logs;
  EXPECT_EQ(db_.GetDecoder(TestFrame(99, 0), &callback_), nullptr);
  EXPECT_TRUE(Logged(logs, "Initializing decoder with payload type '99'.", LS_INFO));
  EXPECT_TRUE(Logged(logs, "Can't find a decoder associated with payload type: 99", LS_ERROR));
  VideoCodec out;
  EXPECT_FALSE(db_.ReceiveCodec(&out));
  EXPECT_EQ(db_.ReceiveCodecType(), kVideoCodecUnknown);
  EXPECT_TRUE(db_.PrefersLateDecoding());
}

// Each frame tries again, because a failed attempt leaves the current record blank and payload
// type 100 does not match it. The selection stays at 4: it is lowered only after a decoder was
// made and then failed to start.
TEST_F(ReceiveCodecTest, H265WithoutAnExternalDecoderNeverDecodes) {
  LogCapture logs;
  const VideoCodec codec = ReceiveCodec(kVideoCodecH265, 100, 4);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(db_.GetDecoder(TestFrame(100, i * 3000), &callback_), nullptr);
  }
  EXPECT_EQ(logs.Count("create decoder, type : 3 codecSelected:4"), 3u);
  size_t warnings = 0;
  for (const auto& line : logs.lines()) {
    warnings += line.message == "No internal decode of this type exists." && line.severity == LS_WARNING;
  }
  EXPECT_EQ(warnings, 3u);
  EXPECT_EQ(logs.Count("ptr_decoder is null"), 3u);
  // The receiver is told of a payload type only once a decoder has started, which never happens
  // here.
  EXPECT_TRUE(rendered_.payload_types.empty());
}

TEST_F(ReceiveCodecTest, TheDecoderFollowsThePayloadType) {
  LogCapture logs;
  FakeDecoder& h264 = decoder_;
  FakeDecoder& h265 = other_decoder_;
  db_.RegisterExternalDecoder(&h264, 98);
  db_.RegisterExternalDecoder(&h265, 100);
  EXPECT_TRUE(Logged(logs, " VCMCodecDataBase::RegisterExternalDecoder, payload_type : 98", LS_INFO));
  VideoCodec codec98 = ReceiveCodec(kVideoCodecH264, 98, 3);
  VideoCodec codec100 = ReceiveCodec(kVideoCodecH265, 100, 4);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec98, 1, true));
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec100, 1, true));

  // The registered size is 352x288, so 640x360 in the record and at the decoder can only have come
  // from this frame.
  VCMGenericDecoder* first = db_.GetDecoder(TestFrame(98, 0, 640, 360), &callback_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->External());
  EXPECT_TRUE(logs.Contains("use the external_dec_item"));
  EXPECT_EQ(rendered_.payload_types, std::vector<int>{98});
  // The first frame's size went into the record.
  VideoCodec current;
  ASSERT_TRUE(db_.ReceiveCodec(&current));
  EXPECT_EQ(current.width, 640);
  EXPECT_EQ(current.height, 360);
  EXPECT_EQ(h264.starts[0].width, 640);
  EXPECT_EQ(db_.ReceiveCodecType(), kVideoCodecH264);
  EXPECT_FALSE(db_.PrefersLateDecoding());

  // Both frames return the wrapper already made, one because its payload type matches and the
  // other because type 0 means no change.
  EXPECT_EQ(db_.GetDecoder(TestFrame(98, 3000), &callback_), first);  // same payload type
  EXPECT_EQ(db_.GetDecoder(TestFrame(0, 6000), &callback_), first);   // payload type 0
  EXPECT_EQ(h264.starts.size(), 1u);

  // The payload type differs, so the H.264 decoder is released before the H.265 one starts. The
  // announced types show one entry per decoder made, not one per frame.
  VCMGenericDecoder* second = db_.GetDecoder(TestFrame(100, 9000), &callback_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(h264.releases, 1);  // the old one went
  EXPECT_EQ(db_.ReceiveCodecType(), kVideoCodecH265);
  EXPECT_EQ(rendered_.payload_types, (std::vector<int>{98, 100}));
}

TEST_F(ReceiveCodecTest, DeregisteringAnExternalDecoderInUse) {
  LogCapture logs;
  // Local to the test and so gone before db_ is destroyed. That works because the deregistration
  // below releases the wrapper around it.
  FakeDecoder decoder;
  EXPECT_FALSE(db_.DeregisterExternalDecoder(98));
  EXPECT_TRUE(Logged(logs, " VCMCodecDataBase::DeregisterExternalDecoder, payload_type : 98", LS_INFO));
  db_.RegisterExternalDecoder(&decoder, 98);
  const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));
  ASSERT_NE(db_.GetDecoder(TestFrame(98, 0), &callback_), nullptr);

  // The wrapper around the decoder is released and the receive codec removed in this one call, so
  // the next frame finds neither.
  EXPECT_TRUE(db_.DeregisterExternalDecoder(98));
  EXPECT_EQ(decoder.releases, 1);
  VideoCodec out;
  EXPECT_FALSE(db_.ReceiveCodec(&out));
  EXPECT_FALSE(db_.DecoderRegistered());  // its receive codec went too
  EXPECT_EQ(db_.GetDecoder(TestFrame(98, 3000), &callback_), nullptr);
  EXPECT_FALSE(db_.DeregisterExternalDecoder(98));
}

// Registering a second decoder for a payload type first removes the first one completely, even
// while it is in use.
TEST_F(ReceiveCodecTest, ANewExternalDecoderReplacesTheOneInUse) {
  db_.RegisterExternalDecoder(&decoder_, 98);
  const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));
  ASSERT_NE(db_.GetDecoder(TestFrame(98, 0), &callback_), nullptr);
  db_.RegisterExternalDecoder(&other_decoder_, 98);
  EXPECT_EQ(decoder_.releases, 1);
  // Removing the old one took the payload type's receive codec with it.
  EXPECT_FALSE(db_.DecoderRegistered());
  // Needed because the replacement dropped the receive codec; without it the next frame would get
  // no decoder although one is registered.
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));
  ASSERT_NE(db_.GetDecoder(TestFrame(98, 3000), &callback_), nullptr);
  EXPECT_EQ(other_decoder_.starts.size(), 1u);
  EXPECT_EQ(decoder_.starts.size(), 1u);
}

// The decoder starts but turns the callback down. GetDecoder then releases it and clears its
// pointer, so destroying the database later does not reach the local decoder.
TEST_F(ReceiveCodecTest, ADecoderThatRefusesTheCallback) {
  LogCapture logs;
  FakeDecoder decoder;
  decoder.register_result = -1;
  db_.RegisterExternalDecoder(&decoder, 98);
  const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));
  EXPECT_EQ(db_.GetDecoder(TestFrame(98, 0), &callback_), nullptr);
  EXPECT_TRUE(Logged(logs, "VCMCodecDataBase RegisterDecodeCompleteCallback fail.", LS_ERROR));
  EXPECT_EQ(decoder.releases, 1);
  VideoCodec out;
  EXPECT_FALSE(db_.ReceiveCodec(&out));
}

// A failed start lowers the selection the next frame of the payload type
// starts with; the decoder here refuses its first start only.
TEST_F(ReceiveCodecTest, AFailedStartLowersTheSelection) {
  // The external decoder is used whatever the selection says, so each row reads the selection from
  // the records the decoder was started with.
  struct Case {
    const char* name;
    VideoCodecType type;
    int32_t selected;
    int32_t next;
  } cases[] = {
      {"H.265 6 becomes 4", kVideoCodecH265, 6, 4},
      {"H.265 5 stays", kVideoCodecH265, 5, 5},
      {"H.265 4 stays", kVideoCodecH265, 4, 4},
      {"H.264 3 becomes 1", kVideoCodecH264, 3, 1},
      {"H.264 2 becomes the software 0", kVideoCodecH264, 2, 0},
      {"H.264 1 becomes the software 0", kVideoCodecH264, 1, 0},
      {"H.264 0 stays", kVideoCodecH264, 0, 0},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakeDecoder decoder;
    decoder.refusals = 1;
    // A database per row keeps a lowered selection from reaching the next row. It is declared
    // after the decoder, so it is destroyed first.
    VCMCodecDataBase db(nullptr, nullptr);
    db.RegisterExternalDecoder(&decoder, 98);
    const VideoCodec codec = ReceiveCodec(c.type, 98, c.selected);
    ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, true)) << c.name;
    // The refused start costs this frame its decoder and releases it once. The frame after it uses
    // the same payload type and starts with the lowered selection.
    EXPECT_EQ(db.GetDecoder(TestFrame(98, 0), &callback_), nullptr) << c.name;
    EXPECT_TRUE(Logged(logs, "Decoder init fail!", LS_ERROR)) << c.name;
    EXPECT_EQ(decoder.releases, 1) << c.name;
    EXPECT_NE(db.GetDecoder(TestFrame(98, 3000), &callback_), nullptr) << c.name;
    ASSERT_EQ(decoder.starts.size(), 2u) << c.name;
    EXPECT_EQ(decoder.starts[0].codecSelected, c.selected) << c.name;
    EXPECT_EQ(decoder.starts[1].codecSelected, c.next) << c.name;
  }
}

// The address is written down while the object exists, as it is needed after the scope ends. The
// comparison relies on the log printing a pointer the way %p does.
TEST(CodecDataBaseLifeTest, ConstructionAndDestructionLines) {
  LogCapture logs;
  FakeEncoder encoder;
  VCMEncodedFrameCallback encoded;
  std::string address;
  {
    VCMCodecDataBase db(nullptr, &encoded);
    char text[32];
    std::snprintf(text, sizeof(text), "%p", static_cast<void*>(&db));
    address = text;
    db.RegisterExternalEncoder(&encoder, 98);
    const VideoCodec codec = SendCodec(640, 360, 30, 800, 1500);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200));
  }
  EXPECT_TRUE(Logged(logs, "VCMCodecDataBase ctor:" + address, LS_INFO));
  EXPECT_TRUE(Logged(logs, "~VCMCodecDataBase dtor.", LS_INFO));
  EXPECT_EQ(encoder.releases, 1);  // the encoder was released with it
}

// --- the H.264 decoders, on a real stream --------------------------------------

class H264DecoderSelectionTest : public ReceiveCodecTest {
 protected:
  // The stream is made once and shared by the tests of this suite.
  static void SetUpTestSuite() { stream_.Make("baseline", 64, 48, 2); }
  static void TearDownTestSuite() { stream_.Remove(); }
  void SetUp() override {
    // Skipping here keeps the test body from running, which would otherwise use a stream that does
    // not exist.
    if (!stream_) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_FALSE(stream_->units.empty());
    // The first unit has to be a key frame, as each new decoder is fed this unit alone and has no
    // earlier picture to refer to.
    ASSERT_TRUE(stream_->units[0].key);
  }
  // The switch is static and would otherwise carry over into later tests, where selection 3 is
  // expected to start.
  void TearDown() override { platform::video::Session::SetUnavailableForTesting(false); }

  // The stream's IDR again, under its own timestamp.
  int32_t DecodeIdr(uint32_t ts) {
    TestFrame frame(98, test::ImageOf(stream_->units[0], ts));
    VCMGenericDecoder* decoder = db_.GetDecoder(frame, &callback_);
    // A value of its own for having no decoder at all, to tell it from what Decode returns.
    if (!decoder) return -100;
    return decoder->Decode(frame, clock_.TimeInMilliseconds());
  }

  static test::SuiteStream stream_;
};
test::SuiteStream H264DecoderSelectionTest::stream_;

// Selection 3 fails and becomes 1, which also makes the platform decoder, fails as well and
// becomes 0. So two frames are lost and the third is decoded by OpenH264.
TEST_F(H264DecoderSelectionTest, APlatformDecoderThatCannotStartFallsBackToOpenH264) {
  LogCapture logs;
  platform::video::Session::SetUnavailableForTesting(true);
  const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98, 3);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&codec, 1, true));

  EXPECT_EQ(DecodeIdr(0), -100);
  EXPECT_EQ(DecodeIdr(3000), -100);
  EXPECT_EQ(DecodeIdr(6000), 0);

  // Only the lines about making and failing decoders are kept, so that their order can be compared
  // without the other messages in between.
  std::vector<std::string> order;
  for (const auto& m : logs.messages()) {
    if (m.rfind("create decoder", 0) == 0 || m == "Decoder init fail!" || m.rfind("Creating ", 0) == 0) {
      order.push_back(m);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"create decoder, type : 2 codecSelected:3",
                                             "Creating H264VideoToolboxDecoder.", "Decoder init fail!",
                                             "create decoder, type : 2 codecSelected:1",
                                             "Creating H264VideoToolboxDecoder.", "Decoder init fail!",
                                             "create decoder, type : 2 codecSelected:0",
                                             "Creating OpenH264DecoderImpl"}));
  // This line appears once per attempt, also for the platform decoder, so it does not tell which
  // kind was made.
  EXPECT_EQ(logs.Count("Create H264 Software Decode."), 3u);
  EXPECT_EQ(rendered_.implementation, "unknown");  // OpenH264's name
  // One picture in all: the first two frames never reached a decoder.
  EXPECT_EQ(rendered_.md5s, std::vector<std::string>{stream_->md5s[0]});
}

// Covers the software decoder with 0 and the platform decoder with 3. Both have to give the same
// picture as the reference, bit for bit.
TEST_F(H264DecoderSelectionTest, EachSelectionDecodesAsFfmpeg) {
  for (int32_t selected : {0, 3}) {
    LogCapture logs;
    // The receiver is shared by both rounds, so the picture of the first would otherwise be
    // counted in the second.
    rendered_.md5s.clear();
    VCMCodecDataBase db(nullptr, nullptr);
    const VideoCodec codec = ReceiveCodec(kVideoCodecH264, 98, selected);
    ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, true));
    TestFrame frame(98, test::ImageOf(stream_->units[0], 0));
    VCMGenericDecoder* decoder = db.GetDecoder(frame, &callback_);
    ASSERT_NE(decoder, nullptr) << selected;
    EXPECT_FALSE(decoder->External());
    ASSERT_EQ(decoder->Decode(frame, 0), 0) << selected;
    VideoCodec current;
    ASSERT_TRUE(db.ReceiveCodec(&current));
    // The selection is lowered only after a failed start, so finding it unchanged shows that the
    // requested decoder itself did the work.
    EXPECT_EQ(current.codecSelected, selected);
    EXPECT_TRUE(logs.Contains(selected == 0 ? "Creating OpenH264DecoderImpl" : "Creating H264VideoToolboxDecoder."));
    EXPECT_EQ(logs.Count("Decoder init fail!"), 0u);
    // The platform decoder may deliver from its own thread; the release waits for it.
    decoder->Release();
    EXPECT_EQ(rendered_.md5s, std::vector<std::string>{stream_->md5s[0]}) << selected;
  }
}

}  // namespace
}  // namespace vesmo
