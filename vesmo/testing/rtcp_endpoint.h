#pragma once

// One side of an RTP session's RTCP, wired as the RTP/RTCP module wires it:
// the statistics of the RTP it receives, the RTCP sender whose reports carry
// them (and the SR of the RTP it sends), and the RTCP receiver whose
// questions about our own reports go to that sender's history. Every call is
// safe from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"

namespace vesmo {

class Clock;

namespace test {

class RtcpEndpoint : private RtcpReceiverOwner {
 public:
  struct Config {
    Clock* clock = nullptr;
    bool audio = false;
    uint32_t ssrc = 0;
    std::string cname = "rtcp-endpoint";
    // Whose sender reports are tracked; 0: the SSRC of the first RTP packet.
    uint32_t remote_ssrc = 0;
    // Sends no media: takes no feedback and gets its RTT from XR DLRR only.
    bool receiver_only = false;
    // The RTP clock of the payload, both sent and received.
    int payload_frequency = 90000;
    // RTP and RTCP leave through it; may be null and set later.
    Transport* transport = nullptr;
    RtcpIntraFrameObserver* intra_frame_observer = nullptr;
    RtcpBandwidthObserver* bandwidth_observer = nullptr;
  };

  explicit RtcpEndpoint(Config config);
  ~RtcpEndpoint() override;
  RtcpEndpoint(const RtcpEndpoint&) = delete;
  RtcpEndpoint& operator=(const RtcpEndpoint&) = delete;

  uint32_t ssrc() const { return ssrc_; }
  void SetTransport(Transport* transport);
  // Sending makes the reports SRs; stopping sends a BYE.
  void SetSending(bool sending);

  // Sends one RTP packet (12-byte header) with the stream's next sequence
  // number and counts it for the SR. With leave_out the number is used up
  // but nothing goes out: a hole in the stream. The number it took.
  uint16_t SendRtp(uint8_t payload_type, uint32_t timestamp, bool marker, const uint8_t* payload, size_t payload_size,
                   bool leave_out = false);

  // A datagram from the network: RTP goes to the statistics, RTCP to the
  // receiver. False for RTP that does not parse and RTCP the receiver did
  // not take whole.
  bool IncomingPacket(const uint8_t* data, size_t length);

  // What the module hands the RTCP sender: the send counters and what the
  // receiver knows of the peer's SR and XR receiver reference time.
  RTCPSender::FeedbackState GetFeedbackState() const;
  // The periodic report, once it is due; true when one went out.
  bool MaybeSendReport();
  // Sends the types now; the sender's result.
  int32_t SendRtcp(RTCPPacketType packet_type, uint32_t media_ssrc = kRtcpNoMediaSsrc,
                   const std::vector<uint16_t>& nack_list = {});

  RTCPSender& sender() { return sender_; }
  RTCPReceiver& receiver() { return receiver_; }
  ReceiveStatistics& statistics() { return *statistics_; }

  // Every sequence number the peer's NACKs asked for, in arrival order.
  std::vector<uint16_t> ReceivedNacks() const;

 private:
  void OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) override;
  bool SentSenderReport(uint32_t compact_ntp) const override;
  bool SentReceiverReferenceTime(uint32_t compact_ntp) const override;

  Clock* const clock_;
  const uint32_t ssrc_;
  const int payload_frequency_;
  const bool learn_remote_ssrc_;
  std::unique_ptr<ReceiveStatistics> statistics_;
  std::unique_ptr<RtpHeaderParser> parser_;
  RTCPSender sender_;
  RTCPReceiver receiver_;

  mutable std::mutex mutex_;
  Transport* transport_;
  uint16_t next_sequence_number_ = 1;
  uint32_t packets_sent_ = 0;
  size_t media_bytes_sent_ = 0;
  bool remote_ssrc_known_;
  std::vector<uint16_t> nacks_;
};

}  // namespace test
}  // namespace vesmo
