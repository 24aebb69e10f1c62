// Smooths the fraction lost of RTCP receiver reports over time: each report
// weighs by the milliseconds since the previous one, so a burst of reports
// moves the average no more than one report after a long pause.
#ifndef VESMO_ENGINE_VOICE_ENGINE_PACKETLOSSFRACTIONSMOOTHER_H_
#define VESMO_ENGINE_VOICE_ENGINE_PACKETLOSSFRACTIONSMOOTHER_H_

#include <cstdint>

#include "vesmo/branch/rtc_base/exp_filter.h"

namespace vesmo {
class Clock;
}

namespace ime {

class PacketLossFractionSmoother {
 public:
  static constexpr float kAlpha = 0.9999f;

  // clock must outlive the smoother.
  explicit PacketLossFractionSmoother(vesmo::Clock* clock);
  PacketLossFractionSmoother(const PacketLossFractionSmoother&) = delete;
  PacketLossFractionSmoother& operator=(const PacketLossFractionSmoother&) = delete;

  // fraction_lost in RTCP units (0..255).
  void AddSample(float fraction_lost);
  // The rounded average (0..255); 0 before any sample.
  uint8_t GetAverage() const;

 private:
  vesmo::Clock* const clock_;
  vesmo::ExpFilter filter_;
  int64_t last_sample_time_ms_;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_PACKETLOSSFRACTIONSMOOTHER_H_
