/*
 * Keeps waiting packets sorted by wrap-around timestamp, so the front is the next to decode and
 * the two ends give the span. Insertion rejects duplicates before it checks the bounds, so a
 * repeated packet can't cause a flush.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/packet_buffer.h"

#include <algorithm>
#include <iterator>

namespace vesmo {
namespace neteq_lite {

PacketBuffer::InsertResult PacketBuffer::Insert(Packet packet, size_t max_span_samples) {
  for (const Packet& waiting : packets_) {
    if (waiting.timestamp == packet.timestamp || waiting.sequence_number == packet.sequence_number) {
      return InsertResult::kDuplicate;
    }
  }
  bool flushed = false;
  if (packets_.size() >= max_packets_) {
    packets_.clear();
    flushed = true;
  } else if (!packets_.empty()) {
    // The span the buffer would hold with this packet in it.
    uint32_t first = packets_.front().timestamp;
    if (IsNewerTimestamp(first, packet.timestamp)) first = packet.timestamp;
    const Packet& last_waiting = packets_.back();
    const Packet& last = IsNewerTimestamp(packet.timestamp, last_waiting.timestamp) ? packet : last_waiting;
    // The unsigned subtraction survives timestamp wrap: first 0xFFFFFC40 and last 0 differ by 960,
    // and a last duration of 960 makes the span 1920.
    const uint64_t span = uint64_t{static_cast<uint32_t>(last.timestamp - first)} + last.duration;
    if (span > max_span_samples) {
      // Only the waiting packets go; the new one is still inserted, even if it alone exceeds the
      // span.
      packets_.clear();
      flushed = true;
    }
  }
  // Packets mostly come in order: search from the back.
  auto it = packets_.end();
  while (it != packets_.begin() && IsNewerTimestamp(std::prev(it)->timestamp, packet.timestamp)) --it;
  packets_.insert(it, std::move(packet));
  return flushed ? InsertResult::kFlushed : InsertResult::kInserted;
}

// The buffer must not be empty, as front() and pop_front() on an empty deque are undefined.
Packet PacketBuffer::PopFront() {
  Packet packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

size_t PacketBuffer::DiscardPayloadType(uint8_t payload_type) {
  const size_t before = packets_.size();
  packets_.erase(std::remove_if(packets_.begin(), packets_.end(),
                                [&](const Packet& p) { return p.payload_type == payload_type; }),
                 packets_.end());
  return before - packets_.size();
}

size_t PacketBuffer::TotalDuration() const {
  size_t total = 0;
  for (const Packet& p : packets_) total += p.duration;
  return total;
}

int PacketBuffer::TotalDurationMs() const {
  int64_t total = 0;
  for (const Packet& p : packets_) {
    // Each packet is converted at its own rate and rounded down, so 960 samples at 48000 and 160
    // at 8000 total 40 ms.
    if (p.sample_rate_hz > 0) total += static_cast<int64_t>(p.duration) * 1000 / p.sample_rate_hz;
  }
  return static_cast<int>(total);
}

}  // namespace neteq_lite
}  // namespace vesmo
