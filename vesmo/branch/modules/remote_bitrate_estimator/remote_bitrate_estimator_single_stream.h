// The receive-side estimate from RTP timestamps (with the transmission time
// offset when a packet carries one) and arrival times: one inter-arrival
// grouping, Kalman estimator and over-use detector per stream, one rate for
// all of them. A Module: Process sends the estimate out periodically, and
// the first over-use sends it at once.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/rate_statistics.h"

namespace vesmo {

class Clock;

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  // Until the rate gives its own feedback interval.
  static constexpr int64_t kProcessIntervalMs = 500;
  // A stream without packets for this long is forgotten.
  static constexpr int64_t kStreamTimeOutMs = 2000;
  static constexpr int64_t kBitrateWindowMs = 1000;
  // RTP video clock.
  static constexpr int kTimestampGroupLengthTicks = 5 * 90;
  static constexpr double kTimestampToMs = 1.0 / 90.0;

  // The observer must outlive the estimator.
  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorSingleStream() override;

  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size, const RTPHeader& header,
                      bool was_paced) override;
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;

  // What the streams' detectors say together (over-use wins); for tests.
  BandwidthUsage State() const;

 private:
  struct Detector;

  // Under the lock; the estimate to report, when there is one.
  bool UpdateEstimateLocked(int64_t now_ms, std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps);
  void UpdateEstimate(int64_t now_ms);
  std::vector<uint32_t> SsrcsLocked() const;

  Clock* const clock_;
  RemoteBitrateObserver* const observer_;

  CriticalSection crit_;
  std::map<uint32_t, std::unique_ptr<Detector>> overuse_detectors_;
  RateStatistics incoming_bitrate_;
  std::unique_ptr<AimdRateControl> remote_rate_;
  int64_t last_process_time_ = -1;
  int64_t process_interval_ms_ = kProcessIntervalMs;
  int min_bitrate_bps_ = kDefaultMinBitrateBps;
  int64_t rtt_ms_ = AimdRateControl::kDefaultRttMs;
  // The estimator is fed from the network thread and processed on another:
  // the observer hears one estimate at a time.
  CriticalSection observer_crit_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
