// The send side's bandwidth estimate: what the receiver's REMB and report
// blocks allow, within the configured range. A Module: its Process grows or
// holds the estimate and tells the observer about every change.
#ifndef VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_
#define VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_

#include <cstdint>
#include <memory>

#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;

class BitrateObserver {
 public:
  // The new estimate in bits per second, the last reported loss (0-255) and
  // RTT in ms. Called on the thread that runs the controller's Process.
  virtual void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) = 0;

 protected:
  virtual ~BitrateObserver() = default;
};

class BitrateController : public Module {
 public:
  // Before any configuration the estimate starts here.
  static constexpr int kDefaultStartBitrateBps = 300000;

  // The observer must outlive the controller.
  static std::unique_ptr<BitrateController> CreateBitrateController(Clock* clock, BitrateObserver* observer);

  ~BitrateController() override = default;

  // Takes REMB and report blocks from an RTP/RTCP module (any thread). Each
  // module gets its own, which must not outlive the controller.
  virtual std::unique_ptr<RtcpBandwidthObserver> CreateRtcpBandwidthObserver() = 0;

  // The estimate restarts at start_bitrate_bps, inside the range.
  virtual void SetStartBitrate(int start_bitrate_bps) = 0;
  // max_bitrate_bps <= 0: no maximum.
  virtual void SetMinMaxBitrate(int min_bitrate_bps, int max_bitrate_bps) = 0;
  // Both at once; start_bitrate_bps <= 0 keeps the current estimate.
  virtual void SetBitrates(int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) = 0;

  // False while the estimate is 0.
  virtual bool AvailableBandwidth(uint32_t* bandwidth_bps) const = 0;
  // What the observer was told last; false before it was told anything.
  virtual bool GetNetworkParameters(uint32_t* bitrate_bps, uint8_t* fraction_loss, int64_t* rtt_ms) = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_
