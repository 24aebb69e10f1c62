#include "vesmo/modules/pacing/bitrate_prober.h"

#include <algorithm>
#include <sstream>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace {

// Two clusters; the first has one packet more, as its first packet only
// starts the five deltas the receiver measures.
constexpr int kProbeBitrateMultipliers[] = {3, 6};
constexpr int kPacketsPerProbe = 5;
// Spacing below this means probing at an endless rate.
constexpr int kMinProbeDeltaMs = 1;
// A probe packet this late ends probing.
constexpr int kMaxProbeDelayMs = 3;

int ComputeDeltaFromBitrate(size_t packet_size, uint32_t bitrate_bps) {
  if (bitrate_bps == 0) return 0;
  return static_cast<int>(1000 * static_cast<int64_t>(packet_size) * 8 / bitrate_bps);
}

}  // namespace

BitrateProber::BitrateProber() : probing_state_(kDisabled), packet_size_last_send_(0), time_last_send_ms_(-1) {}

void BitrateProber::SetEnabled(bool enable) {
  if (enable) {
    if (probing_state_ == kDisabled) {
      probing_state_ = kAllowedToProbe;
      RTC_LOG(LS_INFO) << "Initial bandwidth probing enabled";
    }
  } else {
    probing_state_ = kDisabled;
    RTC_LOG(LS_INFO) << "Initial bandwidth probing disabled";
  }
}

bool BitrateProber::IsProbing() const { return probing_state_ == kProbing; }

void BitrateProber::OnIncomingPacket(uint32_t bitrate_bps, size_t packet_size, int64_t now_ms) {
  // Only packets large enough to be measured start probing.
  if (packet_size < kMinProbePacketSize) return;
  if (probing_state_ != kAllowedToProbe) return;
  probe_bitrates_.clear();
  std::ostringstream bitrate_log;
  bitrate_log << "Start probing for bandwidth, bitrates:";
  bool first = true;
  for (int multiplier : kProbeBitrateMultipliers) {
    const uint32_t bitrate = static_cast<uint32_t>(multiplier * static_cast<int64_t>(bitrate_bps));
    bitrate_log << " " << bitrate;
    if (first) probe_bitrates_.push_back(bitrate);
    first = false;
    for (int i = 0; i < kPacketsPerProbe; ++i) probe_bitrates_.push_back(bitrate);
  }
  bitrate_log << ", num packets: " << probe_bitrates_.size();
  RTC_LOG(LS_INFO) << bitrate_log.str();
  probing_state_ = kProbing;
  time_last_send_ms_ = now_ms;
}

int BitrateProber::TimeUntilNextProbe(int64_t now_ms) {
  if (probing_state_ != kDisabled && probe_bitrates_.empty()) probing_state_ = kWait;
  if (probe_bitrates_.empty() || time_last_send_ms_ < 0) return -1;
  const int64_t elapsed_time_ms = now_ms - time_last_send_ms_;
  // Nothing went out for long (paused, failing sends): give the probe up
  // rather than keep the pacer spinning, and let a later packet start anew.
  if (elapsed_time_ms > kProbeTimeoutMs) {
    time_last_send_ms_ = -1;
    probing_state_ = kAllowedToProbe;
    return -1;
  }
  // Before any packet was sent the first probe goes at once.
  int64_t time_until_probe_ms = 0;
  if (packet_size_last_send_ != 0 && probing_state_ == kProbing) {
    const int next_delta_ms = ComputeDeltaFromBitrate(packet_size_last_send_, probe_bitrates_.front());
    time_until_probe_ms = next_delta_ms - elapsed_time_ms;
    if (next_delta_ms < kMinProbeDeltaMs || time_until_probe_ms < -kMaxProbeDelayMs) {
      // Probing is done once, at the start of a connection.
      probing_state_ = kWait;
      RTC_LOG(LS_INFO) << "Next delta too small, stop probing.";
      time_until_probe_ms = 0;
    }
  }
  return static_cast<int>(std::max<int64_t>(time_until_probe_ms, 0));
}

void BitrateProber::PacketSent(int64_t now_ms, size_t packet_size) {
  packet_size_last_send_ = packet_size;
  time_last_send_ms_ = now_ms;
  if (probing_state_ != kProbing) return;
  if (!probe_bitrates_.empty()) probe_bitrates_.pop_front();
}

}  // namespace vesmo
