// Copies of the RTP packets a sender built, for the pacer to send later and
// for retransmission when the receiver reports them lost.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

class Clock;

enum StorageType {
  kDontRetransmit = 0,
  kAllowRetransmission = 1,
};

// Every operation holds the history's lock for its whole body.
class RTPPacketHistory {
 public:
  static constexpr size_t kMaxPacketLength = 1500;
  static constexpr size_t kMaxCapacity = 9600;
  // No packet stored longer ago than this is sent, first send or not.
  static constexpr int64_t kMaxStorageIntervalMs = 2000;
  // Refusals log at most once in this interval.
  static constexpr int64_t kRefusalLogIntervalMs = 2000;
  // Retransmissions of a packet traced at verbose level.
  static constexpr int32_t kMaxTracedRetransmissions = 20;
  // The smallest size GetBestFittingPacket looks for.
  static constexpr size_t kMinPacketRequestBytes = 50;

  explicit RTPPacketHistory(Clock* clock);
  ~RTPPacketHistory();
  RTPPacketHistory(const RTPPacketHistory&) = delete;
  RTPPacketHistory& operator=(const RTPPacketHistory&) = delete;

  // Switching on empties a ring already in use and makes it number_to_store
  // slots long; switching off empties it.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // 0 when stored or when not storing; -1 for a packet longer than
  // kMaxPacketLength or shorter than an RTP header. A packet never sent is
  // not overwritten while the ring can still grow.
  int32_t PutRTPPacket(const uint8_t* packet, size_t packet_length, int64_t capture_time_ms, StorageType type);

  // Copies the packet into the buffer for its (re)transmission and makes now
  // its send time. *packet_length is the buffer's size on entry, which must
  // be at least kMaxPacketLength, and the packet's length on return. A
  // retransmission with min_elapsed_time_ms above 0 is refused within that
  // time of the previous one; each one with count_flag above 0 counts.
  bool GetPacketAndSetSendTime(uint16_t sequence_number, int64_t min_elapsed_time_ms, bool retransmit,
                               uint8_t* packet, size_t* packet_length, int64_t* stored_time_ms,
                               int64_t count_flag);

  // The stored packet whose length is closest to *packet_length (at least
  // kMinPacketRequestBytes); the buffer holds kMaxPacketLength bytes.
  bool GetBestFittingPacket(uint8_t* packet, size_t* packet_length, int64_t* stored_time_ms);

  bool HasRTPPacket(uint16_t sequence_number) const;
  // Marks a packet not sent yet as sent now; false otherwise.
  bool SetSent(uint16_t sequence_number);

  // For tests: the ring's size.
  size_t capacity_for_testing() const;
  // The slot holding the sequence number; -1 when none does.
  int slot_of_for_testing(uint16_t sequence_number) const;

 private:
  struct StoredPacket {
    uint16_t sequence_number = 0;
    int64_t capture_time_ms = 0;
    int64_t send_time = 0;  // 0: not sent yet
    int64_t storage_time_ms = 0;
    int32_t retransmission_count = 0;
    StorageType storage_type = kDontRetransmit;
    bool has_been_retransmitted = false;
    std::vector<uint8_t> packet;  // empty: free slot
  };

  void Allocate(size_t number_to_store);
  void Free();
  // The slot of the sequence number; false when no stored packet has it.
  // *found_empty tells that only a free slot carries the number.
  bool FindSeqNum(uint16_t sequence_number, size_t* index, bool* found_empty) const;
  // A refusal at now; true when its warning is to be logged: none was
  // logged within the log interval before it. Refusals that keep coming are
  // still logged once per interval.
  bool LogRefusal(int64_t now);

  Clock* const clock_;
  CriticalSection critsect_;
  bool store_ = false;
  std::vector<StoredPacket> stored_packets_;
  size_t prev_index_ = 0;  // the slot the next packet goes to
  int64_t last_refusal_log_ms_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
