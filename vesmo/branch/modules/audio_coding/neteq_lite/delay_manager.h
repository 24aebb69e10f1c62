#pragma once

// How much audio the buffer should hold. The arrival of every packet the
// sender sent once (late or reordered ones too, but no resends or copies)
// is set against its timestamp; how much later than the earliest arrival of
// the last few seconds it came is the jitter it met. The target covers the 95th
// percentile of that jitter plus one packet, raised to the height of
// recurring peaks (jitter more than two packets above the usual), and is
// clamped between the minimum delay and the longest the buffer may hold.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vesmo {
namespace neteq_lite {

class DelayManager {
 public:
  // Arrivals looked back on for the percentile and the earliest arrival:
  // the last few seconds, and no more than a few hundred of them, so a peer
  // sending thousands of tiny packets a second costs no more per packet.
  static constexpr int64_t kHistoryMs = 3000;
  static constexpr size_t kMaxHistory = 500;
  // Until the history is this long the target stays at least the initial.
  static constexpr int64_t kSettleMs = 2000;
  static constexpr int kInitialTargetMs = 80;
  static constexpr double kQuantile = 0.95;
  // A peak: jitter this many packets above the percentile. Two peaks in the
  // peak history make the target cover the highest.
  static constexpr int kPeakPackets = 2;
  static constexpr int64_t kPeakHistoryMs = 10000;
  static constexpr size_t kMaxPeaks = 100;
  static constexpr size_t kMinPeaks = 2;
  // An arrival this much earlier for its timestamp than any in the history:
  // the sender's timestamps jumped ahead. What came before says nothing
  // about the jitter from now on.
  static constexpr int kForwardJumpMs = 100;
  static constexpr int kDefaultPacketMs = 20;
  static constexpr int kMaxDelayBoundMs = 10000;

  // max_delay_ms: the longest audio the buffer holds; max_packets: its
  // capacity. The target never exceeds either (three quarters of the
  // capacity, so a burst still fits).
  DelayManager(int max_delay_ms, size_t max_packets);

  // One arrival of a packet sent once (not resent, not a copy). True when its
  // timestamp jumped ahead of the arrivals before it, which then went.
  bool Update(uint32_t timestamp, int sample_rate_hz, size_t packet_duration, int64_t arrival_ms);
  // Whether an arrival would stand out of the usual jitter as a peak does:
  // a packet filling a hole that late was most likely resent.
  bool WouldBePeak(uint32_t timestamp, int64_t arrival_ms) const;
  // A new stream: the history goes, the target stays where it was.
  void Reset();

  // How far behind the earliest possible arrival the sample with this
  // timestamp plays when it plays at now_ms; none without history.
  std::optional<int> CurrentDelayMs(uint32_t playout_timestamp, int64_t now_ms) const;

  int TargetDelayMs() const;
  int LeastRequiredDelayMs() const;
  bool SetMinimumDelay(int delay_ms);
  bool SetMaximumDelay(int delay_ms);
  int minimum_delay_ms() const { return minimum_delay_ms_; }
  bool peaks_found() const { return peaks_.size() >= kMinPeaks; }
  // Whether the history is long enough for the target to mean more than
  // the initial guess.
  bool settled() const;
  int packet_ms() const { return packet_ms_; }

 private:
  struct Arrival {
    int64_t arrival_ms;
    double offset_ms;  // arrival time minus the timestamp's time
  };
  struct Peak {
    int64_t arrival_ms;
    double height_ms;
  };

  int MaxAllowedMs() const;
  int Clamp(int delay_ms, int floor_ms) const;

  const int max_delay_ms_;
  const size_t max_packets_;
  int minimum_delay_ms_ = 0;
  int maximum_delay_ms_ = 0;  // 0: none set
  int packet_ms_ = kDefaultPacketMs;
  int sample_rate_hz_ = 0;
  bool have_timestamp_ = false;
  uint32_t last_timestamp_ = 0;
  int64_t last_unwrapped_ = 0;
  std::deque<Arrival> history_;
  std::deque<Peak> peaks_;
  // Arrivals without a pause longer than the history since this one.
  int64_t run_start_ms_ = 0;
  // The least target until the history has settled: the initial guess for
  // a new stream, the target before a jump ahead (the network did not
  // change, the sender's clock did).
  int settle_floor_ms_ = kInitialTargetMs;
  std::vector<double> jitter_scratch_;
  double min_offset_ms_ = 0.0;
  int required_ms_ = kInitialTargetMs;
};

}  // namespace neteq_lite
}  // namespace vesmo
