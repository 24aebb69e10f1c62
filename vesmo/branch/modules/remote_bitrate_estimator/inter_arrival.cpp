/*
 * Collects packets into groups by send timestamp and measures how consecutive finished groups
 * differ. ComputeDeltas is the entry: it ignores a packet older than the current group, adds it to
 * that group, or closes the group and starts the next. A group counts as finished once a later one
 * opens, so the deltas describe the two groups before the packet at hand.
 */
#include "vesmo/branch/modules/remote_bitrate_estimator/inter_arrival.h"

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

// The later of two timestamps across the 32-bit wrap.
uint32_t LatestTimestamp(uint32_t a, uint32_t b) {
  // The unsigned difference wraps with the timestamps: a = 0xFFFFFFF0 and b = 0x10 give 0x20,
  // below half the range, so b is the later one.
  return static_cast<uint32_t>(b - a) < 0x80000000u ? b : a;
}

}  // namespace

InterArrival::InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
                           bool enable_burst_grouping)
    : timestamp_group_length_ticks_(timestamp_group_length_ticks),
      timestamp_to_ms_coeff_(timestamp_to_ms_coeff),
      burst_grouping_(enable_burst_grouping) {}

bool InterArrival::ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms, size_t packet_size,
                                 uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms, int* packet_size_delta) {
  bool calculated_deltas = false;
  if (current_timestamp_group_.IsFirstPacket()) {
    // Two groups are needed before there is anything to compare.
    current_timestamp_group_.timestamp = timestamp;
    current_timestamp_group_.first_timestamp = timestamp;
  } else if (!PacketInOrder(timestamp)) {
    return false;
  } else if (NewTimestampGroup(arrival_time_ms, timestamp)) {
    // The first packet of a later group: the current one is complete.
    if (prev_timestamp_group_.complete_time_ms >= 0) {
      *timestamp_delta = current_timestamp_group_.timestamp - prev_timestamp_group_.timestamp;
      *arrival_time_delta_ms = current_timestamp_group_.complete_time_ms - prev_timestamp_group_.complete_time_ms;
      if (*arrival_time_delta_ms < 0) {
        // Reordered after the arrival time was taken: nothing to learn here.
        RTC_LOG(LS_WARNING) << "Packets are being reordered on the path from the socket to the bandwidth estimator. "
                               "Ignoring this packet for bandwidth estimation.";
        // Both groups go and this packet is not counted, so deltas come again when the third group
        // from here opens.
        Reset();
        return false;
      }
      *packet_size_delta =
          static_cast<int>(current_timestamp_group_.size) - static_cast<int>(prev_timestamp_group_.size);
      calculated_deltas = true;
    }
    // The copy has to follow the deltas, which still need the older group. The size restarts at 0
    // because the shared line below adds this packet.
    prev_timestamp_group_ = current_timestamp_group_;
    current_timestamp_group_.first_timestamp = timestamp;
    current_timestamp_group_.timestamp = timestamp;
    current_timestamp_group_.size = 0;
  } else {
    current_timestamp_group_.timestamp = LatestTimestamp(current_timestamp_group_.timestamp, timestamp);
  }
  current_timestamp_group_.size += packet_size;
  // Overwritten by each packet that joins, so it ends as the group's last arrival. It also marks
  // the group as begun, since IsFirstPacket looks for -1.
  current_timestamp_group_.complete_time_ms = arrival_time_ms;
  return calculated_deltas;
}

bool InterArrival::PacketInOrder(uint32_t timestamp) const {
  if (current_timestamp_group_.IsFirstPacket()) return true;
  // Older than the group's first packet: from an earlier group.
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.first_timestamp;
  return timestamp_diff < 0x80000000u;
}

bool InterArrival::NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (current_timestamp_group_.IsFirstPacket()) return false;
  if (BelongsToBurst(arrival_time_ms, timestamp)) return false;
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.first_timestamp;
  // Without bursts a group cannot stretch packet by packet, as the distance is taken from its
  // first timestamp: at a length of 450 ticks, 450 still joins and 451 opens a new group.
  return timestamp_diff > timestamp_group_length_ticks_;
}

bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (!burst_grouping_) return false;
  const int64_t arrival_time_delta_ms = arrival_time_ms - current_timestamp_group_.complete_time_ms;
  const uint32_t timestamp_diff = timestamp - current_timestamp_group_.timestamp;
  const int64_t ts_delta_ms = static_cast<int64_t>(timestamp_to_ms_coeff_ * timestamp_diff + 0.5);
  if (ts_delta_ms == 0) return true;
  const int64_t propagation_delta_ms = arrival_time_delta_ms - ts_delta_ms;
  // Sent 10 ms apart but arriving 3 ms apart gives 3 - 10 = -7: the packet caught up with the one
  // before it, as after a shared wait, and joins.
  return propagation_delta_ms < 0 && arrival_time_delta_ms <= kBurstDeltaThresholdMs;
}

void InterArrival::Reset() {
  current_timestamp_group_ = TimestampGroup();
  prev_timestamp_group_ = TimestampGroup();
}

}  // namespace vesmo
