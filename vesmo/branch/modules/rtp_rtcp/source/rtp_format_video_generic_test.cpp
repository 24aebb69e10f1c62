#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_video_generic.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RtpFormatCreate, OnlyH264AndGenericHaveFormats) {
  struct Row {
    const char* name;
    VideoCodecType type;
    bool exists;
  };
  const Row rows[] = {
      {"H.264", kVideoCodecH264, true},   {"generic", kVideoCodecGeneric, true},
      {"VP8", kVideoCodecVP8, false},     {"VP9", kVideoCodecVP9, false},
      {"H.265 travels as generic, never as its own type", kVideoCodecH265, false},
      {"I420 travels as generic", kVideoCodecI420, false},
      {"RED", kVideoCodecRED, false},     {"ULPFEC", kVideoCodecULPFEC, false},
      {"unknown", kVideoCodecUnknown, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RtpDepacketizer::Create(row.type) != nullptr, row.exists);
    EXPECT_EQ(RtpPacketizer::Create(row.type, 1200, kVideoFrameDelta) != nullptr, row.exists);
  }
}

TEST(RtpPacketizerGeneric, SplitsTheFrameBehindHeaderBytes) {
  struct Row {
    const char* name;
    size_t frame_size;
    size_t max_payload;
    FrameType frame_type;
    std::vector<uint8_t> headers;  // header byte of each packet
    std::vector<size_t> sizes;     // payload size of each packet, header included
  };
  const Row rows[] = {
      {"a key frame in one packet: key and first bits", 4, 5, kVideoFrameKey, {0x03}, {5}},
      {"a delta frame in one packet: first bit only", 4, 5, kVideoFrameDelta, {0x02}, {5}},
      {"the key bit on every packet, the first bit on the first", 10, 5, kVideoFrameKey, {0x03, 0x01, 0x01},
       {5, 4, 4}},
      {"delta packets after the first carry no bits", 10, 5, kVideoFrameDelta, {0x02, 0x00, 0x00}, {5, 4, 4}},
      {"near-equal sizes", 3000, 1200, kVideoFrameDelta, {0x02, 0x00, 0x00}, {1001, 1001, 1001}},
      {"one byte over a packet gives two", 1200, 1200, kVideoFrameDelta, {0x02, 0x00}, {601, 601}},
      {"one byte per packet at the smallest payload", 2, 2, kVideoFrameKey, {0x03, 0x01}, {2, 2}},
      {"an empty frame gives nothing", 0, 1200, kVideoFrameKey, {}, {}},
      {"a payload without room for data gives nothing", 10, 1, kVideoFrameKey, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes frame(row.frame_size);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    auto packetizer = RtpPacketizer::Create(kVideoCodecGeneric, row.max_payload, row.frame_type);
    packetizer->SetPayloadData(frame.data(), frame.size(), nullptr);
    Bytes buffer(row.max_payload + 16);
    Bytes joined;
    std::vector<uint8_t> headers;
    std::vector<size_t> sizes;
    size_t length = 0;
    bool last = false;
    while (!last && packetizer->NextPacket(buffer.data(), &length, &last)) {
      headers.push_back(buffer[0]);
      sizes.push_back(length);
      joined.insert(joined.end(), buffer.begin() + 1, buffer.begin() + static_cast<long>(length));
    }
    EXPECT_EQ(headers, row.headers);
    EXPECT_EQ(sizes, row.sizes);
    if (!row.sizes.empty()) {
      EXPECT_EQ(joined, frame);
    }
    EXPECT_FALSE(packetizer->NextPacket(buffer.data(), &length, &last));
  }
}

TEST(RtpDepacketizerGeneric, ReadsTheHeaderBits) {
  struct Row {
    const char* name;
    Bytes payload;
    FrameType frame_type;
    bool first_packet;
  };
  const Row rows[] = {
      {"key and first", {0x03, 0xAA}, kVideoFrameKey, true},
      {"delta and first", {0x02, 0xAA}, kVideoFrameDelta, true},
      {"key, not first", {0x01, 0xAA}, kVideoFrameKey, false},
      {"delta, not first", {0x00, 0xAA}, kVideoFrameDelta, false},
      {"the other bits mean nothing", {0xFC, 0xAA}, kVideoFrameDelta, false},
      {"a header without data", {0x03}, kVideoFrameKey, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto depacketizer = RtpDepacketizer::Create(kVideoCodecGeneric);
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, row.payload.data(), row.payload.size()));
    EXPECT_EQ(parsed.frame_type, row.frame_type);
    EXPECT_EQ(parsed.video_header.isFirstPacket, row.first_packet);
    EXPECT_EQ(parsed.video_header.codec, kVideoCodecGeneric);
    EXPECT_EQ(parsed.payload, row.payload.data() + 1);
    EXPECT_EQ(parsed.payload_length, row.payload.size() - 1);
  }
  RtpDepacketizer::ParsedPayload parsed;
  EXPECT_FALSE(RtpDepacketizer::Create(kVideoCodecGeneric)->Parse(&parsed, nullptr, 0)) << "an empty payload";
}

}  // namespace
}  // namespace vesmo
