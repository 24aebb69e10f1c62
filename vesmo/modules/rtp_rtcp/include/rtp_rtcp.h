// The RTP/RTCP module of one engine stream: its RTP sender (with the payload
// sender of the stream's kind), RTCP sender and RTCP receiver behind one
// interface. One module serves the stream's single send SSRC and every
// receive channel of the stream, so each RTCP feedback call names the media
// SSRC it is about.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;
// Receive-side bandwidth estimation; the module only hands it on.
class RemoteBitrateEstimator;

enum FecMaskType {
  kFecMaskRandom = 0,
  kFecMaskBursty = 1,
};

// What the protection logic asks of FEC for one kind of frame.
struct FecProtectionParams {
  int fec_rate = 0;  // 0..255
  bool use_uep_protection = false;
  int max_fec_frames = 0;
  FecMaskType fec_mask_type = kFecMaskRandom;
};

// Results are 0 for success and -1 for failure unless stated. Callable from
// the stream's process thread (Process, TimeUntilNextProcess), the pacer
// thread (TimeToSendPacket, TimeToSendPadding), encoder and capture threads
// (SendOutgoingData) and the SDK's threads (configuration, incoming RTCP).
class RtpRtcp : public Module {
 public:
  struct Configuration {
    bool audio = false;
    // Sends no media: feedback about media is ignored.
    bool receiver_only = false;
    // The real-time clock when null.
    Clock* clock = nullptr;
    // Source of the report blocks; may also be given later
    // (RegisterReceiveStatistics).
    ReceiveStatistics* receive_statistics = nullptr;
    // Usually null here and set right after creation (SetTransport).
    Transport* outgoing_transport = nullptr;
    RtcpIntraFrameObserver* intra_frame_callback = nullptr;
    RtcpBandwidthObserver* bandwidth_callback = nullptr;
    TransportFeedbackObserver* transport_feedback_callback = nullptr;
    RtcpRttStats* rtt_stats = nullptr;
    RtcpPacketTypeCounterObserver* rtcp_packet_type_counter_observer = nullptr;
    RemoteBitrateEstimator* remote_bitrate_estimator = nullptr;
    // With a pacer, media packets wait in it and leave by TimeToSendPacket.
    RtpPacketSender* paced_sender = nullptr;
    TransportSequenceNumberAllocator* transport_sequence_number_allocator = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
    FrameCountObserver* send_frame_count_observer = nullptr;
    SendSideDelayObserver* send_side_delay_observer = nullptr;
  };

  // Every pointer of the configuration must outlive the module.
  static std::unique_ptr<RtpRtcp> CreateRtpRtcp(const Configuration& configuration);

  ~RtpRtcp() override = default;

  // --- Receiver side ---
  // One received compound (or reduced-size) RTCP packet; -1 when it did not
  // parse to the end (what came before its fault is kept).
  virtual int32_t IncomingRtcpPacket(const uint8_t* rtcp_packet, size_t length) = 0;
  // The peer whose sender reports and RTT the module tracks (the RTCP
  // receiver's). Equal to our own SSRC: a collision, handled once.
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;

  // --- Sender side ---
  // Largest IP packet; the RTP payload budget is this minus IP and UDP headers.
  virtual int32_t SetMaxTransferUnit(uint16_t mtu) = 0;
  // The RTP and the RTCP sender's transport; null detaches. Only while no
  // packets flow.
  virtual void SetTransport(Transport* transport) = 0;
  virtual int32_t RegisterSendPayload(const CodecInst& voice_codec) = 0;
  virtual int32_t RegisterVideoSendPayload(int payload_type, const char* payload_name) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;

  virtual uint32_t StartTimestamp() const = 0;
  virtual void SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual void SetSequenceNumber(uint16_t sequence_number) = 0;
  virtual uint32_t SSRC() const = 0;
  // Our send SSRC, for RTP and RTCP alike.
  virtual void SetSSRC(uint32_t ssrc) = 0;
  virtual void SetCsrcs(const std::vector<uint32_t>& csrcs) = 0;

  // RtxMode bits.
  virtual void SetRtxSendStatus(int modes) = 0;
  virtual int RtxSendStatus() const = 0;
  virtual void SetRtxSsrc(uint32_t ssrc) = 0;
  virtual uint32_t RtxSsrc() const = 0;
  virtual void SetRtxSendPayloadType(int payload_type, int associated_payload_type) = 0;

  // Stopping sends a BYE while RTCP is on.
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual void SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;

  // Bits per second over the last second: everything, first sends of media,
  // FEC (always 0: none is produced) and NACK answers. Outputs may be null.
  virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                           uint32_t* nack_rate) const = 0;
  // The bandwidth the NACK answers are budgeted from, bits per second.
  virtual void SetTargetSendBitrate(uint32_t bitrate_bps) = 0;

  // One encoded frame (audio or video) of a registered payload type.
  virtual int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                                   int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                                   const RTPFragmentationHeader* fragmentation = nullptr,
                                   const RTPVideoHeader* rtp_video_header = nullptr) = 0;
  // The pacer's call for a packet of ours (media SSRC); true when it is not
  // ours, media sending is off, or it went out. False when the send failed.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                bool retransmission) = 0;
  // No padding is sent: 0.
  virtual size_t TimeToSendPadding(size_t bytes) = 0;

  // --- RTCP ---
  virtual RTCPMethod RTCP() const = 0;
  virtual void SetRTCPStatus(RTCPMethod method) = 0;
  // -1 for null or a name too long.
  virtual int32_t SetCNAME(const char* c_name) = 0;
  // The last sender report of the remote SSRC (SetRemoteSSRC): its NTP
  // time, our NTP time when it arrived and its RTP timestamp. -1 before one
  // came. Outputs may be null.
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;
  // RTT in ms from remote_ssrc's report blocks on our streams; -1 while none
  // gave one. Outputs may be null.
  virtual int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                      int64_t* max_rtt) const = 0;
  // The packet (or every type whose bit is set) with remote_ssrc as the media
  // SSRC of its feedback.
  virtual int32_t SendRTCP(uint32_t remote_ssrc, RTCPPacketType packet_type) = 0;
  // Not about any particular media source (kRtcpNoMediaSsrc).
  virtual int32_t SendCompoundRTCP(const std::set<RTCPPacketType>& packet_types) = 0;
  // The last report block each peer sent about each of our SSRCs.
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;

  virtual bool REMB() const = 0;
  virtual void SetREMBStatus(bool enable) = 0;
  virtual void SetREMBData(uint32_t bitrate_bps, const std::vector<uint32_t>& ssrcs) = 0;
  // While on and not sending, reports carry an XR receiver reference time.
  virtual void SetRtcpXrRrtrStatus(bool enable) = 0;
  virtual bool RtcpXrRrtrStatus() const = 0;

  // The receiver's list of RTCP statistics callbacks: adding a listed one
  // and removing an absent one change nothing; the copy is in registration
  // order.
  virtual void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) = 0;
  virtual void DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) = 0;
  virtual std::vector<RtcpStatisticsCallback*> GetRtcpStatisticsCallbacks() const = 0;

  // Told the sent RTP counters of the media and the RTX SSRC; null removes it.
  virtual void RegisterSendChannelRtpStatisticsCallback(StreamDataCountersCallback* callback) = 0;
  virtual StreamDataCountersCallback* GetSendChannelRtpStatisticsCallback() const = 0;
  // The source of the report blocks, only when none is set: true then.
  virtual bool RegisterReceiveStatistics(ReceiveStatistics* receive_statistics) = 0;
  // Later reports carry no report blocks. True.
  virtual bool DeregisterReceiveStatistics() = 0;

  // --- Retransmission ---
  virtual void SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;
  // A receive channel's missing packets of remote_ssrc, oldest first. The
  // whole list goes out again once 5 + 1.5 x RTT ms (100 ms while no RTT is
  // known) have passed since the last whole list to that SSRC; until then
  // only the numbers after the last one sent to it, nothing when the list
  // still ends there. At most 253 numbers per call. Each remote SSRC keeps
  // its own state.
  virtual int32_t SendNACK(uint32_t remote_ssrc, const uint16_t* nack_list, uint16_t size) = 0;
  // Every number in one NACK to remote_ssrc, as given.
  virtual void SendNack(uint32_t remote_ssrc, const std::vector<uint16_t>& sequence_numbers) = 0;

  // --- Audio ---
  // -dBov, 0..127.
  virtual int32_t SetAudioLevel(uint8_t level_dbov) = 0;
  // Audio retransmission as RED: -1 on a video module.
  virtual int32_t EnableAudioRetraRedPack(bool enable) = 0;
  // Forgets the redundancy entries and count. 0.
  virtual int32_t ResetRedStatus() = 0;

  // --- Video ---
  virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
  // PLI or FIR (by the method) to remote_ssrc; -1 for another method.
  virtual int32_t RequestKeyFrame(uint32_t remote_ssrc) = 0;
  // A loss report (0..255) for the audio redundancy; may lower
  // *target_bitrate_bps. -1 without an audio payload sender.
  virtual int32_t SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps) = 0;
  virtual int32_t SendRTCPSliceLossIndication(uint32_t remote_ssrc, uint8_t picture_id) = 0;
  // Accepted and reported back; no FEC is produced.
  virtual void SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) = 0;
  virtual void GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                   const FecProtectionParams* key_params) = 0;
  // The stream's RID byte for every video packet. 0.
  virtual int32_t SetVideoRID(uint8_t rid) = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
