// The send channel of one engine video stream: owns the encoder pipeline
// (capture input, ViEEncoder, overuse detector, payload router) and the
// encoder thread "VideoEncoderThread", and drives the stream's one RTP/RTCP
// module with one SSRC and at most one RTX SSRC.
#ifndef VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNEL_H_
#define VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/video/overuse_frame_detector.h"
#include "vesmo/branch/video/video_send_stream_config.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/video/post_encode_observer_adapter.h"

namespace vesmo {
class Clock;
class CongestionController;
class EncoderStateFeedback;
class EventWrapper;
class PayloadRouter;
class PlatformThread;
class ProcessThread;
class RtpRtcp;
class SendStatisticsProxy;
class VideoCaptureInput;
class VideoEncoder;
class VieRemb;
class ViEEncoder;
}  // namespace vesmo

namespace ime {

class WebRTCVideoSendChannelAPI;

// The stream's bandwidth as ConfigStreamBandWidthBps set it, bps.
struct StreamBandWidth {
  uint32_t min_bps = 0;
  uint32_t start_bps = 0;
  uint32_t max_bps = 0;
};

// What a send channel needs of the stream that owns it: where its encoded
// frames are counted, the external encoder's hooks, and the configured
// bandwidth. Called on "VideoEncoderThread" (the reports) and under the
// stream's send lock (the bandwidth).
class SendChannelStream {
 public:
  virtual void OnEncodedFrame(const vesmo::EncodedFrame& frame) = 0;
  virtual void OnSetExternEncodeBitRatebps(uint32_t bitrate_bps) = 0;
  virtual void OnForceExternEncodeIntraFrame() = 0;
  virtual StreamBandWidth GetStreamBandWidthBps() const = 0;

 protected:
  virtual ~SendChannelStream() = default;
};

// SetNACKFECMode's record.
struct NackFecMode {
  uint8_t enableNack;
  uint8_t enableFec;
  int32_t payloadTypeRed;
  int32_t payloadTypeFec;
};

// SetSendOSDParameters' record as the caller fills it. Kinds: 0 text, 1
// reserved, 2 raw I420 picture.
struct OSDParameters {
  const char* name;
  uint8_t enable;
  int32_t kind;
  float sizeRatio;
  float xPosition;  // 0..1, or -0.5 to centre
  float yPosition;  // 0..1
  const void* content;  // the text (kinds 0 and 1) or I420 pixels (kind 2)
  // Kind 2.
  int32_t dataLength;
  int32_t pictureWidth;
  int32_t pictureHeight;
  // Kinds 0 and 1; the second text is optional for kind 0.
  const char* text2;
  int32_t value1;
  uint8_t color1[3];
  int32_t value2;
  uint8_t color2[3];
};

class WebRTCVideoSendChannel : public vesmo::CpuOveruseObserver,
                               public vesmo::BitrateAllocatorObserver,
                               public vesmo::VCMProtectionCallback,
                               public vesmo::EncodedFrameObserver {
 public:
  // Send states.
  static constexpr int32_t kStateCreated = 0;
  static constexpr int32_t kStateSending = 3;
  static constexpr int32_t kStateStopped = 4;

  // Bitrates a codec record without them gets, kbps.
  static constexpr uint32_t kDefaultMinBitrateKbps = 500;
  static constexpr uint32_t kDefaultMaxBitrateKbps = 1300;
  // Key-frame interval in seconds of frames.
  static constexpr int kKeyFrameIntervalSeconds = 10;
  // Packets kept for retransmission.
  static constexpr uint16_t kPacketStoreSize = 600;
  // Encode-usage thresholds with the full-overuse-time flag, percent.
  static constexpr int kFullOveruseLowThresholdPercent = 150;
  static constexpr int kFullOveruseHighThresholdPercent = 200;

  // The channel, or null when its encoder pipeline does not initialise
  // (logged as the failed check). modules is the stream's one module.
  static std::unique_ptr<WebRTCVideoSendChannel> Create(
      WebRTCVideoSendChannelAPI* api, int32_t channel_id, uint32_t number_of_cores,
      const vesmo::VideoSendStreamConfig& config, const std::vector<vesmo::RtpRtcp*>& modules,
      vesmo::ProcessThread* process_thread, vesmo::CongestionController* congestion_controller,
      vesmo::BitrateAllocator* bitrate_allocator, vesmo::VieRemb* remb, vesmo::SendStatisticsProxy* stats_proxy,
      vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock);

  ~WebRTCVideoSendChannel() override;
  WebRTCVideoSendChannel(const WebRTCVideoSendChannel&) = delete;
  WebRTCVideoSendChannel& operator=(const WebRTCVideoSendChannel&) = delete;

  int32_t StartSend();
  int32_t StopSend();
  int32_t SendState() const { return state_.load(); }

  int32_t SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec);
  // The record's bitrates are bps here.
  int32_t ReconfigureVideoEncoder(uint8_t payload_type, const vesmo::VideoCodec& codec);
  int32_t SetRTCPCNAME(const char* cname);
  int32_t SetNACKFECMode(const NackFecMode& mode);
  int32_t IntraFrameRequest();
  int32_t SetClearMode(bool enable);
  int32_t SetSendOSDParameters(const OSDParameters* params);
  // From the capture thread; 0.
  int32_t IncomingCapturedFrame(const vesmo::VideoFrame& frame);

  // The protection method of the two flags: 0 none, 1 NACK, 2 FEC, 3 both.
  static vesmo::VideoCodingModule::VCMVideoProtection ProtectionMethod(bool nack, bool fec);

  // The record the encoder was configured with last (bitrates in kbps).
  vesmo::VideoCodec CurrentCodec() const;
  uint8_t CurrentPayloadType() const;
  const vesmo::VideoSendStreamConfig& config() const { return config_; }
  vesmo::ViEEncoder* vie_encoder() const { return vie_encoder_.get(); }

  // CpuOveruseObserver: no action.
  void OveruseDetected() override {}
  void NormalUsage() override {}

  // BitrateAllocatorObserver.
  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override;

  // VCMProtectionCallback.
  int ProtectionRequest(const vesmo::FecProtectionParams* delta_params,
                        const vesmo::FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override;

  // EncodedFrameObserver, relayed to the stream.
  void OnEncodedFrame(const vesmo::EncodedFrame& encoded_frame) override;
  void OnSetExternEncodeBitRate(uint32_t bitrate_bps) override;
  void OnForceExternEncodeIntraFrame() override;

 private:
  WebRTCVideoSendChannel(WebRTCVideoSendChannelAPI* api, int32_t channel_id,
                         const vesmo::VideoSendStreamConfig& config, const std::vector<vesmo::RtpRtcp*>& modules,
                         vesmo::ProcessThread* process_thread, vesmo::CongestionController* congestion_controller,
                         vesmo::BitrateAllocator* bitrate_allocator, vesmo::VieRemb* remb,
                         vesmo::SendStatisticsProxy* stats_proxy,
                         vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock);
  bool Init(uint32_t number_of_cores);

  // One turn of "VideoEncoderThread"; false once the stop flag is set.
  bool EncoderProcess();
  bool PacerPresent() const;

  WebRTCVideoSendChannelAPI* const api_;
  const int32_t channel_id_;
  const vesmo::VideoSendStreamConfig config_;
  vesmo::ProcessThread* const process_thread_;
  vesmo::CongestionController* const congestion_controller_;
  vesmo::BitrateAllocator* const bitrate_allocator_;
  vesmo::VieRemb* const remb_;
  vesmo::SendStatisticsProxy* const stats_proxy_;
  vesmo::EncoderStateFeedback* const encoder_state_feedback_;
  vesmo::Clock* const clock_;
  const std::vector<vesmo::RtpRtcp*> rtp_rtcp_modules_;

  std::unique_ptr<vesmo::EventWrapper> encoder_wakeup_event_;
  std::unique_ptr<vesmo::PlatformThread> encoder_thread_;
  std::atomic<int> stop_flag_{0};

  std::unique_ptr<vesmo::OveruseFrameDetector> overuse_detector_;
  std::unique_ptr<vesmo::PayloadRouter> payload_router_;
  std::unique_ptr<vesmo::PostEncodeObserverAdapter> post_encode_adapter_;
  std::unique_ptr<vesmo::ViEEncoder> vie_encoder_;
  vesmo::VideoCodingModule* vcm_ = nullptr;
  std::unique_ptr<vesmo::VideoCaptureInput> capture_input_;
  bool encoder_registered_with_feedback_ = false;

  // Control thread and encoder thread: the encoder in use, its record and
  // payload type. The encoder is deleted here when it is replaced, and by
  // the ViEEncoder at the end.
  mutable std::mutex codec_lock_;
  vesmo::VideoEncoder* encoder_ = nullptr;
  vesmo::VideoCodec codec_;
  uint8_t payload_type_ = 0;

  // Serialises StartSend and StopSend.
  std::mutex send_lock_;
  std::atomic<int32_t> state_{kStateCreated};
};

}  // namespace ime

#endif  // VESMO_ENGINE_VIDEO_ENGINE_WEBRTCVIDEOSENDCHANNEL_H_
