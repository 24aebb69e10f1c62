/*
 * Takes each RTP packet through header parsing, bitrate estimation and an ordering check, then
 * either passes its payload to the RTP receiver or unwraps it first. Unwrapped RED and RTX content
 * comes back through OnRecoveredPacket into ReceivePacket, so the receive path is recursive.
 * Payloads end in OnReceivedPayloadData, which stamps them with the estimated NTP time before the
 * video coding module gets them. RTCP takes a separate path that refreshes this estimate.
 * receive_cs_ guards the module pointer, the receiving flag, the RTX buffer and the FEC counters,
 * while ntp_cs_ guards only the NTP estimator.
 */
#include "vesmo/video/vie_receiver.h"

#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/modules/rtp_rtcp/source/fec_receiver_impl.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"
#include "vesmo/branch/system_wrappers/remote_ntp_time_estimator.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_cvo.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/video_coding/include/video_coding.h"

namespace vesmo {

namespace {
constexpr char kFecPercentHistogram[] = "WebRTC.Video.ReceivedFecPacketsInPercent";
constexpr char kRecoveredPercentHistogram[] = "WebRTC.Video.RecoveredMediaPacketsInPercentOfFec";
}  // namespace

// The RTP receiver gets a raw pointer to the payload registry, so the registry must be declared
// before it in the class: it is then built first and destroyed last. The RTP receiver and the FEC
// receiver also get this object as their callback while it is still under construction, so neither
// may call back before the constructor ends.
ViEReceiver::ViEReceiver(Clock* clock, VideoCodingModule* module_vcm, RemoteBitrateEstimator* remote_bitrate_estimator,
                         ReceiveStatistics* receive_statistics, RtpFeedback* rtp_feedback)
    : clock_(clock),
      vcm_(module_vcm),
      remote_bitrate_estimator_(remote_bitrate_estimator),
      receive_statistics_(receive_statistics),
      ntp_estimator_(std::make_unique<RemoteNtpTimeEstimator>(clock)),
      rtp_header_parser_(RtpHeaderParser::Create()),
      rtp_payload_registry_(std::make_unique<RTPPayloadRegistry>(RTPPayloadStrategy::CreateStrategy(false))),
      rtp_receiver_(RtpReceiver::CreateVideoReceiver(clock, this, rtp_feedback, rtp_payload_registry_.get())),
      fec_receiver_(FecReceiver::Create(this)) {}

ViEReceiver::~ViEReceiver() { UpdateHistograms(); }

void ViEReceiver::UpdateHistograms() {
  CritScope lock(&receive_cs_);
  // Each ratio is reported only if its divisor is non-zero, so a channel that saw no RED packets
  // logs nothing. Integer division rounds down: 5 FEC packets among 40 RED packets give 500 / 40 =
  // 12 percent.
  if (red_packets_ > 0) {
    const int percent = static_cast<int>(fec_packets_ * 100 / red_packets_);
    RTC_HISTOGRAM_PERCENTAGE(kFecPercentHistogram, percent);
    RTC_LOG(LS_INFO) << kFecPercentHistogram << " " << percent;
  }
  if (fec_packets_ > 0) {
    const int percent = static_cast<int>(recovered_packets_ * 100 / fec_packets_);
    RTC_HISTOGRAM_PERCENTAGE(kRecoveredPercentHistogram, percent);
    RTC_LOG(LS_INFO) << kRecoveredPercentHistogram << " " << percent;
  }
}

bool ViEReceiver::SetReceiveCodec(const VideoCodec& video_codec) {
  return rtp_receiver_->RegisterReceivePayload(video_codec.payloadName, static_cast<int8_t>(video_codec.payloadType),
                                               kVideoPayloadTypeFrequency, 0, 0) == 0;
}

void ViEReceiver::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  rtp_payload_registry_->SetRtxPayloadType(payload_type, associated_payload_type);
}

void ViEReceiver::SetRtxSsrc(uint32_t ssrc) { rtp_payload_registry_->SetRtxSsrc(ssrc); }

bool ViEReceiver::GetRtxSsrc(uint32_t* ssrc) const { return rtp_payload_registry_->GetRtxSsrc(ssrc); }

// A negative payload type means that no ULPFEC type is registered.
bool ViEReceiver::IsFecEnabled() const { return rtp_payload_registry_->ulpfec_payload_type() > -1; }

uint32_t ViEReceiver::GetRemoteSsrc() const { return rtp_receiver_->SSRC(); }

// The module is not owned. Users copy the pointer under the lock and call it after releasing the
// lock, so a replaced module must stay alive until calls already in progress have returned.
void ViEReceiver::SetRtpRtcpModule(RtpRtcp* module) {
  CritScope lock(&receive_cs_);
  rtp_rtcp_ = module;
}

bool ViEReceiver::EnableReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  if (type == kRtpExtensionNone) return false;
  // The old registration is dropped first, so that a type which is already registered can move to
  // a new id.
  rtp_header_parser_->DeregisterRtpHeaderExtension(type);
  return rtp_header_parser_->RegisterRtpHeaderExtension(type, id);
}

bool ViEReceiver::EnableReceiveRtpHeaderExtension(std::string_view uri, int id) {
  // One-byte RTP header extensions can use only ids 1 to 14, as 0 is padding and 15 is reserved.
  // The check also makes the narrowing cast below lossless.
  if (id < 1 || id > 14) return false;
  return EnableReceiveRtpHeaderExtension(StringToRtpExtensionType(uri), static_cast<uint8_t>(id));
}

void ViEReceiver::StartReceive() {
  CritScope lock(&receive_cs_);
  receiving_ = true;
}

// Only stops packets that have yet to reach the check at the top of DeliverRtp; a packet already
// past it is processed to the end. RTCP is not gated by this flag.
void ViEReceiver::StopReceive() {
  CritScope lock(&receive_cs_);
  receiving_ = false;
}

int ViEReceiver::DeliverRtp(const uint8_t* rtp_packet, size_t rtp_packet_length, int64_t packet_time_us) {
  {
    CritScope lock(&receive_cs_);
    if (!receiving_) return 0;
  }
  if (rtp_packet == nullptr) return 0;

  RTPHeader header;
  if (!rtp_header_parser_->Parse(rtp_packet, rtp_packet_length, &header)) {
    RTC_LOG(LS_WARNING) << "rtp header parse error. payload_type = " << static_cast<int>(header.payloadType)
                        << ";ssrc = " << header.ssrc << ";seq = " << header.sequenceNumber
                        << ";timestamp = " << header.timestamp << ";head length = " << header.headerLength;
    return 0;
  }
  const size_t payload_length = rtp_packet_length - header.headerLength;
  // Microseconds are rounded to the nearest millisecond: 1499 becomes 1 and 1500 becomes 2.
  // Without a packet time the local clock is read instead.
  const int64_t arrival_time_ms =
      packet_time_us != -1 ? (packet_time_us + 500) / 1000 : clock_->TimeInMilliseconds();
  // This runs before any unwrapping, so RED, FEC and RTX packets all count towards the received
  // bitrate. Packets recovered from them enter through OnRecoveredPacket and are not counted a
  // second time.
  if (remote_bitrate_estimator_ != nullptr) {
    remote_bitrate_estimator_->IncomingPacket(arrival_time_ms, payload_length, header, true);
  }
  header.payload_type_frequency = kVideoPayloadTypeFrequency;

  // The order must be judged before the statistics take in this packet below, since they would
  // then compare the sequence number with itself. The same result is reused for the retransmission
  // check.
  const bool in_order = IsPacketInOrder(header);
  rtp_payload_registry_->SetIncomingPayloadType(header);
  const int ret = ReceivePacket(rtp_packet, rtp_packet_length, header, in_order) ? 0 : -1;
  // A retransmission on the RTX SSRC is counted on the media SSRC once
  // restored; a statistician of its own would report a second stream.
  if (!rtp_payload_registry_->IsRtx(header) && receive_statistics_ != nullptr) {
    receive_statistics_->IncomingPacket(header, rtp_packet_length, IsPacketRetransmitted(header, in_order));
  }
  return ret;
}

// Shared by packets from the network and recovered ones. A payload type that the registry does not
// know makes it return false, which DeliverRtp reports as -1.
bool ViEReceiver::ReceivePacket(const uint8_t* packet, size_t packet_length, const RTPHeader& header,
                                bool in_order) {
  if (rtp_payload_registry_->IsEncapsulated(header)) {
    return ParseAndHandleEncapsulatingHeader(packet, packet_length, header);
  }
  if (packet_length < header.headerLength) return false;
  const uint8_t* payload = packet + header.headerLength;
  const size_t payload_length = packet_length - header.headerLength;
  PayloadUnion payload_specific;
  if (!rtp_payload_registry_->FindPayload(header.payloadType, &payload_specific)) return false;
  return rtp_receiver_->IncomingRtpPacket(header, payload, payload_length, payload_specific, in_order);
}

bool ViEReceiver::ParseAndHandleEncapsulatingHeader(const uint8_t* packet, size_t packet_length,
                                                    const RTPHeader& header) {
  if (rtp_payload_registry_->IsRed(header)) {
    const int8_t ulpfec_pt = rtp_payload_registry_->ulpfec_payload_type();
    // At least one byte must follow the RTP header, because the RED header byte is read next.
    if (packet_length <= header.headerLength) return false;
    // The low seven bits of the first RED byte hold the payload type of the block and the top bit
    // is a flag, so 0xF4 and 0x74 both mean type 116.
    const bool is_fec = ulpfec_pt >= 0 && (packet[header.headerLength] & 0x7F) == ulpfec_pt;
    {
      CritScope lock(&receive_cs_);
      ++red_packets_;
      if (is_fec) ++fec_packets_;
    }
    // The jitter buffer is told of the FEC packet so that it does not NACK
    // its sequence number.
    if (is_fec) NotifyReceiverOfFecPacket(header);
    if (fec_receiver_->AddReceivedRedPacket(header, packet, packet_length, static_cast<uint8_t>(ulpfec_pt)) != 0) {
      return false;
    }
    // Media carried in RED is not delivered here directly: the FEC receiver hands it, and whatever
    // it can rebuild, to OnRecoveredPacket.
    return fec_receiver_->ProcessReceivedFec() == 0;
  }
  if (rtp_payload_registry_->IsRtx(header)) {
    // Padding only: accepted and dropped before the RTX header is read.
    if (header.headerLength + header.paddingLength == packet_length) return true;
    if (packet_length < header.headerLength) return false;
    if (packet_length > sizeof(restored_packet_)) return false;
    // Held through the whole delivery, because restored_packet_ is a single buffer that is still
    // being read during it. The nested call may take this lock again on the same thread, for
    // example for RED inside RTX, so the lock has to be re-entrant.
    CritScope lock(&receive_cs_);
    // Set only while a restored packet is being delivered. An RTX packet found inside another one
    // would overwrite the buffer in use, so it is refused.
    if (restored_packet_in_use_) {
      RTC_LOG(LS_WARNING) << "Multiple RTX headers detected, dropping packet.";
      return false;
    }
    // Goes in as the RTX packet's length and comes back as the length of the restored packet,
    // which lacks the original sequence number that RTX puts before the payload.
    size_t restored_length = packet_length;
    if (!rtp_payload_registry_->RestoreOriginalPacket(restored_packet_, packet, &restored_length,
                                                      rtp_receiver_->SSRC(), header)) {
      RTC_LOG(LS_WARNING) << "Incoming RTX packet: Invalid RTP header ssrc: " << header.ssrc
                          << " payload type: " << static_cast<int>(header.payloadType);
      return false;
    }
    restored_packet_in_use_ = true;
    const bool ret = OnRecoveredPacket(restored_packet_, restored_length);
    restored_packet_in_use_ = false;
    return ret;
  }
  return false;
}

// Keeps the FEC packet's sequence number and timestamp but swaps in the last media payload type,
// so that a codec can be looked up for it. Before any media has arrived there is no such type and
// nothing is sent on.
void ViEReceiver::NotifyReceiverOfFecPacket(const RTPHeader& header) {
  const int8_t last_media_payload_type = rtp_payload_registry_->last_received_media_payload_type();
  if (last_media_payload_type < 0) {
    RTC_LOG(LS_WARNING) << "Failed to get last media payload type.";
    return;
  }
  // An empty media packet in its place.
  WebRtcRTPHeader rtp_header;
  rtp_header.header = header;
  rtp_header.header.payloadType = static_cast<uint8_t>(last_media_payload_type);
  rtp_header.header.paddingLength = 0;
  PayloadUnion payload_specific;
  if (!rtp_payload_registry_->FindPayload(static_cast<uint8_t>(last_media_payload_type), &payload_specific)) {
    RTC_LOG(LS_WARNING) << "Failed to get payload specifics.";
    return;
  }
  rtp_header.type.Video.codec = payload_specific.Video.videoCodecType;
  rtp_header.type.Video.rotation = kVideoRotation_0;
  if (header.extension.hasVideoRotation) {
    rtp_header.type.Video.rotation = ConvertCVOByteToVideoRotation(header.extension.videoRotation);
  }
  OnReceivedPayloadData(nullptr, 0, &rtp_header);
}

int32_t ViEReceiver::OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                           const WebRtcRTPHeader* rtp_header) {
  if (rtp_header == nullptr || vcm_ == nullptr) return -1;
  // The caller's header is const, so the NTP time goes into a copy. The lock is released before
  // the video coding module is called.
  WebRtcRTPHeader rtp_header_with_ntp = *rtp_header;
  {
    CritScope lock(&ntp_cs_);
    rtp_header_with_ntp.ntp_time_ms = ntp_estimator_->Estimate(rtp_header->header.timestamp);
  }
  if (vcm_->IncomingPacket(payload_data, payload_size, rtp_header_with_ntp) != 0) return -1;
  return 0;
}

// The bytes hold a complete RTP packet and are parsed afresh, so the video clock rate must be set
// again. The payload may itself be encapsulated, in which case ReceivePacket unwraps it in turn.
bool ViEReceiver::OnRecoveredPacket(const uint8_t* rtp_packet, size_t rtp_packet_length) {
  RTPHeader header;
  if (!rtp_header_parser_->Parse(rtp_packet, rtp_packet_length, &header)) return false;
  header.payload_type_frequency = kVideoPayloadTypeFrequency;
  const bool in_order = IsPacketInOrder(header);
  return ReceivePacket(rtp_packet, rtp_packet_length, header, in_order);
}

void ViEReceiver::OnReceivedSequenceNumber(uint16_t sequence_number) {
  if (vcm_ != nullptr) vcm_->OnReceivedSequenceNumber(sequence_number);
}

int ViEReceiver::DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length) {
  RtpRtcp* rtp_rtcp = nullptr;
  {
    CritScope lock(&receive_cs_);
    rtp_rtcp = rtp_rtcp_;
  }
  if (rtp_rtcp == nullptr) return -1;
  // The module must take the packet first, so that a sender report in it is already visible to the
  // estimate update. The 0 passed there means no fallback: without an RTT from the module the
  // estimate stays as it is.
  rtp_rtcp->IncomingRtcpPacket(rtcp_packet, rtcp_packet_length);
  UpdateRemoteNtpEstimate(0);
  return 0;
}

void ViEReceiver::UpdateRemoteNtpEstimate(int64_t rtt_when_unknown_ms) {
  RtpRtcp* rtp_rtcp = nullptr;
  {
    CritScope lock(&receive_cs_);
    rtp_rtcp = rtp_rtcp_;
  }
  if (rtp_rtcp == nullptr) return;
  int64_t rtt = 0;
  rtp_rtcp->RTT(rtp_receiver_->SSRC(), &rtt, nullptr, nullptr, nullptr);
  // With no RTT from the module and a fallback of 80, the update uses 80 ms; if both are 0 it is
  // skipped.
  if (rtt <= 0) rtt = rtt_when_unknown_ms;
  if (rtt <= 0) return;  // no RTT yet
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  if (rtp_rtcp->RemoteNTP(&ntp_secs, &ntp_frac, nullptr, nullptr, &rtp_timestamp) != 0) return;  // no SR yet
  CritScope lock(&ntp_cs_);
  ntp_estimator_->Update(rtt, ntp_secs, ntp_frac, rtp_timestamp);
}

// An SSRC without a statistician, such as one whose first packet is just arriving, counts as not
// in order. IsPacketRetransmitted looks for the statistician as well, so such a packet is not
// taken for a retransmission.
bool ViEReceiver::IsPacketInOrder(const RTPHeader& header) const {
  if (receive_statistics_ == nullptr) return false;
  StreamStatistician* statistician = receive_statistics_->GetStatistician(header.ssrc);
  if (statistician == nullptr) return false;
  return statistician->IsPacketInOrder(header.sequenceNumber);
}

// Requires receive_statistics_ to be non-null, which DeliverRtp checks before calling.
bool ViEReceiver::IsPacketRetransmitted(const RTPHeader& header, bool in_order) const {
  // With RTX, retransmissions arrive on their own SSRC.
  if (rtp_payload_registry_->RtxEnabled()) return false;
  StreamStatistician* statistician = receive_statistics_->GetStatistician(header.ssrc);
  if (statistician == nullptr) return false;
  // Stays 0 if no module is set; otherwise the module's minimum RTT helps the statistician tell a
  // late packet from a resent one.
  int64_t min_rtt = 0;
  RtpRtcp* rtp_rtcp = nullptr;
  {
    CritScope lock(&receive_cs_);
    rtp_rtcp = rtp_rtcp_;
  }
  if (rtp_rtcp != nullptr) rtp_rtcp->RTT(rtp_receiver_->SSRC(), nullptr, nullptr, &min_rtt, nullptr);
  return !in_order && statistician->IsRetransmitOfOldPacket(header, min_rtt);
}

}  // namespace vesmo
