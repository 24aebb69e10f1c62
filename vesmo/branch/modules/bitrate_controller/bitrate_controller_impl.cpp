/*
 * Turns RTCP feedback into a send bitrate and tells an observer when it changes. The RTCP
 * observers merge the report blocks into one loss figure and pass it, or a receiver's bitrate
 * estimate, to the controller, which feeds the bandwidth estimation. Nothing is announced at that
 * point: Process, at most once per interval, updates the estimate and then compares it with the
 * last values reported. One lock guards the estimation and those values, and it is released before
 * the observer is called.
 */
#include "vesmo/branch/modules/bitrate_controller/bitrate_controller_impl.h"

#include <algorithm>
#include <map>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

// One per RTP/RTCP module: it keeps the highest sequence number each stream
// reported last, to weigh each block's loss by the packets it covers.
class BitrateControllerImpl::RtcpBandwidthObserverImpl : public RtcpBandwidthObserver {
 public:
  // The owner is held as a plain pointer, so the controller has to outlive the observers it
  // creates.
  explicit RtcpBandwidthObserverImpl(BitrateControllerImpl* owner) : owner_(owner) {}

  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override { owner_->OnReceivedEstimatedBitrate(bitrate_bps); }

  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms, int64_t now_ms) override {
    if (report_blocks.empty()) return;
    int64_t fraction_lost_aggregate = 0;
    int64_t total_number_of_packets = 0;
    {
      // Covers the per-stream map alone; it is released before the owner is called, so this lock
      // is not held while the owner takes its own.
      CritScope lock(&crit_);
      for (const RTCPReportBlock& block : report_blocks) {
        auto it = last_extended_high_seq_num_.find(block.sourceSSRC);
        int64_t number_of_packets = 0;
        if (it != last_extended_high_seq_num_.end()) {
          // Widened to 64 bits so that a number lower than the last one gives a negative count
          // instead of a huge one. The first block of a stream has no earlier number and counts as
          // 0 packets.
          number_of_packets = static_cast<int64_t>(block.extendedHighSeqNum) - it->second;
        }
        fraction_lost_aggregate += number_of_packets * block.fractionLost;
        total_number_of_packets += number_of_packets;
        // Stored even if the report is ignored below, so a restarted stream is measured from its
        // new numbers next time.
        last_extended_high_seq_num_[block.sourceSSRC] = block.extendedHighSeqNum;
      }
    }
    // A stream that started over counts backwards: no loss figure from it.
    if (total_number_of_packets < 0) {
      RTC_LOG(LS_WARNING) << "Received report block where extended high sequence number goes backwards, ignoring.";
      return;
    }
    // Without new packets there is no loss to average, but the report still goes on and carries
    // its round-trip time.
    if (total_number_of_packets == 0) {
      fraction_lost_aggregate = 0;
    } else {
      // Adding half the divisor rounds to nearest: 300 packets at 0 and 100 at 80 give (8000 +
      // 200) / 400 = 20.
      fraction_lost_aggregate = (fraction_lost_aggregate + total_number_of_packets / 2) / total_number_of_packets;
    }
    if (fraction_lost_aggregate > 255) return;
    owner_->OnReceivedRtcpReceiverReport(static_cast<uint8_t>(fraction_lost_aggregate), rtt_ms,
                                         static_cast<int>(total_number_of_packets), now_ms);
  }

 private:
  BitrateControllerImpl* const owner_;
  CriticalSection crit_;
  std::map<uint32_t, uint32_t> last_extended_high_seq_num_;
};

std::unique_ptr<BitrateController> BitrateController::CreateBitrateController(Clock* clock,
                                                                              BitrateObserver* observer) {
  return std::make_unique<BitrateControllerImpl>(clock, observer);
}

// The interval counts from creation, so the first Process that does anything comes 25 ms later.
// The clock is read here and must not be null, while the observer may be.
BitrateControllerImpl::BitrateControllerImpl(Clock* clock, BitrateObserver* observer)
    : clock_(clock), observer_(observer), last_bitrate_update_ms_(clock->TimeInMilliseconds()) {}

BitrateControllerImpl::~BitrateControllerImpl() = default;

std::unique_ptr<RtcpBandwidthObserver> BitrateControllerImpl::CreateRtcpBandwidthObserver() {
  return std::make_unique<RtcpBandwidthObserverImpl>(this);
}

void BitrateControllerImpl::SetStartBitrate(int start_bitrate_bps) {
  CritScope lock(&crit_);
  bandwidth_estimation_.SetSendBitrate(start_bitrate_bps);
}

void BitrateControllerImpl::SetMinMaxBitrate(int min_bitrate_bps, int max_bitrate_bps) {
  CritScope lock(&crit_);
  bandwidth_estimation_.SetMinMaxBitrate(min_bitrate_bps, max_bitrate_bps);
}

// The limits go in before the start rate, under one lock, so Process cannot run between the two. A
// start of 0 or less leaves the current estimate in place.
void BitrateControllerImpl::SetBitrates(int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) {
  CritScope lock(&crit_);
  bandwidth_estimation_.SetMinMaxBitrate(min_bitrate_bps, max_bitrate_bps);
  if (start_bitrate_bps > 0) bandwidth_estimation_.SetSendBitrate(start_bitrate_bps);
}

bool BitrateControllerImpl::AvailableBandwidth(uint32_t* bandwidth_bps) const {
  CritScope lock(&crit_);
  int bitrate = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, nullptr, nullptr);
  // Without a positive estimate the output is left untouched.
  if (bitrate <= 0) return false;
  *bandwidth_bps = static_cast<uint32_t>(bitrate);
  return true;
}

bool BitrateControllerImpl::GetNetworkParameters(uint32_t* bitrate_bps, uint8_t* fraction_loss, int64_t* rtt_ms) {
  CritScope lock(&crit_);
  // Fails until Process has reported once. The values are the ones last reported, which can lag
  // behind what AvailableBandwidth reads from the estimation.
  if (!reported_) return false;
  *bitrate_bps = last_bitrate_bps_;
  *fraction_loss = last_fraction_loss_;
  *rtt_ms = last_rtt_ms_;
  return true;
}

int64_t BitrateControllerImpl::TimeUntilNextProcess() {
  CritScope lock(&crit_);
  // Ten milliseconds after an update this gives 15; after 40 it gives 0 rather than a negative
  // wait.
  return std::max<int64_t>(kUpdateIntervalMs - (clock_->TimeInMilliseconds() - last_bitrate_update_ms_), 0);
}

void BitrateControllerImpl::Process() {
  if (TimeUntilNextProcess() > 0) return;
  {
    CritScope lock(&crit_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    bandwidth_estimation_.UpdateEstimate(now_ms);
    // Set to the actual time, so a late run delays the next one instead of causing a burst to
    // catch up.
    last_bitrate_update_ms_ = now_ms;
  }
  MaybeTriggerOnNetworkChanged();
}

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  CritScope lock(&crit_);
  // Changes the estimation without telling the observer; the next due Process does that.
  bandwidth_estimation_.UpdateReceiverEstimate(clock_->TimeInMilliseconds(), bitrate_bps);
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(uint8_t fraction_loss, int64_t rtt_ms, int number_of_packets,
                                                         int64_t now_ms) {
  CritScope lock(&crit_);
  bandwidth_estimation_.UpdateReceiverBlock(fraction_loss, rtt_ms, number_of_packets, now_ms);
}

// Only Process tells the observer, so it hears every change on the process
// thread and in order.
void BitrateControllerImpl::MaybeTriggerOnNetworkChanged() {
  uint32_t bitrate_bps = 0;
  uint8_t fraction_loss = 0;
  int64_t rtt_ms = 0;
  {
    CritScope lock(&crit_);
    int bitrate = 0;
    bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt_ms);
    bitrate_bps = static_cast<uint32_t>(bitrate);
    // The reported_ flag lets the first result through even if it equals the initial zeros. After
    // that, a change in any of the three values is enough.
    if (reported_ && bitrate_bps == last_bitrate_bps_ && fraction_loss == last_fraction_loss_ &&
        rtt_ms == last_rtt_ms_) {
      return;
    }
    reported_ = true;
    last_bitrate_bps_ = bitrate_bps;
    last_fraction_loss_ = fraction_loss;
    last_rtt_ms_ = rtt_ms;
  }
  // Works from local copies outside the lock, so the observer can call back into the controller
  // without finding crit_ held by this method.
  if (observer_ != nullptr) observer_->OnNetworkChanged(bitrate_bps, fraction_loss, rtt_ms);
}

}  // namespace vesmo
