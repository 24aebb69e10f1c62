/*
 * Hands each loss sample to an exponential filter with the elapsed milliseconds as exponent, and
 * reads the result back rounded. Elapsed time counts from construction for the first sample.
 */
#include "vesmo/engine/voice_engine/PacketLossFractionSmoother.h"

#include "vesmo/branch/system_wrappers/clock.h"

namespace ime {

PacketLossFractionSmoother::PacketLossFractionSmoother(vesmo::Clock* clock)
    : clock_(clock), filter_(kAlpha), last_sample_time_ms_(clock->TimeInMilliseconds()) {}

void PacketLossFractionSmoother::AddSample(float fraction_lost) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  filter_.Apply(static_cast<float>(now_ms - last_sample_time_ms_), fraction_lost);
  last_sample_time_ms_ = now_ms;
}

uint8_t PacketLossFractionSmoother::GetAverage() const {
  const float filtered = filter_.filtered();
  if (filtered == vesmo::ExpFilter::kValueUndefined) return 0;
  // Adding 0.5 before the truncating cast rounds: 230.73 becomes 231.23, then 231.
  return static_cast<uint8_t>(static_cast<uint32_t>(filtered + 0.5f) % 256);
}

}  // namespace ime
