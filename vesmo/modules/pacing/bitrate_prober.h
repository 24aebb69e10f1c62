#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vesmo {

// Sends the first packets of a stream faster than the estimate, in two
// clusters (3 x and 6 x the bitrate), so that the receiver's estimator sees
// what the path can carry. Probing happens once per connection: after its
// clusters the prober waits for good.
class BitrateProber {
 public:
  enum ProbingState {
    kDisabled = 0,
    kAllowedToProbe = 1,
    kProbing = 2,
    kWait = 3,
  };

  // The smallest packet that starts a probe.
  static constexpr size_t kMinProbePacketSize = 200;
  // Without a probe packet for longer than this a probe is given up and may
  // start again with the next large packet.
  static constexpr int64_t kProbeTimeoutMs = 5000;

  BitrateProber();

  // Disabling always logs; enabling only leaves the disabled state.
  void SetEnabled(bool enable);
  bool IsProbing() const;
  ProbingState state() const { return probing_state_; }

  // A packet offered to the pacer; a large one starts probing at the given
  // bitrate while allowed to.
  void OnIncomingPacket(uint32_t bitrate_bps, size_t packet_size, int64_t now_ms);
  // Milliseconds until the next probe packet is due: 0 now, -1 when none is.
  int TimeUntilNextProbe(int64_t now_ms);
  // Size of the last packet sent.
  size_t RecommendedPacketSize() const { return packet_size_last_send_; }
  void PacketSent(int64_t now_ms, size_t packet_size);

  // Probe packets still to send (each entry is that packet's rate).
  size_t ProbePacketsLeft() const { return probe_bitrates_.size(); }

 private:
  ProbingState probing_state_;
  // The rate of each probe packet still to send, in order.
  std::deque<uint32_t> probe_bitrates_;
  size_t packet_size_last_send_;
  // -1: none since the probe was given up.
  int64_t time_last_send_ms_;
};

}  // namespace vesmo
