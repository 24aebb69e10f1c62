// The send side of one engine video stream as the stream sees it: builds the
// send channel, turns every kind of captured picture into an I420 frame of a
// size that suits the current bitrate and forwards the control operations.
#ifndef VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNELAPI_H_
#define VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNELAPI_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/common_video/include/i420_buffer_pool.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannel.h"

namespace ime {

// One row of the resolution tier table: from this target bitrate on, frames
// are scaled towards this size.
struct VideoBitrateAndResolution {
  int32_t minBitrate;  // bps
  int32_t width;
  int32_t height;
};

class WebRTCVideoSendChannelAPI {
 public:
  // Pixel formats of IncomingRawFrame.
  static constexpr int kFormatI420 = 0;
  static constexpr int kFormatArgb = 6;  // 32-bit pixels, bytes A,R,G,B

  // Channel kinds the stream sets after creation.
  static constexpr int kKindCamera = 1;
  static constexpr int kKindCameraSmall = 2;
  static constexpr int kKindScreen = 4;

  static constexpr uint32_t kInitialTargetBitrateBps = 400000;
  static constexpr int kTierCount = 5;
  // The tier is chosen again after this many frames.
  static constexpr int kTierFrameInterval = 75;
  // Screen frames are scaled only above this many pixels (2880x1800).
  static constexpr float kScreenReferencePixels = 5184000.0f;
  static constexpr float kScreenScaleThreshold = 1.01f;
  // The configured size is used only when its aspect agrees within 10 %.
  static constexpr float kMinAspectAgreement = 0.9f;
  static constexpr float kMaxAspectAgreement = 1.1f;
  // Room of the alpha conversion buffer: colour and alpha picture, 3 bytes
  // per pixel each.
  static constexpr int64_t kConversionPixels = 4147200;
  static constexpr size_t kConversionBufferBytes = 24883200;

  // The one table, used for codec types 0 to 3 alike; rows from the lowest
  // bitrate up.
  static const std::array<VideoBitrateAndResolution, kTierCount> kResolutionTiers;

  // The facade and its channel, or null when the stream is missing or the
  // encoder pipeline cannot be initialised (logged as the failed check).
  // Every pointer must outlive the facade; the module, the threads and the
  // controllers belong to the stream.
  static std::unique_ptr<WebRTCVideoSendChannelAPI> Create(
      SendChannelStream* stream, int32_t channel_id, uint32_t number_of_cores,
      const vesmo::VideoSendStreamConfig& config, vesmo::RtpRtcp* rtp_rtcp, vesmo::ProcessThread* process_thread,
      vesmo::CongestionController* congestion_controller, vesmo::BitrateAllocator* bitrate_allocator,
      vesmo::VieRemb* remb, vesmo::SendStatisticsProxy* stats_proxy,
      vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock);

  ~WebRTCVideoSendChannelAPI();
  WebRTCVideoSendChannelAPI(const WebRTCVideoSendChannelAPI&) = delete;
  WebRTCVideoSendChannelAPI& operator=(const WebRTCVideoSendChannelAPI&) = delete;

  int32_t GetChannelId() const { return channel_id_; }
  void SetChannelKind(int32_t kind) { channel_kind_ = kind; }
  int32_t ChannelKind() const { return channel_kind_.load(); }

  int32_t StartSend();
  int32_t StopSend();
  // Takes the stream's configured bandwidth into the record, chooses the
  // tier table for codec types 0 to 3 and keeps the size as the configured
  // one, then reconfigures the channel.
  int32_t SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t SetSendNACKFECMode(const NackFecMode& mode);
  int32_t SetSendIntraFrameRequest();
  int32_t SetSendOSDParameters(const OSDParameters* params);
  int32_t SetSendRTCPCNAME(const char* cname);
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id);
  int32_t SetVideoRID(uint8_t rid);

  void SetNetworkQosParam(int32_t preference);
  // Also puts the encoder in clear mode when the preference is 1.
  void GetNetworkQosParam(int32_t* preference);
  // From the channel's bitrate updates.
  void SetTargetBitrate(uint32_t bitrate_bps);
  uint32_t TargetBitrate();

  // A captured picture: I420 (kFormatI420) or 32-bit A,R,G,B (kFormatArgb).
  // Converted, rotated and scaled to the current tier, then encoded.
  int32_t IncomingRawFrame(const uint8_t* data, uint32_t timestamp, int64_t render_time_ms, int32_t rotation,
                           int32_t width, double frame_attribute, int32_t height, int32_t format);
  // 32-bit pictures with transparency: sent as a picture of twice the
  // height, the alpha as grey below the colour. Neither rotated nor scaled.
  int32_t IncomingArgbAlphaFrame(const uint8_t* data, uint32_t timestamp, int64_t render_time_ms,
                                 int32_t rotation, int32_t width, int32_t height);
  int32_t IncomingBgraAlphaFrame(const uint8_t* data, uint32_t timestamp, int64_t render_time_ms,
                                 int32_t rotation, int32_t width, int32_t height);
  // Bytes the capturer encoded itself (raw types 91 to 98); they pass to
  // the encoder untouched. codec_kind is the frame type of the bytes.
  int32_t IncomingEncodedFrame(const uint8_t* data, int32_t length, uint32_t timestamp, int32_t raw_type,
                               int32_t codec_kind, int32_t width, int32_t height);

  // The current tier (a row of kResolutionTiers); null before the first frame.
  const VideoBitrateAndResolution* CurrentTier() const { return current_tier_; }
  WebRTCVideoSendChannel* send_channel() const { return send_channel_.get(); }
  size_t ConversionBufferSize() const { return conversion_buffer_.size(); }

  // The channel's reports, passed on to the stream.
  void OnEncodedFrame(const vesmo::EncodedFrame& frame);
  void OnSetExternEncodeBitRate(uint32_t bitrate_bps);
  void OnForceExternEncodeIntraFrame();

 private:
  WebRTCVideoSendChannelAPI(SendChannelStream* stream, int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp);

  enum class AlphaLayout { kArgb, kBgra };
  int32_t IncomingAlphaFrame(AlphaLayout layout, const uint8_t* data, uint32_t timestamp, int64_t render_time_ms,
                             int32_t rotation, int32_t width, int32_t height);
  // False when no tier table was chosen.
  bool SelectResolutionTier();
  int32_t DeliverFrame(vesmo::VideoFrame& frame);
  std::string Prefix(const char* operation) const;

  SendChannelStream* const stream_;
  const int32_t channel_id_;
  vesmo::RtpRtcp* const rtp_rtcp_;
  std::vector<vesmo::RtpRtcp*> rtp_rtcp_modules_;
  std::unique_ptr<WebRTCVideoSendChannel> send_channel_;

  // Converted, copied and rotated pictures; then one pool per tier, from
  // 1920x1080 down to 320x180. All used on the capture thread only.
  vesmo::I420BufferPool capture_pool_;
  std::array<vesmo::I420BufferPool, kTierCount> tier_pools_;
  vesmo::I420BufferPool* current_tier_pool_ = nullptr;

  const std::array<VideoBitrateAndResolution, kTierCount>* tier_table_ = nullptr;
  int32_t configured_width_ = 0;
  int32_t configured_height_ = 0;
  const VideoBitrateAndResolution* current_tier_ = nullptr;
  int32_t frame_countdown_ = 0;
  std::atomic<int32_t> channel_kind_{0};
  std::vector<uint8_t> conversion_buffer_;

  std::mutex lock_;
  uint32_t target_bitrate_bps_ = kInitialTargetBitrateBps;
  int32_t network_qos_preference_ = 0;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNELAPI_H_
