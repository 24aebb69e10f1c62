#pragma once

// The packets waiting to be decoded, ordered by RTP timestamp (in the
// wrap-around order). Bounded in packets and in the audio they span; a
// packet that would overrun either bound flushes the buffer first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesmo {
namespace neteq_lite {

// Whether a is later than b in RTP timestamp order (half the range ahead).
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

struct Packet {
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  std::vector<uint8_t> payload;
  int64_t receive_time_ms = 0;
  // Samples per channel at the payload's rate; 0 for comfort noise.
  size_t duration = 0;
  int sample_rate_hz = 8000;
  bool comfort_noise = false;
};

class PacketBuffer {
 public:
  enum class InsertResult { kInserted, kDuplicate, kFlushed };

  explicit PacketBuffer(size_t max_packets) : max_packets_(max_packets) {}

  // A packet with the timestamp or sequence number of one already waiting
  // is a duplicate and dropped. max_span_samples bounds the audio from the
  // oldest packet's start to the newest's end.
  InsertResult Insert(Packet packet, size_t max_span_samples);

  bool empty() const { return packets_.empty(); }
  size_t size() const { return packets_.size(); }
  const Packet& front() const { return packets_.front(); }
  Packet PopFront();
  // Drops the packets of one payload type; how many.
  size_t DiscardPayloadType(uint8_t payload_type);
  void Flush() { packets_.clear(); }
  // The audio the waiting packets hold, in samples per channel (of
  // packets at one rate) and in ms.
  size_t TotalDuration() const;
  int TotalDurationMs() const;

 private:
  const size_t max_packets_;
  std::deque<Packet> packets_;
};

}  // namespace neteq_lite
}  // namespace vesmo
