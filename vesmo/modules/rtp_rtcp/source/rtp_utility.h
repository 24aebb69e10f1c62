// Reading the RTP header of a received or freshly built packet.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"

namespace vesmo {
namespace RtpUtility {

constexpr size_t kRtpMinParseLength = 12;
constexpr uint8_t kRtpExpectedVersion = 2;

// The size rounded up to a whole number of 32-bit words.
constexpr size_t Word32Align(size_t size) { return (size + 3) & ~size_t{3}; }

// Reads the header of one packet (RFC 3550) without copying it: the fixed
// header and CSRCs, the padding count and the header extension block:
// - the one-byte form (profile 0xBEDE) through the stream's extension map;
//   without a map the block is skipped;
// - the two-byte form (profiles 0x1000 to 0x100F) without a map: ID 1 is the
//   audio level, IDs 240 to 254 earlier audio frames, others are skipped;
// - any other profile is skipped.
// No element is read beyond its block, nor any byte beyond the packet.
class RtpHeaderParser {
 public:
  RtpHeaderParser(const uint8_t* rtp_data, size_t rtp_data_length);
  RtpHeaderParser(const RtpHeaderParser&) = delete;
  RtpHeaderParser& operator=(const RtpHeaderParser&) = delete;

  // False for a packet that is not a valid RTP packet; the extension part
  // of the header is rewritten on every parse, the payload frequency and the
  // frame tag are left as they were.
  bool Parse(RTPHeader* header, const RtpHeaderExtensionMap* extension_map = nullptr) const;

 private:
  void ParseOneByteExtensionHeader(RTPHeader* header, const RtpHeaderExtensionMap* extension_map,
                                   const uint8_t* block_end, const uint8_t* ptr) const;
  void ParseTwoByteExtensionHeader(RTPHeader* header, const uint8_t* block_end, const uint8_t* ptr) const;

  const uint8_t* const data_begin_;
  const uint8_t* const data_end_;
};

}  // namespace RtpUtility
}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
