/*
 * Hands each call to the one channel built in the constructor and gives back whatever the channel
 * returns, so a status or failure reaches the caller as it was. The handle itself stores only
 * identity: the stream pointer, the channel id, the SSRC and the clock. Settings, queues and
 * levels live in the channel. Since channel_ is set once and never replaced, the methods use it
 * without a null check, and no locking is added at this layer.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace ime {

WebRTCAudioSendChannelAPI::WebRTCAudioSendChannelAPI(WebRTCAudioStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp, vesmo::AudioProcessing* main_apm,
                                                     vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock,
                                                     int32_t input_mode)
    : stream_(stream), channel_id_(channel_id), clock_(clock) {
  // Without an RTP module ssrc_ stays 0. With one, the value just read is written back, so the
  // module's SSRC number is the same afterwards. This is the only place ssrc_ is assigned: an SSRC
  // set on the module later does not show up in SSRC().
  if (rtp_rtcp != nullptr) {
    ssrc_ = rtp_rtcp->SSRC();
    rtp_rtcp->SetSSRC(ssrc_);
  }
  // The pointers go on as raw pointers and the handle owns the channel, so the handle must be
  // destroyed before the modules and the clock.
  channel_ = std::make_unique<WebRTCAudioSendChannel>(channel_id, rtp_rtcp, main_apm, auxiliary_apm, clock,
                                                      input_mode);
}

WebRTCAudioSendChannelAPI::~WebRTCAudioSendChannelAPI() = default;

int32_t WebRTCAudioSendChannelAPI::StartSend() { return channel_->StartSend(); }
int32_t WebRTCAudioSendChannelAPI::StopSend() { return channel_->StopSend(); }

int32_t WebRTCAudioSendChannelAPI::SetSendCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec) {
  return channel_->SetSendCodecPayload(payload_type, codec);
}

int32_t WebRTCAudioSendChannelAPI::SetOpusFEC(bool enable) { return channel_->SetOpusFEC(enable); }
int32_t WebRTCAudioSendChannelAPI::SetSendBitRate(int32_t bitrate_bps) { return channel_->SetSendBitRate(bitrate_bps); }

int32_t WebRTCAudioSendChannelAPI::SetSendHowlingSuppressionConfig(bool enable) {
  return channel_->SetSendHowlingSuppressionConfig(enable);
}

int32_t WebRTCAudioSendChannelAPI::PushCaptureData(const int16_t* samples, size_t samples_per_channel,
                                                   int32_t sample_rate_hz, size_t num_channels, int32_t /*delay_ms*/,
                                                   int32_t clock_drift, int32_t* mic_level, bool key_pressed,
                                                   int32_t input_type) {
  // The caller's delay is dropped: a push with 200 reaches the channel as 50. mic_level is passed
  // as the pointer itself, so the channel's recommended level lands directly in the caller's
  // variable.
  return channel_->PushCaptureData(samples, samples_per_channel, sample_rate_hz, num_channels, kCaptureDelayMs,
                                   clock_drift, mic_level, key_pressed, input_type);
}

int32_t WebRTCAudioSendChannelAPI::SetMute(bool mute) { return channel_->SetMute(mute); }

int32_t WebRTCAudioSendChannelAPI::SetChannelInputVolumeScaling(float scaling) {
  return channel_->SetChannelInputVolumeScaling(scaling);
}
int32_t WebRTCAudioSendChannelAPI::SetChannelAuxiliaryInputVolumeScaling(float scaling) {
  return channel_->SetChannelAuxiliaryInputVolumeScaling(scaling);
}
int32_t WebRTCAudioSendChannelAPI::SetChannelAuxiliaryMixVolumeRatio(float ratio) {
  return channel_->SetChannelAuxiliaryMixVolumeRatio(ratio);
}
// Read from the channel each time, as no copy of the scaling is kept here that could drift from
// it.
int32_t WebRTCAudioSendChannelAPI::GetChannelInputVolumeScaling(float* scaling) const {
  return channel_->GetChannelInputVolumeScaling(scaling);
}
int32_t WebRTCAudioSendChannelAPI::GetChannelAuxiliaryInputVolumeScaling(float* scaling) const {
  return channel_->GetChannelAuxiliaryInputVolumeScaling(scaling);
}
int32_t WebRTCAudioSendChannelAPI::GetChannelAuxiliaryMixVolumeRatio(float* ratio) const {
  return channel_->GetChannelAuxiliaryMixVolumeRatio(ratio);
}

int32_t WebRTCAudioSendChannelAPI::GetSpeechInputLevel(int32_t* level) const {
  return channel_->GetSpeechInputLevel(level);
}
int32_t WebRTCAudioSendChannelAPI::GetSpeechInputLevel(int32_t* recent, int32_t* loudest, int32_t* quietest,
                                                       int32_t* average) const {
  return channel_->GetSpeechInputLevel(recent, loudest, quietest, average);
}

void WebRTCAudioSendChannelAPI::SetLocalRecordStatus(bool enable) { channel_->SetLocalRecordStatus(enable); }

int32_t WebRTCAudioSendChannelAPI::GetLocalRecordData(int16_t* dst, int32_t sample_rate_hz, int32_t num_channels,
                                                      uint32_t* bytes, int32_t* more_data) {
  // bytes works both ways, so set it again before each read: 10 ms of 16 kHz mono is 160 samples,
  // or 320 bytes, and a shorter delivery overwrites that request.
  return channel_->GetLocalRecordData(dst, sample_rate_hz, num_channels, bytes, more_data);
}

void WebRTCAudioSendChannelAPI::OnIncomingFractionLoss(uint8_t fraction_lost) {
  // The raw RTCP fraction is passed on without conversion to percent: 64 means 64/256, a 25% loss.
  channel_->OnIncomingFractionLoss(fraction_lost);
}

}  // namespace ime
