// The header parser a receive stream owns: the RTP header reader together
// with the stream's registered receive extensions.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

// Callable from any thread: parsing and registration share one lock.
class RtpHeaderParser {
 public:
  static std::unique_ptr<RtpHeaderParser> Create();
  virtual ~RtpHeaderParser() = default;

  // False when the packet is not a valid RTP packet.
  virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const = 0;

  // True when the type could be registered under the local ID (1 to 14, not
  // taken by another type).
  virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  // Removes the type's registration if there is one; true.
  virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
