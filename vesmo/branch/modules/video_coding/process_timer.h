// A periodic timer on the engine's clock for the coding module's process
// steps: due once its period has passed since it last ran.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_PROCESS_TIMER_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_PROCESS_TIMER_H_

#include <cstdint>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

class VCMProcessTimer {
 public:
  // The first run is due one period after construction.
  VCMProcessTimer(int64_t periodMs, Clock* clock);

  int64_t Period() const { return _periodMs; }
  // max(0, last run + period - now).
  int64_t TimeUntilProcess() const;
  void Processed();

 private:
  int64_t _periodMs;
  Clock* _clock;
  int64_t _latestMs;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_PROCESS_TIMER_H_
