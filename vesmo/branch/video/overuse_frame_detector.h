// Measures how much of the frame interval encoding takes (from capture to
// the encoded frame being sent) and reports it per sent frame. It never
// signals overuse: the send channel takes no action on such signals, so the
// observer is kept for its interface only.
#ifndef VESMO_BRANCH_VIDEO_OVERUSE_FRAME_DETECTOR_H_
#define VESMO_BRANCH_VIDEO_OVERUSE_FRAME_DETECTOR_H_

#include <cstdint>
#include <list>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/exp_filter.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

class Clock;

// Told when the encoder should lower or may raise its load.
class CpuOveruseObserver {
 public:
  virtual void OveruseDetected() = 0;
  virtual void NormalUsage() = 0;

 protected:
  virtual ~CpuOveruseObserver() = default;
};

struct CpuOveruseOptions {
  int low_encode_usage_threshold_percent = 55;
  int high_encode_usage_threshold_percent = 85;
  // A capture gap longer than this restarts the measurement.
  int64_t frame_timeout_interval_ms = 1500;
  int min_frame_samples = 120;
  int min_process_count = 3;
  int high_threshold_consecutive_count = 2;
};

struct CpuOveruseMetrics {
  // Encode time as a share of the frame interval; -1 before enough frames.
  int encode_usage_percent = -1;
};

class CpuOveruseMetricsObserver {
 public:
  virtual ~CpuOveruseMetricsObserver() = default;
  virtual void OnEncodedFrameTimeMeasured(int encode_duration_ms, const CpuOveruseMetrics& metrics) = 0;
};

// FrameCaptured runs on the capture thread, FrameSent on the encoder thread,
// Process on the module process thread.
class OveruseFrameDetector : public Module {
 public:
  OveruseFrameDetector(Clock* clock, const CpuOveruseOptions& options, CpuOveruseObserver* overuse_observer,
                       CpuOveruseMetricsObserver* metrics_observer);
  ~OveruseFrameDetector() override;
  OveruseFrameDetector(const OveruseFrameDetector&) = delete;
  OveruseFrameDetector& operator=(const OveruseFrameDetector&) = delete;

  // A frame, stamped with its RTP timestamp, entered the pipeline.
  void FrameCaptured(const VideoFrame& frame);
  // The encoded frame of that RTP timestamp was handed to the RTP module.
  void FrameSent(uint32_t timestamp);

  const CpuOveruseOptions& options() const { return options_; }
  CpuOveruseMetrics GetMetrics() const;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  static constexpr int64_t kProcessIntervalMs = 5000;
  // A frame's encode time is taken once its capture lies this far back, so
  // every send of the frame (all its layers) is in.
  static constexpr int64_t kEncodingTimeMeasureWindowMs = 1000;

 private:
  struct FrameTiming {
    uint32_t timestamp;
    int64_t capture_ms;
    int64_t last_send_ms;  // -1: not sent
  };

  void ResetAll(int num_pixels);             // lock held
  void MeasureFrames(int64_t now);           // lock held
  int UsagePercent() const;                  // lock held
  float InitialUsagePercent() const;

  Clock* const clock_;
  const CpuOveruseOptions options_;
  CpuOveruseObserver* const observer_;
  CpuOveruseMetricsObserver* const metrics_observer_;

  mutable CriticalSection crit_;
  int64_t next_process_time_ms_;
  int64_t last_capture_time_ms_ = -1;
  int64_t last_processed_capture_time_ms_ = -1;
  int num_pixels_ = 0;
  int num_samples_ = 0;
  ExpFilter filtered_processing_ms_;
  ExpFilter filtered_frame_diff_ms_;
  std::list<FrameTiming> frame_timing_;
  CpuOveruseMetrics metrics_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_OVERUSE_FRAME_DETECTOR_H_
