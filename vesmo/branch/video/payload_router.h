// Hands encoded payloads to the RTP module of their simulcast stream, and
// nothing while inactive. Activating switches the modules' sending on.
#ifndef VESMO_BRANCH_VIDEO_PAYLOAD_ROUTER_H_
#define VESMO_BRANCH_VIDEO_PAYLOAD_ROUTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class RtpRtcp;

class PayloadRouter {
 public:
  // Modules in simulcast index order, not owned; all of them send at first.
  PayloadRouter(const std::vector<RtpRtcp*>& rtp_modules, int payload_type);
  ~PayloadRouter();
  PayloadRouter(const PayloadRouter&) = delete;
  PayloadRouter& operator=(const PayloadRouter&) = delete;

  // Largest payload of one packet with the default IP packet size.
  static size_t DefaultMaxPayloadLength();

  // The first n modules send (while active), the others do not.
  void SetSendingRtpModules(size_t num_sending_modules);

  void set_active(bool active);
  // False also without modules.
  bool active();

  // True when the payload's module took it.
  bool RoutePayload(FrameType frame_type, int8_t payload_type, uint32_t time_stamp, int64_t capture_time_ms,
                    const uint8_t* payload_data, size_t payload_size, const RTPFragmentationHeader* fragmentation,
                    const RTPVideoHeader* rtp_video_hdr);

  // Per sending module, in their order (bit/s).
  void SetTargetSendBitrates(const std::vector<uint32_t>& stream_bitrates);

  size_t MaxPayloadLength() const;

  int payload_type() const { return payload_type_; }

  // IP packet size the default payload length is taken from, and the IP,
  // UDP and SRTP overhead within it.
  static constexpr size_t kIpPacketSize = 1500;
  static constexpr size_t kIpUdpSrtpLength = 44;

 private:
  void UpdateModuleSendingState();  // lock held

  mutable CriticalSection crit_;
  bool active_;
  size_t num_sending_modules_;
  const std::vector<RtpRtcp*> rtp_modules_;
  const int payload_type_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_PAYLOAD_ROUTER_H_
