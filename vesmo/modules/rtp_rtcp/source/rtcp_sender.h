// Builds and sends a stream's RTCP: the periodic sender or receiver report
// with SDES, and the feedback a receive channel asks for. One module serves
// its send SSRC and every receive channel, so each send names the media SSRC
// its feedback is about; kRtcpNoMediaSsrc when it is about none in particular.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;

class RTCPSender {
 public:
  // What the RTP/RTCP module knows of the streams when it asks for a send.
  struct FeedbackState {
    // Of the payload being sent, for the SR's RTP timestamp.
    int send_payload_type_frequency = 0;  // Hz
    uint32_t packets_sent = 0;
    size_t media_bytes_sent = 0;
    uint32_t send_bitrate_kbps = 0;

    // The last SR received from remote_sr_ssrc: the middle 32 bits of its
    // NTP time (0 when none came) and of the local NTP time it arrived at.
    // The report block on that source carries them as LSR and DLSR.
    uint32_t remote_sr_ssrc = 0;
    uint32_t remote_sr = 0;
    uint32_t remote_sr_arrival = 0;
    // When set, each report block asks it for the LSR and DLSR of its own
    // source's last SR (false: none known, both 0), and remote_sr is unused.
    // Called under the sender's lock.
    std::function<bool(uint32_t source_ssrc, uint32_t* last_sr, uint32_t* delay_since_last_sr)>
        last_sr_of_source;

    // The last XR receiver reference time received, for a DLRR block:
    // its sender, the middle 32 bits of its NTP time and of the local NTP
    // time it arrived at.
    bool has_last_xr_rr = false;
    uint32_t last_xr_rr_ssrc = 0;
    uint32_t last_xr_rr = 0;
    uint32_t last_xr_rr_arrival = 0;
  };

  // Draws a value uniformly from [low, high], both included.
  using RandomSource = std::function<int64_t(int64_t low, int64_t high)>;

  static constexpr int64_t kRtcpIntervalAudioMs = 5000;
  static constexpr int64_t kRtcpMaxIntervalVideoMs = 5000;
  // The video interval is this over the send bitrate in kbit/s.
  static constexpr int64_t kRtcpVideoIntervalKbpsMs = 360000;
  // A report due this soon goes out before a key frame's packets.
  static constexpr int64_t kRtcpSendBeforeKeyFrameMs = 100;
  // Sent SRs and receiver reference times remembered for RTT lookups.
  static constexpr size_t kRtcpNumberOfSr = 60;
  // No datagram is longer: with IP and UDP headers it stays within a
  // 1500-byte packet.
  static constexpr size_t kMaxRtcpPacketLength = 1500 - 28;
  static constexpr size_t kRtcpCnameSize = 256;  // the terminating zero included
  static constexpr size_t kMaxReportBlocks = 31;

  // receive_statistics, packet_type_counter_observer and outgoing_transport
  // may be null; the statistics source can be attached later.
  RTCPSender(bool audio, Clock* clock, ReceiveStatistics* receive_statistics,
             RtcpPacketTypeCounterObserver* packet_type_counter_observer, Transport* outgoing_transport);
  ~RTCPSender();
  RTCPSender(const RTCPSender&) = delete;
  RTCPSender& operator=(const RTCPSender&) = delete;

  RTCPMethod Status() const;
  // Switching on schedules the first report half an interval ahead.
  void SetRTCPStatus(RTCPMethod method);

  bool Sending() const;
  // A BYE goes out when sending stops while RTCP is on. 0, or the BYE's result.
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool sending);

  uint32_t SSRC() const;
  void SetSSRC(uint32_t ssrc);
  // -1 for null or a name of kRtcpCnameSize bytes or more.
  int32_t SetCNAME(const char* c_name);

  // For the SR's RTP timestamp: the last frame's and when it was captured.
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);

  // Replaces the transport packets leave through; null sends nothing.
  void SetTransport(Transport* outgoing_transport);

  // Stores the source only when none is stored: true then.
  bool RegisterReceiveStatistics(ReceiveStatistics* receive_statistics);
  // Later reports carry no report blocks.
  void DeregisterReceiveStatistics();

  bool REMB() const;
  // While on, every report carries a REMB.
  void SetREMBStatus(bool enable);
  // The estimate in bits per second and the SSRCs it applies to; makes a
  // report due now.
  void SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs);

  bool RtcpXrReceiverReferenceTime() const;
  // While on and not sending, every report carries an XR receiver reference time.
  void SendRtcpXrReceiverReferenceTime(bool enable);

  bool TimeToSendRTCPReport(bool send_keyframe_before_rtp = false) const;

  // Sends a compound packet holding the type (or every type whose bit is
  // set in it); its feedback names media_ssrc. 0 when every datagram went
  // out; -1 while RTCP is off, without a transport, or when nothing would
  // be sent.
  int32_t SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type, uint32_t media_ssrc,
                   int32_t nack_size = 0, const uint16_t* nack_list = nullptr, bool repeat = false,
                   uint64_t picture_id = 0);
  // Not about any media source: kRtcpNoMediaSsrc.
  int32_t SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type);
  int32_t SendCompoundRTCP(const FeedbackState& feedback_state, const std::set<RTCPPacketType>& packet_types,
                           int32_t nack_size = 0, const uint16_t* nack_list = nullptr, bool repeat = false,
                           uint64_t picture_id = 0);

  // For the RTT of a report block: the NTP time in ms (the clock's
  // CurrentNtpInMilliseconds) at which the SR whose middle 32 NTP bits are
  // given went out; 0 when it is not one of the last kRtcpNumberOfSr.
  int64_t SendTimeOfSendReport(uint32_t compact_ntp) const;
  // The same for a sent XR receiver reference time (DLRR blocks).
  int64_t SendTimeOfXrRrReport(uint32_t compact_ntp) const;
  // The middle 32 NTP bits of the last SR sent (0 before the first) and,
  // in *last_rtcp_time_ms, its NTP time in ms.
  uint32_t LastSendReport(int64_t* last_rtcp_time_ms) const;

  // Replaces the generator of the report times.
  void SetRandomSourceForTesting(RandomSource random);

 private:
  struct Request;
  struct Built;
  class NackStats {
   public:
    void ReportRequest(uint16_t sequence_number);
    uint32_t requests() const { return requests_; }
    uint32_t unique_requests() const { return unique_requests_; }

   private:
    uint16_t max_sequence_number_ = 0;
    uint32_t requests_ = 0;
    uint32_t unique_requests_ = 0;
  };

  int32_t SendPackets(const FeedbackState& feedback_state, uint32_t packet_types, uint32_t media_ssrc,
                                 int32_t nack_size, const uint16_t* nack_list, bool repeat, uint64_t picture_id);
  int64_t ReportIntervalMs(const FeedbackState& feedback_state) const;
  void BuildReport(const Request& request, Built* built);
  void BuildFeedback(const Request& request, Built* built);
  void BuildNack(const Request& request, size_t room, Built* built);
  static std::vector<std::vector<uint8_t>> Pack(const Built& built);

  const bool audio_;
  Clock* const clock_;
  CriticalSection lock_;

  RTCPMethod method_ = kRtcpOff;
  bool sending_ = false;
  uint32_t ssrc_ = 0;
  std::string cname_;
  Transport* transport_;
  ReceiveStatistics* receive_statistics_;
  RtcpPacketTypeCounterObserver* const packet_type_counter_observer_;

  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;

  bool remb_enabled_ = false;
  uint32_t remb_bitrate_ = 0;
  std::vector<uint32_t> remb_ssrcs_;
  bool xr_send_receiver_reference_time_enabled_ = false;

  int64_t next_time_to_send_rtcp_ = 0;
  RandomSource random_;
  std::mt19937 generator_;

  // Per media SSRC.
  std::map<uint32_t, uint8_t> fir_sequence_numbers_;
  std::map<uint32_t, RtcpPacketTypeCounter> packet_type_counters_;
  std::map<uint32_t, NackStats> nack_stats_;

  // Newest first: middle 32 NTP bits -> NTP ms.
  std::vector<std::pair<uint32_t, int64_t>> last_send_reports_;
  std::vector<std::pair<uint32_t, int64_t>> last_xr_rrs_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
