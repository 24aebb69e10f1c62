#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"

namespace ime {

WebRTCAudioRecvChannelAPI::WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp,
                                                     vesmo::ReceiveStatistics* receive_statistics,
                                                     vesmo::ProcessThread* /*process_thread*/, vesmo::Clock* clock)
    : stream_(stream),
      channel_id_(channel_id),
      channel_(std::make_unique<WebRTCAudioRecvChannel>(channel_id, rtp_rtcp, receive_statistics, clock)) {}
WebRTCAudioRecvChannelAPI::WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp,
                                                     vesmo::ReceiveStatistics* receive_statistics,
                                                     vesmo::Clock* clock,
                                                     std::unique_ptr<vesmo::AudioCodingModule> coding_module)
    : stream_(stream),
      channel_id_(channel_id),
      channel_(std::make_unique<WebRTCAudioRecvChannel>(channel_id, rtp_rtcp, receive_statistics, clock,
                                                        std::move(coding_module))) {}
WebRTCAudioRecvChannelAPI::~WebRTCAudioRecvChannelAPI() = default;
int32_t WebRTCAudioRecvChannelAPI::SetRecvChannelCount(int32_t) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::SetRecvCodecPayload(int32_t, const vesmo::CodecInst&) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::SetRecvRTXConfigure(bool, int, uint32_t, int) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::EnableReceiveRtpHeaderExtension(const std::string&, int) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::StartPlayout() { return -1; }
int32_t WebRTCAudioRecvChannelAPI::StopPlayout() { return -1; }
int32_t WebRTCAudioRecvChannelAPI::IncomingRTP(const uint8_t*, size_t, const void*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetAudioFrameAt(vesmo::AudioFrame*, uint32_t) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::SetChannelOutputVolumeScaling(float) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetChannelOutputVolumeScaling(float*) const { return -1; }
int32_t WebRTCAudioRecvChannelAPI::SetOutputVolumePan(float, float) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetOutputVolumePan(float*, float*) const { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetSpeechOutputLevel(uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetSpeechOutputLevel(uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetRTPStatistics(AudioRecvChannelStatistics*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::EnableReceiving() { return -1; }
int32_t WebRTCAudioRecvChannelAPI::DisableReceiving() { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetAudioFrameData(uint8_t*, size_t, size_t*, size_t*, int*, uint32_t*) {
  return -1;
}
int32_t WebRTCAudioRecvChannelAPI::StartRecordingPlayout(const RecordingParameters*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::StopRecordingPlayout() { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetPlayoutTimestamp(uint32_t*) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::SetMinimumPlayoutDelay(int32_t) { return -1; }
int32_t WebRTCAudioRecvChannelAPI::GetDelayEstimate() const { return -1; }

}  // namespace ime
