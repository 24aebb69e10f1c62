// Types the RTP parts of the engine share.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"

namespace vesmo {

// The header extensions the engine understands. On the wire a type is known
// only by the local ID a stream registered it under.
enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoRotation = 4,
  kRtpExtensionTransportSequenceNumber = 5,
  kRtpExtensionRtpStreamId = 6,
  kRtpExtensionRepairedRtpStreamId = 7,
  kRtpExtensionAlphaChannelId = 8,
};

// The type an SDP "extmap" URI stands for: a whole, case-sensitive match,
// kRtpExtensionNone for any other text (the audio-retransmission URI too).
RTPExtensionType StringToRtpExtensionType(std::string_view uri);

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

// Packet types as bits, so one send can ask for several.
enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x0001,  // SR or RR, whichever the sending status calls for
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpSdes = 0x0008,
  kRtcpBye = 0x0010,
  kRtcpPli = 0x0020,
  kRtcpNack = 0x0040,
  kRtcpFir = 0x0080,
  kRtcpTmmbr = 0x0100,
  kRtcpTmmbn = 0x0200,
  kRtcpSrReq = 0x0400,
  kRtcpApp = 0x1000,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpRemb = 0x10000,
  kRtcpXrReceiverReferenceTime = 0x40000,
  kRtcpXrDlrrReportBlock = 0x80000,
  kRtcpTransportFeedback = 0x100000,
};

enum KeyFrameRequestMethod : int { kKeyFrameReqPliRtcp = 0, kKeyFrameReqFirRtcp = 1 };

// No particular media source: periodic reports and compound sends.
constexpr uint32_t kRtcpNoMediaSsrc = 0xFFFFFFFF;

using ReportBlockList = std::list<RTCPReportBlock>;

struct PacketOptions {
  int packet_id = -1;  // transport-wide sequence number, -1 when none
};

// Where a module's packets go out.
class Transport {
 public:
  // capture_time_ms: 0 or negative when not known.
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
                       int64_t capture_time_ms) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~Transport() = default;
};

struct RtcpPacketTypeCounter {
  int64_t first_packet_time_ms = -1;
  uint32_t nack_packets = 0;
  uint32_t fir_packets = 0;
  uint32_t pli_packets = 0;
  uint32_t nack_requests = 0;         // sequence numbers asked for
  uint32_t unique_nack_requests = 0;  // of those, asked for the first time
};

class RtcpPacketTypeCounterObserver {
 public:
  virtual ~RtcpPacketTypeCounterObserver() = default;
  // ssrc: the media SSRC of the feedback counted (sent or received).
  virtual void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) = 0;
};

class RtcpIntraFrameObserver {
 public:
  virtual ~RtcpIntraFrameObserver() = default;
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
  virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;
};

class RtcpBandwidthObserver {
 public:
  virtual ~RtcpBandwidthObserver() = default;
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                            int64_t now_ms) = 0;
};

class RtcpRttStats {
 public:
  virtual ~RtcpRttStats() = default;
  virtual void OnRttUpdate(int64_t rtt_ms) = 0;
  virtual int64_t LastProcessedRtt() const = 0;
};

// RTX (RFC 4588) modes, as bits.
enum RtxMode {
  kRtxOff = 0x0,
  kRtxRetransmitted = 0x1,      // retransmissions go out on the RTX stream
  kRtxRedundantPayloads = 0x2,  // padding may repeat stored payloads over RTX
};

// An RTX payload starts with the original sequence number.
constexpr size_t kRtxHeaderSize = 2;

// Send-side observers of an RTP sender. Each is called with the sender's
// SSRC, on whichever thread sent or processed.
class BitrateStatisticsObserver {
 public:
  virtual ~BitrateStatisticsObserver() = default;
  // Bits per second over the last second: everything sent, and of that the
  // retransmissions.
  virtual void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) = 0;
};

struct FrameCounts {
  int key_frames = 0;
  int delta_frames = 0;
};

class FrameCountObserver {
 public:
  virtual ~FrameCountObserver() = default;
  virtual void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) = 0;
};

class SendSideDelayObserver {
 public:
  virtual ~SendSideDelayObserver() = default;
  // Capture-to-send delays of the packets sent in the last second.
  virtual void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) = 0;
};

class TransportFeedbackObserver {
 public:
  virtual ~TransportFeedbackObserver() = default;
  // A packet that carries a transport-wide sequence number left.
  virtual void AddPacket(uint16_t sequence_number, size_t length, bool was_paced) = 0;
};

// Transport-wide sequence numbers, shared by every stream of one transport.
class TransportSequenceNumberAllocator {
 public:
  virtual ~TransportSequenceNumberAllocator() = default;
  virtual uint16_t AllocateSequenceNumber() = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
