#pragma once

// Which lost packets are still worth asking for. It follows the sequence
// numbers of received packets and the playout position; a missing packet
// is listed while a retransmission asked now could arrive before it plays,
// at most the configured number of the most recent ones.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vesmo {

class NackTracker {
 public:
  explicit NackTracker(size_t max_nack_list_size);

  // Missing numbers further back than this behind the newest received are
  // given up.
  void SetMaxNackListSize(size_t max_nack_list_size);
  size_t max_nack_list_size() const { return max_nack_list_size_; }

  // The RTP clock of the stream (for play times).
  void UpdateSampleRate(int sample_rate_hz);
  // A packet arrived, in order or not.
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  // RTP timestamp of the next sample to play: missing packets before it are
  // too late.
  void UpdatePlayoutTimestamp(uint32_t timestamp);

  // The missing numbers, oldest first, whose play time lies more than
  // round_trip_time_ms ahead of the playout position (all of them before
  // playout started). Timestamps of missing packets are spread evenly
  // between the packets around them.
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;

  // Back to the state of a new tracker (the list size and rate stay).
  void Reset();

 private:
  struct Missing {
    uint32_t estimated_timestamp;
  };

  // Removes the numbers older than the list size behind the newest, and
  // those whose play time has passed.
  void LimitList();
  int64_t TimeToPlayMs(uint32_t timestamp) const;

  size_t max_nack_list_size_;
  int sample_rate_hz_ = 16000;
  bool any_received_ = false;
  uint16_t newest_sequence_number_ = 0;
  uint32_t newest_timestamp_ = 0;
  std::optional<uint32_t> playout_timestamp_;
  // The missing numbers with the timestamp they are estimated to carry.
  std::map<uint16_t, Missing> missing_;
};

}  // namespace vesmo
