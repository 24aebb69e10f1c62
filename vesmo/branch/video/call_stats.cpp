/*
 * Collects RTT reports under crit_ as they arrive and turns them into a mean and a maximum when
 * Process runs. Process copies the results and the observer list under that lock, then calls the
 * observers holding only notify_crit_, so new reports are not held up by them.
 */
#include "vesmo/branch/video/call_stats.h"

#include <algorithm>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

class CallStats::RtcpObserver : public RtcpRttStats {
 public:
  explicit RtcpObserver(CallStats* owner) : owner_(owner) {}
  void OnRttUpdate(int64_t rtt_ms) override { owner_->OnRttUpdate(rtt_ms); }
  int64_t LastProcessedRtt() const override { return owner_->LastProcessedRtt(); }

 private:
  CallStats* const owner_;
};

CallStats::CallStats(Clock* clock)
    : clock_(clock),
      rtcp_rtt_stats_(std::make_unique<RtcpObserver>(this)),
      last_process_time_(clock->TimeInMilliseconds()) {}

CallStats::~CallStats() = default;

int64_t CallStats::TimeUntilNextProcess() {
  CritScope lock(&crit_);
  // Never negative: with the last round at 5000 this gives 600 at 5400 and 0 at 6200.
  return std::max<int64_t>(last_process_time_ + kUpdateIntervalMs - clock_->TimeInMilliseconds(), 0);
}

void CallStats::Process() {
  // Held while the observers are told, so that a deregistration waits.
  CritScope notify(&notify_crit_);
  std::vector<CallStatsObserver*> observers;
  int64_t avg_rtt_ms = 0;
  int64_t max_rtt_ms = 0;
  {
    CritScope lock(&crit_);
    const int64_t now = clock_->TimeInMilliseconds();
    if (now < last_process_time_ + kUpdateIntervalMs) return;
    last_process_time_ = now;
    // A report exactly 1500 ms old still counts. As the window is longer than the interval, one
    // from 900 counts in the rounds at 1000 and 2000.
    reports_.remove_if([now](const RttTime& report) { return report.time < now - kRttTimeoutMs; });
    // Without reports the old mean stays readable and no observer is called, but the next round is
    // still a full interval away.
    if (reports_.empty()) return;
    int64_t sum = 0;
    max_rtt_ms_ = 0;
    for (const RttTime& report : reports_) {
      sum += report.rtt;
      max_rtt_ms_ = std::max(max_rtt_ms_, report.rtt);
    }
    // Integer division drops the fraction: 10, 20 and 25 give 55 / 3 = 18.
    avg_rtt_ms_ = sum / static_cast<int64_t>(reports_.size());
    avg_rtt_ms = avg_rtt_ms_;
    max_rtt_ms = max_rtt_ms_;
    observers.assign(observers_.begin(), observers_.end());
  }
  // Outside the lock, which the RTCP of other threads takes; an observer
  // may read LastProcessedRtt or deregister.
  for (CallStatsObserver* observer : observers) observer->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

void CallStats::RegisterStatsObserver(CallStatsObserver* observer) {
  if (observer == nullptr) return;
  CritScope lock(&crit_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void CallStats::DeregisterStatsObserver(CallStatsObserver* observer) {
  // The caller may delete the observer as soon as this returns.
  CritScope notify(&notify_crit_);
  // Same order as in Process; taking the two locks the other way round could deadlock.
  CritScope lock(&crit_);
  observers_.remove(observer);
}

int64_t CallStats::LastProcessedRtt() const {
  CritScope lock(&crit_);
  return avg_rtt_ms_;
}

void CallStats::OnRttUpdate(int64_t rtt_ms) {
  CritScope lock(&crit_);
  reports_.push_back(RttTime{rtt_ms, clock_->TimeInMilliseconds()});
}

}  // namespace vesmo
