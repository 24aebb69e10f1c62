#include "vesmo/engine/api/IMediaEngineVideoStreamImpl.h"

#include "vesmo/engine/common/WebRTCMediaEngine.h"

// Placeholder bodies: every slot fails until the stream interface is wired.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ime {

IMediaEngineVideoStreamImpl::IMediaEngineVideoStreamImpl(int32_t streamMode, WebRTCMediaEngine* core)
    : core_(core != nullptr ? core : WebRTCMediaEngine::GetWebRTCMediaEngine()), stream_mode_(streamMode) {
  stream_ = core_->CreateVideoStream(streamMode);
}

IMediaEngineVideoStreamImpl::~IMediaEngineVideoStreamImpl() { core_->DeleteVideoStream(stream_); }

int32_t IMediaEngineVideoStreamImpl::CreateSendChannel(const VideoCodecConfig* config, const char* channelName) { return -1; }
int32_t IMediaEngineVideoStreamImpl::DeleteSendChannel() { return -1; }
int32_t IMediaEngineVideoStreamImpl::UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate, int32_t maxBitrate) { return -1; }
int32_t IMediaEngineVideoStreamImpl::UpdateSendChannel(const VideoCodecConfig* config) { return -1; }
int32_t IMediaEngineVideoStreamImpl::IncomingCaptureData(const VideoCaptureFrame* frame) { return -1; }
int32_t IMediaEngineVideoStreamImpl::GetVideoQOSStatistics(VideoQOSStatistics* statistics) { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetVideoRID(int32_t rid) { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc, int32_t rtxPayloadType) { return -1; }
int32_t IMediaEngineVideoStreamImpl::StartSend() { return -1; }
int32_t IMediaEngineVideoStreamImpl::StopSend() { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetMute(bool muted) { return -1; }
int32_t IMediaEngineVideoStreamImpl::CreateRecvChannel(const VideoCodecConfig* config, const char* channelName) { return -1; }
int32_t IMediaEngineVideoStreamImpl::DeleteRecvChannel(int32_t channelId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc, int32_t rtxPayloadType) { return -1; }
int32_t IMediaEngineVideoStreamImpl::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, int64_t packetTime) { return -1; }
int32_t IMediaEngineVideoStreamImpl::IncomingRTCP(const uint8_t* packet, size_t length) { return -1; }
int32_t IMediaEngineVideoStreamImpl::RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render, void* userData) { return -1; }
int32_t IMediaEngineVideoStreamImpl::RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate, ForceIntraFunction forceIntra, void* userData) { return -1; }
int32_t IMediaEngineVideoStreamImpl::GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) { return -1; }
int32_t IMediaEngineVideoStreamImpl::StartRecv(int32_t channelId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::StopRecv(int32_t channelId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) { return -1; }
int32_t IMediaEngineVideoStreamImpl::RequestRemoteKeyFrame(int32_t channelId) { return -1; }
int32_t IMediaEngineVideoStreamImpl::RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp, void* rtcpUserData) { return -1; }
uint32_t IMediaEngineVideoStreamImpl::GetSSRC() { return 0; }
int32_t IMediaEngineVideoStreamImpl::Reserved() { return -1; }
int32_t IMediaEngineVideoStreamImpl::SetSendRTCPCNAME(const char* cname) { return -1; }

}  // namespace ime
