// ime::IMediaEngineVideoStream over one WebRTCVideoStream of the engine core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {

// Declares the video stream that callers hold through the interface, as a thin layer over one
// stream of the engine core. Channel creation returns the new channel's id, or -1 on failure, and
// the per-channel receive methods take that id. There is one send side without an id. The
// remembered send payload links CreateSendChannel to a later UpdateSendChannel.
class WebRTCMediaEngine;
class WebRTCVideoStream;

class IMediaEngineVideoStreamImpl : public IMediaEngineVideoStream {
 public:
  // The stream comes from the given core, the process's core when null.
  explicit IMediaEngineVideoStreamImpl(int32_t streamMode, WebRTCMediaEngine* core = nullptr);
  ~IMediaEngineVideoStreamImpl() override;
  // The destructor hands the stream back to the core, so a copy would hand the same stream back
  // twice.
  IMediaEngineVideoStreamImpl(const IMediaEngineVideoStreamImpl&) = delete;
  IMediaEngineVideoStreamImpl& operator=(const IMediaEngineVideoStreamImpl&) = delete;

  // Lets tests look behind the interface. The pointer must not be used after this object is
  // destroyed, and the caller must not delete it.
  WebRTCVideoStream* stream() const { return stream_; }

  // The configuration's bitrates are in kbps. Null text in the configuration or for the channel
  // name is read as empty.
  int32_t CreateSendChannel(const VideoCodecConfig* config, const char* channelName) override;
  int32_t DeleteSendChannel() override;
  // Takes bits per second, not the kbps of the configuration, and refuses zero and negative rates.
  int32_t UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate, int32_t maxBitrate) override;
  // Uses the size, rates and codec choice of the configuration, but not its payload type or name.
  int32_t UpdateSendChannel(const VideoCodecConfig* config) override;
  int32_t IncomingCaptureData(const VideoCaptureFrame* frame) override;
  int32_t GetVideoQOSStatistics(VideoQOSStatistics* statistics) override;
  int32_t SetVideoRID(int32_t rid) override;
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) override;
  int32_t SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                              int32_t rtxPayloadType) override;
  int32_t StartSend() override;
  int32_t StopSend() override;
  int32_t SetMute(bool muted) override;
  int32_t CreateRecvChannel(const VideoCodecConfig* config, const char* channelName) override;
  int32_t DeleteRecvChannel(int32_t channelId) override;
  int32_t EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) override;
  int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                              int32_t rtxPayloadType) override;
  int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, int64_t packetTime) override;
  int32_t IncomingRTCP(const uint8_t* packet, size_t length) override;
  int32_t RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render, void* userData) override;
  int32_t RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate, ForceIntraFunction forceIntra,
                                        void* userData) override;
  int32_t GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) override;
  int32_t StartRecv(int32_t channelId) override;
  int32_t StopRecv(int32_t channelId) override;
  // May be called again on a channel that already exists; a refusal leaves that channel in place.
  int32_t SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) override;
  int32_t RequestRemoteKeyFrame(int32_t channelId) override;
  int32_t SetRecvKeyFrameRequestMethod(int32_t channelId, int32_t method) override;
  int32_t RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                void* rtcpUserData) override;
  uint32_t GetSSRC() override;
  int32_t Reserved() override;
  int32_t SetSendRTCPCNAME(const char* cname) override;

 private:
  // Not owned. It must outlive this object, because the destructor still calls it.
  WebRTCMediaEngine* const core_;
  const int32_t stream_mode_;
  WebRTCVideoStream* stream_ = nullptr;  // owned by the core

  // Of the last successful CreateSendChannel, for UpdateSendChannel; the
  // caller never runs the two at the same time.
  uint8_t send_payload_type_ = 0;
  // A copy rather than the caller's pointer, since the configuration may be gone by the time of an
  // update.
  std::string send_payload_name_;
};

}  // namespace ime
