// Test helper: video packets as the receive path builds them, from RTP
// payloads run through the real depacketizer.
#ifndef VESMO_MODULES_VIDEO_CODING_TEST_PACKETS_H_
#define VESMO_MODULES_VIDEO_CODING_TEST_PACKETS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {
namespace test {

using Bytes = std::vector<uint8_t>;

// Parameter sets and slices with recognisable bytes.
inline const Bytes kSps = {0x67, 0x42, 0x00, 0x1F};
inline const Bytes kPps = {0x68, 0xCE, 0x3C};
inline const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x44, 0x55};
inline const Bytes kSlice = {0x41, 0x9A, 0x02, 0x03};

inline Bytes StapA(const std::vector<Bytes>& units) {
  Bytes payload = {0x78};  // F=0, NRI=3, type 24
  for (const Bytes& unit : units) {
    payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
    payload.push_back(static_cast<uint8_t>(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}

// The unit without its header byte, cut into `count` FU-A payloads.
inline std::vector<Bytes> FuA(const Bytes& nalu, size_t count) {
  std::vector<Bytes> fragments;
  const uint8_t indicator = static_cast<uint8_t>((nalu[0] & 0xE0) | 28);
  const size_t body = nalu.size() - 1;
  size_t pos = 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = body / count + (i < body % count ? 1 : 0);
    const uint8_t header = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == count ? 0x40 : 0) | (nalu[0] & 0x1F));
    Bytes fragment = {indicator, header};
    fragment.insert(fragment.end(), nalu.begin() + pos, nalu.begin() + pos + length);
    pos += length;
    fragments.push_back(fragment);
  }
  return fragments;
}

class TestPackets {
 public:
  // The payload is kept for as long as this object lives.
  VCMPacket Make(VideoCodecType codec, const Bytes& rtp_payload, uint16_t seq, uint32_t timestamp, bool marker) {
    payloads_.push_back(rtp_payload);
    const Bytes& kept = payloads_.back();
    std::unique_ptr<RtpDepacketizer> depacketizer = RtpDepacketizer::Create(codec);
    RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer || !depacketizer->Parse(&parsed, kept.data(), kept.size())) return VCMPacket();
    WebRtcRTPHeader header;
    header.header.sequenceNumber = seq;
    header.header.timestamp = timestamp;
    header.header.markerBit = marker;
    header.header.payloadType = 100;
    header.frameType = parsed.frame_type;
    header.type.Video = parsed.video_header;
    return VCMPacket(parsed.payload, parsed.payload_length, header);
  }

  VCMPacket H264(const Bytes& rtp_payload, uint16_t seq, bool marker, uint32_t timestamp = 3000) {
    return Make(kVideoCodecH264, rtp_payload, seq, timestamp, marker);
  }

  // A padding packet: no media.
  VCMPacket Empty(uint16_t seq, uint32_t timestamp = 3000) {
    VCMPacket packet(nullptr, 0, seq, timestamp, false);
    packet.frameType = kEmptyFrame;
    return packet;
  }

  // A payload of `size` bytes counting up from `first`, unknown codec.
  VCMPacket Plain(size_t size, uint16_t seq, bool marker, uint32_t timestamp = 3000, uint8_t first = 0) {
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(first + i);
    payloads_.push_back(std::move(payload));
    return VCMPacket(payloads_.back().data(), size, seq, timestamp, marker);
  }

 private:
  std::deque<Bytes> payloads_;
};

// The pieces one after another.
inline Bytes Concat(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}
inline const Bytes kStartCode = {0, 0, 0, 1};

}  // namespace test
}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_TEST_PACKETS_H_
