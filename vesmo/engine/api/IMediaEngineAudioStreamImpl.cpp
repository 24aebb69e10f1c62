#include "vesmo/engine/api/IMediaEngineAudioStreamImpl.h"

#include "vesmo/engine/common/WebRTCMediaEngine.h"

// Placeholder bodies: every slot fails until the stream interface is wired.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ime {

IMediaEngineAudioStreamImpl::IMediaEngineAudioStreamImpl(int32_t audioStreamType, WebRTCMediaEngine* core)
    : core_(core != nullptr ? core : WebRTCMediaEngine::GetWebRTCMediaEngine()), audio_stream_type_(audioStreamType) {
  stream_ = core_->CreateAudioStream(audioStreamType);
}

IMediaEngineAudioStreamImpl::~IMediaEngineAudioStreamImpl() { core_->DeleteAudioStream(stream_); }

void IMediaEngineAudioStreamImpl::ConfigAudioProcess(const AudioProcessConfig* config) {}
int32_t IMediaEngineAudioStreamImpl::CreateSendChannel(const AudioCodecConfig* config, const char* channelName) { return -1; }
int32_t IMediaEngineAudioStreamImpl::DeleteSendChannel() { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetSendHowlingSuppressionConfig(bool enable) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc, int32_t rtxPayloadType) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) { return -1; }
int32_t IMediaEngineAudioStreamImpl::IncomingCaptureData(AudioCaptureFrame* frame) { return -1; }
void IMediaEngineAudioStreamImpl::SetLocalRecordStatus(bool enable) {}
int32_t IMediaEngineAudioStreamImpl::GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels, uint32_t& length, int32_t& moreData) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) { return -1; }
int32_t IMediaEngineAudioStreamImpl::StartSend() { return -1; }
int32_t IMediaEngineAudioStreamImpl::StopSend() { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetSendMute(bool mute) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetRenderMute(bool mute) { return -1; }
int32_t IMediaEngineAudioStreamImpl::CreateRecvChannel(const AudioCodecConfig* config, const char* channelName) { return -1; }
int32_t IMediaEngineAudioStreamImpl::DeleteRecvChannel(int32_t channelId) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType, uint32_t rtxSsrc, int32_t associatedPayloadType) { return -1; }
int32_t IMediaEngineAudioStreamImpl::IncomingRTCP(const uint8_t* packet, size_t length) { return -1; }
int32_t IMediaEngineAudioStreamImpl::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, const void* perPacket) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel, int32_t& channels) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame, uint32_t rtpTimestampHint) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) { return -1; }
int32_t IMediaEngineAudioStreamImpl::EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) { return -1; }
int32_t IMediaEngineAudioStreamImpl::StartPlayout(int32_t channelId) { return -1; }
int32_t IMediaEngineAudioStreamImpl::StopPlayout(int32_t channelId) { return -1; }
int32_t IMediaEngineAudioStreamImpl::RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp, void* rtcpUserData) { return -1; }
uint32_t IMediaEngineAudioStreamImpl::GetSSRC() { return 0; }
int32_t IMediaEngineAudioStreamImpl::SetSendRTCPCNAME(const char* cname) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetChannelInputVolumeScaling(float scaling) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetChannelAuxiliaryInputVolumeScaling(float scaling) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetChannelAuxiliaryMixVolumeRatio(float ratio) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetChannelInputVolumeScaling(float& scaling) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetChannelAuxiliaryInputVolumeScaling(float& scaling) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetChannelAuxiliaryMixVolumeRatio(float& ratio) { return -1; }
int32_t IMediaEngineAudioStreamImpl::GetSpeechInputLevel(int32_t& level) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetOutputVolumeScaling(int32_t channelId, float scaling) { return -1; }
int32_t IMediaEngineAudioStreamImpl::SetMixedOutputVolumeScaling(float scaling) { return -1; }
float IMediaEngineAudioStreamImpl::GetMixedOutputVolumeScaling() { return 0.0f; }
int32_t IMediaEngineAudioStreamImpl::GetRecvAudioLevel(int32_t channelId, int32_t& level) { return -1; }

}  // namespace ime
