/*
 * Keeps a map from SSRC to encoder and passes each feedback message to the encoder found there.
 * Feedback for an SSRC without an entry is dropped. One lock covers the map and the call into the
 * encoder.
 */
#include "vesmo/branch/video/encoder_state_feedback.h"

#include "vesmo/video/vie_encoder.h"

namespace vesmo {

EncoderStateFeedback::EncoderStateFeedback() = default;

EncoderStateFeedback::~EncoderStateFeedback() = default;

void EncoderStateFeedback::AddEncoder(const std::vector<uint32_t>& ssrcs, ViEEncoder* encoder) {
  CritScope lock(&crit_);
  for (uint32_t ssrc : ssrcs) encoders_.emplace(ssrc, encoder);
}

void EncoderStateFeedback::RemoveEncoder(const ViEEncoder* encoder) {
  CritScope lock(&crit_);
  for (auto it = encoders_.begin(); it != encoders_.end();) {
    if (it->second == encoder) {
      // erase returns the following entry; the erased iterator must not be advanced.
      it = encoders_.erase(it);
    } else {
      ++it;
    }
  }
}

void EncoderStateFeedback::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  CritScope lock(&crit_);
  auto it = encoders_.find(ssrc);
  if (it == encoders_.end()) return;
  it->second->OnReceivedIntraFrameRequest(ssrc);
}

void EncoderStateFeedback::OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) {
  CritScope lock(&crit_);
  auto it = encoders_.find(ssrc);
  if (it == encoders_.end()) return;
  it->second->OnReceivedSLI(ssrc, picture_id);
}

void EncoderStateFeedback::OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) {
  CritScope lock(&crit_);
  auto it = encoders_.find(ssrc);
  if (it == encoders_.end()) return;
  it->second->OnReceivedRPSI(ssrc, picture_id);
}

void EncoderStateFeedback::OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) {
  CritScope lock(&crit_);
  auto it = encoders_.find(old_ssrc);
  // A new SSRC that is already taken, or equal to the old one, leaves the map as it is. With 1 to
  // A and 2 to B, a change from 1 to 2 does nothing, while 1 to 3 moves A to 3.
  if (it == encoders_.end() || encoders_.count(new_ssrc) != 0) return;
  ViEEncoder* encoder = it->second;
  encoders_.erase(it);
  encoders_[new_ssrc] = encoder;
}

}  // namespace vesmo
