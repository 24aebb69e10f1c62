/*
 * Counts down one period from the last recorded run; Processed restarts it from the current time,
 * so a late run delays the next one.
 */
#include "vesmo/branch/modules/video_coding/process_timer.h"

#include <algorithm>

namespace vesmo {

VCMProcessTimer::VCMProcessTimer(int64_t periodMs, Clock* clock)
    : _periodMs(periodMs), _clock(clock), _latestMs(clock->TimeInMilliseconds()) {}

int64_t VCMProcessTimer::TimeUntilProcess() const {
  return std::max<int64_t>(0, _latestMs + _periodMs - _clock->TimeInMilliseconds());
}

void VCMProcessTimer::Processed() { _latestMs = _clock->TimeInMilliseconds(); }

}  // namespace vesmo
