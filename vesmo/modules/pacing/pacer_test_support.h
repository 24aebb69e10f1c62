#pragma once

// What the pacer tests share: a callback that keeps every send attempt, and
// a driver that runs the pacer on the simulated clock as its process thread
// would.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/pacing/paced_sender.h"

namespace vesmo {
namespace test {

struct PacerAttempt {
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  bool retransmission;
  int64_t at_ms;
  bool accepted;
};

class RecordingPacerCallback : public PacedSender::Callback {
 public:
  explicit RecordingPacerCallback(const Clock* clock) : clock_(clock) {}

  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission) override {
    attempts.push_back({ssrc, sequence_number, capture_time_ms, retransmission, clock_->TimeInMilliseconds(), accept});
    return accept;
  }
  size_t TimeToSendPadding(size_t bytes) override {
    padding_requests.push_back(bytes);
    return bytes;
  }

  // The accepted attempts.
  std::vector<PacerAttempt> Sent() const {
    std::vector<PacerAttempt> out;
    for (const PacerAttempt& a : attempts) {
      if (a.accepted) out.push_back(a);
    }
    return out;
  }
  std::vector<uint16_t> SentSequenceNumbers() const {
    std::vector<uint16_t> out;
    for (const PacerAttempt& a : Sent()) out.push_back(a.sequence_number);
    return out;
  }

  bool accept = true;
  std::vector<PacerAttempt> attempts;
  std::vector<size_t> padding_requests;

 private:
  const Clock* const clock_;
};

// Runs the pacer for duration_ms in 1 ms steps: in each step every Process
// that is due runs (a bound guards against a pacer that is always due), then
// each_ms, then the clock moves on. process_times gets the time of every
// Process when given.
inline void RunPacer(PacedSender* pacer, SimulatedClock* clock, int64_t duration_ms,
                     const std::function<void()>& each_ms = {}, std::vector<int64_t>* process_times = nullptr) {
  constexpr int kMaxRunsPerMs = 100;
  for (int64_t ms = 0; ms < duration_ms; ++ms) {
    if (each_ms) each_ms();
    for (int runs = 0; runs < kMaxRunsPerMs && pacer->TimeUntilNextProcess() <= 0; ++runs) {
      pacer->Process();
      if (process_times) process_times->push_back(clock->TimeInMilliseconds());
    }
    clock->AdvanceTimeMilliseconds(1);
  }
}

}  // namespace test
}  // namespace vesmo
