#include "vesmo/modules/video_coding/packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

namespace vesmo {
namespace {

// A header record as the receive path builds it from one depacketized payload.
struct Received {
  WebRtcRTPHeader header;
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
};

Received Depacketize(VideoCodecType codec, const std::vector<uint8_t>& rtp_payload, bool marker) {
  std::unique_ptr<RtpDepacketizer> depacketizer = RtpDepacketizer::Create(codec);
  RtpDepacketizer::ParsedPayload parsed;
  EXPECT_TRUE(depacketizer->Parse(&parsed, rtp_payload.data(), rtp_payload.size()));
  Received received;
  received.header.header.markerBit = marker;
  received.header.header.sequenceNumber = 1000;
  received.header.header.timestamp = 90000;
  received.header.frameType = parsed.frame_type;
  received.header.type.Video = parsed.video_header;
  received.payload = parsed.payload;
  received.payload_length = parsed.payload_length;
  return received;
}

Received HandBuilt(VideoCodecType codec, bool first, bool marker) {
  static const uint8_t kPayload[] = {1, 2, 3};
  Received received;
  received.header.header.markerBit = marker;
  received.header.frameType = kVideoFrameDelta;
  received.header.type.Video.codec = codec;
  received.header.type.Video.isFirstPacket = first;
  received.payload = kPayload;
  received.payload_length = sizeof(kPayload);
  return received;
}

// FU-A with indicator F=0 NRI=3 and an IDR fragment; S and E bits given.
std::vector<uint8_t> FuA(bool start, bool end) {
  const uint8_t fu_header = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 5);
  return {0x7C, fu_header, 0xAA, 0xBB};
}

const std::vector<uint8_t> kIdrNalu = {0x65, 0x88, 0x84};
const std::vector<uint8_t> kStapA = {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE};

TEST(VCMPacketTest, CodecRulesDecideCompletenessStartCodeAndNalHeaderByte) {
  struct Case {
    std::string name;
    Received received;
    VideoCodecType codec;
    VCMNaluCompleteness completeness;
    bool first;
    bool start_code;
    uint8_t nal_header_byte;
  };
  const std::vector<Case> cases = {
      {"h264 middle fragment: incomplete, no start code, header byte left out",
       Depacketize(kVideoCodecH264, FuA(false, false), false), kVideoCodecH264, kNaluIncomplete, false, false, 0},
      {"h264 first fragment: start, start code and the rebuilt header byte",
       Depacketize(kVideoCodecH264, FuA(true, false), false), kVideoCodecH264, kNaluStart, true, true, 0x65},
      {"h264 last fragment: end without start code", Depacketize(kVideoCodecH264, FuA(false, true), true),
       kVideoCodecH264, kNaluEnd, false, false, 0},
      {"h264 single-packet frame: complete with start code", Depacketize(kVideoCodecH264, kIdrNalu, true),
       kVideoCodecH264, kNaluComplete, true, true, 0},
      {"h264 stap-a opening a frame: start with start code", Depacketize(kVideoCodecH264, kStapA, false),
       kVideoCodecH264, kNaluStart, true, true, 0},
      {"generic, neither first nor marked: complete", Depacketize(kVideoCodecGeneric, {0x00, 9, 9}, false),
       kVideoCodecUnknown, kNaluComplete, false, false, 0},
      {"generic, first and marked: complete", Depacketize(kVideoCodecGeneric, {0x03, 9, 9}, true),
       kVideoCodecUnknown, kNaluComplete, true, false, 0},
      {"vp8 first and marked: complete", HandBuilt(kVideoCodecVP8, true, true), kVideoCodecVP8, kNaluComplete,
       true, false, 0},
      {"vp8 first only: start", HandBuilt(kVideoCodecVP8, true, false), kVideoCodecVP8, kNaluStart, true, false,
       0},
      {"vp8 marked only: end", HandBuilt(kVideoCodecVP8, false, true), kVideoCodecVP8, kNaluEnd, false, false, 0},
      {"vp9 neither: incomplete", HandBuilt(kVideoCodecVP9, false, false), kVideoCodecVP9, kNaluIncomplete, false,
       false, 0},
      {"h265 header: unknown codec, complete, no start code", HandBuilt(kVideoCodecH265, true, false),
       kVideoCodecUnknown, kNaluComplete, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VCMPacket packet(c.received.payload, c.received.payload_length, c.received.header);
    EXPECT_EQ(packet.codec, c.codec);
    EXPECT_EQ(packet.completeNALU, c.completeness);
    EXPECT_EQ(packet.isFirstPacket, c.first);
    EXPECT_EQ(packet.insertStartCode, c.start_code);
    EXPECT_EQ(packet.nalHeaderByte, c.nal_header_byte);
  }
}

TEST(VCMPacketTest, HeaderRecordFieldsAndTheFrameTagAreCarried) {
  Received received = Depacketize(kVideoCodecH264, kIdrNalu, true);
  received.header.header.payloadType = 100;
  received.header.header.sequenceNumber = 65535;
  received.header.header.timestamp = 0xFFFFFFF0u;
  received.header.header.frameTag = 0x0123456789ABCDEFull;
  received.header.ntp_time_ms = 123456789;
  received.header.type.Video.width = 640;
  received.header.type.Video.height = 360;

  const VCMPacket packet(received.payload, received.payload_length, received.header);
  EXPECT_EQ(packet.payloadType, 100);
  EXPECT_EQ(packet.seqNum, 65535);
  EXPECT_EQ(packet.timestamp, 0xFFFFFFF0u);
  EXPECT_EQ(packet.ntp_time_ms_, 123456789);
  EXPECT_EQ(packet.dataPtr, received.payload);
  EXPECT_EQ(packet.sizeBytes, kIdrNalu.size());
  EXPECT_TRUE(packet.markerBit);
  EXPECT_EQ(packet.frameType, kVideoFrameKey);
  EXPECT_EQ(packet.width, 640);
  EXPECT_EQ(packet.height, 360);
  EXPECT_EQ(packet.video_header.codecHeader.h264.packetizationType, kH264SingleNalu);
  EXPECT_EQ(packet.frameTag, 0x0123456789ABCDEFull);
}

TEST(VCMPacketTest, ShortAndDefaultConstructors) {
  const uint8_t data[] = {1, 2};
  const VCMPacket short_form(data, sizeof(data), 7, 3000, true);
  EXPECT_EQ(short_form.frameType, kVideoFrameDelta);
  EXPECT_EQ(short_form.codec, kVideoCodecUnknown);
  EXPECT_EQ(short_form.completeNALU, kNaluComplete);
  EXPECT_FALSE(short_form.isFirstPacket);
  EXPECT_FALSE(short_form.insertStartCode);
  EXPECT_EQ(short_form.seqNum, 7);
  EXPECT_EQ(short_form.timestamp, 3000u);
  EXPECT_TRUE(short_form.markerBit);
  EXPECT_EQ(short_form.payloadType, 0);
  EXPECT_EQ(short_form.ntp_time_ms_, 0);
  EXPECT_EQ(short_form.frameTag, 0u);

  VCMPacket reset(data, sizeof(data), 7, 3000, true);
  reset.Reset();
  const VCMPacket fresh;
  for (const VCMPacket* p : {static_cast<const VCMPacket*>(&reset), &fresh}) {
    EXPECT_EQ(p->frameType, kEmptyFrame);
    EXPECT_EQ(p->codec, kVideoCodecUnknown);
    EXPECT_EQ(p->completeNALU, kNaluUnset);
    EXPECT_EQ(p->dataPtr, nullptr);
    EXPECT_EQ(p->sizeBytes, 0u);
    EXPECT_FALSE(p->markerBit);
    EXPECT_EQ(p->nalHeaderByte, 0);
  }
}

}  // namespace
}  // namespace vesmo
