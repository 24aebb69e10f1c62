#pragma once

// The bandwidth-estimation loop between two video streams, wired as the
// engine's video stream wires its parts: the send side's RTP/RTCP module
// with the congestion controller's pacer and packet router, its bitrate
// controller fed by the module's RTCP, the bitrate allocator and the call
// statistics; the receive side's module with its receive statistics, the
// single-stream estimator and the REMB controller. The caller drives the
// modules (by hand on a simulated clock, or with process threads) and
// carries the packets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"
#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"
#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace corandel::engine_test {

inline constexpr int kBweVideoPayloadType = 96;
inline constexpr int kBweFramesPerSecond = 25;

struct TimedValue {
  int64_t time_ms;
  uint32_t value;
};

// Values with their times, added from any thread.
class TimedSeries {
 public:
  void Add(int64_t time_ms, uint32_t value);
  std::vector<TimedValue> values() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TimedValue> values_;
};

class BweSendStream : public vesmo::BitrateObserver, public vesmo::BitrateAllocatorObserver {
 public:
  struct Config {
    vesmo::Clock* clock = nullptr;
    vesmo::Transport* transport = nullptr;
    uint32_t ssrc = 0;
    uint32_t remote_ssrc = 0;
    int min_bitrate_bps = 0;
    int start_bitrate_bps = 0;
    int max_bitrate_bps = 0;
  };

  explicit BweSendStream(const Config& config);
  ~BweSendStream() override;
  BweSendStream(const BweSendStream&) = delete;
  BweSendStream& operator=(const BweSendStream&) = delete;

  // What "VideoModuleProcessThread" runs, and what "VideoPacerThread" runs.
  std::vector<vesmo::Module*> ProcessModules();
  vesmo::PacedSender* pacer() { return controller_.pacer(); }

  void IncomingRtcp(const uint8_t* data, size_t length);
  // The next frame, of the size the encoder's share gives at 25 frames/s
  // (40 ms: the simulated loop sends each frame at its exact time).
  void EncodeFrame();

  // Every target the controller gave, and the share the allocator made of it.
  const TimedSeries& targets() const { return targets_; }
  uint32_t target_bps() const;

  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override;
  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override;

 private:
  class NullRemoteObserver : public vesmo::RemoteBitrateObserver {
   public:
    void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override {}
  };

  vesmo::Clock* const clock_;
  vesmo::BitrateAllocator allocator_;
  NullRemoteObserver null_remote_observer_;
  vesmo::CongestionController controller_;
  vesmo::CallStats call_stats_;
  const std::unique_ptr<vesmo::RtcpBandwidthObserver> bandwidth_observer_;
  std::unique_ptr<vesmo::RtpRtcp> module_;
  TimedSeries targets_;
  mutable std::mutex mutex_;
  uint32_t target_bps_ = 0;
  uint32_t share_bps_ = 0;
  uint32_t frame_ = 0;
};

class BweReceiveStream {
 public:
  struct Config {
    vesmo::Clock* clock = nullptr;
    vesmo::Transport* transport = nullptr;
    uint32_t ssrc = 0;
    uint32_t remote_ssrc = 0;
    int min_bitrate_bps = 0;
  };

  explicit BweReceiveStream(const Config& config);
  ~BweReceiveStream();
  BweReceiveStream(const BweReceiveStream&) = delete;
  BweReceiveStream& operator=(const BweReceiveStream&) = delete;

  std::vector<vesmo::Module*> ProcessModules();

  void IncomingRtp(const uint8_t* data, size_t length, int64_t arrival_time_ms);
  void IncomingRtcp(const uint8_t* data, size_t length);

  // Every estimate the REMB controller was given.
  const TimedSeries& estimates() const { return estimates_; }

 private:
  // Notes each estimate on its way to the REMB controller.
  class EstimateTap : public vesmo::RemoteBitrateObserver {
   public:
    EstimateTap(vesmo::Clock* clock, vesmo::RemoteBitrateObserver* next, TimedSeries* estimates)
        : clock_(clock), next_(next), estimates_(estimates) {}
    void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;

   private:
    vesmo::Clock* const clock_;
    vesmo::RemoteBitrateObserver* const next_;
    TimedSeries* const estimates_;
  };
  class NullBitrateObserver : public vesmo::BitrateObserver {
   public:
    void OnNetworkChanged(uint32_t, uint8_t, int64_t) override {}
  };

  vesmo::Clock* const clock_;
  TimedSeries estimates_;
  vesmo::VieRemb remb_;
  EstimateTap tap_;
  NullBitrateObserver null_bitrate_observer_;
  vesmo::CongestionController controller_;
  vesmo::CallStats call_stats_;
  std::unique_ptr<vesmo::ReceiveStatistics> statistics_;
  std::unique_ptr<vesmo::RtpRtcp> module_;
  std::unique_ptr<vesmo::RtpHeaderParser> parser_ = vesmo::RtpHeaderParser::Create();
};

// The REMB in one RTCP compound packet, when it has one: its bitrate as
// carried (mantissa x 2^exponent) and its exponent.
struct RembOnWire {
  uint32_t bitrate_bps = 0;
  int exponent = 0;
  std::vector<uint32_t> ssrcs;
};
bool FindRemb(const uint8_t* data, size_t length, RembOnWire* remb);

}  // namespace corandel::engine_test
