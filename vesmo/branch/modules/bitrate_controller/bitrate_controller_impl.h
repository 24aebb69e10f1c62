/*
 * Declares the controller that feeds RTCP loss, round-trip time and receiver estimates into a
 * send-side bandwidth estimation and reports the outcome. Feedback and settings may arrive between
 * runs of Process, which moves the estimate and notifies the observer. The nested observer class,
 * defined with the implementation, is how RTCP modules reach the two entry points for feedback.
 */
#ifndef VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_
#define VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_

#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"
#include "vesmo/branch/modules/bitrate_controller/send_side_bandwidth_estimation.h"
#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class BitrateControllerImpl : public BitrateController {
 public:
  // How often Process moves the estimate and reports a change.
  static constexpr int64_t kUpdateIntervalMs = 25;

  BitrateControllerImpl(Clock* clock, BitrateObserver* observer);
  ~BitrateControllerImpl() override;

  std::unique_ptr<RtcpBandwidthObserver> CreateRtcpBandwidthObserver() override;

  void SetStartBitrate(int start_bitrate_bps) override;
  void SetMinMaxBitrate(int min_bitrate_bps, int max_bitrate_bps) override;
  void SetBitrates(int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) override;

  bool AvailableBandwidth(uint32_t* bandwidth_bps) const override;
  bool GetNetworkParameters(uint32_t* bitrate_bps, uint8_t* fraction_loss, int64_t* rtt_ms) override;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // From the RTCP bandwidth observers.
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps);
  // fraction_loss is in 1/256 units, already averaged over the streams and weighted by their
  // packets.
  void OnReceivedRtcpReceiverReport(uint8_t fraction_loss, int64_t rtt_ms, int number_of_packets, int64_t now_ms);

 private:
  class RtcpBandwidthObserverImpl;

  void MaybeTriggerOnNetworkChanged();

  // Both pointers are borrowed and fixed at construction, so they are read without the lock.
  Clock* const clock_;
  BitrateObserver* const observer_;

  // Guards the members below it.
  CriticalSection crit_;
  int64_t last_bitrate_update_ms_;
  SendSideBandwidthEstimation bandwidth_estimation_;
  // False until the first notification; until then GetNetworkParameters fails and the values below
  // mean nothing.
  bool reported_ = false;
  // The last values given to the observer, kept to suppress repeats.
  uint32_t last_bitrate_bps_ = 0;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_rtt_ms_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_
