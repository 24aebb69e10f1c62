#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"

#include "vesmo/branch/system_wrappers/clock.h"

namespace ime {

WebRTCAudioRecvChannel::WebRTCAudioRecvChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                                               vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock,
                                               std::unique_ptr<vesmo::AudioCodingModule> coding_module)
    : channel_id_(channel_id),
      rtp_rtcp_(rtp_rtcp),
      receive_statistics_(receive_statistics),
      clock_(clock != nullptr ? clock : vesmo::Clock::GetRealTimeClock()),
      coding_module_(std::move(coding_module)),
      ntp_estimator_(clock_),
      recorder_id_(channel_id + 1026) {}
WebRTCAudioRecvChannel::~WebRTCAudioRecvChannel() = default;
void WebRTCAudioRecvChannel::SetRecvChannelCount(int32_t) {}
int32_t WebRTCAudioRecvChannel::SetRecvCodecPayload(int32_t, const vesmo::CodecInst&) { return -1; }
int32_t WebRTCAudioRecvChannel::SetRecvRTXConfigure(bool, int, uint32_t, int) { return -1; }
int32_t WebRTCAudioRecvChannel::EnableReceiveRtpHeaderExtension(const std::string&, int) { return -1; }
int32_t WebRTCAudioRecvChannel::StartPlayout() { return -1; }
int32_t WebRTCAudioRecvChannel::StopPlayout() { return -1; }
int32_t WebRTCAudioRecvChannel::PlayoutState() const { return playout_state_.load(); }
int32_t WebRTCAudioRecvChannel::ReceivedRTPPacket(const uint8_t*, size_t, int64_t) { return -1; }
int32_t WebRTCAudioRecvChannel::ReceivedRTCPPacket(const uint8_t*, size_t) { return -1; }
int32_t WebRTCAudioRecvChannel::GetAudioFrame(vesmo::AudioFrame*) { return -1; }
int32_t WebRTCAudioRecvChannel::SetChannelOutputVolumeScaling(float) { return -1; }
int32_t WebRTCAudioRecvChannel::GetChannelOutputVolumeScaling(float*) const { return -1; }
int32_t WebRTCAudioRecvChannel::SetOutputVolumePan(float, float) { return -1; }
int32_t WebRTCAudioRecvChannel::GetOutputVolumePan(float*, float*) const { return -1; }
int32_t WebRTCAudioRecvChannel::GetSpeechOutputLevel(uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannel::GetSpeechOutputLevel(uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannel::GetRTPStatistics(AudioRecvChannelStatistics*) { return -1; }
int32_t WebRTCAudioRecvChannel::GetRecvJitter(int32_t*, int32_t*, int32_t*) { return -1; }
int32_t WebRTCAudioRecvChannel::GetNetworkStatistics(vesmo::NetworkStatistics*) { return -1; }
int32_t WebRTCAudioRecvChannel::GetDecodingCallStatistics(vesmo::AudioDecodingCallStats*) const { return -1; }
int32_t WebRTCAudioRecvChannel::GetRoundTripTime(int64_t*) const { return -1; }
int32_t WebRTCAudioRecvChannel::GetRemoteRTCPData(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint16_t*) {
  return -1;
}
int32_t WebRTCAudioRecvChannel::SetRTCP_CNAME(const std::string&) { return -1; }
void WebRTCAudioRecvChannel::EnableReceiving() {}
void WebRTCAudioRecvChannel::DisableReceiving() {}
int32_t WebRTCAudioRecvChannel::GetPlayoutTimestamp(uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannel::SetMinimumPlayoutDelay(int32_t) { return -1; }
int32_t WebRTCAudioRecvChannel::GetDelayEstimate() const { return -1; }
int32_t WebRTCAudioRecvChannel::GetLeastRequiredDelay() const { return -1; }
int32_t WebRTCAudioRecvChannel::GetRtpRtcp(vesmo::RtpRtcp**, vesmo::RtpReceiver**) const { return -1; }
int32_t WebRTCAudioRecvChannel::NeededFrequency(int32_t) const { return -1; }
int32_t WebRTCAudioRecvChannel::GetPlayoutFrequency() const { return -1; }
int32_t WebRTCAudioRecvChannel::StartRecordingPlayout(const RecordingParameters*) { return -1; }
int32_t WebRTCAudioRecvChannel::StopRecordingPlayout() { return -1; }
bool WebRTCAudioRecvChannel::IsRecordingPlayout() const { return false; }
int32_t WebRTCAudioRecvChannel::OnReceivedPayloadData(const uint8_t*, size_t, const vesmo::WebRtcRTPHeader*) {
  return -1;
}
bool WebRTCAudioRecvChannel::OnRecoveredPacket(const uint8_t*, size_t) { return false; }
int32_t WebRTCAudioRecvChannel::OnInitializeDecoder(int8_t, const char[vesmo::kPayloadNameSize], int, size_t,
                                                    uint32_t) {
  return -1;
}
void WebRTCAudioRecvChannel::OnIncomingSSRCChanged(uint32_t) {}
void WebRTCAudioRecvChannel::OnIncomingCSRCChanged(uint32_t, bool) {}
void WebRTCAudioRecvChannel::PlayNotification(int32_t, uint32_t) {}
void WebRTCAudioRecvChannel::RecordNotification(int32_t, uint32_t) {}
void WebRTCAudioRecvChannel::PlayFileEnded(int32_t) {}
void WebRTCAudioRecvChannel::RecordFileEnded(int32_t) {}
int32_t WebRTCAudioRecvChannel::PacketDelayMs() const { return 0; }
uint32_t WebRTCAudioRecvChannel::AverageJitterBufferDelayUs() const { return 0; }

}  // namespace ime
