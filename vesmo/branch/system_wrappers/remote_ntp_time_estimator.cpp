#include "vesmo/branch/system_wrappers/remote_ntp_time_estimator.h"

#include <cmath>

#include "vesmo/branch/rtc_base/sequence_number_util.h"

namespace vesmo {

namespace {
// Far beyond any NTP time, yet exact in a double and far from the int64 limit.
constexpr double kMaxEstimateMs = 9007199254740992.0;  // 2^53
}  // namespace

bool RemoteNtpTimeEstimator::Update(int64_t rtt, uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp) {
  if (ntp_secs == 0 && ntp_frac == 0) return false;
  const int64_t sender_ntp_ms = Clock::NtpToMs(ntp_secs, ntp_frac);
  for (const Report& r : reports_) {
    if (r.sender_ntp_ms == sender_ntp_ms && r.rtp_timestamp == rtp_timestamp) return true;
  }
  const int64_t arrival_ntp_ms = clock_->CurrentNtpInMilliseconds();
  const int64_t one_way_ms = rtt > 0 ? rtt / 2 : 0;
  reports_.push_front({sender_ntp_ms, rtp_timestamp, arrival_ntp_ms - (sender_ntp_ms + one_way_ms)});
  if (reports_.size() > 2) reports_.pop_back();
  return true;
}

int64_t RemoteNtpTimeEstimator::Estimate(uint32_t rtp_timestamp) const {
  if (reports_.size() < 2) return -1;
  const Report& latest = reports_[0];
  const Report& older = reports_[1];
  // The pair must run forwards in both clocks (a restarted sender breaks it
  // until two new reports arrive).
  const int64_t ntp_span = latest.sender_ntp_ms - older.sender_ntp_ms;
  if (ntp_span <= 0 || !IsNewerTimestamp(latest.rtp_timestamp, older.rtp_timestamp)) return -1;
  const double rtp_span = static_cast<uint32_t>(latest.rtp_timestamp - older.rtp_timestamp);
  const double ticks_per_ms = rtp_span / static_cast<double>(ntp_span);
  // Signed distance from the latest report, across a wrap either way.
  const int64_t forward = static_cast<uint32_t>(rtp_timestamp - latest.rtp_timestamp);
  const int64_t distance = IsNewerTimestamp(rtp_timestamp, latest.rtp_timestamp) || rtp_timestamp == latest.rtp_timestamp
                               ? forward
                               : forward - (int64_t{1} << 32);
  const double sender_ms = static_cast<double>(latest.sender_ntp_ms) + static_cast<double>(distance) / ticks_per_ms;
  // Reports from a broken or hostile sender (a clock rate near zero) put
  // the time beyond any clock; it must not overflow on the way out.
  if (!(std::fabs(sender_ms) <= kMaxEstimateMs)) return -1;
  return std::llround(sender_ms) + latest.offset_ms;
}

}  // namespace vesmo
