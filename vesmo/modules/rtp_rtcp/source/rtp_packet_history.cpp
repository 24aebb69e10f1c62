/*
 * Keeps sent and unsent RTP packets in a ring of slots, found again by sequence number.
 * PutRTPPacket fills the slot at prev_index_ and moves on; the fetches copy a slot out, and only
 * GetPacketAndSetSendTime and SetSent change its send time. That send time decides whether a put
 * may overwrite the slot or must first grow the ring. The public methods take the lock, while
 * Allocate, Free, FindSeqNum and LogRefusal rely on their caller holding it.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_packet_history.h"

#include <algorithm>
#include <cstring>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

constexpr size_t kRtpHeaderSize = 12;

}  // namespace

RTPPacketHistory::RTPPacketHistory(Clock* clock) : clock_(clock) {}

RTPPacketHistory::~RTPPacketHistory() = default;

// A request for 0 slots still switches storing on: the first put then finds an empty ring and
// grows it to one slot.
void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  CritScope cs(&critsect_);
  if (enable) {
    if (store_) {
      RTC_LOG(LS_WARNING) << "Purging packet history in order to re-set status.";
      Free();
    }
    Allocate(number_to_store);
  } else {
    Free();
  }
}

// Also grows a ring in use: resize keeps the stored packets at their indexes and adds free slots
// at the end.
void RTPPacketHistory::Allocate(size_t number_to_store) {
  stored_packets_.resize(number_to_store);
  store_ = true;
}

void RTPPacketHistory::Free() {
  if (!store_) return;
  stored_packets_.clear();
  store_ = false;
  // The ring may come back shorter, so an old index could lie past its end.
  prev_index_ = 0;
}

bool RTPPacketHistory::StorePackets() const {
  CritScope cs(&critsect_);
  return store_;
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, size_t packet_length, int64_t capture_time_ms,
                                       StorageType type) {
  CritScope cs(&critsect_);
  // This comes before the length check, so a packet of a bad length also gives 0 while storing is
  // off.
  if (!store_) return 0;
  // The lower bound also keeps the read of the sequence number in bytes 2 and 3 inside the packet.
  if (packet_length > kMaxPacketLength || packet_length < kRtpHeaderSize) {
    RTC_LOG(LS_WARNING) << "Failed to store RTP packet with length: " << packet_length;
    return -1;
  }

  const int64_t now = clock_->TimeInMilliseconds();
  // A packet the pacer has not sent yet must survive: the ring grows by half
  // instead, as long as it may.
  const size_t size = stored_packets_.size();
  // Slots fill in ring order, so the one at prev_index_ is the next to be overwritten. The test
  // for size 0 must come first, as an empty ring has no slot to look at.
  const bool full_of_unsent =
      size == 0 || (!stored_packets_[prev_index_].packet.empty() && stored_packets_[prev_index_].send_time == 0);
  if (full_of_unsent && size < kMaxCapacity) {
    // 10 slots become 15 and 9000 become 9600, the cap on 13500. size + 1 matters for tiny rings,
    // where half rounds down to nothing: 0 becomes 1 and 1 becomes 2. At the cap the ring stays as
    // it is and the unsent packet is overwritten.
    const size_t new_size = std::min(std::max(size * 3 / 2, size + 1), kMaxCapacity);
    Allocate(new_size);
    // Continue in the first new slot. The ring may then no longer be in sequence order, which
    // FindSeqNum covers with its scan.
    prev_index_ = size;
  }

  StoredPacket& slot = stored_packets_[prev_index_];
  // Room for any packet on a slot's first use: once the ring has gone round,
  // storing allocates nothing whatever the lengths.
  slot.packet.reserve(kMaxPacketLength);
  slot.packet.assign(packet, packet + packet_length);
  slot.sequence_number = ByteReader<uint16_t>::ReadBigEndian(packet + 2);
  slot.capture_time_ms = capture_time_ms > 0 ? capture_time_ms : now;
  slot.send_time = 0;
  slot.storage_type = type;
  slot.has_been_retransmitted = false;
  slot.storage_time_ms = now;
  slot.retransmission_count = 0;

  if (++prev_index_ >= stored_packets_.size()) prev_index_ = 0;
  return 0;
}

bool RTPPacketHistory::HasRTPPacket(uint16_t sequence_number) const {
  CritScope cs(&critsect_);
  if (!store_) return false;
  size_t index = 0;
  bool found_empty = false;
  return FindSeqNum(sequence_number, &index, &found_empty);
}

bool RTPPacketHistory::SetSent(uint16_t sequence_number) {
  CritScope cs(&critsect_);
  if (!store_) return false;
  size_t index = 0;
  bool found_empty = false;
  if (!FindSeqNum(sequence_number, &index, &found_empty)) return false;
  StoredPacket& slot = stored_packets_[index];
  // A packet already sent keeps its send time, from which the retransmission interval is measured.
  if (slot.send_time != 0) return false;
  slot.send_time = clock_->TimeInMilliseconds();
  return true;
}

bool RTPPacketHistory::GetPacketAndSetSendTime(uint16_t sequence_number, int64_t min_elapsed_time_ms,
                                               bool retransmit, uint8_t* packet, size_t* packet_length,
                                               int64_t* stored_time_ms, int64_t count_flag) {
  CritScope cs(&critsect_);
  // Any stored packet fits a buffer of the largest size; a smaller buffer
  // gets nothing rather than an overrun.
  RTC_CHECK_OR_RETURN(*packet_length >= kMaxPacketLength, false);
  if (!store_) return false;

  size_t index = 0;
  bool found_empty = false;
  if (!FindSeqNum(sequence_number, &index, &found_empty)) {
    if (found_empty) {
      RTC_LOG(LS_WARNING) << "No match for getting seqNum " << sequence_number << ", len " << 0;
    } else {
      RTC_LOG(LS_WARNING) << "No match for getting seqNum " << sequence_number;
    }
    return false;
  }

  StoredPacket& slot = stored_packets_[index];
  const int64_t now = clock_->TimeInMilliseconds();
  if (min_elapsed_time_ms > 0 && retransmit) {
    if (slot.retransmission_count < kMaxTracedRetransmissions) {
      RTC_LOG(LS_VERBOSE) << "GetPacketAndSetSendTime,time:" << now - slot.send_time
                          << ", num:" << slot.retransmission_count << ", sequence_number:" << sequence_number
                          << ", min_elapsed_time_ms:" << min_elapsed_time_ms << ", retransmit:" << 1
                          << ", nack time:" << now - slot.storage_time_ms;
    }
    // The first request for a packet is always served.
    if (slot.has_been_retransmitted && now - slot.send_time < min_elapsed_time_ms) {
      if (LogRefusal(now)) RTC_LOG(LS_WARNING) << "GetPacketAndSetSendTime, < min_elapsed_time_ms";
      return false;
    }
  }

  // Age counts from storing, not from the capture time the caller gave or from the last send.
  const int64_t storage_interval = now - slot.storage_time_ms;
  if (storage_interval > kMaxStorageIntervalMs) {
    if (LogRefusal(now)) {
      RTC_LOG(LS_WARNING) << "GetPacketAndSetSendTime, storge_interval(" << storage_interval << ") is too large";
    }
    return false;
  }

  // The slot is changed only from here on, so a request refused above leaves its send time, flag
  // and count as they were.
  if (retransmit) {
    if (slot.storage_type == kDontRetransmit) return false;
    slot.has_been_retransmitted = true;
    if (min_elapsed_time_ms > 0 && count_flag > 0) ++slot.retransmission_count;
  }

  // A fetch that is no retransmission moves this time too, and so restarts the interval for a
  // packet that was retransmitted before.
  slot.send_time = now;
  std::memcpy(packet, slot.packet.data(), slot.packet.size());
  *packet_length = slot.packet.size();
  *stored_time_ms = slot.capture_time_ms;
  return true;
}

bool RTPPacketHistory::GetBestFittingPacket(uint8_t* packet, size_t* packet_length, int64_t* stored_time_ms) {
  CritScope cs(&critsect_);
  if (!store_) return false;
  // On entry this is the length looked for, not the size of the buffer.
  const size_t wanted = *packet_length;
  if (wanted < kMinPacketRequestBytes) return false;

  const StoredPacket* best = nullptr;
  size_t best_difference = 0;
  for (const StoredPacket& slot : stored_packets_) {
    if (slot.packet.empty()) continue;
    const size_t length = slot.packet.size();
    // Subtract the smaller from the larger, as size_t would wrap below 0.
    const size_t difference = length > wanted ? length - wanted : wanted - length;
    // The strict comparison leaves a tie to the lower slot.
    if (best == nullptr || difference < best_difference) {
      best = &slot;
      best_difference = difference;
    }
  }
  if (best == nullptr) return false;
  std::memcpy(packet, best->packet.data(), best->packet.size());
  *packet_length = best->packet.size();
  *stored_time_ms = best->capture_time_ms;
  return true;
}

bool RTPPacketHistory::FindSeqNum(uint16_t sequence_number, size_t* index, bool* found_empty) const {
  *found_empty = false;
  const size_t size = stored_packets_.size();
  if (size == 0) return false;
  auto holds = [&](size_t i) { return stored_packets_[i].sequence_number == sequence_number; };

  // Packets are mostly stored in sequence, so the slot as far from the newest
  // one as the sequence numbers differ is the first guess.
  const size_t newest = prev_index_ > 0 ? prev_index_ - 1 : size - 1;
  // With 100 in slot 4, a request for 98 guesses slot 2. The cast to 16 signed bits carries this
  // over the wrap of sequence numbers: 65535 against a newest of 1 gives -2.
  const int64_t guess = static_cast<int64_t>(newest) +
                        static_cast<int16_t>(sequence_number - stored_packets_[newest].sequence_number);
  if (guess >= 0 && static_cast<size_t>(guess) < size && holds(guess) && !stored_packets_[guess].packet.empty()) {
    *index = static_cast<size_t>(guess);
    return true;
  }
  // Needed when the guess falls outside the ring, since it is not wrapped round, and when growth
  // or gaps broke the order.
  for (size_t i = 0; i < size; ++i) {
    if (holds(i) && !stored_packets_[i].packet.empty()) {
      *index = i;
      return true;
    }
  }
  // Free slots hold the default number 0, so this pass can match a request for 0. It affects only
  // the caller's log line.
  for (size_t i = 0; i < size; ++i) {
    if (holds(i)) {
      *index = i;
      *found_empty = true;
      return false;
    }
  }
  return false;
}

bool RTPPacketHistory::LogRefusal(int64_t now) {
  if (now - last_refusal_log_ms_ <= kRefusalLogIntervalMs) return false;
  // Only a logged refusal moves the time. With one every 500 ms, the first is logged, those at 500
  // to 2000 ms are silent, and the one at 2500 ms is logged.
  last_refusal_log_ms_ = now;
  return true;
}

size_t RTPPacketHistory::capacity_for_testing() const {
  CritScope cs(&critsect_);
  return stored_packets_.size();
}

int RTPPacketHistory::slot_of_for_testing(uint16_t sequence_number) const {
  CritScope cs(&critsect_);
  size_t index = 0;
  bool found_empty = false;
  return FindSeqNum(sequence_number, &index, &found_empty) ? static_cast<int>(index) : -1;
}

}  // namespace vesmo
