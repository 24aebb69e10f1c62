// Groups packets by send time (one group per frame, or per few ms of
// timestamps) and gives the differences between consecutive complete
// groups: in send time, in arrival time and in size.
#ifndef VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
#define VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_

#include <cstddef>
#include <cstdint>

namespace vesmo {

class InterArrival {
 public:
  // Packets sent within this long after a group's first make one group.
  static constexpr int64_t kTimestampGroupLengthMs = 5;
  // With burst grouping, packets arriving this close together whose
  // propagation delay shrinks join the group too.
  static constexpr int64_t kBurstDeltaThresholdMs = 5;

  // timestamp_to_ms_coeff turns the timestamp unit into ms.
  InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff, bool enable_burst_grouping);

  // Takes one packet. True, with the three deltas, when it opened a new
  // group and so completed one that has a complete group before it. Packets
  // older than the current group are ignored.
  bool ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms, size_t packet_size, uint32_t* timestamp_delta,
                     int64_t* arrival_time_delta_ms, int* packet_size_delta);

 private:
  struct TimestampGroup {
    bool IsFirstPacket() const { return complete_time_ms == -1; }

    size_t size = 0;
    uint32_t first_timestamp = 0;
    uint32_t timestamp = 0;
    int64_t complete_time_ms = -1;
  };

  bool PacketInOrder(uint32_t timestamp) const;
  bool NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const;
  bool BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const;
  void Reset();

  const uint32_t timestamp_group_length_ticks_;
  const double timestamp_to_ms_coeff_;
  const bool burst_grouping_;
  TimestampGroup current_timestamp_group_;
  TimestampGroup prev_timestamp_group_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
