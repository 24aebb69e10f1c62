/*
 * Drives a ViEEncoder through its public calls and checks what comes out at the far end: the
 * frames an external encoder was handed, the RTP bytes at a capturing transport, or the log lines
 * written on the way. The shared fixture builds the object over a simulated clock, and its frame
 * helpers advance that clock before returning a frame, so taking a frame is also what moves time.
 * A test first configures the encoder and activates the payload router, then sets up one condition
 * (pacer queue, pause, feedback request, overlay, bitrate) and encodes again. Most behaviour is
 * laid out as parameter tables, with plain tests for cases that need their own setup. One test
 * runs several threads at once; there the clock is left alone while they run.
 */
#include "vesmo/video/vie_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/video/encoder_state_feedback.h"
#include "vesmo/branch/video/payload_router.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/video/video_encoder.h"

namespace vesmo {
namespace {

// 2,000 seconds in microseconds, so the clock reads 2,000,000 ms at the start. The case of a clock
// that reads 0 has its own test with its own clock. Multiplied by 90 the start gives RTP timestamp
// 180,000,000, well inside 32 bits.
constexpr int64_t kStartUs = 2'000'000'000;
constexpr uint8_t kPayloadType = 100;
constexpr uint32_t kSsrc = 1111;
constexpr uint32_t kSecondSsrc = 2222;
constexpr int kWidth = 160;
constexpr int kHeight = 96;
// Used for both pacer rates. At 1000 kbit/s one millisecond carries 125 bytes, which makes the
// byte counts in the pacer table easy to check by hand.
constexpr int kPacerMaxKbps = 1000;

// Encodes nothing; records what the coding module hands it.
class FakeEncoder : public VideoEncoder {
 public:
  // One Encode call: the frame type asked for on each stream, and a copy of the frame. The copy
  // shares its picture with the frame passed in, which is what lets a test compare buffer
  // pointers.
  struct Seen {
    std::vector<FrameType> types;
    VideoFrame frame;
  };

  // The flag lets a test see the destructor run. It is written from there, so it must outlive the
  // encoder object; null means nobody is watching.
  explicit FakeEncoder(bool* deleted = nullptr) : deleted_(deleted) {}
  ~FakeEncoder() override {
    if (deleted_) *deleted_ = true;
  }

  int32_t InitEncode(const VideoCodec*, int32_t, size_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo*, const std::vector<FrameType>* types) override {
    // The types are dereferenced unchecked, so this fake requires a non-null list. It never
    // reports an encoded image, so tests using it produce no payloads for the router.
    seen.push_back({*types, frame});
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t) override {
    last_rate_kbps = bitrate_kbps;
    return 0;
  }

  // Key frames asked for on one stream among the frames seen from `from`.
  int KeyFrames(size_t stream, size_t from = 0) const {
    int count = 0;
    for (size_t i = from; i < seen.size(); ++i) {
      // The size check lets a frame with fewer types than streams count as no key frame instead of
      // reading past the list.
      if (stream < seen[i].types.size() && seen[i].types[stream] == kVideoFrameKey) ++count;
    }
    return count;
  }

  // Appended on the thread that encodes and not locked. Read it from that thread, or once encoding
  // has finished.
  std::vector<Seen> seen;
  uint32_t last_rate_kbps = 0;

 private:
  bool* const deleted_;
};

// Delivers every frame as an image of exactly its share of the rate it was
// given (a key frame when asked for), as a rate-controlled encoder does on
// average.
class RateEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* codec, int32_t, size_t) override {
    // Taking the record's start bitrate on every initialisation is what makes a forgotten target
    // visible: unless SetRates follows, rate_kbps() stays at the record's value rather than the
    // channel's.
    rate_kbps_ = codec->startBitrate;
    framerate_ = codec->maxFramerate;
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo*, const std::vector<FrameType>* types) override {
    ++encoded;
    // Integer share of one frame: at 620 kbit/s and 15 fps, 620 * 1000 / 8 / 15 = 5166 bytes; at
    // 400 kbit/s, 3333 bytes. A frame rate of 0 would divide by zero, so it gives 0 here and the
    // minimum size below applies.
    const size_t bytes = framerate_ > 0 ? rate_kbps_ * 1000 / 8 / framerate_ : 0;
    // At least two bytes, so that the write to the first byte is valid even at rate 0. The vector
    // ends with this call, so the image that points into it is usable only during the callback.
    std::vector<uint8_t> data(std::max<size_t>(bytes, 2), 0x41);
    const bool key = types != nullptr && !types->empty() && types->front() == kVideoFrameKey;
    // In an H.264 NAL header the low five bits are the unit type: 0x41 gives 1, a non-IDR slice,
    // and 0x65 gives 5, an IDR slice. The payload's first byte thus agrees with the frame type set
    // below.
    if (key) data[0] = 0x65;
    EncodedImage image(data.data(), data.size(), data.size());
    image.encodedWidth = static_cast<uint32_t>(frame.width());
    image.encodedHeight = static_cast<uint32_t>(frame.height());
    image.timestamp = frame.timestamp();
    image.captureTimeMs = frame.render_time_ms();
    image.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
    image.completeFrame = true;
    RTPFragmentationHeader fragmentation;
    // The whole image is a single fragment, so one entry with the full length describes it.
    fragmentation.Resize(1);
    fragmentation.fragmentationLength[0] = data.size();
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    if (callback_) callback_->Encoded(image, &info, &fragmentation);
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override {
    rate_kbps_ = bitrate_kbps;
    // A frame rate of 0 keeps the previous one, so a rate update that comes before any frame rate
    // is known doesn't shrink the images to the minimum.
    if (framerate > 0) framerate_ = framerate;
    return 0;
  }

  uint32_t rate_kbps() const { return rate_kbps_; }

  int encoded = 0;

 private:
  EncodedImageCallback* callback_ = nullptr;
  uint32_t rate_kbps_ = 0;
  uint32_t framerate_ = 0;
};

// Lets a PacedSender be built without anything behind it: a packet counts as sent and no padding
// is produced. The tests need only the pacer's queue length, not its output.
class NullPacerCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t, bool) override { return true; }
  size_t TimeToSendPadding(size_t) override { return 0; }
};

// A picture of one colour, so that a pixel of any other luma must have been drawn in later. Each
// plane is filled in one go as width times height bytes, which holds because the buffer is created
// without row padding; a strided picture has to be filled row by row.
std::shared_ptr<I420Buffer> FlatPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::shared_ptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  std::memset(buffer->MutableDataY(), y, static_cast<size_t>(width) * height);
  const size_t chroma = static_cast<size_t>(I420Buffer::ChromaWidth(width)) * I420Buffer::ChromaHeight(height);
  std::memset(buffer->MutableDataU(), u, chroma);
  std::memset(buffer->MutableDataV(), v, chroma);
  return buffer;
}

// The encoder over the real coding module, a real RTP module behind the
// payload router (no pacer: packets go straight to the transport) and a
// pacer whose queue the tests fill by hand.
class ViEEncoderTest : public ::testing::Test {
 protected:
  // The default gives one stream; fixtures for two streams pass both SSRCs. The members are
  // initialised in declaration order, so the body may use clock_, transport_ and ssrcs_ already.
  explicit ViEEncoderTest(std::vector<uint32_t> ssrcs = {kSsrc})
      : clock_(kStartUs),
        process_thread_(ProcessThread::Create("ViEEncoderTest")),
        pacer_(&clock_, &pacer_callback_, kPacerMaxKbps, kPacerMaxKbps, 0),
        ssrcs_(std::move(ssrcs)) {
    RtpRtcp::Configuration config;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    rtp_ = RtpRtcp::CreateRtpRtcp(config);
    // There is one RTP module even when the encoder is given two SSRCs. The two-stream tests look
    // at the frame types the fake encoder receives, not at packets.
    rtp_->SetSSRC(ssrcs_[0]);
    rtp_->RegisterVideoSendPayload(kPayloadType, "H264");
    router_ = std::make_unique<PayloadRouter>(std::vector<RtpRtcp*>{rtp_.get()}, kPayloadType);
    // The three null arguments are the optional statistics proxy, pre-encode callback and overuse
    // detector. The pacer is the fixture's own, so FillPacer directly changes what the encoder's
    // drop rule sees.
    encoder_ = std::make_unique<ViEEncoder>(1, ssrcs_, process_thread_.get(), nullptr, nullptr, nullptr, &pacer_,
                                            router_.get(), &clock_);
  }

  // Starts from the coding module's H.264 defaults and overrides what the tests depend on. Both
  // arguments are narrowed to eight bits, so values above 255 would wrap.
  VideoCodec Codec(int max_framerate = 30, int streams = 1) const {
    VideoCodec codec;
    VideoCodingModule::Codec(kVideoCodecH264, &codec);
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = static_cast<uint8_t>(max_framerate);
    codec.startBitrate = 300;
    codec.maxBitrate = 1000;
    codec.numberOfSimulcastStreams = static_cast<uint8_t>(streams);
    return codec;
  }

  // Init, the fake as external encoder, the codec, and sending on.
  FakeEncoder* Start(const VideoCodec& codec) {
    EXPECT_TRUE(encoder_->Init());
    // Ownership passes to encoder_ on registration. The returned pointer is for looking only: a
    // test must not delete it, and it is valid as long as encoder_ lives.
    auto* fake = new FakeEncoder;
    EXPECT_EQ(0, encoder_->RegisterExternalEncoder(fake, kPayloadType, false));
    encoder_->SetEncoder(codec, 0);
    // Without an active router nothing is encoded, so a test that skips this step sees no frames
    // at the encoder.
    router_->set_active(true);
    return fake;
  }

  // Advances the clock 33 ms, about 30 fps, and stamps the frame with the new time; successive RTP
  // timestamps differ by 33 * 90 = 2970. In a call such as EncodeVideoFrame(NextFrame()) the
  // argument is evaluated first, so the encoder already reads the later time.
  VideoFrame NextFrame(uint8_t luma = 50) {
    clock_.AdvanceTimeMilliseconds(33);
    VideoFrame frame(FlatPicture(kWidth, kHeight, luma, 128, 128),
                     static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90), clock_.TimeInMilliseconds(),
                     kVideoRotation_0);
    return frame;
  }

  // A frame that carries encoded data and no picture. Its size (8) differs from its capacity (64),
  // and its timestamp is a fixed value unrelated to the clock, so a test can tell that both arrive
  // unaltered.
  VideoFrame NextPreEncodedFrame() {
    clock_.AdvanceTimeMilliseconds(33);
    VideoFrame frame;
    std::shared_ptr<EncodedDataBuffer> data = EncodedDataBuffer::Create(64, kWidth, kHeight);
    data->set_size(8);
    frame.set_encoded_data(data);
    frame.SetPreEncoded(91, 2, kVideoFrameDelta);
    frame.set_timestamp(12345);
    frame.set_render_time_ms(clock_.TimeInMilliseconds());
    return frame;
  }

  // Queues this many bytes in the pacer without sending any.
  void FillPacer(size_t bytes) {
    uint16_t sequence_number = 0;
    while (bytes > 0) {
      // Splits the amount into packet-sized pieces: 62,625 bytes become 50 packets of 1250 and one
      // of 125. Zero bytes queue nothing.
      const size_t chunk = std::min<size_t>(bytes, 1250);
      pacer_.InsertPacket(RtpPacketSender::kNormalPriority, kSsrc, sequence_number++, clock_.TimeInMilliseconds(),
                          chunk, false);
      bytes -= chunk;
    }
  }

  // The declaration order from here on is a lifetime rule. Members are destroyed in reverse, so
  // encoder_ goes first, while the clock, process thread, pacer and router it points to still
  // exist; likewise router_ goes before rtp_, and rtp_ before transport_. Put a new dependency
  // above its user.
  SimulatedClock clock_;
  std::unique_ptr<ProcessThread> process_thread_;
  NullPacerCallback pacer_callback_;
  PacedSender pacer_;
  const std::vector<uint32_t> ssrcs_;
  test::CapturingTransport transport_;
  std::unique_ptr<RtpRtcp> rtp_;
  std::unique_ptr<PayloadRouter> router_;
  std::unique_ptr<ViEEncoder> encoder_;
};

// --- Pause rule ----------------------------------------------------------------

struct PacerCase {
  const char* name;
  size_t queued_bytes;
  bool encoded;
  int64_t expected_queue_ms;
};
// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as raw bytes. The other case tables have one for the same reason.
std::ostream& operator<<(std::ostream& os, const PacerCase& c) { return os << c.name; }

// WithParamInterface is mixed in because the fixture already derives from ::testing::Test;
// TestWithParam would bring in a second copy of that base.
class PacerRuleTest : public ViEEncoderTest, public ::testing::WithParamInterface<PacerCase> {};

// Expected queue time = queued bytes x 8 / 1000 kbit/s, an integer division.
TEST_P(PacerRuleTest, DropsFramesOnlyAbove500MsOfExpectedPacerQueue) {
  const PacerCase& c = GetParam();
  FakeEncoder* fake = Start(Codec());
  FillPacer(c.queued_bytes);
  // Checks the setup first: if the pacer computed its queue time differently, the drop
  // expectations below would be testing another threshold than the table claims.
  ASSERT_EQ(c.expected_queue_ms, pacer_.ExpectedQueueTimeMs());

  test::LogCapture log;
  encoder_->EncodeVideoFrame(NextFrame());
  EXPECT_EQ(c.encoded ? 1u : 0u, fake->seen.size());
  // The whole line is compared, numbers included, so rewording the message in the encoder breaks
  // this test. Its absence matters too: a frame that is encoded must not log a drop.
  const std::string line = "Too much data in pacer queue, drop frame, pacer expected queue time:" +
                           std::to_string(c.expected_queue_ms) + " ms, max queue time:500 ms";
  EXPECT_EQ(c.encoded ? 0u : 1u, log.Count(line));
}

// The rows sit on both sides of the limit. 62,500 * 8 / 1000 = 500 and 62,624 * 8 / 1000 =
// 500.992, cut to 500, still encode; 62,625 * 8 / 1000 = 501 is the first value above 500 and
// drops.
INSTANTIATE_TEST_SUITE_P(QueuedBytes, PacerRuleTest,
                         ::testing::Values(PacerCase{"EmptyQueueEncodes", 0, true, 0},
                                           PacerCase{"Bytes62500Are500MsAndEncode", 62500, true, 500},
                                           PacerCase{"Bytes62624AreStill500MsAndEncode", 62624, true, 500},
                                           PacerCase{"Bytes62625Are501MsAndDrop", 62625, false, 501},
                                           PacerCase{"FullQueueDrops", 125000, false, 1000}),
                         [](const ::testing::TestParamInfo<PacerCase>& info) { return std::string(info.param.name); });

// One cause at a time keeps the frame from being encoded; the warning tells a pause by the user
// from the other causes, which stay silent.
struct GateCase {
  const char* name;
  bool paused;
  bool network_up;
  bool router_active;
  bool encoded;
  const char* warning;  // null: none
};
std::ostream& operator<<(std::ostream& os, const GateCase& c) { return os << c.name; }

class EncodeGateTest : public ViEEncoderTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(EncodeGateTest, DropsWhilePausedNetworkDownOrRouterInactive) {
  const GateCase& c = GetParam();
  FakeEncoder* fake = Start(Codec());
  if (c.paused) encoder_->Pause();
  encoder_->SetNetworkTransmissionState(c.network_up);
  router_->set_active(c.router_active);

  test::LogCapture log;
  encoder_->EncodeVideoFrame(NextFrame());
  EXPECT_EQ(c.encoded ? 1u : 0u, fake->seen.size());
  // Counted before the second frame below, so only the frame under the tested condition can have
  // caused it.
  EXPECT_EQ(c.warning ? 1u : 0u, log.Count("Encoder paused."));

  // The encoder keeps running: once the cause is gone frames flow again.
  encoder_->Restart();
  // All three conditions are cleared whichever one the row had set, so every row must gain exactly
  // one encoded frame from here.
  encoder_->SetNetworkTransmissionState(true);
  router_->set_active(true);
  encoder_->EncodeVideoFrame(NextFrame());
  EXPECT_EQ(c.encoded ? 2u : 1u, fake->seen.size());
}

// Only the pause row expects the log line. A network that is down and an inactive router both drop
// the frame without it.
INSTANTIATE_TEST_SUITE_P(Causes, EncodeGateTest,
                         ::testing::Values(GateCase{"NothingInTheWayEncodes", false, true, true, true, nullptr},
                                           GateCase{"PausedDropsWithWarning", true, true, true, false, "Encoder paused."},
                                           GateCase{"NetworkDownDropsSilently", false, false, true, false, nullptr},
                                           GateCase{"InactiveRouterEncodesNothing", false, true, false, false, nullptr}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// --- Intra-frame requests ----------------------------------------------------

struct IntraCase {
  const char* name;
  uint32_t first_ssrc;
  int64_t gap_ms;
  uint32_t second_ssrc;
  // Requests passed on the moment they came.
  size_t passed_at_once;
  int key_frames_stream0;
  int key_frames_stream1;
};
std::ostream& operator<<(std::ostream& os, const IntraCase& c) { return os << c.name; }

class IntraRequestTest : public ViEEncoderTest, public ::testing::WithParamInterface<IntraCase> {
 protected:
  // Two SSRCs give the encoder two streams, each with its own interval; the position in this list
  // is the stream index seen in the frame types.
  IntraRequestTest() : ViEEncoderTest({kSsrc, kSecondSsrc}) {}
};

// Requests arrive from RTCP through the encoder state feedback; the
// encoder's frame types tell which were passed on.
TEST_P(IntraRequestTest, RequestsForOneStreamAreAtLeast300MsApart) {
  const IntraCase& c = GetParam();
  FakeEncoder* fake = Start(Codec(30, 2));
  EncoderStateFeedback feedback;
  feedback.AddEncoder(ssrcs_, encoder_.get());
  RtcpIntraFrameObserver* rtcp = feedback.GetRtcpIntraFrameObserver();
  encoder_->EncodeVideoFrame(NextFrame());  // the first frame after configuring is a key frame anyway
  // Skips the frame just encoded, so its key frame is not counted as the answer to a request.
  const size_t from = fake->seen.size();

  test::LogCapture log;
  const int64_t first_ms = clock_.TimeInMilliseconds();
  rtcp->OnReceivedIntraFrameRequest(c.first_ssrc);
  encoder_->EncodeVideoFrame(NextFrame());  // 33 ms later
  // The frame above already used 33 ms of the gap. With a gap of 299 this adds 266; with a gap of
  // 33 it adds nothing. A gap below 33 would make the step negative, so the rows stay at 33 or
  // more.
  clock_.AdvanceTimeMilliseconds(c.gap_ms - 33);
  ASSERT_EQ(first_ms + c.gap_ms, clock_.TimeInMilliseconds());
  rtcp->OnReceivedIntraFrameRequest(c.second_ssrc);
  // This log line marks a request being passed on, not its arrival. It is counted before the last
  // frame because that frame may pass on a waiting request and raise the count.
  EXPECT_EQ(c.passed_at_once, log.Count("ViEEncoder::OnReceivedIntraFrameRequest i = "));
  encoder_->EncodeVideoFrame(NextFrame());  // 33 ms later: a waiting request's interval has passed

  EXPECT_EQ(c.key_frames_stream0, fake->KeyFrames(0, from));
  EXPECT_EQ(c.key_frames_stream1, fake->KeyFrames(1, from));
  const size_t known = (c.first_ssrc == kSsrc || c.first_ssrc == kSecondSsrc ? 1 : 0) +
                       (c.second_ssrc == kSsrc || c.second_ssrc == kSecondSsrc ? 1 : 0);
  // An arrival is logged for SSRCs the encoder was registered with, so the row with 9999 expects
  // one such line instead of two.
  EXPECT_EQ(known, log.Count("ViEEncoder::OnReceivedIntraFrameRequest ssrc = "));
  // Counted again after the last frame: by now each request passed on, at once or late, must have
  // given exactly one key frame.
  EXPECT_EQ(static_cast<size_t>(c.key_frames_stream0 + c.key_frames_stream1),
            log.Count("ViEEncoder::OnReceivedIntraFrameRequest i = "));
  feedback.RemoveEncoder(encoder_.get());
}

// In the 299 ms row the second request finds one millisecond missing and waits; the last frame
// comes at 299 + 33 = 332 ms and passes it on, so one request is served at once but two key frames
// result. At exactly 300 ms there is no wait.
INSTANTIATE_TEST_SUITE_P(
    Requests, IntraRequestTest,
    ::testing::Values(IntraCase{"SameSsrc299MsApartWaitsForTheIntervalEnd", kSsrc, 299, kSsrc, 1, 2, 0},
                      IntraCase{"SameSsrc300MsApartIsPassedOnAtOnce", kSsrc, 300, kSsrc, 2, 2, 0},
                      IntraCase{"OtherStreamHasItsOwnInterval", kSsrc, 33, kSecondSsrc, 2, 1, 1},
                      IntraCase{"UnknownSsrcIsIgnored", kSsrc, 300, 9999, 1, 1, 0}),
    [](const ::testing::TestParamInfo<IntraCase>& info) { return std::string(info.param.name); });

// A request inside a stream's interval is not lost: it waits for the
// interval's end. A media server asks every layer of a simulcast publication
// once when a subscriber comes and then waits for their key frames; the
// layers' intervals began at slightly different times.
struct WaitingCase {
  const char* name;
  // Requests as (ms after the first one, stream), each just after the frame
  // of that time; frames come every 33 ms.
  std::vector<std::pair<int64_t, int>> requests;
  // When the frames asked to be key frames were encoded, per stream, ms
  // after the first request.
  std::vector<int64_t> key_frames_stream0;
  std::vector<int64_t> key_frames_stream1;
};
std::ostream& operator<<(std::ostream& os, const WaitingCase& c) { return os << c.name; }

class WaitingIntraRequestTest : public ViEEncoderTest, public ::testing::WithParamInterface<WaitingCase> {
 protected:
  WaitingIntraRequestTest() : ViEEncoderTest({kSsrc, kSecondSsrc}) {}
};

TEST_P(WaitingIntraRequestTest, IsPassedOnOnceTheIntervalHasPassed) {
  const WaitingCase& c = GetParam();
  FakeEncoder* fake = Start(Codec(30, 2));
  EncoderStateFeedback feedback;
  feedback.AddEncoder(ssrcs_, encoder_.get());
  RtcpIntraFrameObserver* rtcp = feedback.GetRtcpIntraFrameObserver();
  encoder_->EncodeVideoFrame(NextFrame());  // the first frame after configuring is a key frame anyway
  const size_t from = fake->seen.size();
  const int64_t first_ms = clock_.TimeInMilliseconds();

  constexpr int64_t kEndMs = 990;
  // Each round sends the requests due at this time and then encodes a frame 33 ms later. A request
  // time that is not a multiple of 33, or lies beyond 990, would never match and be skipped
  // silently.
  for (int64_t at = 0; at <= kEndMs; at += 33) {
    for (const auto& [request_ms, stream] : c.requests)
      if (request_ms == at) rtcp->OnReceivedIntraFrameRequest(ssrcs_[static_cast<size_t>(stream)]);
    encoder_->EncodeVideoFrame(NextFrame());
  }

  // Frame times are taken relative to the first request, so the lists can be compared directly
  // with the table. Unexpected extra key frames up to the end of the run fail the comparison as
  // well.
  std::vector<int64_t> key_frames[2];
  for (size_t i = from; i < fake->seen.size(); ++i)
    for (size_t stream = 0; stream < 2; ++stream)
      if (fake->seen[i].types[stream] == kVideoFrameKey)
        key_frames[stream].push_back(fake->seen[i].frame.render_time_ms() - first_ms);
  EXPECT_EQ(c.key_frames_stream0, key_frames[0]);
  EXPECT_EQ(c.key_frames_stream1, key_frames[1]);
  feedback.RemoveEncoder(encoder_.get());
}

// With requests at 0 and 99 the interval ends at 300: the frame at 297 is too early and the one at
// 330 is the key frame. Four requests in the burst row collapse into one waiting flag and so into
// one key frame. In the last row stream 1 was served at 33, so at 330 only 297 ms have passed; it
// waits until 333 and the frame at 363 answers for both streams.
INSTANTIATE_TEST_SUITE_P(
    Requests, WaitingIntraRequestTest,
    ::testing::Values(
        WaitingCase{"OneInsideTheIntervalIsServedAtItsEnd", {{0, 0}, {99, 0}}, {33, 330}, {}},
        WaitingCase{"OneAfterTheIntervalIsServedAtOnce", {{0, 0}, {330, 0}}, {33, 363}, {}},
        WaitingCase{"ABurstGivesOneKeyFramePerInterval", {{0, 0}, {66, 0}, {132, 0}, {198, 0}, {264, 0}}, {33, 330}, {}},
        // The layers answered the first round 33 ms apart; the second round
        // finds stream 1's interval 3 ms short of its end.
        WaitingCase{"EveryLayerAnswersAServersSecondRound", {{0, 0}, {33, 1}, {330, 0}, {330, 1}}, {33, 363}, {66, 363}}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// The stored time of the last request starts at -1, meaning none yet. Taken as a real time, a
// clock at 0 would give a distance of 1 ms, under the 300 ms interval, and the first request would
// be held back. The log alone decides here, so no encoder is registered.
TEST_F(ViEEncoderTest, FirstIntraRequestIsServedWhateverTheClockReads) {
  SimulatedClock clock(0);
  ViEEncoder encoder(1, {kSsrc}, process_thread_.get(), nullptr, nullptr, nullptr, &pacer_, router_.get(), &clock);
  test::LogCapture log;
  encoder.OnReceivedIntraFrameRequest(kSsrc);
  EXPECT_EQ(1u, log.Count("ViEEncoder::OnReceivedIntraFrameRequest i = 0"));
}

TEST_F(ViEEncoderTest, FeedbackStopsAtRemoveEncoder) {
  FakeEncoder* fake = Start(Codec());
  EncoderStateFeedback feedback;
  feedback.AddEncoder(ssrcs_, encoder_.get());
  encoder_->EncodeVideoFrame(NextFrame());
  feedback.RemoveEncoder(encoder_.get());
  // Called after the encoder was removed, so the request must find no receiver.
  feedback.OnReceivedIntraFrameRequest(kSsrc);
  encoder_->EncodeVideoFrame(NextFrame());
  // Starts at index 1 because the first frame after configuring is a key frame regardless of
  // feedback.
  EXPECT_EQ(0, fake->KeyFrames(0, 1));
}

// --- Overlays ----------------------------------------------------------------

int CountLuma(const VideoFrame& frame, uint8_t value) {
  const VideoFrameBuffer& b = *frame.video_frame_buffer();
  int count = 0;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) count += b.DataY()[y * b.StrideY() + x] == value ? 1 : 0;
  }
  return count;
}

TEST_F(ViEEncoderTest, OverlayIsDrawnIntoTheFrameBeforeEncoding) {
  FakeEncoder* fake = Start(Codec());
  std::shared_ptr<I420Buffer> picture = FlatPicture(16, 16, 200, 60, 180);
  // The length is that of a whole I420 picture, 256 luma and 2 * 64 chroma bytes, 384 in all, read
  // from the luma pointer on. That works because the three planes lie one behind the other in this
  // buffer.
  ASSERT_EQ(0, encoder_->AddPictureOSD(picture->DataY(), 16 * 16 * 3 / 2, 16, 16, "logo", 0.1f, 0.0f, 0.0f));

  const VideoFrame frame = NextFrame(50);
  encoder_->EncodeVideoFrame(frame);
  ASSERT_EQ(1u, fake->seen.size());
  // The frame is flat at luma 50, so a pixel of 200 can only come from the overlay. Just its
  // presence is checked, not its size or place.
  EXPECT_GT(CountLuma(fake->seen[0].frame, 200), 0);
  // Drawn into the frame's own picture.
  EXPECT_EQ(fake->seen[0].frame.video_frame_buffer(), frame.video_frame_buffer());

  // A strided picture gets a drawn copy in the engine's layout.
  std::shared_ptr<I420Buffer> strided = I420Buffer::Create(kWidth, kHeight, kWidth + 32, kWidth / 2 + 16, kWidth / 2 + 16);
  // Filled row by row and only over the visible width, since the stride is 192 for 160 pixels.
  for (int y = 0; y < kHeight; ++y) std::memset(strided->MutableDataY() + y * strided->StrideY(), 50, kWidth);
  clock_.AdvanceTimeMilliseconds(33);
  encoder_->EncodeVideoFrame(VideoFrame(strided, 90 * 5000, clock_.TimeInMilliseconds(), kVideoRotation_0));
  ASSERT_EQ(2u, fake->seen.size());
  EXPECT_GT(CountLuma(fake->seen[1].frame, 200), 0);
  // The caller's strided picture must keep its luma: the overlay may show only in the copy the
  // encoder received.
  EXPECT_EQ(0, CountLuma(VideoFrame(strided, 0, 0, kVideoRotation_0), 200));

  // Without overlays frames pass unchanged.
  EXPECT_EQ(0, encoder_->RemoveOSD("logo"));
  encoder_->EncodeVideoFrame(NextFrame(50));
  ASSERT_EQ(3u, fake->seen.size());
  EXPECT_EQ(0, CountLuma(fake->seen[2].frame, 200));
}

// Raw and pre-encoded frames go through the same encoder with an overlay present, so any
// difference in count comes from the kind of frame.
TEST_F(ViEEncoderTest, PreEncodedFramesSkipOverlaysAndDecimation) {
  // A 30 fps input into a 5 fps target: raw frames are thinned out.
  FakeEncoder* fake = Start(Codec(5));
  std::shared_ptr<I420Buffer> picture = FlatPicture(16, 16, 200, 60, 180);
  ASSERT_EQ(0, encoder_->AddPictureOSD(picture->DataY(), 16 * 16 * 3 / 2, 16, 16, "logo", 0.1f, 0.0f, 0.0f));
  for (int i = 0; i < 60; ++i) encoder_->EncodeVideoFrame(NextFrame());
  const size_t raw_encoded = fake->seen.size();
  // 60 frames span about two seconds, in which a 5 fps target leaves room for roughly ten. The
  // bound of 30 is loose on purpose: it proves thinning without fixing the decimator's exact
  // pattern.
  EXPECT_LT(raw_encoded, 30u);

  for (int i = 0; i < 60; ++i) encoder_->EncodeVideoFrame(NextPreEncodedFrame());
  // All 60 must arrive, which also rules out that the decimation state left by the raw frames
  // affects them.
  ASSERT_EQ(raw_encoded + 60, fake->seen.size());
  const VideoFrame& last = fake->seen.back().frame;
  EXPECT_TRUE(last.is_pre_encoded());
  EXPECT_EQ(12345u, last.timestamp());
  EXPECT_EQ(nullptr, last.video_frame_buffer());
  EXPECT_EQ(8u, last.encoded_data()->size());
}

// One call on the overlay functions with what it must return and leave behind. In count_after, 0
// or more means a manager exists, while -1 means there is none; OSDCount() alone can't tell that,
// as it returns 0 without a manager.
struct OverlayStep {
  enum Op { kAddPicture, kAddBadPicture, kAddText, kAddReserved, kRemove };
  Op op;
  const char* name;
  int result;
  int count_after;
};

struct OverlayCase {
  const char* name;
  std::vector<OverlayStep> steps;
};
std::ostream& operator<<(std::ostream& os, const OverlayCase& c) { return os << c.name; }

class OverlayLifecycleTest : public ViEEncoderTest, public ::testing::WithParamInterface<OverlayCase> {};

// The manager exists from the first successful add until its last overlay
// goes (count -1 below: no manager).
TEST_P(OverlayLifecycleTest, ManagerLivesFromFirstAddToLastRemove) {
  std::shared_ptr<I420Buffer> picture = FlatPicture(16, 16, 200, 60, 180);
  const OSDColor white{255, 255, 255};
  const OSDColor black{0, 0, 0};
  int i = 0;
  for (const OverlayStep& step : GetParam().steps) {
    int result = 0;
    switch (step.op) {
      case OverlayStep::kAddPicture:
        // 384 is the full I420 size of the 16x16 picture; the bad variant below passes 100 bytes,
        // too few for that size, and has to be refused.
        result = encoder_->AddPictureOSD(picture->DataY(), 384, 16, 16, step.name, 0.2f, 0.5f, 0.5f);
        break;
      case OverlayStep::kAddBadPicture:
        result = encoder_->AddPictureOSD(picture->DataY(), 100, 16, 16, step.name, 0.2f, 0.5f, 0.5f);
        break;
      case OverlayStep::kAddText:
        result = encoder_->AddTextOSD("time", step.name, nullptr, 12, white, 1, black, 0.2f, -0.5f, 0.0f);
        break;
      case OverlayStep::kAddReserved:
        result = encoder_->AddReservedOSD("a", "b", step.name, 12, white, 1, black, 0.2f, 0.0f, 0.0f);
        break;
      case OverlayStep::kRemove:
        result = encoder_->RemoveOSD(step.name);
        break;
    }
    EXPECT_EQ(step.result, result) << "step " << i;
    EXPECT_EQ(step.count_after >= 0, encoder_->HasOSDManager()) << "step " << i;
    // The -1 of a row becomes 0 here, the count reported without a manager.
    EXPECT_EQ(std::max(0, step.count_after), encoder_->OSDCount()) << "step " << i;
    ++i;
  }
}

using S = OverlayStep;
// Adding removes the old overlay of that name before trying the new one, which explains two rows:
// a refused replacement leaves nothing and takes the manager along, and the reserved kind fails
// but still removes "logo", leaving "clock". Removing an unknown name returns 0, since that result
// asks only for a manager and a non-empty name.
INSTANTIATE_TEST_SUITE_P(
    Sequences, OverlayLifecycleTest,
    ::testing::Values(
        OverlayCase{"RemoveWithoutManagerFails", {{S::kRemove, "logo", -1, -1}}},
        OverlayCase{"LastRemoveFreesManagerAndAFurtherRemoveFails",
                    {{S::kAddPicture, "logo", 0, 1}, {S::kRemove, "logo", 0, -1}, {S::kRemove, "logo", -1, -1}}},
        OverlayCase{"SameNameReplaces", {{S::kAddPicture, "logo", 0, 1}, {S::kAddPicture, "logo", 0, 1}}},
        OverlayCase{"TextAndPictureLiveSideBySide",
                    {{S::kAddPicture, "logo", 0, 1}, {S::kAddText, "clock", 0, 2}, {S::kRemove, "logo", 0, 1},
                     {S::kRemove, "clock", 0, -1}}},
        OverlayCase{"EmptyNameRemoveFails", {{S::kAddPicture, "logo", 0, 1}, {S::kRemove, "", -1, 1}}},
        OverlayCase{"RemovingAnUnknownNameKeepsTheOthers",
                    {{S::kAddPicture, "logo", 0, 1}, {S::kRemove, "other", 0, 1}}},
        OverlayCase{"FailedFirstAddLeavesNoManager", {{S::kAddBadPicture, "logo", -1, -1}}},
        OverlayCase{"FailedReplacementRemovesTheOld", {{S::kAddPicture, "logo", 0, 1}, {S::kAddBadPicture, "logo", -1, -1}}},
        OverlayCase{"ReservedKindRemovesAndFails",
                    {{S::kAddPicture, "logo", 0, 1}, {S::kAddText, "clock", 0, 2}, {S::kAddReserved, "logo", -1, 1}}}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

// --- Configuration, payloads, bitrate, lifetime --------------------------------

TEST_F(ViEEncoderTest, EncodedFramesLeaveAsRtpOfTheRouterModule) {
  ASSERT_TRUE(encoder_->Init());
  // A real H.264 encoder, since this test reads actual packets. Registration hands it over to
  // encoder_, which deletes it.
  VideoEncoder* h264 = VideoEncoderFactory::Create(VideoEncoderFactory::kH264);
  ASSERT_NE(h264, nullptr);
  ASSERT_EQ(0, encoder_->RegisterExternalEncoder(h264, kPayloadType, false));
  encoder_->SetEncoder(Codec(), 0);
  router_->set_active(true);
  for (int i = 0; i < 3; ++i) encoder_->EncodeVideoFrame(NextFrame(static_cast<uint8_t>(60 + 30 * i)));

  ASSERT_FALSE(transport_.rtp.empty());
  const std::vector<uint8_t>& first = transport_.rtp.front().bytes;
  // The fixed RTP header takes 12 bytes; one more is needed because the first payload byte is read
  // below.
  ASSERT_GE(first.size(), 13u);
  // The top bit of the second header byte is the marker bit, so it is masked off before comparing
  // the payload type.
  EXPECT_EQ(kPayloadType, first[1] & 0x7f);
  // The SSRC stands in bytes 8 to 11 of the RTP header in network byte order, highest byte first.
  const uint32_t ssrc = (uint32_t{first[8]} << 24) | (uint32_t{first[9]} << 16) | (uint32_t{first[10]} << 8) | first[11];
  EXPECT_EQ(kSsrc, ssrc);
  // The first payload opens with a parameter set (SPS 7) or an aggregation
  // of them (STAP-A 24): the stream starts with a key frame.
  const int nal_type = first[12] & 0x1f;
  EXPECT_TRUE(nal_type == 7 || nal_type == 24) << nal_type;
}

TEST_F(ViEEncoderTest, BitrateUpdateReachesTheEncoder) {
  FakeEncoder* fake = Start(Codec());
  encoder_->OnBitrateUpdated(500000, 0, 20);
  encoder_->EncodeVideoFrame(NextFrame());
  // The update is in bit/s and the encoder interface in kbit/s: 500,000 becomes 500. A frame is
  // encoded before the check, so the rate has arrived whether it is applied at once or with the
  // next frame.
  EXPECT_EQ(500u, fake->last_rate_kbps);
}

// The send channel configures the encoder again at every new picture size
// or content kind, with a codec record whose start bitrate is not the
// channel's target any more. The encoder goes on at the channel's target,
// held to the new record's maximum, and a frame dropper left at the start
// must not thin it out, also while the estimate does not move.
struct ReconfigureRow {
  const char* name;
  uint32_t new_max_kbps;
  uint32_t rate_kbps;  // the encoder's rate after the new record
};
std::ostream& operator<<(std::ostream& os, const ReconfigureRow& row) { return os << row.name; }

class ReconfiguredEncoderTest : public ViEEncoderTest, public ::testing::WithParamInterface<ReconfigureRow> {};

TEST_P(ReconfiguredEncoderTest, RunsAtTheChannelsTargetWithinTheNewLimitsAndLosesNoFrames) {
  constexpr int kFps = 15;
  // Ten seconds' worth of frames, long enough for a dropper with too small a budget to build up a
  // backlog and start dropping.
  constexpr int kFrames = 10 * kFps;
  ASSERT_TRUE(encoder_->Init());
  auto* rate_encoder = new RateEncoder;
  ASSERT_EQ(0, encoder_->RegisterExternalEncoder(rate_encoder, kPayloadType, false));
  VideoCodec codec = Codec(kFps);
  codec.startBitrate = 500;
  codec.maxBitrate = 1000;
  encoder_->SetEncoder(codec, 0);
  router_->set_active(true);
  // The only bitrate update in the test. None follows the second SetEncoder, which reproduces an
  // estimate that doesn't move.
  encoder_->OnBitrateUpdated(620000, 0, 20);
  // The codec is captured by reference, so once its size is doubled below, the same lambda yields
  // frames of the new size. The step is 1000 / 15 = 66 ms by integer division.
  const auto frame = [&] {
    clock_.AdvanceTimeMilliseconds(1000 / kFps);
    return VideoFrame(FlatPicture(codec.width, codec.height, 50, 128, 128),
                      static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90), clock_.TimeInMilliseconds(),
                      kVideoRotation_0);
  };
  for (int i = 0; i < kFrames; ++i) encoder_->EncodeVideoFrame(frame());
  // Asserted before reconfiguring, so that a loss found later can be put down to the new record.
  ASSERT_EQ(kFrames, rate_encoder->encoded) << "before the new record";
  ASSERT_EQ(620u, rate_encoder->rate_kbps());

  codec.width = 2 * kWidth;
  codec.height = 2 * kHeight;
  codec.maxBitrate = GetParam().new_max_kbps;
  // Keeps the record consistent when the new maximum is lower: min(500, 400) = 400. With an
  // unchanged maximum the start stays at 500, different from the 620 the channel is running at.
  codec.startBitrate = std::min<uint32_t>(codec.startBitrate, codec.maxBitrate);
  encoder_->SetEncoder(codec, 0);
  for (int i = 0; i < kFrames; ++i) encoder_->EncodeVideoFrame(frame());
  // A dropper left at 500 kbit/s would allow 500,000 / 8 / 15 = 4166 bytes a frame while the
  // encoder delivers 5166 at 620, so about 1000 bytes would pile up per frame until frames were
  // dropped.
  EXPECT_EQ(2 * kFrames, rate_encoder->encoded) << "frames dropped after the new record";
  EXPECT_EQ(GetParam().rate_kbps, rate_encoder->rate_kbps());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReconfiguredEncoderTest,
    ::testing::Values(ReconfigureRow{"SameLimitsKeepTheChannelsTarget", 1000, 620},
                      ReconfigureRow{"ALowerMaximumHoldsTheTargetToIt", 400, 400}),
    [](const ::testing::TestParamInfo<ReconfigureRow>& info) { return std::string(info.param.name); });

TEST_F(ViEEncoderTest, CodecWithoutSizeIsRefused) {
  FakeEncoder* fake = Start(Codec());
  test::LogCapture log;
  VideoCodec bad = Codec();
  bad.width = 0;
  encoder_->SetEncoder(bad, 0);
  // The log carries the source text of the failed check, so this string must match the expression
  // in SetEncoder letter by letter; renaming a variable there means changing it here.
  EXPECT_EQ(1u, log.Count("Check failed: 0 == vp_->SetTargetResolution(video_codec.width, video_codec.height, "
                          "video_codec.maxFramerate)"));
  // The previous codec stays in use.
  encoder_->EncodeVideoFrame(NextFrame());
  EXPECT_EQ(1u, fake->seen.size());
}

TEST_F(ViEEncoderTest, LogsItsLifeAndDeletesTheEncoderRegisteredLast) {
  // Opened after the fixture has built its own encoder and closed before that one is destroyed, so
  // each count of one below belongs to the local encoder alone.
  test::LogCapture log;
  bool first_deleted = false;
  bool last_deleted = false;
  {
    ViEEncoder encoder(1, {kSsrc}, process_thread_.get(), nullptr, nullptr, nullptr, &pacer_, router_.get(),
                       &clock_);
    ASSERT_TRUE(encoder.Init());
    // The unique_ptr keeps ownership and only the raw pointer is registered. It has to be
    // deregistered before reset(), or the ViEEncoder would be left holding a deleted encoder.
    auto first = std::make_unique<FakeEncoder>(&first_deleted);
    ASSERT_EQ(0, encoder.RegisterExternalEncoder(first.get(), kPayloadType, false));
    encoder.SetEncoder(Codec(), 0);
    // Its owner takes it back and deletes it.
    ASSERT_EQ(0, encoder.DeRegisterExternalEncoder(kPayloadType));
    first.reset();
    // Given away for good: no deregistration follows, so the end of the scope must delete it. The
    // flags are declared outside the scope because the destructor writes them.
    ASSERT_EQ(0, encoder.RegisterExternalEncoder(new FakeEncoder(&last_deleted), kPayloadType, false));
    encoder.SetEncoder(Codec(), 0);
  }
  EXPECT_TRUE(first_deleted);
  EXPECT_TRUE(last_deleted);
  EXPECT_EQ(1u, log.Count("ViEEncoder ctor"));
  EXPECT_EQ(1u, log.Count("ViEEncoder::Init."));
  EXPECT_EQ(1u, log.Count("~ViEEncoder dtor"));
}

}  // namespace
}  // namespace vesmo

namespace vesmo {
namespace {

// Overlays changed from a control thread and intra requests from an RTCP
// thread while the encoder thread encodes: all of it meets under the data
// lock (run under ThreadSanitizer).
TEST_F(ViEEncoderTest, OverlaysAndFeedbackFromOtherThreadsMeetEncodingUnderTheLock) {
  FakeEncoder* fake = Start(Codec());
  EncoderStateFeedback feedback;
  feedback.AddEncoder(ssrcs_, encoder_.get());
  std::shared_ptr<I420Buffer> picture = FlatPicture(16, 16, 200, 60, 180);
  std::atomic<bool> done{false};

  std::thread control([&] {
    for (int i = 0; !done.load(); ++i) {
      // The horizontal position cycles through 0, 0.5 and 1, so the overlay is placed differently
      // from one round to the next.
      encoder_->AddPictureOSD(picture->DataY(), 384, 16, 16, "logo", 0.2f, (i % 3) * 0.5f, 0.0f);
      encoder_->RemoveOSD("logo");
    }
  });
  std::thread rtcp([&] {
    while (!done.load()) feedback.OnReceivedIntraFrameRequest(kSsrc);
  });
  std::vector<VideoFrame> frames;
  // All frames are made before encoding starts, though the other threads already run. NextFrame
  // moves the shared clock, so from the end of this loop the time stands still and the encode loop
  // itself does nothing but encode.
  for (int i = 0; i < 100; ++i) frames.push_back(NextFrame());
  for (const VideoFrame& frame : frames) encoder_->EncodeVideoFrame(frame);
  done = true;
  // Both threads are joined before RemoveEncoder and before the result is read, so none of them
  // can still be inside the encoder or the feedback object.
  control.join();
  rtcp.join();
  feedback.RemoveEncoder(encoder_.get());
  // Neither overlay changes nor feedback may cost a frame. How many key frames were asked for
  // depends on thread timing and is not checked.
  EXPECT_EQ(100u, fake->seen.size());
}

}  // namespace
}  // namespace vesmo
