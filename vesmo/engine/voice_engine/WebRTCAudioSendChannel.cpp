#include "vesmo/engine/voice_engine/WebRTCAudioSendChannel.h"

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/PacketLossFractionSmoother.h"
#include "vesmo/modules/audio_coding/codec_manager.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"
#include "vesmo/voice/transmit_mixer.h"

namespace ime {

WebRTCAudioSendChannel::WebRTCAudioSendChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                                               vesmo::AudioProcessing* main_apm,
                                               vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock,
                                               int32_t input_mode)
    : channel_id_(channel_id),
      rtp_rtcp_(rtp_rtcp),
      main_apm_(main_apm),
      auxiliary_apm_(auxiliary_apm),
      clock_(clock),
      input_mode_(input_mode),
      loss_smoother_(std::make_unique<PacketLossFractionSmoother>(clock)) {}

WebRTCAudioSendChannel::~WebRTCAudioSendChannel() = default;

int32_t WebRTCAudioSendChannel::StartSend() { return 0; }
int32_t WebRTCAudioSendChannel::StopSend() { return 0; }
int32_t WebRTCAudioSendChannel::SendState() const { return send_state_; }
int32_t WebRTCAudioSendChannel::SetSendCodecPayload(int32_t, const vesmo::CodecInst&) { return 0; }
int32_t WebRTCAudioSendChannel::SetOpusFEC(bool) { return 0; }
int32_t WebRTCAudioSendChannel::SetSendBitRate(int32_t) { return 0; }
int32_t WebRTCAudioSendChannel::SetSendHowlingSuppressionConfig(bool) { return 0; }
int32_t WebRTCAudioSendChannel::PushCaptureData(const int16_t*, size_t, int32_t, size_t, int32_t, int32_t,
                                                int32_t*, bool, int32_t) {
  return 0;
}
int32_t WebRTCAudioSendChannel::SetMute(bool mute) {
  mute_ = mute;
  return 0;
}
int32_t WebRTCAudioSendChannel::SetChannelInputVolumeScaling(float) { return 0; }
int32_t WebRTCAudioSendChannel::SetChannelAuxiliaryInputVolumeScaling(float) { return 0; }
int32_t WebRTCAudioSendChannel::SetChannelAuxiliaryMixVolumeRatio(float) { return 0; }
int32_t WebRTCAudioSendChannel::GetChannelInputVolumeScaling(float*) const { return 0; }
int32_t WebRTCAudioSendChannel::GetChannelAuxiliaryInputVolumeScaling(float*) const { return 0; }
int32_t WebRTCAudioSendChannel::GetChannelAuxiliaryMixVolumeRatio(float*) const { return 0; }
int32_t WebRTCAudioSendChannel::GetSpeechInputLevel(int32_t*) const { return 0; }
int32_t WebRTCAudioSendChannel::GetSpeechInputLevel(int32_t*, int32_t*, int32_t*, int32_t*) const { return 0; }
void WebRTCAudioSendChannel::SetLocalRecordStatus(bool) {}
int32_t WebRTCAudioSendChannel::GetLocalRecordData(int16_t*, int32_t, int32_t, uint32_t*, int32_t*) { return -1; }
void WebRTCAudioSendChannel::OnIncomingFractionLoss(uint8_t) {}
int32_t WebRTCAudioSendChannel::SendData(vesmo::FrameType, uint8_t, uint32_t, const uint8_t*, size_t,
                                         const vesmo::RTPFragmentationHeader*) {
  return 0;
}
int32_t WebRTCAudioSendChannel::InFrameType(vesmo::FrameType) { return 0; }
int32_t WebRTCAudioSendChannel::LevelToSpeechLevel(double) { return 0; }

}  // namespace ime
