// The encoder wrapper of a video send channel: decides per frame whether to
// encode (paused, pacer congested, network down), draws the on-screen
// overlays into the picture, pre-processes it and hands it to the video
// coding module; encoded payloads go on to the payload router, RTCP
// feedback (intra-frame requests, SLI, RPSI) and bitrate updates come back
// in.
#ifndef VESMO_VIDEO_VIE_ENCODER_H_
#define VESMO_VIDEO_VIE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/video/osd_overlay.h"

namespace vesmo {

class Clock;
class OSDManager;
class OveruseFrameDetector;
class PacedSender;
class PayloadRouter;
class ProcessThread;
class SendStatisticsProxy;
class VideoProcessing;

// Sees every frame right before it is encoded.
class I420FrameCallback {
 public:
  virtual void FrameCallback(VideoFrame* video_frame) = 0;

 protected:
  virtual ~I420FrameCallback() = default;
};

// Threads: EncodeVideoFrame on the encoder thread; SendData from inside the
// encode; the feedback operations on the RTCP path; OnBitrateUpdated from
// the bitrate allocator; configuration and overlays from the control
// thread. The data lock guards the state below and the overlays.
class ViEEncoder : public VideoEncoderRateObserver,
                   public VCMPacketizationCallback,
                   public VCMSendStatisticsCallback {
 public:
  // stats_proxy, pre_encode_callback and overuse_detector may be null; the
  // others must outlive the encoder. The video coding module is registered
  // with the process thread here.
  ViEEncoder(uint32_t number_of_cores, const std::vector<uint32_t>& ssrcs, ProcessThread* module_process_thread,
             SendStatisticsProxy* stats_proxy, I420FrameCallback* pre_encode_callback,
             OveruseFrameDetector* overuse_detector, PacedSender* pacer, PayloadRouter* payload_router,
             Clock* clock);
  ~ViEEncoder() override;
  ViEEncoder(const ViEEncoder&) = delete;
  ViEEncoder& operator=(const ViEEncoder&) = delete;

  // Pre-processing switches and the module's callbacks; false when the
  // module refused them.
  bool Init();

  VideoCodingModule* vcm() const { return vcm_.get(); }

  void SetNetworkTransmissionState(bool is_transmitting);

  // While paused every frame is dropped.
  void Pause();
  void Restart();

  // The encoder registered last is deleted with this object unless it was
  // deregistered first (its caller deletes it then).
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source);
  int32_t DeRegisterExternalEncoder(uint8_t pl_type);
  // The send codec and the pre-processing target. A codec whose size or
  // frame rate is 0 is refused (a failed check) and changes nothing.
  void SetEncoder(const VideoCodec& video_codec, int min_transmit_bitrate_bps);

  void EncodeVideoFrame(const VideoFrame& video_frame);
  // A key frame on every stream.
  void SendKeyFrame();


  // VideoEncoderRateObserver.
  void OnSetRates(uint32_t bitrate_bps, int framerate) override;

  // VCMPacketizationCallback.
  int32_t SendData(uint8_t payload_type, const EncodedImage& encoded_image,
                   const RTPFragmentationHeader& fragmentation_header, const RTPVideoHeader* rtp_video_hdr) override;
  void OnEncoderImplementationName(const char* implementation_name) override;

  // VCMSendStatisticsCallback.
  int32_t SendStatistics(const uint32_t bit_rate, const uint32_t frame_rate) override;

  // RTCP feedback, through the encoder state feedback.
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc);
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id);
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id);

  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t round_trip_time_ms);

  // On-screen overlays. Each add first removes an overlay of the same name.
  // Results: the overlay manager's (0 added, -1 refused).
  int AddPictureOSD(const uint8_t* data, size_t data_length, int width, int height, const char* name,
                    float size_ratio, float x_position, float y_position);
  int AddTextOSD(const char* text, const char* name, const char* font_name, int32_t font_size,
                 const OSDColor& font_color, int32_t border_size, const OSDColor& border_color, float size_ratio,
                 float x_position, float y_position);
  // Kind 1 is reserved: the overlay of that name goes, and the add fails.
  int AddReservedOSD(const char* text, const char* text2, const char* name, int32_t value1, const OSDColor& color1,
                     int32_t value2, const OSDColor& color2, float size_ratio, float x_position, float y_position);
  // 0 when a manager exists and the name is non-empty; the manager goes
  // with its last overlay. Otherwise -1.
  int RemoveOSD(const char* name);
  // Overlays held; 0 without a manager.
  int OSDCount() const;
  bool HasOSDManager() const;

  // Intra-frame requests for one stream are passed on at least this far
  // apart; one that comes sooner waits for the interval's end.
  static constexpr int64_t kMinKeyFrameRequestIntervalMs = 300;

 private:
  class QMVideoSettingsCallback;

  bool EncoderPaused() const;  // data lock held
  // Passes on the waiting intra-frame requests whose interval has passed.
  void PassOnWaitingIntraRequests();
  void TraceFrameDropStart();  // data lock held
  void TraceFrameDropEnd();    // data lock held
  // The overlays drawn into the frame's own picture (data lock held).
  void DrawOverlays(VideoFrame* frame);

  const uint32_t number_of_cores_;
  const std::vector<uint32_t> ssrcs_;
  Clock* const clock_;

  const std::unique_ptr<VideoProcessing> vp_;
  const std::unique_ptr<QMVideoSettingsCallback> qm_callback_;
  std::unique_ptr<VideoCodingModule> vcm_;

  mutable CriticalSection data_cs_;

  SendStatisticsProxy* const stats_proxy_;
  I420FrameCallback* const pre_encode_callback_;
  OveruseFrameDetector* const overuse_detector_;
  PacedSender* const pacer_;
  PayloadRouter* const send_payload_router_;
  ProcessThread* const module_process_thread_;

  int64_t time_of_last_frame_activity_ms_;   // data lock
  VideoCodec encoder_config_;                // data lock
  int min_transmit_bitrate_bps_;             // data lock
  uint32_t last_observed_bitrate_bps_;       // data lock
  uint8_t last_observed_fraction_lost_ = 0;  // data lock
  int64_t last_observed_rtt_ms_ = 0;         // data lock
  bool network_is_transmitting_;             // data lock
  bool encoder_paused_;                      // data lock
  bool encoder_paused_and_dropped_frame_;    // data lock
  // Per stream; -1: no request yet.
  std::vector<int64_t> time_last_intra_request_ms_;  // data lock
  // Per stream: a request came within the interval and is passed on with
  // the first frame after it.
  std::vector<bool> intra_request_waiting_;  // data lock

  bool has_received_sli_;     // data lock
  uint8_t picture_id_sli_;    // data lock
  bool has_received_rpsi_;    // data lock
  uint64_t picture_id_rpsi_;  // data lock
  bool video_suspended_;      // data lock

  std::unique_ptr<OSDManager> osd_manager_;  // data lock
  VideoEncoder* registered_encoder_ = nullptr;  // data lock; owned
  uint8_t registered_payload_type_ = 0;         // data lock
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_VIE_ENCODER_H_
