// The RTT of the stream's RTCP, gathered from its RTP/RTCP module: every
// 1000 ms the mean and the maximum of the reports of the last 1.5 s go to
// the observers (receive channels, the congestion controller).
#ifndef VESMO_BRANCH_VIDEO_CALL_STATS_H_
#define VESMO_BRANCH_VIDEO_CALL_STATS_H_

#include <cstdint>
#include <list>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;

class CallStatsObserver {
 public:
  // On the thread that runs the call statistics' Process.
  virtual void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) = 0;

 protected:
  virtual ~CallStatsObserver() = default;
};

class CallStats : public Module {
 public:
  static constexpr int64_t kUpdateIntervalMs = 1000;
  // Reports older than this no longer count.
  static constexpr int64_t kRttTimeoutMs = 1500;

  explicit CallStats(Clock* clock);
  ~CallStats() override;
  CallStats(const CallStats&) = delete;
  CallStats& operator=(const CallStats&) = delete;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // What the RTP/RTCP module reports its RTTs to; lives as long as this.
  RtcpRttStats* rtcp_rtt_stats() const { return rtcp_rtt_stats_.get(); }

  // Adding one twice or removing an absent one changes nothing. Once
  // DeregisterStatsObserver returns the observer is not called again.
  void RegisterStatsObserver(CallStatsObserver* observer);
  void DeregisterStatsObserver(CallStatsObserver* observer);

  // The mean of the last Process that had reports; 0 before one.
  int64_t LastProcessedRtt() const;

 private:
  class RtcpObserver;
  struct RttTime {
    int64_t rtt;
    int64_t time;
  };

  void OnRttUpdate(int64_t rtt_ms);

  Clock* const clock_;
  const std::unique_ptr<RtcpRttStats> rtcp_rtt_stats_;
  // Taken before crit_.
  CriticalSection notify_crit_;
  CriticalSection crit_;
  int64_t last_process_time_;
  int64_t avg_rtt_ms_ = 0;
  int64_t max_rtt_ms_ = 0;
  std::list<RttTime> reports_;
  std::list<CallStatsObserver*> observers_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_CALL_STATS_H_
