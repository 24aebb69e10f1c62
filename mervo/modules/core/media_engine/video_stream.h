#pragma once

// The video twin of AudioStream: a publication's or subscription's handle on
// an engine video stream from the room's MediaEngine.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/media_source/media_frame.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace mervo {

// Codec settings of a video send or receive channel as the publications and
// subscriptions hand them over.
struct VideoChannelConfig {
  VideoCodecMainType mainType = VideoCodecMainType::kH264;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;  // kbit/s
  uint32_t maxBitrate = 0;    // kbit/s
  uint32_t minBitrate = 0;    // kbit/s
  uint8_t maxFramerate = 0;
  uint8_t extraByte = 0;  // copied through to send channels and updates
  VideoCodecSubType subType = kVideoCodecSubTypeDefault;
  bool hasAlphaChannel = false;
  uint8_t payloadType = 0;
  std::string payloadName;
  uint8_t enableNack = 0;
  uint8_t enableFec = 0;
  uint8_t fecPayloadType = 0;
  uint8_t redPayloadType = 0;
  int32_t preference = 1;  // 1 camera, 2 screen
};

class VideoStream {
 public:
  // The kind of a decoded frame handed to the render function.
  enum FrameType : int32_t {
    kFrameI420 = 0,
    kFrameEncoded94 = 1,
    kFrameAlpha5 = 2,
    kFrameEncoded98 = 3,
    kFrameAlpha14 = 6,
  };

  using PacketSendFunction = MediaEngine::PacketSendFunction;
  // Frame bytes, width, height, size in bytes, kind.
  using RenderFunction = std::function<void(const uint8_t* data, int width, int height, int size, FrameType type)>;

  VideoStream(MediaEngine* engine, bool subscribing, bool screen);
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // Kept for the channels created afterwards; a later call replaces it.
  void setCNAME(const std::string& cname);
  // On the room's shared stream this replaces the adapter's dispatchers for
  // every user of that engine stream.
  void setRtpRtcpDataNeedSendCallback(PacketSendFunction rtp, PacketSendFunction rtcp);

  uint32_t getSsrc();
  uint32_t getRtxSsrc();

  void createSendChannel(const VideoChannelConfig& config, const char* channelName);
  // Only the encoder settings; payload, NACK, FEC and preference stay.
  void updateSendChannel(const VideoChannelConfig& config);
  // Fixed bitrates, frame rate, NACK and FEC whatever the caller asks.
  int createReceiveChannel(const VideoChannelConfig& config, const char* channelName);
  int setRecvCodecPayload(int channel, const VideoChannelConfig& config);
  void registerRenderFrameCallback(int channel, RenderFunction render);
  int incomingCaptureData(const VideoFrame& frame);
  // rid is a layer letter ("h", "m", "l"); id the answered extmap id.
  int setSendRtpStreamId(char rid, uint8_t id);
  int setSendRepairedRtpStreamId(char rid, uint8_t id);

  int destroySendChannel();
  int destroyRecvChannel(int channel);
  int startSendChannel();
  int stopSendChannel();
  int startRecvChannel(int channel);
  int stopRecvChannel(int channel);
  int setSendRtxConfigure(int mediaPayloadType, uint32_t rtxSsrc, int rtxPayloadType);
  int setRecvRtxConfigure(int channel, int mediaPayloadType, uint32_t mediaSsrc, uint32_t rtxSsrc,
                          int rtxPayloadType);
  int enableReceiveRtpHeaderExtension(int channel, const std::string& uri, int id);
  int incomingRtp(int channel, const uint8_t* packet, size_t length, int64_t extra);
  int incomingRtcp(const uint8_t* packet, size_t length);
  int requestRemoteKeyFrame(int channel);
  // The engine's numbers: a receive channel asks with FIR until told.
  enum class KeyFrameRequest : int32_t { kPli = 0, kFir = 1 };
  int setRecvKeyFrameRequest(int channel, KeyFrameRequest request);
  void setMute(bool mute);
  int getQosStatistics(StreamStatistics* statistics);
  int getRecvQosStatistics(int channel, StreamStatistics* statistics);

  void disableDecode();
  void enableDecode();

  const std::shared_ptr<ime::IMediaEngineVideoStream>& engineStream() const { return stream_; }
  bool publishing() const { return publishing_; }
  bool screen() const { return screen_; }

  // The conversions into the engine's records.
  static ime::VideoCodecConfig toSendCodecConfig(const VideoChannelConfig& config);
  static ime::VideoCodecConfig toUpdateCodecConfig(const VideoChannelConfig& config);
  static ime::VideoCodecConfig toRecvCodecConfig(const VideoChannelConfig& config);
  static int32_t toEngineCodecType(VideoCodecMainType mainType);
  static int32_t toEngineCodecSelected(VideoCodecMainType mainType, VideoCodecSubType subType, bool hardware);
  static int32_t toEnginePreference(int32_t preference);
  static int32_t toEngineFrameKind(int32_t pixelFormat);
  static int32_t toRotationDegrees(int32_t rotationCode);
  static FrameType toFrameType(int32_t engineFrameKind);
  static StreamStatistics toStreamStatistics(const ime::VideoQOSStatistics& statistics);

  static constexpr uint32_t kRecvBitrateKbps = 1000;
  static constexpr uint8_t kRecvMaxFramerate = 20;
  static constexpr uint8_t kRecvNoPayloadType = 255;
  static constexpr int32_t kEngineOtherCodecType = 8;
  static constexpr int32_t kEngineNoCodecChoice = 99;
  static constexpr int32_t kRtpStreamIdExtension = 6;
  static constexpr int32_t kRepairedRtpStreamIdExtension = 7;

 private:
  static int32_t sendRtpTrampoline(void* user, const uint8_t* packet, size_t length);
  static int32_t sendRtcpTrampoline(void* user, const uint8_t* packet, size_t length);
  static void renderBridge(void* user, const ime::VideoRenderFrame* frame);
  int setStreamId(char rid, int32_t extensionType, uint8_t id);

  MediaEngine* const engine_;
  const bool publishing_;
  const bool screen_;
  std::shared_ptr<ime::IMediaEngineVideoStream> stream_;
  PacketSendFunction rtpSend_;
  PacketSendFunction rtcpSend_;
  RenderFunction render_;
  std::string cname_;
  uint32_t ssrc_ = 0;
  uint32_t rtxSsrc_ = 0;
};

}  // namespace mervo
