/*
 * Drives a VideoSender through a fake encoder, a counting transport and a simulated clock, so that
 * rates and drops follow from chosen frame sizes and not from real time. A frame goes in through
 * AddVideoFrame, FakeEncoder records it and returns an image at once, and CountingTransport notes
 * the image's size with the simulated time. Each test creates its sender, then registers the
 * encoder and the codec, in that order. The first group checks results, requests and logging call
 * by call; the FrameDropperProofTest group runs seconds of video against an encoder that
 * overshoots and compares the bytes sent with the target.
 */
#include "vesmo/modules/video_coding/video_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace vcm {
namespace video_sender_test {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
// Integer division gives 33333 microseconds, so 30 frames take 999990, slightly less than a
// second. Tests that need a full second have to allow for this.
constexpr int64_t kFrameIntervalUs = 1000000 / kFps;
constexpr uint8_t kPayloadType = 100;

// Encodes nothing: records what it is told and hands the callback an image
// of a chosen size per frame type (a pre-encoded frame keeps its own bytes).
class FakeEncoder : public VideoEncoder {
 public:
  // Bit rate in kbit/s, as SetRates receives it, while the sender's own interface uses bit/s.
  struct Rates {
    uint32_t kbps;
    uint32_t fps;
  };

  int32_t InitEncode(const VideoCodec* settings, int32_t, size_t) override {
    ++init_calls;
    settings_ = *settings;
    return init_result;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo*, const std::vector<FrameType>* frame_types) override {
    // Recorded before the hook and before a forced failure, so frame_types_seen and frames_seen
    // also hold encodes that returned an error. Both grow together and share their indexes.
    frame_types_seen.push_back(*frame_types);
    frames_seen.push_back(frame);
    // One-shot: cleared before it runs.
    if (std::function<void()> hook = std::exchange(during_encode, nullptr)) hook();
    // A failing encode delivers no image, so the transport sees nothing of it.
    if (encode_result < 0) return encode_result;
    // The first stream's type alone selects the size and type of the image; with simulcast there
    // is still one image per call.
    const bool key = (*frame_types)[0] == kVideoFrameKey;
    size_t length = key ? key_frame_bytes : delta_frame_bytes;
    FrameType type = key ? kVideoFrameKey : kVideoFrameDelta;
    if (frame.is_pre_encoded()) {
      length = frame.encoded_data()->size();
      type = frame.encoded_frame_type();
    }
    // A size of 0 stands for an encoder that accepts a frame but produces no output.
    if (callback_ != nullptr && length > 0) {
      // The image only points at these bytes, so they live in a member that is reused from frame
      // to frame. Their content does not matter to the tests, only their number.
      buffer_.resize(length);
      EncodedImage image(buffer_.data(), length, buffer_.size());
      image.timestamp = frame.timestamp();
      image.frameType = type;
      image.encodedWidth = frame.width();
      image.encodedHeight = frame.height();
      image.completeFrame = true;
      // Called before Encode returns, so the transport's list is complete as soon as AddVideoFrame
      // is back.
      callback_->Encoded(image, nullptr, nullptr);
    }
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    rates.push_back({kbps, fps});
    return 0;
  }
  int32_t SetClearMode(bool enable) override {
    clear_mode.push_back(enable);
    // Lets a test learn at which moment the call arrived, from whichever thread made it.
    if (on_clear_mode) on_clear_mode();
    return 0;
  }
  void OnDroppedFrame() override { ++dropped_notices; }

  // The members from here to on_clear_mode are set by a test to steer the fake; those after them
  // are what it has recorded.
  int32_t init_result = 0;
  int32_t encode_result = 0;
  size_t key_frame_bytes = 1000;
  size_t delta_frame_bytes = 1000;
  std::function<void()> during_encode;
  std::function<void()> on_clear_mode;

  int init_calls = 0;
  int dropped_notices = 0;
  std::vector<std::vector<FrameType>> frame_types_seen;
  std::vector<VideoFrame> frames_seen;
  std::vector<Rates> rates;
  std::vector<bool> clear_mode;

 private:
  VideoCodec settings_;
  EncodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> buffer_;
};

// The packetiser's place: counts what would go on the wire.
class CountingTransport : public VCMPacketizationCallback {
 public:
  int32_t SendData(uint8_t, const EncodedImage& image, const RTPFragmentationHeader&, const RTPVideoHeader*) override {
    // clock_ms has to be set before the first image arrives, because calling an empty
    // std::function throws. The fixture's constructor does this.
    frames.push_back({clock_ms(), image.length, image.frameType});
    return 0;
  }
  struct Sent {
    int64_t time_ms;
    size_t bytes;
    FrameType type;
  };
  // Bytes sent in [from_ms, to_ms).
  size_t BytesBetween(int64_t from_ms, int64_t to_ms) const {
    size_t bytes = 0;
    // The start counts and the end does not, so adjoining intervals count no image twice.
    for (const Sent& s : frames) {
      if (s.time_ms >= from_ms && s.time_ms < to_ms) bytes += s.bytes;
    }
    return bytes;
  }
  std::function<int64_t()> clock_ms;
  std::vector<Sent> frames;
};

class FakeStats : public VCMSendStatisticsCallback {
 public:
  int32_t SendStatistics(const uint32_t bit_rate, const uint32_t frame_rate) override {
    calls.push_back({bit_rate, frame_rate});
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
};

// Keeps the frame rates announced after successful encodes and ignores the picture-size settings.
class FakeQm : public VCMQMSettingsCallback {
 public:
  int32_t SetVideoQMSettings(const uint32_t, const uint32_t, const uint32_t) override { return 0; }
  void SetTargetFramerate(int frame_rate) override { target_frame_rates.push_back(frame_rate); }
  std::vector<int> target_frame_rates;
};

// A platform picture that turns into I420 of its own size, or into nothing.
class FakeNativeBuffer : public NativeHandleBuffer {
 public:
  FakeNativeBuffer(int width, int height, bool convertible)
      : NativeHandleBuffer(this, width, height), convertible_(convertible) {}
  std::shared_ptr<VideoFrameBuffer> NativeToI420Buffer() override {
    // The null result plays a failed conversion, which AddVideoFrame has to turn into a parameter
    // error.
    return convertible_ ? I420Buffer::Create(width(), height()) : nullptr;
  }

 private:
  const bool convertible_;
};

// Rates are in kbit/s. The number of simulcast streams is left at the codec's default, and tests
// that need more streams set it themselves.
VideoCodec H264Codec(uint32_t start_kbps = 300, uint32_t max_kbps = 2000, uint32_t min_kbps = 30) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  std::strcpy(codec.payloadName, "H264");
  codec.payloadType = kPayloadType;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.startBitrate = start_kbps;
  codec.maxBitrate = max_kbps;
  codec.minBitrate = min_kbps;
  codec.maxFramerate = kFps;
  return codec;
}

class VideoSenderTest : public ::testing::Test {
 protected:
  // The transport reads the same clock that the sender was given, so send times and frame times
  // can be compared directly.
  VideoSenderTest() : clock_(10000000) {
    transport_.clock_ms = [this] { return clock_.TimeInMilliseconds(); };
  }

  void CreateSender(VCMQMSettingsCallback* qm = nullptr) {
    // Replaces any sender from an earlier round of a table test. The encoder, transport and clock
    // stay, along with what they have recorded, so loops clear the lists they examine.
    sender_ = std::make_unique<VideoSender>(&clock_, nullptr, nullptr, qm);
    sender_->RegisterTransportCallback(&transport_);
  }

  void Register(const VideoCodec& codec) {
    // The encoder goes first: without one for this payload type the database refuses the codec, as
    // RegistrationResults shows.
    sender_->RegisterExternalEncoder(&encoder_, codec.payloadType);
    ASSERT_EQ(0, sender_->RegisterSendCodec(&codec, 1, 1200));
  }

  VideoFrame RawFrame(int width = kWidth, int height = kHeight) {
    // Advances the timestamp by one frame at 90 kHz: 90000 / 30 = 3000 ticks.
    timestamp_ += 90000 / kFps;
    return VideoFrame(I420Buffer::Create(width, height), timestamp_, clock_.TimeInMilliseconds(), kVideoRotation_0);
  }

  // Carries encoded bytes and no picture buffer. The size given here may differ from the codec's,
  // which a raw frame's may not.
  VideoFrame PreEncodedFrame(size_t bytes, int width, int height, FrameType type = kVideoFrameDelta) {
    timestamp_ += 90000 / kFps;
    VideoFrame frame;
    auto data = EncodedDataBuffer::Create(bytes, width, height);
    data->set_size(bytes);
    frame.set_encoded_data(data);
    frame.set_timestamp(timestamp_);
    frame.SetPreEncoded(type == kVideoFrameKey ? 91 : 92, kVideoCodecH264, type);
    return frame;
  }

  // Drops every raw frame from now on: the video is suspended.
  void ForceDrops() {
    // Needs a registered codec, since the threshold comes from it. With the default minimum of 30
    // kbit/s the threshold is 30000 bit/s, and the target of 1000 lies far below.
    sender_->SuspendBelowMinBitrate();
    sender_->SetChannelParameters(1000, 0, 0);
    ASSERT_TRUE(sender_->VideoSuspended());
  }

  // One raw frame, then one frame interval later.
  int32_t AddFrameAndWait() {
    const int32_t result = sender_->AddVideoFrame(RawFrame(), nullptr, nullptr);
    // Time moves on after a failed or dropped frame as well, so the spacing of the input stays
    // even.
    clock_.AdvanceTimeMicroseconds(kFrameIntervalUs);
    return result;
  }

  SimulatedClock clock_;
  FakeEncoder encoder_;
  CountingTransport transport_;
  // Declared after the clock, encoder and transport it points to, so it is destroyed before them.
  std::unique_ptr<VideoSender> sender_;
  uint32_t timestamp_ = 0;
};

TEST_F(VideoSenderTest, ConstructionAndDestructionAreLoggedWithTheAddress) {
  test::LogCapture logs;
  CreateSender();
  std::ostringstream address;
  // Taken while the object still exists; afterwards the text is needed to find the destructor's
  // line.
  address << sender_.get();
  sender_.reset();
  EXPECT_EQ(1u, logs.Count(address.str() + ": VideoSender: "));
  EXPECT_EQ(1u, logs.Count(address.str() + ": ~VideoSender: "));
}

TEST_F(VideoSenderTest, RegistrationResults) {
  CreateSender();
  test::LogCapture logs;
  // A null codec is refused before anything is stored, unlike the failures below, which come from
  // the database.
  EXPECT_EQ(VCM_PARAMETER_ERROR, sender_->RegisterSendCodec(nullptr, 1, 1200));

  const VideoCodec codec = H264Codec();
  EXPECT_EQ(VCM_CODEC_ERROR, sender_->RegisterSendCodec(&codec, 1, 1200)) << "no encoder registered";
  EXPECT_TRUE(logs.Contains("Failed to initialize set encoder with payload name 'H264'."));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));

  // The encoder is now known but refuses to start. The sender must end up without a wrapper, so
  // every call that needs one answers uninitialized.
  encoder_.init_result = -1;
  sender_->RegisterExternalEncoder(&encoder_, kPayloadType);
  EXPECT_EQ(VCM_CODEC_ERROR, sender_->RegisterSendCodec(&codec, 1, 1200)) << "encoder does not start";
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
  unsigned int rate = 0;
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->Bitrate(&rate));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->SetClearMode(true));

  // The same encoder is tried again without being registered anew, so a failed start does not use
  // up its registration.
  encoder_.init_result = 0;
  EXPECT_EQ(VCM_OK, sender_->RegisterSendCodec(&codec, 1, 1200));
  EXPECT_EQ(VCM_OK, sender_->Bitrate(&rate));
  // No channel update has come in, so the encoder reports its start values: 300 kbit/s as 300000
  // bit/s, and the codec's 30 frames/s.
  EXPECT_EQ(300000u, rate);
  EXPECT_EQ(VCM_OK, sender_->FrameRate(&rate));
  EXPECT_EQ(30u, rate);
  EXPECT_TRUE(logs.Contains(" max bitrate 2000 start bitrate 300 max frame rate 30 max payload size 1200"));

  sender_->RegisterExternalEncoder(nullptr, kPayloadType);
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr))
      << "deregistering the send codec's encoder leaves none";
}

TEST_F(VideoSenderTest, FrameBeforeRegistrationAndFrameOfAnotherSize) {
  CreateSender();
  EXPECT_EQ(VCM_UNINITIALIZED, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
  Register(H264Codec());
  test::LogCapture logs;
  // A quarter of the codec's 640x360. The check comes before the encode, so the fake must not have
  // seen the frame.
  EXPECT_EQ(VCM_PARAMETER_ERROR, sender_->AddVideoFrame(RawFrame(320, 180), nullptr, nullptr));
  EXPECT_TRUE(logs.Contains("Incoming frame doesn't match set resolution. Dropping."));
  EXPECT_TRUE(encoder_.frames_seen.empty());
  EXPECT_EQ(VCM_OK, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
  EXPECT_EQ(1u, encoder_.frames_seen.size());
}

TEST_F(VideoSenderTest, RegistrationAsksForAKeyFrameOnEveryStream) {
  CreateSender();
  VideoCodec codec = H264Codec();
  codec.numberOfSimulcastStreams = 2;
  Register(codec);
  ASSERT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(2u, encoder_.frame_types_seen.size());
  EXPECT_EQ((std::vector<FrameType>{kVideoFrameKey, kVideoFrameKey}), encoder_.frame_types_seen[0]);
  EXPECT_EQ((std::vector<FrameType>{kVideoFrameDelta, kVideoFrameDelta}), encoder_.frame_types_seen[1]);
  // Registering an identical codec again still resets the requests, so both streams start over
  // with key frames.
  Register(codec);
  ASSERT_EQ(0, AddFrameAndWait());
  EXPECT_EQ((std::vector<FrameType>{kVideoFrameKey, kVideoFrameKey}), encoder_.frame_types_seen[2]);
}

TEST_F(VideoSenderTest, IntraFrameRequestIndexes) {
  struct Case {
    const char* name;
    uint8_t simulcast_streams;
    int index;
    int32_t result;
    std::vector<FrameType> next_types;
  };
  // A simulcast count of 0 gives one stream, so index 0 is valid and 1 is not. The refused cases
  // expect delta frames, which shows that a bad index changes no other stream.
  const std::vector<Case> cases = {
      {"single stream, index 0: key", 0, 0, 0, {kVideoFrameKey}},
      {"single stream, index -1: refused", 0, -1, -1, {kVideoFrameDelta}},
      {"single stream, index 1 = stream count: refused", 0, 1, -1, {kVideoFrameDelta}},
      {"three streams, index 2: that stream only", 3, 2, 0, {kVideoFrameDelta, kVideoFrameDelta, kVideoFrameKey}},
      {"three streams, index 3 = stream count: refused", 3, 3, -1,
       {kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoder_.frame_types_seen.clear();
    CreateSender();
    VideoCodec codec = H264Codec();
    codec.numberOfSimulcastStreams = c.simulcast_streams;
    Register(codec);
    ASSERT_EQ(0, AddFrameAndWait());  // serves the registration's key frames
    test::LogCapture logs;
    EXPECT_EQ(c.result, sender_->IntraFrameRequest(c.index));
    EXPECT_TRUE(logs.Contains("IntraFrameRequest:  stream_index[" + std::to_string(c.index) + "]."));
    // The request alone must not lead to an encode: the one entry is the frame that served the
    // registration.
    EXPECT_TRUE(encoder_.frame_types_seen.size() == 1) << "nothing asks the encoder on its own";
    ASSERT_EQ(0, AddFrameAndWait());
    EXPECT_EQ(c.next_types, encoder_.frame_types_seen.back());
  }
}

TEST_F(VideoSenderTest, KeyRequestDuringAnEncodeIsServedByTheNextFrame) {
  CreateSender();
  Register(H264Codec());
  ASSERT_EQ(0, AddFrameAndWait());  // the registration's key frame
  // A request arriving while a delta frame is being encoded.
  encoder_.during_encode = [this] { EXPECT_EQ(0, sender_->IntraFrameRequest(0)); };
  ASSERT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(4u, encoder_.frame_types_seen.size());
  EXPECT_EQ(kVideoFrameDelta, encoder_.frame_types_seen[1][0]);
  EXPECT_EQ(kVideoFrameKey, encoder_.frame_types_seen[2][0]) << "the request made during the encode";
  EXPECT_EQ(kVideoFrameDelta, encoder_.frame_types_seen[3][0]);
}

TEST_F(VideoSenderTest, FailedEncodeKeepsPendingKeyRequests) {
  CreateSender();
  Register(H264Codec());
  encoder_.encode_result = -1;
  test::LogCapture logs;
  // The failed frame carried the registration's key request, which has to be present again in the
  // second encode.
  EXPECT_EQ(-1, AddFrameAndWait());
  EXPECT_TRUE(logs.Contains("Failed to encode frame. Error code: -1"));
  encoder_.encode_result = 0;
  EXPECT_EQ(0, AddFrameAndWait());
  ASSERT_EQ(2u, encoder_.frame_types_seen.size());
  EXPECT_EQ(kVideoFrameKey, encoder_.frame_types_seen[1][0]);
}

TEST_F(VideoSenderTest, ChannelParametersReachTheEncoderWithTheNextFrame) {
  struct Case {
    const char* name;
    uint32_t target_bps;
    size_t rate_updates;
    FakeEncoder::Rates last;
  };
  // The sender is new in each case, so no input rate has been measured and the expected 30
  // frames/s comes from the codec. With a target of 0, SetRates must not be called at all.
  const std::vector<Case> cases = {
      {"target 0 leaves the encoder's rates alone", 0, 0, {}},
      {"frame rate not measured yet: the codec's maximum", 500000, 1, {500, kFps}},
      {"rounded to kbit/s", 500499, 1, {500, kFps}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoder_.rates.clear();
    CreateSender();
    Register(H264Codec());
    EXPECT_EQ(0, sender_->SetChannelParameters(c.target_bps, 10, 50));
    EXPECT_TRUE(encoder_.rates.empty()) << "not before the next frame";
    ASSERT_EQ(0, AddFrameAndWait());
    ASSERT_EQ(c.rate_updates, encoder_.rates.size());
    if (c.rate_updates > 0) {
      EXPECT_EQ(c.last.kbps, encoder_.rates.back().kbps);
      EXPECT_EQ(c.last.fps, encoder_.rates.back().fps);
    }
  }
}

TEST_F(VideoSenderTest, ProcessReportsTheSentRatesOnceASecondAndRefreshesTheFrameRate) {
  CreateSender();
  FakeStats stats;
  sender_->RegisterSendStatisticsCallback(&stats);
  Register(H264Codec());
  // A target above 0 is needed, or the measured frame rate would never be passed to the encoder.
  // 800000 bit/s is far above the 120000 sent, so the dropper has no reason to step in.
  sender_->SetChannelParameters(800000, 0, 0);
  EXPECT_EQ(1000, sender_->TimeUntilNextProcess());
  // 15 frames/s of 1000 bytes; the 15th comes with the first report.
  for (int i = 0; i < 14; ++i) {
    // Two intervals plus one microsecond make 66667. Fourteen steps are 933338 microseconds, still
    // short of the period; the fifteenth reaches 1000005.
    clock_.AdvanceTimeMicroseconds(2 * kFrameIntervalUs + 1);
    sender_->AddVideoFrame(RawFrame(), nullptr, nullptr);
    sender_->Process();
  }
  EXPECT_TRUE(stats.calls.empty());
  clock_.AdvanceTimeMicroseconds(2 * kFrameIntervalUs + 1);
  EXPECT_EQ(0, sender_->TimeUntilNextProcess());
  sender_->AddVideoFrame(RawFrame(), nullptr, nullptr);
  sender_->Process();
  ASSERT_EQ(1u, stats.calls.size());
  // 15 frames of 1000 bytes are 15000 bytes, or 120000 bits, within the second.
  EXPECT_EQ(120000u, stats.calls[0].first);
  EXPECT_EQ(15u, stats.calls[0].second);
  EXPECT_EQ(1000, sender_->TimeUntilNextProcess());
  // No time has passed since the report, so this call must not produce another.
  sender_->Process();
  EXPECT_EQ(1u, stats.calls.size());
  // The encoder was started at the codec's 30 frames/s and now hears the
  // measured 15.
  sender_->AddVideoFrame(RawFrame(), nullptr, nullptr);
  ASSERT_FALSE(encoder_.rates.empty());
  EXPECT_EQ(15u, encoder_.rates.back().fps);
}

TEST_F(VideoSenderTest, DropsAreLoggedOnTheFirstAndEveryFiftiethAfter) {
  CreateSender();
  Register(H264Codec());
  sender_->SetChannelParameters(800000, 0, 0);
  ASSERT_EQ(0, AddFrameAndWait());
  ForceDrops();
  test::LogCapture logs;
  // The logged drops have the zero-based numbers 0, 50 and 100, so 101 frames are the fewest that
  // give three lines.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(0, AddFrameAndWait());
  EXPECT_EQ(1u, encoder_.frames_seen.size()) << "dropped frames are not encoded";
  EXPECT_EQ(101, encoder_.dropped_notices);
  std::vector<std::string> drop_lines;
  for (const std::string& m : logs.messages()) {
    if (m.rfind("Drop Frame ", 0) == 0) drop_lines.push_back(m);
  }
  ASSERT_EQ(3u, drop_lines.size());
  // The rate of 0 is what SetChannelParameters stored after a single frame. This test does not
  // call Process, so nothing refreshes it.
  EXPECT_EQ("Drop Frame target bitrate 1000 loss rate 0 rtt 0 input frame rate 0 drop_num:1", drop_lines[0]);
  EXPECT_NE(std::string::npos, drop_lines[1].find(" drop_num:51"));
  EXPECT_NE(std::string::npos, drop_lines[2].find(" drop_num:101"));
}

TEST_F(VideoSenderTest, PreEncodedFrameIsEncodedThoughTheDropperSaysDropAndItsSizeIsNotCompared) {
  CreateSender();
  Register(H264Codec());
  ForceDrops();
  test::LogCapture logs;
  EXPECT_EQ(0, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
  EXPECT_TRUE(encoder_.frames_seen.empty()) << "the raw frame is dropped";
  // Larger than the codec's 640x360 and sent while the video is suspended, so both the drop and
  // the size check would stop it if it were raw.
  EXPECT_EQ(0, sender_->AddVideoFrame(PreEncodedFrame(4000, 1280, 720, kVideoFrameKey), nullptr, nullptr));
  ASSERT_EQ(1u, encoder_.frames_seen.size());
  EXPECT_TRUE(encoder_.frames_seen[0].is_pre_encoded());
  EXPECT_FALSE(logs.Contains("Incoming frame doesn't match set resolution."));
  EXPECT_EQ(1u, logs.Count("Drop Frame ")) << "only the raw frame counts as a drop";
  ASSERT_EQ(1u, transport_.frames.size());
  // The frame's own 4000 bytes and not the fake's 1000 for a key frame, so the encoded data went
  // through unchanged.
  EXPECT_EQ(4000u, transport_.frames[0].bytes);
}

TEST_F(VideoSenderTest, NativeHandleIsConvertedToI420ForAnEncoderWithoutNativeSupport) {
  CreateSender();
  Register(H264Codec());
  // FakeEncoder does not override SupportsNativeHandle, so the test relies on the base class
  // answering false.
  auto native = std::make_shared<FakeNativeBuffer>(kWidth, kHeight, true);
  EXPECT_EQ(0, sender_->AddVideoFrame(VideoFrame(native, 3000, 0, kVideoRotation_0), nullptr, nullptr));
  ASSERT_EQ(1u, encoder_.frames_seen.size());
  const auto& buffer = encoder_.frames_seen[0].video_frame_buffer();
  EXPECT_EQ(nullptr, buffer->native_handle());
  EXPECT_NE(nullptr, buffer->DataY());
  EXPECT_EQ(kWidth, buffer->width());
  // Only the picture buffer is exchanged in the conversion; the timestamp has to survive it.
  EXPECT_EQ(3000u, encoder_.frames_seen[0].timestamp());

  test::LogCapture logs;
  auto broken = std::make_shared<FakeNativeBuffer>(kWidth, kHeight, false);
  EXPECT_EQ(VCM_PARAMETER_ERROR,
            sender_->AddVideoFrame(VideoFrame(broken, 6000, 0, kVideoRotation_0), nullptr, nullptr));
  EXPECT_TRUE(logs.Contains("Frame conversion failed, won't be able to encode frame."));
  EXPECT_EQ(1u, encoder_.frames_seen.size());
}

TEST_F(VideoSenderTest, SuspendBelowMinBitrateUsesTheMinimumAndATenthOfItAsWindow) {
  struct Case {
    const char* name;
    uint32_t min_kbps;
    uint8_t simulcast_streams;
    uint32_t threshold_bps, window_bps;
  };
  const std::vector<Case> cases = {
      {"50 kbit/s: window at its 10 kbit/s floor", 50, 0, 50000, 10000},
      {"300 kbit/s: window a tenth", 300, 0, 300000, 30000},
      {"simulcast: the first stream's minimum", 200, 2, 120000, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateSender();
    VideoCodec codec = H264Codec(500, 3000, c.min_kbps);
    codec.numberOfSimulcastStreams = c.simulcast_streams;
    // Set in every case: without simulcast these 120 kbit/s must be ignored, and with two streams
    // they must win over the codec's 200.
    codec.simulcastStream[0].minBitrate = 120;
    Register(codec);
    sender_->SuspendBelowMinBitrate();
    const struct {
      uint32_t target;
      bool suspended;
    } steps[] = {
        {c.threshold_bps, false},
        {c.threshold_bps - 1, true},
        {c.threshold_bps + c.window_bps, true},
        {c.threshold_bps + c.window_bps + 1, false},
    };
    for (const auto& step : steps) {
      sender_->SetChannelParameters(step.target, 0, 0);
      EXPECT_EQ(step.suspended, sender_->VideoSuspended()) << "target " << step.target;
    }
  }
}

TEST_F(VideoSenderTest, ProtectionKindsMapToMediaOptimisation) {
  class Protection : public VCMProtectionCallback {
   public:
    int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* video, uint32_t* nack,
                          uint32_t* fec) override {
      ++calls;
      *video = 750000;
      *nack = 250000;
      *fec = 0;
      return 0;
    }
    int calls = 0;
  } protection;
  CreateSender();
  Register(H264Codec(500, 3000));
  sender_->RegisterProtectionCallback(&protection);
  struct Case {
    VideoCodingModule::VCMVideoProtection kind;
    int calls;
  };
  // None comes after NACK to show that protection can be switched off again. The out-of-range
  // value 4 comes last and still expects a call, because the NACK and FEC setting before it stays
  // in force.
  for (const Case& c : {Case{VideoCodingModule::kProtectionNack, 1}, Case{VideoCodingModule::kProtectionNone, 0},
                        Case{VideoCodingModule::kProtectionFEC, 1}, Case{VideoCodingModule::kProtectionNackFEC, 1},
                        Case{static_cast<VideoCodingModule::VCMVideoProtection>(4), 1}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    protection.calls = 0;
    sender_->SetVideoProtection(c.kind);
    sender_->SetChannelParameters(1000000, 0, 0);
    EXPECT_EQ(c.calls, protection.calls);
  }
  // Under NACK a quarter of the sent rate was retransmissions.
  sender_->SetVideoProtection(VideoCodingModule::kProtectionNack);
  sender_->SetChannelParameters(1000000, 0, 0);
  ASSERT_EQ(0, AddFrameAndWait());
  // Three quarters of 1000000 bit/s are left for the video, passed to the encoder as 750 kbit/s.
  EXPECT_EQ(750u, encoder_.rates.back().kbps);
}

TEST_F(VideoSenderTest, ClearModeAndTargetFrameRateReachTheirPlaces) {
  FakeQm qm;
  CreateSender(&qm);
  Register(H264Codec());
  EXPECT_EQ(0, sender_->SetClearMode(true));
  EXPECT_EQ(std::vector<bool>{true}, encoder_.clear_mode);
  ASSERT_EQ(0, AddFrameAndWait());
  // No channel update was made, so the rate announced is the one the encoder was started with.
  EXPECT_EQ(std::vector<int>{kFps}, qm.target_frame_rates);
}

// The encoder takes no lock of its own: clear mode asked for on another
// thread reaches it only once the encode in progress is over.
TEST_F(VideoSenderTest, ClearModeWaitsForAnEncodeInProgress) {
  CreateSender();
  Register(H264Codec());
  std::promise<void> reached;
  std::future<void> reached_future = reached.get_future();
  encoder_.on_clear_mode = [&] { reached.set_value(); };
  bool reached_during_encode = false;
  std::thread clear_thread;
  encoder_.during_encode = [&] {
    clear_thread = std::thread([this] { EXPECT_EQ(0, sender_->SetClearMode(true)); });
    // Room for a call that does not wait to get through; not a measurement.
    reached_during_encode = reached_future.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  };
  ASSERT_EQ(0, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
  // The thread can outlive the encode that started it, so it is joined before its results are
  // read.
  clear_thread.join();
  EXPECT_FALSE(reached_during_encode);
  EXPECT_EQ(std::vector<bool>{true}, encoder_.clear_mode);
}

TEST_F(VideoSenderTest, DisabledFrameDropperKeepsEveryFrame) {
  CreateSender();
  encoder_.delta_frame_bytes = 10000;  // eight times the budget
  Register(H264Codec());
  // The budget is 300000 / 8 / 30 = 1250 bytes a frame. With the dropper on, delta frames of 10000
  // bytes would be thinned out heavily.
  sender_->SetChannelParameters(300000, 0, 0);
  EXPECT_EQ(0, sender_->EnableFrameDropper(false));
  for (int i = 0; i < 60; ++i) ASSERT_EQ(0, AddFrameAndWait());
  EXPECT_EQ(60u, encoder_.frames_seen.size());
}

// Bandwidth updates and key requests from other threads do not wait for an
// encode in progress: the encoder below only returns once both are through.
TEST_F(VideoSenderTest, ChannelParametersAndKeyRequestsDoNotWaitForTheEncoder) {
  CreateSender();
  Register(H264Codec());
  std::promise<void> entered;
  std::promise<void> others_done;
  std::future<void> others_done_future = others_done.get_future();
  bool others_finished_during_encode = false;
  encoder_.during_encode = [&] {
    entered.set_value();
    // A guard against a hang, not a measurement.
    others_finished_during_encode =
        others_done_future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  std::thread encoder_thread([this] { sender_->AddVideoFrame(RawFrame(), nullptr, nullptr); });
  // Makes sure the encode is running, with the encoder lock held, before the other two threads
  // start.
  entered.get_future().wait();
  std::thread bandwidth_thread([this] { sender_->SetChannelParameters(500000, 5, 40); });
  std::thread rtcp_thread([this] { sender_->IntraFrameRequest(0); });
  bandwidth_thread.join();
  rtcp_thread.join();
  others_done.set_value();
  encoder_thread.join();
  EXPECT_TRUE(others_finished_during_encode);
}

// --- frame dropping against an encoder that overshoots ---

class FrameDropperProofTest : public VideoSenderTest {
 protected:
  static constexpr uint32_t kTargetBps = 500000;
  // One frame's share of the target.
  static constexpr size_t kBudgetBytes = kTargetBps / 8 / kFps;

  void SetUp() override {
    CreateSender();
    // 500000 / 8 / 30 gives a budget of 2083 bytes, so every image has 4166. Key frames get the
    // same size so that the registration's key frame does not disturb the steady state.
    encoder_.delta_frame_bytes = 2 * kBudgetBytes;
    encoder_.key_frame_bytes = 2 * kBudgetBytes;
    Register(H264Codec(kTargetBps / 1000, 2000));
    sender_->SetChannelParameters(kTargetBps, 0, 0);
  }

  // Raw frames at 30 frames/s for `frames` frames; how many were encoded.
  size_t Run(int frames) {
    // Counted at the encoder because AddVideoFrame returns 0 for a dropped frame too.
    const size_t before = encoder_.frames_seen.size();
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(0, sender_->AddVideoFrame(RawFrame(), nullptr, nullptr));
      // Called for every frame to keep the encoder's frame rate at the measured one, as the
      // module's process thread would.
      sender_->Process();
      clock_.AdvanceTimeMicroseconds(kFrameIntervalUs);
    }
    return encoder_.frames_seen.size() - before;
  }
};

TEST_F(FrameDropperProofTest, SentBitrateStaysWithinTenPercentOfTheTarget) {
  const int64_t start_ms = clock_.TimeInMilliseconds();
  const size_t encoded = Run(10 * kFps);
  // The 300 frames cover ten seconds, so bits divided by 10 give bit/s. About 150 images of 4166
  // bytes come to roughly 500000.
  const double sent_bps = transport_.BytesBetween(start_ms, clock_.TimeInMilliseconds()) * 8.0 / 10.0;
  EXPECT_NEAR(kTargetBps, sent_bps, 0.1 * kTargetBps);
  // Twice the budget per frame leaves about every second frame.
  EXPECT_NEAR(5 * kFps, encoded, 0.1 * 5 * kFps);
}

TEST_F(FrameDropperProofTest, KeyFrameOverShootIsPaidBackByTheDropsAfterIt) {
  Run(5 * kFps);  // steady state: about every second frame kept
  // 41660 bytes, or 333280 bits: as much as twenty frames may use together at this target.
  encoder_.key_frame_bytes = 10 * encoder_.delta_frame_bytes;
  ASSERT_EQ(0, sender_->IntraFrameRequest(0));
  const int64_t key_ms = clock_.TimeInMilliseconds();
  const size_t frames_before = encoder_.frames_seen.size();
  Run(3 * kFps);
  ASSERT_GT(encoder_.frames_seen.size(), frames_before);
  // The first frame encoded after the request must be the key frame, even if raw frames were
  // dropped in between, since drops leave the request pending.
  ASSERT_EQ(kVideoFrameKey, encoder_.frame_types_seen[frames_before][0]);

  // Right after the key frame the dropper holds the frames back ...
  const auto key_it = std::find_if(transport_.frames.begin(), transport_.frames.end(),
                                   [](const CountingTransport::Sent& s) { return s.type == kVideoFrameKey &&
                                                                                 s.bytes > 10 * kBudgetBytes; });
  ASSERT_NE(transport_.frames.end(), key_it);
  // The next image is read below for its time, so the key frame must not be the last one sent.
  ASSERT_NE(transport_.frames.end(), key_it + 1);
  // Turns the gap to the next image into frame intervals and takes off the one that ends at that
  // image: 400 ms are 12 intervals, hence 11 drops. Fractions are cut off, so the count is rather
  // too low than too high.
  const size_t run_of_drops = static_cast<size_t>(((key_it + 1)->time_ms - key_it->time_ms) * kFps / 1000) - 1;
  EXPECT_GE(run_of_drops, 10u) << "frames dropped in a row after the key frame";

  // ... until the key frame is paid for: the three seconds from it sent what
  // the target allows, not the target plus the key frame.
  const double sent_bits = transport_.BytesBetween(key_ms, clock_.TimeInMilliseconds()) * 8.0;
  // Three seconds at the target are 1500000 bits with 150000 allowed either way. The key frame's
  // 333280 bits on top would exceed that, so the check fails unless later drops make up for it.
  EXPECT_NEAR(3.0 * kTargetBps, sent_bits, 0.1 * 3.0 * kTargetBps);
  EXPECT_GT(encoder_.key_frame_bytes * 8.0, 0.5 * kTargetBps) << "the key frame alone is a large share";
}

TEST_F(FrameDropperProofTest, PreEncodedFramesAreNeverDropped) {
  test::LogCapture logs;
  for (int i = 0; i < 10 * kFps; ++i) {
    // The same overshoot that costs raw frames about every second one. These arrive encoded, so
    // all 300 must reach both the encoder and the transport.
    EXPECT_EQ(0, sender_->AddVideoFrame(PreEncodedFrame(2 * kBudgetBytes, kWidth, kHeight), nullptr, nullptr));
    clock_.AdvanceTimeMicroseconds(kFrameIntervalUs);
  }
  EXPECT_EQ(10u * kFps, encoder_.frames_seen.size());
  EXPECT_EQ(10u * kFps, transport_.frames.size());
  EXPECT_FALSE(logs.Contains("Drop Frame "));
}

}  // namespace video_sender_test
}  // namespace vcm
}  // namespace vesmo
