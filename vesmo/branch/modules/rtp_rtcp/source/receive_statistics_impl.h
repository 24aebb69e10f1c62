/*
 * Declares the bookkeeping behind RTCP receiver reports: one statistician per SSRC, all owned by a
 * ReceiveStatisticsImpl that maps each SSRC to its statistician. Each statistician keeps its own
 * lock and a raw pointer back to its owner, through which updates reach the registered callbacks.
 * Loss is worked out per report interval, so a report both reads the state and starts the next
 * interval.
 */
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/rate_statistics.h"

namespace vesmo {

class ReceiveStatisticsImpl;

class StreamStatisticianImpl : public StreamStatistician {
 public:
  StreamStatisticianImpl(uint32_t ssrc, Clock* clock, ReceiveStatisticsImpl* owner);
  StreamStatisticianImpl(const StreamStatisticianImpl&) = delete;
  StreamStatisticianImpl& operator=(const StreamStatisticianImpl&) = delete;

  // With reset true a new report is made and the loss interval starts over. With reset false the
  // last report is read back, and the result is false while none has been made.
  bool GetStatistics(RtcpStatistics* statistics, bool reset) override;
  void GetDataCounters(size_t* bytes_received, uint32_t* packets_received) const override;
  void GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const override;
  uint32_t BitrateReceived() const override;
  bool IsRetransmitOfOldPacket(const RTPHeader& header, int64_t min_rtt) const override;
  bool IsPacketInOrder(uint16_t sequence_number) const override;

  void IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted);
  void ProcessBitrate();
  // Received a packet less than 8 s ago.
  bool IsActive() const;

 private:
  bool InOrderLocked(uint16_t sequence_number) const;
  void UpdateJitterLocked(const RTPHeader& header, int64_t now_ms);

  const uint32_t ssrc_;
  Clock* const clock_;
  // Not owned. The owner holds its statisticians in unique_ptrs, so one in that map does not
  // outlive the object this points to.
  ReceiveStatisticsImpl* const owner_;
  CriticalSection lock_;

  bool received_any_ = false;
  uint16_t base_sequence_number_ = 0;
  uint16_t max_sequence_number_ = 0;
  // Added to the highest number it gives the extended one: after one wrap, 65536 and a highest
  // number of 2 make 65538.
  uint32_t sequence_cycles_ = 0;  // wraps << 16
  int64_t last_packet_time_ms_ = 0;
  // Arrival and timestamp of the newest in-order packet.
  int64_t last_in_order_time_ms_ = 0;
  uint32_t last_in_order_timestamp_ = 0;

  bool has_transit_ = false;
  uint32_t last_transit_ = 0;  // arrival minus timestamp, RTP units, mod 2^32
  // Jitter x 16. D reaches 2^31, so this reaches 2^35: wider than the field.
  uint64_t jitter_q4_ = 0;

  // Totals as of the last report, whose differences give the interval: 5 expected then and 15 now
  // make 10.
  int64_t expected_prior_ = 0;
  int64_t received_prior_ = 0;
  bool has_report_ = false;
  RtcpStatistics last_report_;

  StreamDataCounters counters_;
  RateStatistics incoming_bitrate_;
  uint32_t bitrate_bps_ = 0;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  explicit ReceiveStatisticsImpl(Clock* clock);
  ReceiveStatisticsImpl(const ReceiveStatisticsImpl&) = delete;
  ReceiveStatisticsImpl& operator=(const ReceiveStatisticsImpl&) = delete;

  void IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted) override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  std::vector<RTCPReportBlock> RtcpReportBlocks(size_t max_blocks) override;
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) override;
  void RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) override;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // From the statisticians, outside their locks.
  void OnStatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc);
  void OnDataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc);

 private:
  // The copied list holds raw pointers, which stay valid only while the map keeps their entries.
  std::vector<std::pair<uint32_t, StreamStatisticianImpl*>> Statisticians() const;

  Clock* const clock_;
  CriticalSection lock_;
  std::map<uint32_t, std::unique_ptr<StreamStatisticianImpl>> statisticians_;
  int64_t last_process_time_ms_;

  CriticalSection callback_lock_;
  // Null means nobody listens. Not owned, so a listener has to unregister before it is destroyed.
  RtcpStatisticsCallback* rtcp_callback_ = nullptr;
  StreamDataCountersCallback* rtp_callback_ = nullptr;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
