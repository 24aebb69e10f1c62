/*
 * Runs the module against real sender and receiver code, with small fakes at the edges: a decoder,
 * an encoder, a transport and callbacks that record what reaches them. Time comes from a simulated
 * clock shared by the module and its event factory, so timers move only when a test advances them.
 * Frames are followed by their timestamps, which the fakes carry from input to output. The fixture
 * supplies a module built on the caller's event factory, and tests that need a fresh one per case
 * replace it.
 */
#include "vesmo/modules/video_coding/video_coding_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/codec_database.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace vesmo {
namespace {

// The same number as the payload type in the H264 defaults, which a test below checks. H264Codec
// therefore leaves that field alone, and packets, decoder and codec still match.
constexpr uint8_t kPayloadType = 100;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Delivers one picture per frame, with the frame's timestamp.
class PictureDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    // The picture is 16x16 whatever the stream's size is, as the tests look at nothing but its
    // timestamp.
    VideoFrame picture(I420Buffer::Create(16, 16), image.timestamp, 0, kVideoRotation_0);
    // There is no null check, so a complete callback has to be registered before the first frame
    // is decoded.
    return callback_->Decoded(picture);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "PictureDecoder"; }

 private:
  DecodedImageCallback* callback_ = nullptr;
};

// Keeps what the receiver reports in the order of arrival, so a test can check repeated and
// missing calls as well as values.
class RecordingReceiveCallback : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame) override {
    rendered.push_back(frame.timestamp());
    return 0;
  }
  void OnIncomingPayloadType(int payload_type) override { payload_types.push_back(payload_type); }
  void OnDecoderImplementationName(const char* name) override { decoder_name = name; }

  std::vector<uint32_t> rendered;
  std::vector<int> payload_types;
  std::string decoder_name;
};

// Encodes every frame into a few bytes carrying its timestamp.
class TinyEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, size_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo*, const std::vector<FrameType>* types) override {
    // Length and size are both the full 16 bytes: the payload has the same size for every frame,
    // and only the metadata below differs.
    EncodedImage image(bytes_, sizeof(bytes_), sizeof(bytes_));
    image.timestamp = frame.timestamp();
    // Requires a list that is neither null nor empty; the first entry is taken as the type of the
    // single stream.
    image.frameType = types->front();
    image.encodedWidth = kWidth;
    image.encodedHeight = kHeight;
    // The codec info and the fragmentation header are locals, so a callback that wants them later
    // has to copy them.
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    RTPFragmentationHeader fragmentation;
    // Returning the callback's result lets a failure further down show up as a failed Encode.
    return callback_->Encoded(image, &info, &fragmentation);
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetClearMode(bool enable) override {
    clear_modes.push_back(enable);
    return 0;
  }

  // One entry per call that reached the encoder, so a call refused earlier leaves no trace here.
  std::vector<bool> clear_modes;

 private:
  EncodedImageCallback* callback_ = nullptr;
  uint8_t bytes_[16] = {0, 0, 0, 1, 0x65};
};

class RecordingTransport : public VCMPacketizationCallback {
 public:
  int32_t SendData(uint8_t payload_type, const EncodedImage& image, const RTPFragmentationHeader&,
                   const RTPVideoHeader*) override {
    // Payload type and timestamp together show which frames were sent, in which order and under
    // which type.
    sent.push_back({payload_type, image.timestamp});
    return 0;
  }
  std::vector<std::pair<uint8_t, uint32_t>> sent;
};

class RecordingObserver : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    timestamps.push_back(image.timestamp);
    // Stores whether the info was present and not the pointer, which need not outlive the call.
    with_codec_info.push_back(info != nullptr);
    return result;
  }
  void SetExternalBitrate(uint32_t bitrate_bps) override { bitrates.push_back(bitrate_bps); }
  void ForceExternalIntra() override { ++intra_requests; }

  // What Encoded answers. A test sets it to an unusual value to see that the relay passes it on.
  int32_t result = 0;
  std::vector<uint32_t> timestamps;
  std::vector<bool> with_codec_info;
  std::vector<uint32_t> bitrates;
  int intra_requests = 0;
};

// Counts calls and ignores the rates, since the timing test asks just whether a report was made.
class RecordingSendStatistics : public VCMSendStatisticsCallback {
 public:
  int32_t SendStatistics(const uint32_t, const uint32_t) override {
    ++calls;
    return 0;
  }
  int calls = 0;
};

class RecordingReceiveStatistics : public VCMReceiveStatisticsCallback {
 public:
  void OnReceiveRatesUpdated(uint32_t, uint32_t) override { ++calls; }
  void OnDiscardedPacketsUpdated(int) override {}
  void OnFrameCountsUpdated(const FrameCounts&) override {}
  int calls = 0;
};

class VideoCodingModuleTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are initialised, so the first vcm_ is built before the mode
  // is set, while modules created inside a test are built after it. TearDown puts 0 back so that
  // the setting does not carry over to later tests.
  void SetUp() override { SetVideoStreamMode(1); }
  void TearDown() override { SetVideoStreamMode(0); }

  // Starts from the module's own defaults and then sets the size, frame rate and start bitrate.
  // The order matters, since Codec overwrites the struct.
  static VideoCodec H264Codec() {
    VideoCodec codec;
    VideoCodingModule::Codec(kVideoCodecH264, &codec);
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = 30;
    codec.startBitrate = 300;
    return codec;
  }

  int32_t InsertKey(uint16_t seq, uint32_t timestamp) {
    // The 100 is the payload length and just happens to equal kPayloadType. One such packet makes
    // a whole key frame, which is why the tests can call Decode right after it.
    return vcm_->IncomingPacket(test::kTestPayload, 100,
                                test::PlainHeader(seq, timestamp, kPayloadType, kVideoFrameKey, true, true));
  }

  VideoFrame RawFrame(uint32_t timestamp) const {
    return VideoFrame(I420Buffer::Create(kWidth, kHeight), timestamp, 0, kVideoRotation_0);
  }

  SimulatedClock clock_{100000 * 1000};
  test::SimulatedClockEventFactory events_{&clock_};
  // The coders outlive the module, which releases them.
  PictureDecoder decoder_;
  TinyEncoder encoder_;
  // Declared last so that it is destroyed first: the module holds pointers to the clock and to the
  // event factory, which it does not own in this form.
  std::unique_ptr<VideoCodingModule> vcm_{VideoCodingModule::Create(&clock_, &events_)};
};

TEST_F(VideoCodingModuleTest, EveryCreationFormBuildsAModuleThatLogsItsLife) {
  test::CountingKeyFrameRequestSender key_sender;
  test::RecordingNackSender nack_sender;
  struct Case {
    std::string name;
    std::function<VideoCodingModule*()> create;
    // Whether the creation form passes request senders, and so whether NackRatio should give
    // something other than -1.0f.
    bool nack_module;
  };
  // One entry per Create overload. They are wrapped in functions so that each module is built
  // inside the loop, while its log capture is active.
  const std::vector<Case> cases = {
      {"encoder side", [&] { return VideoCodingModule::Create(&clock_, nullptr, nullptr); }, false},
      {"receive channel",
       [&] { return VideoCodingModule::Create(&clock_, nullptr, nullptr, &nack_sender, &key_sender, nullptr); },
       true},
      {"caller's events", [&] { return VideoCodingModule::Create(&clock_, &events_); }, false},
      {"caller's events with the senders",
       [&] { return VideoCodingModule::Create(&clock_, &events_, &nack_sender, &key_sender); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the module is created, or the constructor messages would be missed.
    test::LogCapture logs;
    std::unique_ptr<VideoCodingModule> vcm(c.create());
    ASSERT_NE(vcm, nullptr);
    EXPECT_TRUE(logs.Contains("VideoReceiver ctor"));
    EXPECT_TRUE(logs.Contains("VideoCodingModuleImpl ctor"));
    // Only the jitter buffer of a module with senders holds a NACK module.
    EXPECT_EQ(vcm->NackRatio() != -1.0f, c.nack_module);
    // Drops the creation messages, so that the first message left is the first one of the
    // teardown.
    logs.Clear();
    vcm.reset();
    const std::vector<std::string> messages = logs.messages();
    // Stops the test here if nothing was logged, because front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "VideoCodingModuleImpl dtor");
    EXPECT_EQ(logs.Count("~VideoReceiver dtor"), 1u);
  }
}

TEST_F(VideoCodingModuleTest, CodecDefaultsAreTheCodecDatabases) {
  for (VideoCodecType type : {kVideoCodecH264, kVideoCodecH265, kVideoCodecI420, kVideoCodecRED}) {
    SCOPED_TRACE(type);
    // Compared byte for byte: the padding starts equal, so only the fields
    // can differ.
    VideoCodec from_module;
    VideoCodec from_database;
    std::memset(&from_module, 0, sizeof(VideoCodec));
    std::memset(&from_database, 0, sizeof(VideoCodec));
    // Makes the two structs differ beforehand. If the module's Codec left the width alone, 1 would
    // be compared with 0 and the test would fail.
    from_module.width = 1;
    VideoCodingModule::Codec(type, &from_module);
    VCMCodecDataBase::Codec(type, &from_database);
    EXPECT_EQ(std::memcmp(&from_module, &from_database, sizeof(VideoCodec)), 0);
  }
  VideoCodec h264;
  VideoCodingModule::Codec(kVideoCodecH264, &h264);
  EXPECT_STREQ(h264.payloadName, "H264");
  EXPECT_EQ(h264.payloadType, 100);
}

TEST_F(VideoCodingModuleTest, ReceivedFramesAreDecodedAndRendered) {
  RecordingReceiveCallback render;
  VideoCodec codec = H264Codec();
  EXPECT_EQ(vcm_->ReceiveCodec(), kVideoCodecUnknown);
  ASSERT_EQ(vcm_->RegisterReceiveCodec(&codec, 1, true), VCM_OK);
  ASSERT_EQ(vcm_->RegisterExternalDecoder(&decoder_, kPayloadType), VCM_OK);
  ASSERT_EQ(vcm_->RegisterReceiveCallback(&render), VCM_OK);
  VideoCodec current;
  // The codec and the decoder are registered, but nothing has been decoded yet, so there is no
  // current codec to copy out.
  EXPECT_EQ(vcm_->ReceiveCodec(&current), VCM_GENERAL_ERROR);

  // Sequence number 1 follows 0 and each frame is decoded before the next is inserted, so both
  // come out in order.
  ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
  EXPECT_EQ(vcm_->Decode(0), VCM_OK);
  ASSERT_EQ(InsertKey(1, 6000), VCM_OK);
  EXPECT_EQ(vcm_->Decode(0), VCM_OK);

  EXPECT_EQ(render.rendered, (std::vector<uint32_t>{3000, 6000}));
  // Two frames were decoded but the payload type was reported once, as it did not change between
  // them.
  EXPECT_EQ(render.payload_types, (std::vector<int>{kPayloadType}));
  EXPECT_EQ(render.decoder_name, "PictureDecoder");
  EXPECT_EQ(vcm_->ReceiveCodec(&current), VCM_OK);
  EXPECT_EQ(current.payloadType, kPayloadType);
  EXPECT_EQ(vcm_->ReceiveCodec(), kVideoCodecH264);
}

TEST_F(VideoCodingModuleTest, ReceiveRegistrationsRefuseWhatTheyCannotUse) {
  EXPECT_EQ(vcm_->RegisterReceiveCodec(nullptr, 1, true), VCM_PARAMETER_ERROR);
  VideoCodec codec = H264Codec();
  // The codec itself is valid here, so the error can only come from the core count of -1.
  EXPECT_EQ(vcm_->RegisterReceiveCodec(&codec, -1, true), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm_->ReceiveCodec(nullptr), VCM_PARAMETER_ERROR);
}

// Each case decodes one frame first, so the decoder is really in use when the deregistration
// comes. A second key frame then shows what is left: removing type 101 changes nothing, while
// removing type 100 leaves no codec to decode with.
TEST_F(VideoCodingModuleTest, DeregisteringAnExternalDecoder) {
  struct Case {
    std::string name;
    uint8_t deregistered_payload_type;
    int32_t next_decode;
  };
  const std::vector<Case> cases = {
      {"a payload type without one: ignored", kPayloadType + 1, VCM_OK},
      {"the decoder in use: forgotten with its receive codec", kPayloadType, VCM_NO_CODEC_REGISTERED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new module per case, because the second case needs a receiver whose earlier registrations
    // are untouched. The new module is created before reset deletes the old one.
    vcm_.reset(VideoCodingModule::Create(&clock_, &events_));
      RecordingReceiveCallback render;
    VideoCodec codec = H264Codec();
    ASSERT_EQ(vcm_->RegisterReceiveCodec(&codec, 1, true), VCM_OK);
    ASSERT_EQ(vcm_->RegisterExternalDecoder(&decoder_, kPayloadType), VCM_OK);
    vcm_->RegisterReceiveCallback(&render);
    ASSERT_EQ(InsertKey(0, 3000), VCM_OK);
    ASSERT_EQ(vcm_->Decode(0), VCM_OK);

    EXPECT_EQ(vcm_->RegisterExternalDecoder(nullptr, c.deregistered_payload_type), VCM_OK);
    // Inserting still succeeds after the decoder is gone; the loss shows in Decode, not in
    // IncomingPacket.
    ASSERT_EQ(InsertKey(1, 6000), VCM_OK);
    EXPECT_EQ(vcm_->Decode(0), c.next_decode);
  }
}

TEST_F(VideoCodingModuleTest, ProcessIsDueForTheSoonerOfSenderAndReceiver) {
  struct Case {
    std::string name;
    bool nack;
    bool enable;
    // The expected value is the receiver's in each case, so the sender's own time must be at least
    // as long: min(sender, 500) can give 500 only if the sender reports 500 or more.
    int64_t due_in_ms;
  };
  const std::vector<Case> cases = {
      {"no NACK: the receiver's key-request timer", false, true, 500},
      {"NACK: the receiver's retransmission timer", true, true, 10},
      {"NACK without enable: still the receiver's", true, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt so that the timers start at the current clock time and no protection mode is left
    // from the case before.
    vcm_.reset(VideoCodingModule::Create(&clock_, &events_));
    // With enable false the module passes the mode to the receiver alone, yet the result is still
    // 10 ms: the receiver's timer follows the mode and not the flag.
    if (c.nack) vcm_->SetVideoProtection(VideoCodingModule::kProtectionNack, c.enable);
    EXPECT_EQ(vcm_->TimeUntilNextProcess(), c.due_in_ms);
  }
}

TEST_F(VideoCodingModuleTest, ProcessRunsTheSenderAndTheReceiver) {
  RecordingSendStatistics send_statistics;
  RecordingReceiveStatistics receive_statistics;
  vcm_->RegisterSendStatisticsCallback(&send_statistics);
  vcm_->RegisterReceiveStatisticsCallback(&receive_statistics);
  // Stops 1 ms short of the second at which both halves report. The next step reaches 1000 ms, so
  // the pair of checks pins the limit exactly and shows that an early Process does not report.
  clock_.AdvanceTimeMilliseconds(999);
  vcm_->Process();
  EXPECT_EQ(send_statistics.calls, 0);
  EXPECT_EQ(receive_statistics.calls, 0);
  clock_.AdvanceTimeMilliseconds(1);
  vcm_->Process();
  EXPECT_EQ(send_statistics.calls, 1);
  EXPECT_EQ(receive_statistics.calls, 1);
}

TEST_F(VideoCodingModuleTest, EncodedImagesReachThePostEncodeObserverAndTheTransport) {
  RecordingTransport transport;
  RecordingObserver observer;
  // The external encoder is registered before the send codec of the same payload type, so it is
  // available when the codec is set up.
  vcm_->RegisterExternalEncoder(&encoder_, kPayloadType);
  VideoCodec codec = H264Codec();
  ASSERT_EQ(vcm_->RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  ASSERT_EQ(vcm_->RegisterTransportCallback(&transport), VCM_OK);
  vcm_->SetChannelParameters(300000, 0, 50);
  // Registered after the send codec, which shows that the relay takes an observer while the sender
  // is already running.
  vcm_->RegisterPostEncodeImageCallback(&observer);

  ASSERT_EQ(vcm_->AddVideoFrame(RawFrame(3000)), VCM_OK);
  // Removes the observer between the two frames: 3000 should reach both the observer and the
  // transport, 6000 the transport alone.
  vcm_->RegisterPostEncodeImageCallback(nullptr);
  // About one frame interval at the codec's 30 frames per second, so the second frame does not
  // arrive at the same instant as the first.
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(vcm_->AddVideoFrame(RawFrame(6000)), VCM_OK);

  EXPECT_EQ(observer.timestamps, (std::vector<uint32_t>{3000}));
  // The observer sees the picture only, as an outside encoder would give it.
  EXPECT_EQ(observer.with_codec_info, (std::vector<bool>{false}));
  EXPECT_EQ(transport.sent, (std::vector<std::pair<uint8_t, uint32_t>>{{kPayloadType, 3000}, {kPayloadType, 6000}}));
}

TEST_F(VideoCodingModuleTest, ThePostEncodeRelayForwardsToItsObserverOnly) {
  EncodedImageCallbackWrapper relay;
  EncodedImage image;
  image.timestamp = 9000;
  // First the relay without an observer: Encoded gives 0 and the two hooks do nothing. The 500000
  // set here must not turn up in the observer later.
  EXPECT_EQ(relay.Encoded(image, nullptr, nullptr), 0);
  relay.SetExternalBitrate(500000);
  relay.ForceExternalIntra();

  RecordingObserver observer;
  // Differs from the 0 that the relay gives without an observer, so the check below proves that
  // the answer came from the observer.
  observer.result = -3;
  relay.Register(&observer);
  EXPECT_EQ(relay.Encoded(image, nullptr, nullptr), -3);
  relay.SetExternalBitrate(600000);
  relay.ForceExternalIntra();
  EXPECT_EQ(observer.timestamps, (std::vector<uint32_t>{9000}));
  EXPECT_EQ(observer.bitrates, (std::vector<uint32_t>{600000}));
  // One, though ForceExternalIntra was called twice: the first call came before the observer was
  // registered and was not kept.
  EXPECT_EQ(observer.intra_requests, 1);
}

TEST_F(VideoCodingModuleTest, ClearModeTakesOnlyTheFlagToTheEncoder) {
  // Without a send codec there is no encoder to receive the flag, so the call is refused.
  EXPECT_EQ(vcm_->SetClearMode(true, 1, 2, 3, 4), VCM_UNINITIALIZED);
  vcm_->RegisterExternalEncoder(&encoder_, kPayloadType);
  VideoCodec codec = H264Codec();
  ASSERT_EQ(vcm_->RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(vcm_->SetClearMode(true, 1, 2, 3, 4), VCM_OK);
  EXPECT_EQ(vcm_->SetClearMode(false), VCM_OK);
  // Three calls but two entries, as the refused first call never got to the encoder and was not
  // replayed after registration.
  EXPECT_EQ(encoder_.clear_modes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vesmo
