#pragma once

#include <cstdint>

#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

// Maps a stream's 90 kHz RTP timestamps to the local time (ms) at which a
// frame with that timestamp is expected to be complete, from the times the
// frames so far were. Arrival = drift x RTP time + offset, fitted by
// recursive least squares with forgetting; the fit is kept relative to the
// latest timestamp, so both parameters stay well conditioned however long
// the stream runs and across the 32-bit wrap. A frame that lands further
// from the fit than any jitter could starts a new fit (a sender restart, a
// long stall). Thread-safe: a master timing and its slaves share one.
class TimestampExtrapolator {
 public:
  // Weight of the past per update: the fit remembers about 100 frames
  // (about 3 s at 30 frames/s), enough to average the jitter out and short
  // enough to follow a change of the path delay within a few seconds.
  static constexpr double kForgettingFactor = 0.99;
  // Uncertainty of a new fit, relative to the noise of one arrival: the
  // offset is as good as the first arrival; the drift starts at 1 (both
  // clocks run at their nominal rates) and may be off by about 1 %.
  static constexpr double kInitialOffsetVariance = 1.0;
  static constexpr double kInitialDriftVariance = 1e-4;
  // An arrival this far (ms) from the fit is taken as a new timeline.
  static constexpr double kResetErrorMs = 1000.0;

  TimestampExtrapolator();
  TimestampExtrapolator(const TimestampExtrapolator&) = delete;
  TimestampExtrapolator& operator=(const TimestampExtrapolator&) = delete;

  // A frame with this RTP timestamp was complete at now_ms.
  void Update(int64_t now_ms, uint32_t ts90khz);

  // Expected local time of the timestamp, rounded; -1 before the first
  // Update (or after Reset).
  int64_t ExtrapolateLocalTime(uint32_t ts90khz) const;

  // Forgets everything.
  void Reset();

 private:
  void StartFit(int64_t now_ms, uint32_t ts90khz);
  // RTP milliseconds from the fit's reference timestamp to ts, wrap-aware.
  double RtpMsFromReference(uint32_t ts90khz) const;

  CriticalSection lock_;
  bool has_data_ = false;
  uint32_t reference_ts_ = 0;  // timestamp of the latest update
  double drift_ = 1.0;         // local ms per RTP ms
  double offset_ms_ = 0.0;     // local time of the reference timestamp
  // Covariance of (drift, offset), relative to the arrival noise.
  double p_drift_ = 0.0;
  double p_cross_ = 0.0;
  double p_offset_ = 0.0;
};

}  // namespace vesmo
