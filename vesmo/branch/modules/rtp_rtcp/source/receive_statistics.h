// Per-SSRC statistics of received RTP streams: the loss, sequence and jitter
// figures receiver reports carry, and the byte and packet counters.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class Clock;

// The figures of one report block, as the receiver of a stream computes them.
struct RtcpStatistics {
  uint8_t fraction_lost = 0;  // lost / expected since the last report, in 1/256
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence_number = 0;  // wrap count << 16 | highest number
  uint32_t jitter = 0;                        // RTP timestamp units
};

// A report block as a receiver sends it. The statistics fill the source
// and the figures; the RTCP sender adds its own SSRC, the last SR time and
// the delay since it.
struct RTCPReportBlock {
  uint32_t remoteSSRC = 0;  // the reporter
  uint32_t sourceSSRC = 0;  // the stream reported on
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t extendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t lastSR = 0;            // middle 32 bits of the last SR's NTP time
  uint32_t delaySinceLastSR = 0;  // 1/65536 s
};

struct RtpPacketCounter {
  size_t header_bytes = 0;  // fixed header, CSRCs and extension block
  size_t payload_bytes = 0;
  size_t padding_bytes = 0;
  uint32_t packets = 0;

  size_t TotalBytes() const { return header_bytes + payload_bytes + padding_bytes; }
};

struct StreamDataCounters {
  int64_t first_packet_time_ms = -1;  // -1 until the first packet
  RtpPacketCounter transmitted;       // every packet, retransmissions included
  RtpPacketCounter retransmitted;
};

class RtcpStatisticsCallback {
 public:
  virtual ~RtcpStatisticsCallback() = default;
  virtual void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) = 0;
  virtual void CNameChanged(const char* cname, uint32_t ssrc) = 0;
};

class StreamDataCountersCallback {
 public:
  virtual ~StreamDataCountersCallback() = default;
  virtual void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) = 0;
};

// The statistics of one received SSRC.
class StreamStatistician {
 public:
  virtual ~StreamStatistician() = default;

  // With reset the figures are computed now and the next fraction lost
  // counts from here; the callback hears of them. Without reset the figures
  // of the last reset are returned: false while there were none.
  virtual bool GetStatistics(RtcpStatistics* statistics, bool reset) = 0;
  virtual void GetDataCounters(size_t* bytes_received, uint32_t* packets_received) const = 0;
  virtual void GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const = 0;
  // Received bits per second over the last second, as of the last Process.
  virtual uint32_t BitrateReceived() const = 0;
  // A packet that arrived later than its timestamp accounts for, by more
  // than the expected delay: a third of the RTT plus 1 ms, or twice the
  // jitter's deviation when no RTT is known.
  virtual bool IsRetransmitOfOldPacket(const RTPHeader& header, int64_t min_rtt) const = 0;
  // True for the first packet and for numbers newer than the highest seen.
  virtual bool IsPacketInOrder(uint16_t sequence_number) const = 0;
};

class ReceiveStatistics : public Module {
 public:
  // Streams that received nothing for this long leave the report blocks.
  static constexpr int64_t kStatisticsTimeoutMs = 8000;
  static constexpr int64_t kProcessIntervalMs = 1000;

  ~ReceiveStatistics() override = default;

  static std::unique_ptr<ReceiveStatistics> Create(Clock* clock);

  // Accounts one packet of header.ssrc; length is the whole packet's.
  virtual void IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted) = 0;
  // Null for an SSRC that sent nothing yet. Valid while this object lives.
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  // One block per stream active in the last 8 s, at most max_blocks; each
  // resets its statistician's report interval.
  virtual std::vector<RTCPReportBlock> RtcpReportBlocks(size_t max_blocks) = 0;
  // One callback of each kind; null removes it.
  virtual void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) = 0;
  virtual void RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) = 0;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_H_
