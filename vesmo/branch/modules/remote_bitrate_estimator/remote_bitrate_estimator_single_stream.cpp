/*
 * Keeps a chain of grouping, filter and detector per SSRC and feeds the worst verdict among them
 * into one shared rate control. IncomingPacket advances the chain of its stream and triggers an
 * update at once on over-use; Process does so at the feedback interval. Both go through
 * UpdateEstimate, which computes under crit_ and reports to the observer after releasing it. Where
 * both locks are needed, observer_crit_ is taken before crit_.
 */
#include "vesmo/branch/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <algorithm>

#include "vesmo/branch/modules/remote_bitrate_estimator/inter_arrival.h"
#include "vesmo/branch/modules/remote_bitrate_estimator/overuse_detector.h"
#include "vesmo/branch/modules/remote_bitrate_estimator/overuse_estimator.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

// State of one stream. Burst grouping is switched off, so its groups are split by timestamp alone.
struct RemoteBitrateEstimatorSingleStream::Detector {
  explicit Detector(int64_t last_packet_time_ms)
      : last_packet_time_ms(last_packet_time_ms), inter_arrival(kTimestampGroupLengthTicks, kTimestampToMs, false) {}

  // Taken from clock_, not from the packet's arrival_time_ms, so that it compares with the now_ms
  // of the timeout check.
  int64_t last_packet_time_ms;
  InterArrival inter_arrival;
  OveruseEstimator estimator;
  OveruseDetector detector;
};

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock),
      observer_(observer),
      incoming_bitrate_(kBitrateWindowMs, RateStatistics::kBpsScale),
      remote_rate_(std::make_unique<AimdRateControl>()) {}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() = default;

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                                        const RTPHeader& header, bool /*was_paced*/) {
  const uint32_t ssrc = header.ssrc;
  // The offset moves the timestamp to the packet's real send time.
  const uint32_t rtp_timestamp =
      header.timestamp +
      static_cast<uint32_t>(header.extension.hasTransmissionTimeOffset ? header.extension.transmissionTimeOffset : 0);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  bool update_now = false;
  {
    // The scope ends before UpdateEstimate is called, because that takes observer_crit_ first and
    // then crit_; calling it from in here would reverse the lock order.
    CritScope lock(&crit_);
    auto it = overuse_detectors_.find(ssrc);
    if (it == overuse_detectors_.end()) it = overuse_detectors_.emplace(ssrc, std::make_unique<Detector>(now_ms)).first;
    Detector* estimator = it->second.get();
    estimator->last_packet_time_ms = now_ms;
    incoming_bitrate_.Update(payload_size, now_ms);
    // Read before Detect can change it, to tell a new over-use from a continuing one.
    const BandwidthUsage prior_state = estimator->detector.State();
    uint32_t timestamp_delta = 0;
    int64_t time_delta = 0;
    int size_delta = 0;
    if (estimator->inter_arrival.ComputeDeltas(rtp_timestamp, arrival_time_ms, payload_size, &timestamp_delta,
                                               &time_delta, &size_delta)) {
      const double timestamp_delta_ms = timestamp_delta * kTimestampToMs;
      // The filter gets the verdict from the previous group, and Detect then judges the offset
      // this call has just produced. Swapping the two would test a stale offset.
      estimator->estimator.Update(time_delta, timestamp_delta_ms, size_delta, estimator->detector.State());
      estimator->detector.Detect(estimator->estimator.offset(), timestamp_delta_ms,
                                 static_cast<int>(estimator->estimator.num_of_deltas()), now_ms);
    }
    // Checked for packets that complete no group too: the last verdict stands until the next
    // group, so a further decrease can fall due in between.
    if (estimator->detector.State() == kBwOverusing) {
      const uint32_t incoming_bitrate_bps = incoming_bitrate_.Rate(now_ms).value_or(0);
      // The first over-use goes out at once, and so does a further one
      // while the estimate is still far above what arrives.
      update_now = prior_state != kBwOverusing || remote_rate_->TimeToReduceFurther(now_ms, incoming_bitrate_bps);
    }
  }
  if (update_now) UpdateEstimate(now_ms);
}

int64_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  CritScope lock(&crit_);
  // Nothing has been processed yet, so the first run is due at once.
  if (last_process_time_ < 0) return 0;
  return std::max<int64_t>(last_process_time_ + process_interval_ms_ - clock_->TimeInMilliseconds(), 0);
}

void RemoteBitrateEstimatorSingleStream::Process() {
  if (TimeUntilNextProcess() > 0) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  UpdateEstimate(now_ms);
  CritScope lock(&crit_);
  // Set from the time before the update, so the time the update takes does not lengthen the
  // period. Updates triggered by over-use leave this schedule alone.
  last_process_time_ = now_ms;
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now_ms) {
  // Held across both the computation and the callback, so that two threads cannot deliver their
  // estimates in the opposite order to the one they were computed in. The callback itself runs
  // without crit_, so packets can still be taken in meanwhile.
  CritScope observer_lock(&observer_crit_);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate_bps = 0;
  bool report = false;
  {
    CritScope lock(&crit_);
    report = UpdateEstimateLocked(now_ms, &ssrcs, &bitrate_bps);
  }
  if (report && observer_ != nullptr) observer_->OnReceiveBitrateChanged(ssrcs, bitrate_bps);
}

// The caller holds crit_. Returns true, with both outputs filled, when there is an estimate to
// report.
bool RemoteBitrateEstimatorSingleStream::UpdateEstimateLocked(int64_t now_ms, std::vector<uint32_t>* ssrcs,
                                                              uint32_t* bitrate_bps) {
  BandwidthUsage bw_state = kBwNormal;
  double sum_var_noise = 0.0;
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    // A silent stream would otherwise keep its last verdict and go on steering the shared rate.
    // Erasing yields the next iterator, hence no increment on this path.
    if (now_ms - it->second->last_packet_time_ms > kStreamTimeOutMs) {
      it = overuse_detectors_.erase(it);
      continue;
    }
    sum_var_noise += it->second->estimator.var_noise();
    // Relies on the order of the enum: one over-using stream among normal ones makes the whole
    // input over-using.
    bw_state = std::max(bw_state, it->second->detector.State());
    ++it;
  }
  if (overuse_detectors_.empty()) {
    // Nothing received: the next stream starts from scratch.
    remote_rate_ = std::make_unique<AimdRateControl>();
    // The fresh object holds its own defaults, so the values kept from SetMinBitrate and
    // OnRttUpdate are applied again. Returning here also keeps the mean below from dividing by
    // zero streams.
    remote_rate_->SetMinBitrate(min_bitrate_bps_);
    remote_rate_->SetRtt(rtt_ms_);
    return false;
  }
  const double mean_noise_var = sum_var_noise / static_cast<double>(overuse_detectors_.size());
  const RateControlInput input(bw_state, incoming_bitrate_.Rate(now_ms), mean_noise_var);
  remote_rate_->Update(input, now_ms);
  const uint32_t target_bitrate = remote_rate_->UpdateBandwidthEstimate(now_ms);
  // Until the estimate is valid the process interval stays as it was and the observer hears
  // nothing.
  if (!remote_rate_->ValidEstimate()) return false;
  process_interval_ms_ = remote_rate_->GetFeedbackInterval();
  *ssrcs = SsrcsLocked();
  *bitrate_bps = target_bitrate;
  return true;
}

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  CritScope lock(&crit_);
  // Kept here as well because the rate control may be replaced once the streams are gone.
  rtt_ms_ = avg_rtt_ms;
  remote_rate_->SetRtt(avg_rtt_ms);
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(uint32_t ssrc) {
  CritScope lock(&crit_);
  // The shared rate control stays until the next update finds no streams left. If the SSRC sends
  // again, it starts with a new Detector.
  overuse_detectors_.erase(ssrc);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const {
  CritScope lock(&crit_);
  // Between the removal of the last stream and the next update the old estimate may still be
  // valid; the result is then true with an empty list and a rate of 0.
  if (!remote_rate_->ValidEstimate()) return false;
  *ssrcs = SsrcsLocked();
  *bitrate_bps = overuse_detectors_.empty() ? 0 : remote_rate_->LatestEstimate();
  return true;
}

void RemoteBitrateEstimatorSingleStream::SetMinBitrate(int min_bitrate_bps) {
  CritScope lock(&crit_);
  min_bitrate_bps_ = min_bitrate_bps;
  remote_rate_->SetMinBitrate(min_bitrate_bps);
}

BandwidthUsage RemoteBitrateEstimatorSingleStream::State() const {
  CritScope lock(&crit_);
  BandwidthUsage state = kBwNormal;
  // Gives the worst verdict, as in the update, but without dropping streams that have timed out.
  for (const auto& [ssrc, detector] : overuse_detectors_) state = std::max(state, detector->detector.State());
  return state;
}

// The caller holds crit_, since this walks the same map that packets and timeouts change.
std::vector<uint32_t> RemoteBitrateEstimatorSingleStream::SsrcsLocked() const {
  std::vector<uint32_t> ssrcs;
  ssrcs.reserve(overuse_detectors_.size());
  for (const auto& [ssrc, detector] : overuse_detectors_) ssrcs.push_back(ssrc);
  return ssrcs;
}

}  // namespace vesmo
