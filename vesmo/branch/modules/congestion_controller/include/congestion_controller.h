// A video stream's congestion control: the send-side bitrate controller
// (REMB and report blocks), the receive-side estimator that produces the
// REMB, the pacer and the packet router behind it. A Module on the stream's
// process thread, which drives the controller and the estimator; the pacer
// runs on a thread of its own. Transport-wide feedback is never negotiated:
// its observer ignores what it gets.
#ifndef VESMO_BRANCH_MODULES_CONGESTION_CONTROLLER_INCLUDE_CONGESTION_CONTROLLER_H_
#define VESMO_BRANCH_MODULES_CONGESTION_CONTROLLER_INCLUDE_CONGESTION_CONTROLLER_H_

#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"
#include "vesmo/branch/modules/pacing/packet_router.h"
#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;

// A packet that left through the transport.
struct SentPacket {
  int packet_id = -1;  // transport-wide sequence number, -1 when none
  int64_t send_time_ms = -1;
};

class CongestionController : public CallStatsObserver, public Module {
 public:
  // bitrate_observer hears the send-side estimate, remote_bitrate_observer
  // the receive-side one (the REMB controller); both must outlive this. mode:
  // the stream's mode, kept for the bandwidth estimation.
  CongestionController(Clock* clock, BitrateObserver* bitrate_observer,
                       RemoteBitrateObserver* remote_bitrate_observer, int mode);
  ~CongestionController() override;
  CongestionController(const CongestionController&) = delete;
  CongestionController& operator=(const CongestionController&) = delete;

  // The estimate restarts at start (bps) inside [min, max]: a start below
  // the minimum is raised to it, one above the maximum lowered to it; a
  // maximum below the minimum is raised to it. start <= 0 keeps the
  // current estimate, max <= 0 sets no maximum. The receive side's
  // estimate keeps the minimum too.
  void SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps, int max_bitrate_bps);

  BitrateController* GetBitrateController() const { return bitrate_controller_.get(); }
  // The single-stream estimator, whichever side asks: transport-wide
  // estimation is not built, so send-side receive streams get REMB too.
  RemoteBitrateEstimator* GetRemoteBitrateEstimator(bool send_side_bwe) const;
  TransportFeedbackObserver* GetTransportFeedbackObserver() { return &transport_feedback_observer_; }
  PacedSender* pacer() const { return pacer_.get(); }
  PacketRouter* packet_router() { return &packet_router_; }
  int mode() const { return mode_; }

  // Told by the stream about every RTP packet sent; without transport-wide
  // feedback there is nothing to match it with.
  void OnSentPacket(const SentPacket& sent_packet);

  // From the call statistics.
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  class NullTransportFeedbackObserver : public TransportFeedbackObserver {
   public:
    void AddPacket(uint16_t /*sequence_number*/, size_t /*length*/, bool /*was_paced*/) override {}
  };

  const int mode_;
  PacketRouter packet_router_;
  const std::unique_ptr<PacedSender> pacer_;
  const std::unique_ptr<RemoteBitrateEstimator> remote_bitrate_estimator_;
  const std::unique_ptr<BitrateController> bitrate_controller_;
  NullTransportFeedbackObserver transport_feedback_observer_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_CONGESTION_CONTROLLER_INCLUDE_CONGESTION_CONTROLLER_H_
