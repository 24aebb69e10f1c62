// Routes RTCP feedback about a send SSRC (intra-frame requests, slice-loss
// and reference-picture indications) to the encoder that sends it.
#ifndef VESMO_BRANCH_VIDEO_ENCODER_STATE_FEEDBACK_H_
#define VESMO_BRANCH_VIDEO_ENCODER_STATE_FEEDBACK_H_

#include <cstdint>
#include <map>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class ViEEncoder;

// Feedback arrives on the RTCP path; encoders are added and removed from the
// control thread. An encoder is called under the feedback's lock, so once
// RemoveEncoder returns it is no longer called.
class EncoderStateFeedback : public RtcpIntraFrameObserver {
 public:
  EncoderStateFeedback();
  ~EncoderStateFeedback() override;
  EncoderStateFeedback(const EncoderStateFeedback&) = delete;
  EncoderStateFeedback& operator=(const EncoderStateFeedback&) = delete;

  // The encoder takes the feedback of these SSRCs; an SSRC already taken
  // keeps its encoder.
  void AddEncoder(const std::vector<uint32_t>& ssrcs, ViEEncoder* encoder);
  // Every SSRC of the encoder.
  void RemoveEncoder(const ViEEncoder* encoder);

  // What the RTP modules are given as their intra-frame observer; lives as
  // long as this object.
  RtcpIntraFrameObserver* GetRtcpIntraFrameObserver() { return this; }

  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
  void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override;
  void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) override;
  void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override;

 private:
  CriticalSection crit_;
  std::map<uint32_t, ViEEncoder*> encoders_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_ENCODER_STATE_FEEDBACK_H_
