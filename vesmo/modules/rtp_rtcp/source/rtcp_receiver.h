// The receiving half of a module's RTCP: walks received compound packets,
// keeps what the peers report about our streams and about theirs, and hands
// feedback to the observers and to the module that owns it.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;

// What the owning RTP/RTCP module hears from its RTCP receiver, and the two
// answers only its RTCP sender's history can give. Called outside the
// receiver's lock, on the thread that handed in the packet.
class RtcpReceiverOwner {
 public:
  virtual ~RtcpReceiverOwner() = default;

  // Every sequence number the NACKs of one compound packet named, in order,
  // for the RTP sender to resend.
  virtual void OnReceivedNack(const std::vector<uint16_t>& /*sequence_numbers*/) {}
  // A peer asked for a sender report (RTPFB 5, RFC 6051).
  virtual void OnRequestSendReport() {}

  // Whether one of our sender reports carried this compact NTP time. A report
  // block whose LSR names anything else gives no RTT. The compact NTP time is
  // already the send time on our own clock; this only filters echoes of
  // reports we never sent.
  virtual bool SentSenderReport(uint32_t /*compact_ntp*/) const { return true; }
  // The same for the receiver reference times of our extended reports, which
  // a DLRR item names.
  virtual bool SentReceiverReferenceTime(uint32_t /*compact_ntp*/) const { return true; }
};

class RTCPReceiver {
 public:
  // A receiver-report time-out is this many report intervals without one.
  static constexpr int64_t kRrTimeoutIntervals = 3;
  // Malformed sub-packets are summed up in one warning per this interval.
  static constexpr int64_t kSkippedLogIntervalMs = 10000;

  // The peer's last receiver reference time as a DLRR item about it needs it.
  struct XrReferenceTime {
    uint32_t source_ssrc = 0;          // the peer that sent it
    uint32_t last_rr = 0;              // compact NTP time it carried
    uint32_t delay_since_last_rr = 0;  // 1/65536 s since it arrived
  };

  // The observers and the owner may be null. A receiver-only module sends no
  // media: feedback about media (NACK, PLI, FIR, SLI, REMB, report requests)
  // is ignored and no RTT is computed.
  RTCPReceiver(Clock* clock, bool receiver_only, RtcpPacketTypeCounterObserver* packet_type_counter_observer,
               RtcpBandwidthObserver* bandwidth_observer, RtcpIntraFrameObserver* intra_frame_observer,
               RtcpReceiverOwner* owner);
  ~RTCPReceiver();
  RTCPReceiver(const RTCPReceiver&) = delete;
  RTCPReceiver& operator=(const RTCPReceiver&) = delete;

  // Our own SSRCs: main_ssrc sends the media (and our SRs), the others (RTX)
  // only count as ours for report blocks. Feedback is taken when it names
  // main_ssrc or no particular source (0xFFFFFFFF, the one stream we send);
  // feedback about any other media SSRC is not ours and is ignored. A new
  // main SSRC is told to the intra-frame observer.
  void SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs);
  uint32_t LocalSsrc() const;
  // The peer whose sender reports NTP() returns.
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;

  // Handles one received compound (or reduced-size) packet. A sub-packet
  // whose header does not hold (wrong version, length past the end) ends the
  // walk: it and the rest of the compound are dropped, what came before is
  // kept. False in that case. Sub-packets of unknown or unused types, and
  // bodies that do not parse, are skipped.
  bool IncomingPacket(const uint8_t* packet, size_t length);

  // The remote SSRC's last sender report: its NTP time and RTP timestamp and
  // our NTP time when it arrived. False before one arrived. Outputs may be null.
  bool NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
           uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const;
  // What a report block about remote_ssrc carries: the compact NTP time of its
  // last sender report (LSR) and the time since it arrived (DLSR, 1/65536 s).
  // False before one arrived.
  bool LastReceivedSenderReport(uint32_t remote_ssrc, uint32_t* last_sr, uint32_t* delay_since_last_sr) const;
  // The last receiver reference time any peer sent. False before one.
  bool LastReceivedXrReferenceTimeInfo(XrReferenceTime* info) const;

  // RTT in ms from the report blocks remote_ssrc sent about our streams:
  // the latest, the rounded mean, the least and the greatest. False while
  // none gave one. Outputs may be null.
  bool RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
           int64_t* max_rtt_ms) const;
  // The RTT of the last DLRR item about our receiver reference times; false
  // when none came since the last call.
  bool GetAndResetXrRrRtt(int64_t* rtt_ms);

  // The last report block each peer sent about each of our SSRCs.
  bool StatisticsReceived(std::vector<RTCPReportBlock>* report_blocks) const;
  // Our time (ms) of the last sender or receiver report from any peer; -1
  // before one.
  int64_t LastReceivedReceiverReport() const;

  // True once when report blocks about our streams came before, but none for
  // more than kRrTimeoutIntervals report intervals; quiet until the next one.
  bool RtcpRrTimeout(int64_t rtcp_interval_ms);
  // True once when the extended highest sequence number in those blocks has
  // not grown for more than kRrTimeoutIntervals report intervals.
  bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);

  // The list that hears of every report block about our streams (with the
  // block's source SSRC) and of every CNAME. Adding a listed callback and
  // removing an absent one change nothing. Callbacks are called under the
  // list's lock, so none is called once its removal has returned.
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback);
  void DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback);
  std::vector<RtcpStatisticsCallback*> GetRtcpStatisticsCallbacks() const;

 private:
  struct RttStats {
    int64_t last_ms = 0;
    int64_t min_ms = 0;
    int64_t max_ms = 0;
    int64_t sum_ms = 0;
    int64_t count = 0;
  };
  // What we keep of one peer, until its BYE.
  struct Source {
    bool has_sr = false;
    uint32_t sr_ntp_secs = 0;
    uint32_t sr_ntp_frac = 0;
    uint32_t sr_rtp_timestamp = 0;
    uint32_t sr_arrival_ntp_secs = 0;
    uint32_t sr_arrival_ntp_frac = 0;
    int last_fir_seq_nr = -1;  // -1 before its first FIR to us
    RttStats rtt;
  };
  struct Counter {
    RtcpPacketTypeCounter counter;
    uint16_t max_nack_sequence_number = 0;
  };
  struct Events;
  struct Parsed;
  struct Handler;

  void ForgetSourceLocked(uint32_t ssrc);
  void Deliver(const Events& events);

  Clock* const clock_;
  const bool receiver_only_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;
  RtcpBandwidthObserver* const bandwidth_observer_;
  RtcpIntraFrameObserver* const intra_frame_observer_;
  RtcpReceiverOwner* const owner_;

  CriticalSection lock_;
  uint32_t main_ssrc_ = 0;
  std::set<uint32_t> registered_ssrcs_;
  uint32_t remote_ssrc_ = 0;
  std::map<uint32_t, Source> sources_;
  // (reporter, our SSRC reported on) -> the last block.
  std::map<std::pair<uint32_t, uint32_t>, RTCPReportBlock> report_blocks_;
  std::map<uint32_t, Counter> counters_;  // by media SSRC
  int64_t first_packet_time_ms_ = -1;
  int64_t last_report_ms_ = -1;
  int64_t last_received_rr_ms_ = -1;       // -1: none, or timed out
  int64_t last_increased_seq_nr_ms_ = -1;  // -1: none, or timed out
  bool has_xr_rr_ = false;
  uint32_t xr_rr_source_ssrc_ = 0;
  uint32_t xr_rr_compact_ntp_ = 0;
  uint32_t xr_rr_arrival_compact_ntp_ = 0;
  int64_t xr_rr_rtt_ms_ = 0;  // 0: none since the last read
  size_t skipped_ = 0;
  int64_t skipped_log_ms_ = -1;

  CriticalSection callbacks_lock_;
  std::vector<RtcpStatisticsCallback*> statistics_callbacks_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
