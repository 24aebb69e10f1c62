/*
 * Estimates encoder load as smoothed encode time divided by the smoothed interval between
 * captures. FrameCaptured feeds the interval filter and queues an entry, and FrameSent stamps that
 * entry with its send time. Both then let MeasureFrames take out the entries that are old enough,
 * update the estimate and report it. A new frame size or a long capture gap starts everything
 * afresh. The metrics observer is called with the lock held.
 */
#include "vesmo/branch/video/overuse_frame_detector.h"

#include <algorithm>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

constexpr float kWeightFactorFrameDiff = 0.998f;
constexpr float kWeightFactorProcessing = 0.995f;
constexpr float kInitialSampleDiffMs = 40.0f;
constexpr float kMaxSampleDiffMs = 45.0f;
// Exponents are in units of a 30 fps frame interval, capped.
constexpr float kSampleDiffMs = 33.0f;
// With 33 ms units the cap is reached at 231 ms; a longer gap gets no more weight than that.
constexpr float kMaxExp = 7.0f;

}  // namespace

OveruseFrameDetector::OveruseFrameDetector(Clock* clock, const CpuOveruseOptions& options,
                                           CpuOveruseObserver* overuse_observer,
                                           CpuOveruseMetricsObserver* metrics_observer)
    : clock_(clock),
      options_(options),
      observer_(overuse_observer),
      metrics_observer_(metrics_observer),
      next_process_time_ms_(clock->TimeInMilliseconds()),
      filtered_processing_ms_(kWeightFactorProcessing),
      filtered_frame_diff_ms_(kWeightFactorFrameDiff) {
  CritScope cs(&crit_);
  // No real frame has 0 pixels, so the first captured frame resets again with its own size.
  ResetAll(0);
}

OveruseFrameDetector::~OveruseFrameDetector() = default;

// With the default thresholds this is (55 + 85) / 2 = 70 percent.
float OveruseFrameDetector::InitialUsagePercent() const {
  // Between the two thresholds, so neither side is favoured at the start.
  return (options_.low_encode_usage_threshold_percent + options_.high_encode_usage_threshold_percent) / 2.0f;
}

void OveruseFrameDetector::ResetAll(int num_pixels) {
  num_pixels_ = num_pixels;
  num_samples_ = 0;
  filtered_frame_diff_ms_.Reset(kWeightFactorFrameDiff);
  filtered_frame_diff_ms_.Apply(1.0f, kInitialSampleDiffMs);
  filtered_processing_ms_.Reset(kWeightFactorProcessing);
  // Seeds the encode time to match the seeded interval: 70 percent of 40 ms is 28 ms, so the two
  // filters start out at the initial usage.
  filtered_processing_ms_.Apply(1.0f, InitialUsagePercent() * kInitialSampleDiffMs / 100.0f);
  // Frames still on their way are forgotten; a later FrameSent for one of them finds no entry and
  // changes nothing.
  frame_timing_.clear();
  last_capture_time_ms_ = -1;
  last_processed_capture_time_ms_ = -1;
}

int OveruseFrameDetector::UsagePercent() const {
  // Until enough samples are in, 120 by default, the initial value is returned. Adding 0.5 rounds
  // to the nearest whole percent.
  if (num_samples_ < options_.min_frame_samples) return static_cast<int>(InitialUsagePercent() + 0.5f);
  // The lower bound avoids a division by zero or a tiny interval. The upper bound makes slow
  // capture count as 45 ms: 20 ms of encoding every 100 ms gives 44 percent, not 20.
  float frame_diff_ms = std::max(filtered_frame_diff_ms_.filtered(), 1.0f);
  frame_diff_ms = std::min(frame_diff_ms, kMaxSampleDiffMs);
  return static_cast<int>(100.0f * filtered_processing_ms_.filtered() / frame_diff_ms + 0.5f);
}

void OveruseFrameDetector::FrameCaptured(const VideoFrame& frame) {
  CritScope cs(&crit_);
  const int64_t now = clock_->TimeInMilliseconds();
  const int num_pixels = frame.width() * frame.height();
  const bool timed_out =
      last_capture_time_ms_ != -1 && now - last_capture_time_ms_ > options_.frame_timeout_interval_ms;
  // The reset also sets the last capture time to -1, so the gap that caused it is not taken as an
  // interval sample below.
  if (num_pixels != num_pixels_ || timed_out) ResetAll(num_pixels);

  if (last_capture_time_ms_ != -1) {
    const float sample_ms = static_cast<float>(now - last_capture_time_ms_);
    // Longer intervals weigh more: 66 ms gives an exponent of 2, as if two normal frame intervals
    // had passed.
    filtered_frame_diff_ms_.Apply(std::min(sample_ms / kSampleDiffMs, kMaxExp), sample_ms);
  }
  last_capture_time_ms_ = now;
  // Frames that were never sent (dropped before encoding) leave here too.
  MeasureFrames(now);
  frame_timing_.push_back(FrameTiming{frame.timestamp(), now, -1});
}

void OveruseFrameDetector::FrameSent(uint32_t timestamp) {
  CritScope cs(&crit_);
  const int64_t now = clock_->TimeInMilliseconds();
  for (FrameTiming& timing : frame_timing_) {
    if (timing.timestamp == timestamp) {
      // A later send with the same timestamp overwrites this, so the encode time runs to the last
      // send seen before the entry is measured.
      timing.last_send_ms = now;
      break;
    }
  }
  MeasureFrames(now);
}

void OveruseFrameDetector::MeasureFrames(int64_t now) {
  while (!frame_timing_.empty()) {
    const FrameTiming timing = frame_timing_.front();
    // Entries are in capture order, so the first one that is too young ends the search.
    if (now - timing.capture_ms < kEncodingTimeMeasureWindowMs) break;
    frame_timing_.pop_front();
    if (timing.last_send_ms == -1) continue;
    const int encode_duration_ms = static_cast<int>(timing.last_send_ms - timing.capture_ms);
    // The first measured frame has no predecessor to give a weight, so it adds no sample, but its
    // duration is still reported.
    if (last_processed_capture_time_ms_ != -1) {
      const float diff_ms = static_cast<float>(timing.capture_ms - last_processed_capture_time_ms_);
      ++num_samples_;
      filtered_processing_ms_.Apply(std::min(diff_ms / kSampleDiffMs, kMaxExp),
                                    static_cast<float>(encode_duration_ms));
    }
    last_processed_capture_time_ms_ = timing.capture_ms;
    metrics_.encode_usage_percent = UsagePercent();
    if (metrics_observer_) metrics_observer_->OnEncodedFrameTimeMeasured(encode_duration_ms, metrics_);
  }
}

CpuOveruseMetrics OveruseFrameDetector::GetMetrics() const {
  CritScope cs(&crit_);
  return metrics_;
}

int64_t OveruseFrameDetector::TimeUntilNextProcess() {
  CritScope cs(&crit_);
  return next_process_time_ms_ - clock_->TimeInMilliseconds();
}

void OveruseFrameDetector::Process() {
  CritScope cs(&crit_);
  const int64_t now = clock_->TimeInMilliseconds();
  if (now < next_process_time_ms_) return;
  // Counted from now and not from the time that was due, so a late call shifts the later ones and
  // causes no burst to catch up.
  next_process_time_ms_ = now + kProcessIntervalMs;
  // The usage is measured and reported per frame; no overuse or normal
  // usage is signalled from here.
}

}  // namespace vesmo
