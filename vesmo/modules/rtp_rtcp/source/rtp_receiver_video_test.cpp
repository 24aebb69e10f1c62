/*
 * Sends packets through a video RtpReceiver and checks what comes out at the data callback. The
 * fixture registers four payload types, Deliver builds the RTP header and looks up the payload
 * specifics, and RecordingData keeps what the callback received. Two table-driven suites cover the
 * generic and H.264 formats with one packet per case, and a last test sends several packets
 * through one receiver to check what persists between them. GoogleTest builds a new fixture for
 * each case, so the recorded counts start at zero.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_receiver_video.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a copy of each delivery. The three vectors grow together, so the same index in payloads,
// null_payload and headers describes the same call.
class RecordingData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const WebRtcRTPHeader* rtp_header) override {
    // The bytes are copied so that the tests can compare them after the call has ended. A zero
    // size takes the empty branch, which keeps a null pointer out of the range constructor.
    payloads.push_back(payload_size ? Bytes(payload_data, payload_data + payload_size) : Bytes{});
    // An empty vector alone could not tell a null pointer from a valid pointer with size 0.
    null_payload.push_back(payload_data == nullptr);
    headers.push_back(*rtp_header);
    return result;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }

  // What the callback returns; a test sets it to -1 to play a consumer that refuses the data.
  int32_t result = 0;
  std::vector<Bytes> payloads;
  std::vector<bool> null_payload;
  std::vector<WebRtcRTPHeader> headers;
};

constexpr uint8_t kGeneric = 100;  // registered as "I420"
constexpr uint8_t kH265 = 102;
constexpr uint8_t kVp8 = 101;
constexpr uint8_t kH264 = 103;

class VideoReceiverFixture {
 protected:
  VideoReceiverFixture()
      : registry_(RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false)),
        receiver_(RtpReceiver::CreateVideoReceiver(&clock_, &data_, nullptr, &registry_)) {
    // Registration goes through the receiver, yet Deliver reads the result from registry_, which
    // works because the receiver was given that same registry.
    EXPECT_EQ(receiver_->RegisterReceivePayload("I420", kGeneric, 90000, 1, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("VP8", kVp8, 90000, 1, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("H265", kH265, 90000, 1, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("H264", kH264, 90000, 1, 0), 0);
  }

  // The payload includes its padding, and padding only says how many of the last bytes it takes
  // up. With {0x00, 7, 0, 2} and padding 2, the depacketizer sees {0x00, 7}, and 7 is delivered
  // once the format byte is gone. The default sequence number 7 is the one that kAllPadding ends
  // with, so the two must change together.
  bool Deliver(uint8_t payload_type, const Bytes& payload, size_t padding = 0,
               std::optional<uint8_t> orientation = std::nullopt, uint16_t sequence_number = 7) {
    RTPHeader header;
    header.ssrc = 0x5555;
    header.payloadType = payload_type;
    header.sequenceNumber = sequence_number;
    header.timestamp = 90000;
    header.headerLength = 12;
    header.paddingLength = padding;
    header.payload_type_frequency = 90000;
    if (orientation) {
      header.extension.hasVideoRotation = true;
      header.extension.videoRotation = *orientation;
    }
    PayloadUnion specifics;
    registry_.FindPayload(payload_type, &specifics);
    return receiver_->IncomingRtpPacket(header, payload.data(), payload.size(), specifics, true);
  }

  // Order matters: receiver_ is built from pointers to the three members above it, so it has to be
  // constructed after them and destroyed before them.
  SimulatedClock clock_{1000000};
  RecordingData data_;
  RTPPayloadRegistry registry_;
  std::unique_ptr<RtpReceiver> receiver_;
};

// One packet and its expected outcome. accepted is the result of Deliver, while delivered says
// whether the callback ran. When delivered_payload is empty the test returns early, so frame_type,
// first_packet and rotation are not compared in such a case.
struct VideoCase {
  const char* name;
  uint8_t payload_type;
  Bytes payload;
  size_t padding;
  std::optional<uint8_t> orientation;
  bool accepted;
  bool delivered;
  Bytes delivered_payload;
  FrameType frame_type;
  bool first_packet;
  VideoRotation rotation;
  const char* line;  // a line the packet logs, or null
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoReceiverTest : public VideoReceiverFixture, public testing::TestWithParam<VideoCase> {};

TEST_P(VideoReceiverTest, DepacketizesWithTheCodecsFormat) {
  const VideoCase& c = GetParam();
  // Has to exist before Deliver runs, or the lines that the packet logs would be missed.
  test::LogCapture log;
  EXPECT_EQ(Deliver(c.payload_type, c.payload, c.padding, c.orientation), c.accepted);
  // An ASSERT, because element 0 is read below and must exist.
  ASSERT_EQ(data_.payloads.size(), c.delivered ? 1u : 0u);
  if (c.line) {
    EXPECT_EQ(log.Count(c.line), 1u);
  }
  if (!c.delivered) return;
  const WebRtcRTPHeader& header = data_.headers[0];
  EXPECT_EQ(data_.payloads[0], c.delivered_payload);
  // Without a payload no depacketizer runs, so of the video fields only the codec is checked,
  // which is set before the padding test.
  if (c.delivered_payload.empty()) {
    EXPECT_TRUE(data_.null_payload[0]);
    EXPECT_EQ(header.type.Video.codec, kVideoCodecGeneric) << "the codec comes from the payload type";
    return;
  }
  EXPECT_EQ(header.frameType, c.frame_type);
  EXPECT_EQ(header.type.Video.isFirstPacket, c.first_packet);
  // Holds for the H.265 case too, since the delivered video header is the one that the generic
  // depacketizer filled in.
  EXPECT_EQ(header.type.Video.codec, kVideoCodecGeneric);
  EXPECT_EQ(header.type.Video.rotation, c.rotation);
}

constexpr const char* kAllPadding = "RTPReceiverVideo::ParseRtpPacket - receive packet with all padding, sequm:7";

// The first byte of a generic payload holds flags: bit 0 marks a key frame and bit 1 the first
// packet of a frame. So 0x03 is a key frame's first packet, 0x02 a delta frame's first packet and
// 0x00 a later delta packet. Orientation byte 5 is expected to give 0 and not 90, so the byte is
// not simply cut to its low two bits.
INSTANTIATE_TEST_SUITE_P(
    Packets, VideoReceiverTest,
    testing::Values(
        VideoCase{"AllPaddingHandsOnAnEmptyPayload", kGeneric, {0, 0, 0, 4}, 4, std::nullopt, true, true, {},
                  kEmptyFrame, false, kVideoRotation_0, kAllPadding},
        VideoCase{"NoPayloadHandsOnAnEmptyPayload", kGeneric, {}, 0, std::nullopt, true, true, {}, kEmptyFrame,
                  false, kVideoRotation_0, kAllPadding},
        VideoCase{"GenericKeyFrameFirstPacket", kGeneric, {0x03, 9, 8}, 0, std::nullopt, true, true, {9, 8},
                  kVideoFrameKey, true, kVideoRotation_0, "Received first video RTP packet"},
        VideoCase{"GenericDeltaWithoutItsPadding", kGeneric, {0x00, 7, 0, 2}, 2, std::nullopt, true, true, {7},
                  kVideoFrameDelta, false, kVideoRotation_0, nullptr},
        VideoCase{"H265TravelsInTheGenericFormat", kH265, {0x02, 5}, 0, std::nullopt, true, true, {5},
                  kVideoFrameDelta, true, kVideoRotation_0, nullptr},
        VideoCase{"OrientationByte1Is90", kGeneric, {0x02, 5}, 0, uint8_t{1}, true, true, {5}, kVideoFrameDelta,
                  true, kVideoRotation_90, nullptr},
        VideoCase{"OrientationByte3Is270", kGeneric, {0x02, 5}, 0, uint8_t{3}, true, true, {5}, kVideoFrameDelta,
                  true, kVideoRotation_270, nullptr},
        VideoCase{"OrientationByte5Is0", kGeneric, {0x02, 5}, 0, uint8_t{5}, true, true, {5}, kVideoFrameDelta,
                  true, kVideoRotation_0, nullptr},
        VideoCase{"CodecWithoutFormatRefused", kVp8, {0x90, 1, 2}, 0, std::nullopt, false, false, {}, kEmptyFrame,
                  false, kVideoRotation_0, "Failed to create depacketizer."}),
    [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

// One H.264 payload and its expected outcome. For a refused payload only the payload and accepted
// matter. The refused STAP-A case announces a unit of 0x0009 bytes with just two bytes left.
struct H264Case {
  const char* name;
  Bytes payload;
  bool accepted;
  Bytes delivered_payload;
  FrameType frame_type;
  bool first_packet;
  H264PacketizationTypes packetization;
  uint8_t nal_type;
  uint8_t nal_header_byte;
};

void PrintTo(const H264Case& c, std::ostream* os) { *os << c.name; }

class H264ReceiverTest : public VideoReceiverFixture, public testing::TestWithParam<H264Case> {};

TEST_P(H264ReceiverTest, DepacketizesThroughTheH264Format) {
  const H264Case& c = GetParam();
  test::LogCapture log;
  EXPECT_EQ(Deliver(kH264, c.payload), c.accepted);
  if (!c.accepted) {
    EXPECT_TRUE(data_.payloads.empty());
    EXPECT_EQ(log.Count("RTPReceiverVideo::ParseRtpPacket Error"), 1u);
    return;
  }
  ASSERT_EQ(data_.payloads.size(), 1u);
  const WebRtcRTPHeader& header = data_.headers[0];
  EXPECT_EQ(data_.payloads[0], c.delivered_payload);
  EXPECT_EQ(header.frameType, c.frame_type);
  EXPECT_EQ(header.type.Video.codec, kVideoCodecH264);
  EXPECT_EQ(header.type.Video.isFirstPacket, c.first_packet);
  const RTPVideoHeaderH264& h264 = header.type.Video.codecHeader.h264;
  EXPECT_EQ(h264.packetizationType, c.packetization);
  // In a STAP-A this is the type of the first unit inside: 0x67 & 0x1F is 7, an SPS.
  EXPECT_EQ(h264.nalType, c.nal_type);
  // FU-A splits the NAL header over two bytes. The top three bits of 0x7C give 0x60 and the low
  // five of 0x85 give 5, together 0x65; 0x5C with 0x01 gives 0x41. The other packet kinds expect
  // 0.
  EXPECT_EQ(h264.nalHeaderByte, c.nal_header_byte);
}

// FU indicator 0x7C: NRI 3, type 28; FU header 0x85: start bit, IDR.
INSTANTIATE_TEST_SUITE_P(
    Packets, H264ReceiverTest,
    testing::Values(
        H264Case{"FuAStartOfIdrIsKeyWithRebuiltNalHeader", {0x7C, 0x85, 0xAA, 0xBB}, true, {0xAA, 0xBB},
                 kVideoFrameKey, true, kH264FuA, 5, 0x65},
        H264Case{"FuAMiddleOfSliceIsDeltaNotFirst", {0x5C, 0x01, 0x11}, true, {0x11}, kVideoFrameDelta, false,
                 kH264FuA, 1, 0x41},
        H264Case{"StapAWithSpsAndPpsIsKeyAndWhole",
                 {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE},
                 true,
                 {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE},
                 kVideoFrameKey,
                 true,
                 kH264StapA,
                 7,
                 0},
        H264Case{"SingleSliceIsDeltaAndFirst", {0x41, 0x9A}, true, {0x41, 0x9A}, kVideoFrameDelta, true,
                 kH264SingleNalu, 1, 0},
        H264Case{"FuAWithoutFragmentBytesRefused", {0x7C, 0x85}, false, {}, kEmptyFrame, false, kH264FuA, 0, 0},
        H264Case{"StapAUnitPastThePayloadRefused", {0x78, 0x00, 0x09, 0x67, 0x42}, false, {}, kEmptyFrame, false,
                 kH264StapA, 0, 0}),
    [](const testing::TestParamInfo<H264Case>& info) { return std::string(info.param.name); });

class VideoReceiverOnceTest : public VideoReceiverFixture, public testing::Test {};

TEST_F(VideoReceiverOnceTest, FirstPacketLineOnceAndCallbackFailureRefuses) {
  test::LogCapture log;
  EXPECT_TRUE(Deliver(kGeneric, {0x03, 1}, 0, std::nullopt, 7));
  // The same receiver sees a second packet here, which must not log the first-packet line again.
  EXPECT_TRUE(Deliver(kGeneric, {0x01, 2}, 0, std::nullopt, 8));
  EXPECT_EQ(log.Count("Received first video RTP packet"), 1u);
  // From here on the callback refuses. Both the depacketized route and the empty-payload route
  // have to pass that on to the caller.
  data_.result = -1;
  EXPECT_FALSE(Deliver(kGeneric, {0x01, 3}, 0, std::nullopt, 9));
  EXPECT_FALSE(Deliver(kGeneric, {}, 0, std::nullopt, 10)) << "the empty payload as well";
  EXPECT_EQ(receiver_->GetTelephoneEventHandler(), nullptr);
}

}  // namespace
}  // namespace vesmo
