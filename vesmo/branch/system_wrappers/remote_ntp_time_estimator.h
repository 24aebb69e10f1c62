#pragma once

#include <cstdint>
#include <deque>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

// Turns a remote stream's RTP timestamps into capture times on this side's
// NTP clock (milliseconds), from the stream's sender reports: the last two
// reports give the RTP clock's rate and offset against the sender's NTP time
// (a straight line through both), and the latest one, with half the round
// trip as its one-way delay, moves the sender's NTP time onto this clock.
class RemoteNtpTimeEstimator {
 public:
  explicit RemoteNtpTimeEstimator(Clock* clock) : clock_(clock) {}

  // One received sender report (NTP time and RTP timestamp of the sender,
  // round trip in ms). A repeat of a kept report changes nothing; true
  // unless the report carries no NTP time.
  bool Update(int64_t rtt, uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp);

  // NTP milliseconds of this side for the RTP timestamp (wrap-aware, also
  // before the reports); -1 before two usable reports are known.
  int64_t Estimate(uint32_t rtp_timestamp) const;

 private:
  struct Report {
    int64_t sender_ntp_ms;
    uint32_t rtp_timestamp;
    int64_t offset_ms;  // this side's NTP time minus the sender's
  };

  Clock* const clock_;
  std::deque<Report> reports_;  // newest first, at most two
};

}  // namespace vesmo
