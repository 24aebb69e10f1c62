/*
 * Checks the encoder wrapper and the encoded-frame callback with fakes on each side. FakeEncoder
 * stands below the wrapper, recording calls and answering from a queue of results, while
 * Transport, PostEncode and RateObserver record what comes out. FakeEncoder delivers no pictures
 * itself, so the wrapper tests look at calls and results, and the EncodedFrameCallbackTest fixture
 * feeds the callback directly through Deliver. Tables of cases cover parameter changes, repeated
 * encoding after an overshoot, and the RTP header for different codecs.
 */
#include "vesmo/modules/video_coding/generic_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace generic_encoder_test {

// Records what it is told; each Encode answers the next queued result.
class FakeEncoder : public VideoEncoder {
 public:
  // Copies the settings, so they can be read after the caller's object is gone.
  int32_t InitEncode(const VideoCodec* codec, int32_t, size_t) override {
    ++inits;
    init_codec = *codec;
    return init_result;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* c) override {
    callback = c;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t Encode(const VideoFrame&, const CodecSpecificInfo*, const std::vector<FrameType>* types) override {
    // Recorded before the result is chosen, so failed attempts count too and the vector's size is
    // the number of encodes.
    encoded_types.push_back(*types);
    // An empty queue means success, so tests that do not care about results need not fill it.
    if (results.empty()) return 0;
    const int32_t r = results.front();
    results.erase(results.begin());
    return r;
  }
  int32_t SetChannelParameters(uint32_t loss, int64_t rtt) override {
    channel.emplace_back(loss, rtt);
    return 0;
  }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    rates.emplace_back(kbps, fps);
    return 0;
  }
  int32_t SetClearMode(bool enable) override {
    clear_mode = enable;
    // An unusual value, so a test can see that the wrapper returned this answer and not one of its
    // own.
    return 5;
  }
  const char* ImplementationName() const override { return "fake"; }

  int inits = 0;
  int releases = 0;
  int32_t init_result = 0;
  VideoCodec init_codec;
  EncodedImageCallback* callback = nullptr;
  std::vector<std::vector<FrameType>> encoded_types;
  std::vector<int32_t> results;
  std::vector<std::pair<uint32_t, int64_t>> channel;
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  bool clear_mode = false;
};

// Keeps the bitrate as it arrives, to set against the rounded kbit/s that the encoder receives.
class RateObserver : public VideoEncoderRateObserver {
 public:
  void OnSetRates(uint32_t bps, int fps) override { told.emplace_back(bps, fps); }
  std::vector<std::pair<uint32_t, int>> told;
};

class Transport : public VCMPacketizationCallback {
 public:
  // The header is copied because the caller's one is a local that ends with the Encoded call.
  int32_t SendData(uint8_t pt, const EncodedImage& image, const RTPFragmentationHeader& frag,
                   const RTPVideoHeader* header) override {
    payload_types.push_back(pt);
    lengths.push_back(image.length);
    fragments.push_back(frag.size());
    headers.push_back(*header);
    // Set by the test; a negative value plays a transport that refuses the data.
    return result;
  }
  void OnEncoderImplementationName(const char* name) override { implementation = name; }

  int32_t result = 0;
  std::vector<uint8_t> payload_types;
  std::vector<size_t> lengths;
  std::vector<size_t> fragments;
  std::vector<RTPVideoHeader> headers;
  std::string implementation;
};

class PostEncode : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    lengths.push_back(image.length);
    // Adds one when codec information was given, so 0 means that it was withheld every time.
    with_info += info != nullptr;
    return 0;
  }
  void SetExternalBitrate(uint32_t bps) override { bitrate = bps; }
  void ForceExternalIntra() override { ++intra; }

  std::vector<size_t> lengths;
  int with_info = 0;
  uint32_t bitrate = 0;
  int intra = 0;
};

// The start bitrate is in kbit/s, so a wrapper initialised with this codec stores 800000 bit/s.
// The mode is a parameter because it decides whether an overshoot is encoded again.
VideoCodec H264Codec(VideoCodecMode mode = kRealtimeVideo) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::snprintf(codec.payloadName, sizeof(codec.payloadName), "H264");
  codec.payloadType = 98;
  codec.width = 640;
  codec.height = 360;
  codec.startBitrate = 800;
  codec.maxFramerate = 30;
  codec.mode = mode;
  return codec;
}

// The encoder has no rate observer here, which the wrapper accepts.
TEST(GenericEncoderTest, InitEncodeKeepsTheStartRatesAndRegistersTheCallback) {
  test::LogCapture logs;
  FakeEncoder fake;
  VCMEncodedFrameCallback encoded;
  VCMGenericEncoder encoder(&fake, nullptr, &encoded);
  const VideoCodec codec = H264Codec();
  ASSERT_EQ(encoder.InitEncode(&codec, 2, 1200), 0);
  const EncoderParameters params = encoder.GetEncoderParameters();
  EXPECT_EQ(params.target_bitrate, 800000u);
  EXPECT_EQ(params.input_frame_rate, 30u);
  EXPECT_EQ(fake.callback, &encoded);
  EXPECT_TRUE(logs.Contains("VCMGenericEncoder ctor"));
  EXPECT_TRUE(logs.Contains("VCMGenericEncoder::InitEncode"));

  FakeEncoder refusing;
  refusing.init_result = -1;
  VCMGenericEncoder failed(&refusing, nullptr, &encoded);
  EXPECT_EQ(failed.InitEncode(&codec, 2, 1200), -1);
  // Still null, because the callback is registered only after the encoder has started.
  EXPECT_EQ(refusing.callback, nullptr);
  bool error_line = false;
  for (const auto& line : logs.lines()) {
    // The payload name must appear in the text and the severity must match on the same line; one
    // such line is enough.
    error_line |= line.message == "Failed to initialize the encoder associated with payload name: H264" &&
                  line.severity == LS_ERROR;
  }
  EXPECT_TRUE(error_line);
}

// The steps build on each other: each is compared with the parameters of the step before, and the
// first with what InitEncode stored. Reordering them changes what the encoder should be told.
TEST(GenericEncoderTest, ParametersReachTheEncoderOnlyWhenTheyChange) {
  FakeEncoder fake;
  RateObserver observer;
  VCMEncodedFrameCallback encoded;
  VCMGenericEncoder encoder(&fake, &observer, &encoded);
  const VideoCodec codec = H264Codec();
  // Stores 800000 bit/s and 30 frames per second beside a loss and round-trip time of zero, which
  // is why the first step changes nothing.
  encoder.InitEncode(&codec, 1, 1200);

  struct Step {
    const char* name;
    EncoderParameters params;
    std::vector<std::pair<uint32_t, int64_t>> channel;
    std::vector<std::pair<uint32_t, uint32_t>> rates;
  } steps[] = {
      {"the start rates again: nothing told", {800000, 0, 0, 30}, {}, {}},
      {"loss changes: channel only", {800000, 10, 0, 30}, {{10, 0}}, {}},
      {"rtt changes: channel only", {800000, 10, 60, 30}, {{10, 60}}, {}},
      {"bitrate rounds down below half a kbit", {1499, 10, 60, 30}, {}, {{1, 30}}},
      {"bitrate rounds up from half a kbit", {1500, 10, 60, 30}, {}, {{2, 30}}},
      {"frame rate changes: rates", {1500, 10, 60, 15}, {}, {{2, 15}}},
  };
  for (const auto& s : steps) {
    // The records are emptied for each step, so they show just what this step caused.
    fake.channel.clear();
    fake.rates.clear();
    observer.told.clear();
    encoder.SetEncoderParameters(s.params);
    EXPECT_EQ(fake.channel, s.channel) << s.name;
    // Changes are judged in bit/s: going from 1499 to 1500 is a difference of one bit, yet it is
    // told as 2 kbit/s.
    EXPECT_EQ(fake.rates, s.rates) << s.name;
    // The observer hears the rates in bit/s.
    EXPECT_EQ(observer.told.size(), s.rates.size()) << s.name;
    // Steps that leave the rates alone tell the observer nothing, so there is no first entry to
    // read.
    if (!observer.told.empty()) {
      EXPECT_EQ(observer.told[0].first, s.params.target_bitrate) << s.name;
    }
    // The new values are stored even when just one group of them was passed on.
    EXPECT_EQ(encoder.GetEncoderParameters().rtt, s.params.rtt) << s.name;
  }
}

// The result -14 is the overshoot that the wrapper looks for. With {-14, 0} in screen sharing the
// first attempt takes -14 and the second takes 0, which is returned; in real-time mode the same
// -14 goes back after one encode.
TEST(GenericEncoderTest, AnOvershootIsEncodedAgainOnlyInScreenSharing) {
  struct Case {
    const char* name;
    VideoCodecMode mode;
    std::vector<int32_t> results;
    int32_t returned;
    size_t encodes;
  } cases[] = {
      {"screen sharing: encoded again, second result", kScreensharing, {-14, 0}, 0, 2},
      {"screen sharing: only once more", kScreensharing, {-14, -14}, -14, 2},
      {"real-time video: the overshoot stands", kRealtimeVideo, {-14}, -14, 1},
      {"screen sharing: other failures stand", kScreensharing, {-1}, -1, 1},
  };
  for (const auto& c : cases) {
    FakeEncoder fake;
    Transport transport;
    VCMEncodedFrameCallback encoded;
    // A transport is needed because the encoder's name travels through the callback to it, and is
    // dropped without one.
    encoded.SetTransportCallback(&transport);
    VCMGenericEncoder encoder(&fake, nullptr, &encoded);
    const VideoCodec codec = H264Codec(c.mode);
    encoder.InitEncode(&codec, 1, 1200);
    fake.results = c.results;
    EXPECT_EQ(encoder.Encode(VideoFrame(), nullptr, {kVideoFrameKey}), c.returned) << c.name;
    EXPECT_EQ(fake.encoded_types.size(), c.encodes) << c.name;
    EXPECT_EQ(transport.implementation, "fake") << c.name;
  }
}

TEST(GenericEncoderTest, ForwardsToTheEncoder) {
  FakeEncoder fake;
  VCMEncodedFrameCallback encoded;
  VCMGenericEncoder encoder(&fake, nullptr, &encoded);
  // With no frame types the wrapper answers by itself, and the fake sees no call.
  EXPECT_EQ(encoder.Encode(VideoFrame(), nullptr, {}), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(fake.encoded_types.empty());
  EXPECT_EQ(encoder.SetClearMode(true), 5);  // the encoder's answer
  EXPECT_TRUE(fake.clear_mode);
  // FakeEncoder does not override SetPeriodicKeyFrames or SupportsNativeHandle, so the answers
  // here are the defaults of VideoEncoder.
  EXPECT_EQ(encoder.SetPeriodicKeyFrames(true), -1);
  EXPECT_STREQ(encoder.ImplementationName(), "fake");
  EXPECT_FALSE(encoder.SupportsNativeHandle());
  // Started after the constructor has logged, so it holds what Release writes.
  test::LogCapture logs;
  encoder.Release();
  EXPECT_EQ(fake.releases, 1);
  EXPECT_TRUE(logs.Contains("VCMGenericEncoder::Release"));
}

// The callback starts with a post-encode receiver but no transport, and a test that wants one
// attaches it. The image points into the fixture's own bytes, so it stays valid for the whole
// test.
class EncodedFrameCallbackTest : public ::testing::Test {
 protected:
  EncodedFrameCallbackTest() {
    image_.length = 5;
    image_.rotation = kVideoRotation_270;
    fragmentation_.Resize(2);
  }
  // Plays the encoder delivering one picture. Codec details are filled in for H.264 and VP8 alone;
  // another type goes through with its defaults.
  int32_t Deliver(VideoCodecType type) {
    CodecSpecificInfo info;
    info.codecType = type;
    if (type == kVideoCodecH264) {
      info.codecSpecific.h264.packetizationMode = kH264NonInterleaved;
      info.codecSpecific.h264.simulcastIdx = 1;
    }
    if (type == kVideoCodecVP8) {
      info.codecSpecific.vp8.pictureId = 17;
      info.codecSpecific.vp8.simulcastIdx = 2;
    }
    return callback_.Encoded(image_, &info, &fragmentation_);
  }

  uint8_t bytes_[5] = {1, 2, 3, 4, 5};
  EncodedImage image_{bytes_, 5, 5};
  RTPFragmentationHeader fragmentation_;
  PostEncode post_;
  Transport transport_;
  VCMEncodedFrameCallback callback_{&post_};
};

// Deliver does pass codec information, so the zero count shows that the callback held it back.
TEST_F(EncodedFrameCallbackTest, WithoutTransportOnlyThePostEncodeCallbackSeesTheImage) {
  EXPECT_EQ(Deliver(kVideoCodecH264), VCM_UNINITIALIZED);
  EXPECT_EQ(post_.lengths, std::vector<size_t>{5});
  EXPECT_EQ(post_.with_info, 0);  // given without codec information
}

// The H.265 case shows a header left alone by the codec copy: its codec reads as the default, VP8,
// with picture id and simulcast index 0, while the rotation is still set from the image.
TEST_F(EncodedFrameCallbackTest, TheTransportGetsPayloadTypeImageAndHeader) {
  callback_.SetTransportCallback(&transport_);
  callback_.SetPayloadType(98);
  struct Case {
    const char* name;
    VideoCodecType type;
    VideoCodecType header_codec;
    uint8_t simulcast;
  } cases[] = {
      {"H.264: codec and packetisation mode", kVideoCodecH264, kVideoCodecH264, 1},
      {"VP8: picture id", kVideoCodecVP8, kVideoCodecVP8, 2},
      {"H.265: the codec part stays zero", kVideoCodecH265, kVideoCodecVP8, 0},
  };
  for (const auto& c : cases) {
    // Only the headers are emptied between cases. The payload types and fragment counts pile up,
    // which is why three of each are expected after the loop.
    transport_.headers.clear();
    EXPECT_EQ(Deliver(c.type), VCM_OK) << c.name;
    ASSERT_EQ(transport_.headers.size(), 1u) << c.name;
    const RTPVideoHeader& h = transport_.headers[0];
    EXPECT_EQ(h.codec, c.header_codec) << c.name;
    EXPECT_EQ(h.simulcastIdx, c.simulcast) << c.name;
    EXPECT_EQ(h.rotation, kVideoRotation_270) << c.name;
    if (c.type == kVideoCodecH264) {
      EXPECT_EQ(h.codecHeader.h264.packetizationMode, kH264NonInterleaved);
    }
    if (c.type == kVideoCodecVP8) {
      EXPECT_EQ(h.codecHeader.vp8.pictureId, 17);
    }
    if (c.type == kVideoCodecH265) {
      EXPECT_EQ(h.codecHeader.vp8.pictureId, 0);
    }
  }
  EXPECT_EQ(transport_.payload_types, (std::vector<uint8_t>{98, 98, 98}));
  EXPECT_EQ(transport_.fragments, (std::vector<size_t>{2, 2, 2}));

  transport_.result = -3;
  EXPECT_EQ(Deliver(kVideoCodecH264), -3);  // passed back as it is
}

TEST_F(EncodedFrameCallbackTest, TheExternalEncoderHooksReachThePostEncodeCallback) {
  callback_.SetExternalBitrate(300000);
  callback_.ForceExternalIntra();
  EXPECT_EQ(post_.bitrate, 300000u);
  EXPECT_EQ(post_.intra, 1);
  // Built without a post-encode receiver, so the next two calls have no effect; once one is set,
  // the same call gets through and the count goes from 1 to 2.
  VCMEncodedFrameCallback bare;
  bare.SetExternalBitrate(1);  // nobody to tell
  bare.ForceExternalIntra();
  bare.SetPostEncodeCallback(&post_);
  bare.ForceExternalIntra();
  EXPECT_EQ(post_.intra, 2);
}

}  // namespace generic_encoder_test
}  // namespace vesmo
