#pragma once

// H.264 over RTP (RFC 6184), non-interleaved mode: single NAL unit packets,
// STAP-A aggregates and FU-A fragments.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

namespace vesmo {

namespace h264 {
constexpr uint8_t kFBit = 0x80;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kTypeMask = 0x1F;
// FU header bits.
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;

enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kStapA = 24,
  kFuA = 28,
};

constexpr size_t kNalHeaderSize = 1;
constexpr size_t kFuAHeaderSize = 2;     // FU indicator, FU header
constexpr size_t kStapAHeaderSize = 1;
constexpr size_t kLengthFieldSize = 2;   // before each aggregated NAL unit
}  // namespace h264

// Each NAL unit that fits a payload goes alone, unless the ones after it fit
// into the same payload too: consecutive such units (SPS and PPS, say) share
// one STAP-A. A unit larger than a payload is cut into FU-A fragments of
// near-equal size.
class RtpPacketizerH264 : public RtpPacketizer {
 public:
  explicit RtpPacketizerH264(size_t max_payload_len);

  void SetPayloadData(const uint8_t* payload, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;

 private:
  struct Nalu {
    const uint8_t* data;
    size_t length;
  };
  struct Packet {
    enum Kind { kSingle, kStapA, kFuA } kind;
    size_t first_nalu;   // index into nalus_
    size_t nalu_count;   // aggregated units of a STAP-A, else 1
    size_t offset;       // FU-A: where the fragment starts after the NAL header
    size_t length;       // FU-A: bytes of the fragment
    bool start;          // FU-A: first fragment
    bool end;            // FU-A: last fragment
  };

  // False when the unit cannot be fragmented into payloads of this size.
  bool PlanFuA(size_t index);
  // Plans a single NAL unit or a STAP-A from index on; returns the index after it.
  size_t PlanSingleOrStapA(size_t index);

  const size_t max_payload_len_;
  std::vector<Nalu> nalus_;
  std::deque<Packet> packets_;
};

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override;

 private:
  static bool ParseFuA(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length);
  static bool ParseStapAOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                     size_t payload_data_length);
};

}  // namespace vesmo
