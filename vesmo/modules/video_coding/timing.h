// When a received video frame is decoded and rendered: the target delay from
// the jitter delay, the decode time and the render delay; the current delay
// moving towards it; and each frame's render time.
#ifndef VESMO_MODULES_VIDEO_CODING_TIMING_H_
#define VESMO_MODULES_VIDEO_CODING_TIMING_H_

#include <cstdint>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class Clock;
class TimestampExtrapolator;
class VCMCodecTimer;

// Every operation holds the object's one (recursive) lock. Calls come from
// the decoding thread, the network thread (IncomingTimestamp) and the module
// process thread (GetTimings).
class VCMTiming {
 public:
  static constexpr int kDefaultRenderDelayMs = 10;
  // The current delay moves by at most this much per second of RTP time, so
  // that a delay change plays as slow or fast motion instead of a freeze.
  static constexpr int kDelayMaxChangeMsPerS = 100;
  // Statistics are reported only for streams that decoded this long.
  static constexpr int64_t kMinStatsRunTimeMs = 10000;

  // Without a master the timing owns its timestamp extrapolator; with one it
  // shares the master's, which must outlive it.
  explicit VCMTiming(Clock* clock, VCMTiming* master_timing = nullptr);
  ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  // Back to the initial delays, a new decode-time filter and an empty
  // extrapolator.
  void Reset();
  void ResetDecodeTime();

  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  void SetJitterDelay(int jitter_delay_ms);

  // Moves the current delay towards the target for the frame about to be
  // decoded.
  void UpdateCurrentDelay(uint32_t frame_timestamp);
  // A frame whose decoding started at actual_decode_time_ms: when that was
  // too late for its render time, the lateness is added to the current delay
  // (up to the target).
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);

  // A frame was decoded in decode_time_ms, finishing at now_ms.
  void StopDecodeTimer(uint32_t time_stamp, int32_t decode_time_ms, int64_t now_ms, int64_t render_time_ms);

  // A frame with this timestamp was complete at now_ms.
  void IncomingTimestamp(uint32_t time_stamp, int64_t now_ms);

  // Local time at which the frame is to be rendered.
  int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  // How long the frame may wait before its decoding must start (at least 0).
  uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  uint32_t TargetVideoDelay() const;

  // The figures of the decoder-timing statistics, read together.
  void GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                  int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const;

 private:
  int RequiredDecodeTimeMs() const;
  int TargetDelayInternal() const;
  void UpdateHistograms() const;

  CriticalSection crit_sect_;
  Clock* const clock_;
  const bool master_;
  std::unique_ptr<TimestampExtrapolator> owned_extrapolator_;  // only a master's
  TimestampExtrapolator* const ts_extrapolator_;
  std::unique_ptr<VCMCodecTimer> codec_timer_;
  int render_delay_ms_ = kDefaultRenderDelayMs;
  int min_playout_delay_ms_ = 0;
  int jitter_delay_ms_ = 0;
  int cur_delay_ms_ = 0;
  int last_decode_ms_ = 0;
  uint32_t prev_frame_timestamp_ = 0;
  int64_t num_decoded_frames_ = 0;
  int64_t num_delayed_decoded_frames_ = 0;
  int64_t first_decoded_frame_ms_ = -1;
  int64_t sum_missed_render_deadline_ms_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_TIMING_H_
