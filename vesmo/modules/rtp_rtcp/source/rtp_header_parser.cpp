/*
 * Puts a lock and a per-instance extension map around RtpUtility::RtpHeaderParser. Registration
 * calls change the map, and later Parse calls read packets through it; crit_ guards both sides, so
 * they may run on different threads.
 */
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {

class RtpHeaderParserImpl : public RtpHeaderParser {
 public:
  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const override;
  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  bool DeregisterRtpHeaderExtension(RTPExtensionType type) override;

 private:
  CriticalSection crit_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
};

std::unique_ptr<RtpHeaderParser> RtpHeaderParser::Create() { return std::make_unique<RtpHeaderParserImpl>(); }

bool RtpHeaderParserImpl::Parse(const uint8_t* packet, size_t length, RTPHeader* header) const {
  RtpUtility::RtpHeaderParser parser(packet, length);
  // Held for the whole parse, because the parser works from a pointer to the map and not from a
  // snapshot.
  CritScope cs(&crit_);
  return parser.Parse(header, &rtp_header_extension_map_);
}

bool RtpHeaderParserImpl::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  CritScope cs(&crit_);
  return rtp_header_extension_map_.Register(type, id) == 0;
}

bool RtpHeaderParserImpl::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CritScope cs(&crit_);
  // Deregister returns 0 even when the type was not registered, so this is true in that case too.
  return rtp_header_extension_map_.Deregister(type) == 0;
}

}  // namespace vesmo
