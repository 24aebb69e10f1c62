// The send side's rate keeper: splits the channel's target rate between video
// and loss protection, drops frames through its frame dropper before they are
// encoded, suspends the video below a minimum rate, and measures what was
// actually sent. Quality-mode selection is kept idle: the engine gives no
// content metrics for the codecs it encodes.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_

#include <array>
#include <cstdint>
#include <deque>

#include "vesmo/branch/modules/video_coding/frame_dropper.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {
namespace media_optimization {

enum VCMProtectionMethodEnum : int {
  kNack = 0,
  kFec = 1,
  kNackFec = 2,
  kNone = 3,
};

class MediaOptimization {
 public:
  explicit MediaOptimization(Clock* clock);
  ~MediaOptimization();
  MediaOptimization(const MediaOptimization&) = delete;
  MediaOptimization& operator=(const MediaOptimization&) = delete;

  // Forgets the codec, the rates, the frame history and the measurements.
  void Reset();
  // A new send codec: bit rates in bit/s (max 0: no cap), mtu in bytes. The
  // size, layers and mtu only matter to quality-mode selection and FEC,
  // neither of which runs here.
  void SetEncodingData(VideoCodecType send_codec_type, int32_t max_bit_rate, uint32_t target_bitrate,
                       uint16_t width, uint16_t height, uint32_t frame_rate, int num_temporal_layers,
                       int32_t mtu);
  // A bandwidth update (bit/s, loss in 1/256, ms). Returns the part of the
  // target left for video once protection has taken its measured share.
  uint32_t SetTargetRates(uint32_t target_bitrate, uint8_t fraction_lost, int64_t round_trip_time_ms,
                          VCMProtectionCallback* protection_callback, VCMQMSettingsCallback* qmsettings_callback);
  void SetProtectionMethod(VCMProtectionMethodEnum method);

  void EnableQM(bool enable);
  void EnableFrameDropper(bool enable);

  // Below threshold_bps the video is suspended; it comes back above
  // threshold_bps + window_bps.
  void SuspendBelowMinBitrate(int threshold_bps, int window_bps);
  bool IsVideoSuspended() const;

  // Called for every incoming frame: counts it for the input frame rate,
  // leaks the bucket and says whether the frame is to be dropped.
  bool DropFrame();
  // Null switches quality-mode selection off.
  void UpdateContentData(const VideoContentMetrics* content_metrics);
  // Called for every encoded image.
  int32_t UpdateWithEncodedData(const EncodedImage& encoded_image);

  // Frames/s coming in over the last two seconds, rounded.
  uint32_t InputFrameRate();
  // Over the last second of encoded data.
  uint32_t SentFrameRate();
  uint32_t SentBitRate();

  static constexpr int kFrameCountHistorySize = 90;
  static constexpr int64_t kFrameHistoryWindowMs = 2000;
  static constexpr int64_t kBitrateAverageWindowMs = 1000;
  // Protection never takes more than this share of the target.
  static constexpr float kMaxProtectionOverhead = 0.5f;

 private:
  struct EncodedFrameSample {
    size_t size_bytes;
    uint32_t timestamp;
    int64_t time_complete_ms;
  };

  void SetEncodingDataInternal(int32_t max_bit_rate, uint32_t target_bitrate, uint32_t frame_rate);
  void UpdateIncomingFrameRate(int64_t now_ms);
  void ProcessIncomingFrameRate(int64_t now_ms);
  uint32_t InputFrameRateInternal();
  void PurgeOldFrameSamples(int64_t now_ms);
  void CheckSuspendConditions();

  CriticalSection crit_;
  Clock* const clock_;

  // The codec's cap on the video target (bit/s); 0: none.
  int32_t max_bit_rate_ = 0;

  FrameDropper frame_dropper_;
  VCMProtectionMethodEnum protection_method_ = kNone;
  uint32_t video_target_bitrate_ = 0;

  // Arrival times of the latest incoming frames, newest first; -1 unused.
  std::array<int64_t, kFrameCountHistorySize> incoming_frame_times_{};
  float incoming_frame_rate_ = 0.0f;

  bool enable_qm_ = false;

  std::deque<EncodedFrameSample> encoded_frame_samples_;

  bool suspension_enabled_ = false;
  bool video_suspended_ = false;
  int suspension_threshold_bps_ = 0;
  int suspension_window_bps_ = 0;
};

}  // namespace media_optimization
}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_
