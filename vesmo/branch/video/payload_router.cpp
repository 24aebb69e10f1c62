/*
 * Sends each encoded payload to the RTP module at its simulcast index and keeps the modules'
 * sending switches in step with the router's state. Changes to the active flag or the sending
 * count are pushed to the modules under the same lock that RoutePayload takes, so a payload is not
 * routed halfway through a switch. The modules are held as plain pointers and must stay valid
 * while the router is used.
 */
#include "vesmo/branch/video/payload_router.h"

#include <algorithm>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace vesmo {

// The count is read from the parameter because num_sending_modules_ is declared, and so
// initialised, before rtp_modules_.
PayloadRouter::PayloadRouter(const std::vector<RtpRtcp*>& rtp_modules, int payload_type)
    : active_(false), num_sending_modules_(rtp_modules.size()), rtp_modules_(rtp_modules),
      payload_type_(payload_type) {
  CritScope lock(&crit_);
  UpdateModuleSendingState();
}

PayloadRouter::~PayloadRouter() = default;

size_t PayloadRouter::DefaultMaxPayloadLength() { return kIpPacketSize - kIpUdpSrtpLength; }

void PayloadRouter::set_active(bool active) {
  CritScope lock(&crit_);
  // Repeating the current state makes no calls to the modules.
  if (active_ == active) return;
  active_ = active;
  UpdateModuleSendingState();
}

bool PayloadRouter::active() {
  CritScope lock(&crit_);
  return active_ && !rtp_modules_.empty();
}

void PayloadRouter::SetSendingRtpModules(size_t num_sending_modules) {
  CritScope lock(&crit_);
  num_sending_modules_ = std::min(num_sending_modules, rtp_modules_.size());
  UpdateModuleSendingState();
}

// num_sending_modules_ never exceeds the vector's size, so both loops stay in range. With three
// modules and a count of 2, modules 0 and 1 follow active_ and module 2 is switched off.
void PayloadRouter::UpdateModuleSendingState() {
  for (size_t i = 0; i < num_sending_modules_; ++i) {
    rtp_modules_[i]->SetSendingStatus(active_);
    rtp_modules_[i]->SetSendingMediaStatus(active_);
  }
  for (size_t i = num_sending_modules_; i < rtp_modules_.size(); ++i) {
    rtp_modules_[i]->SetSendingStatus(false);
    rtp_modules_[i]->SetSendingMediaStatus(false);
  }
}

bool PayloadRouter::RoutePayload(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                 int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                                 const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_hdr) {
  CritScope lock(&crit_);
  if (!active_ || num_sending_modules_ == 0) return false;
  // A payload without a video header goes to the first stream.
  const size_t stream_idx = rtp_video_hdr ? rtp_video_hdr->simulcastIdx : 0;
  if (stream_idx >= num_sending_modules_) return false;
  return rtp_modules_[stream_idx]->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                                    payload_data, payload_size, fragmentation, rtp_video_hdr) == 0;
}

void PayloadRouter::SetTargetSendBitrates(const std::vector<uint32_t>& stream_bitrates) {
  CritScope lock(&crit_);
  // A shorter list leaves the remaining modules' bitrates untouched; surplus entries are ignored.
  for (size_t i = 0; i < stream_bitrates.size() && i < rtp_modules_.size(); ++i) {
    rtp_modules_[i]->SetTargetSendBitrate(stream_bitrates[i]);
  }
}

size_t PayloadRouter::MaxPayloadLength() const {
  // The modules do not tell their payload room; the default IP packet's is
  // the limit.
  return DefaultMaxPayloadLength();
}

}  // namespace vesmo
