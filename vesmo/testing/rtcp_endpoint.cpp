/*
 * Routes datagrams in and reports out for one endpoint. Incoming RTP updates the statistics and
 * incoming RTCP goes to the receiver, while an outgoing report is built from a feedback state
 * gathered anew from the send counters and the receiver. The receiver calls back through the
 * private owner interface, with NACKs it has read and with questions for the sender's history. One
 * mutex guards the transport pointer, sequence number, counters, learned-SSRC flag and NACK list;
 * RTP is handed to the transport after it is released.
 */
#include "vesmo/testing/rtcp_endpoint.h"

#include <algorithm>
#include <utility>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/network_shim.h"

namespace vesmo {
namespace test {
namespace {

constexpr size_t kEndpointRtpHeaderSize = 12;

uint32_t CompactNow(const Clock& clock) {
  uint32_t seconds = 0;
  uint32_t fractions = 0;
  clock.CurrentNtp(seconds, fractions);
  return rtcp::CompactNtp(seconds, fractions);
}

}  // namespace

// The sender is given a raw pointer to the statistics, so statistics_ must stay declared before
// sender_: it is then built first and destroyed last.
RtcpEndpoint::RtcpEndpoint(Config config)
    : clock_(config.clock),
      ssrc_(config.ssrc),
      payload_frequency_(config.payload_frequency),
      learn_remote_ssrc_(config.remote_ssrc == 0),
      statistics_(ReceiveStatistics::Create(config.clock)),
      parser_(RtpHeaderParser::Create()),
      sender_(config.audio, config.clock, statistics_.get(), nullptr, config.transport),
      receiver_(config.clock, config.receiver_only, nullptr, config.bandwidth_observer, config.intra_frame_observer,
                this),
      transport_(config.transport),
      remote_ssrc_known_(config.remote_ssrc != 0) {
  sender_.SetSSRC(ssrc_);
  sender_.SetCNAME(config.cname.c_str());
  sender_.SetRTCPStatus(kRtcpCompound);
  receiver_.SetSsrcs(ssrc_, {});
  if (config.remote_ssrc != 0) receiver_.SetRemoteSSRC(config.remote_ssrc);
}

RtcpEndpoint::~RtcpEndpoint() = default;

// RTP leaves through transport_ and RTCP through the sender's own setting, so both have to change.
void RtcpEndpoint::SetTransport(Transport* transport) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = transport;
  }
  sender_.SetTransport(transport);
}

void RtcpEndpoint::SetSending(bool sending) { sender_.SetSendingStatus(GetFeedbackState(), sending); }

uint16_t RtcpEndpoint::SendRtp(uint8_t payload_type, uint32_t timestamp, bool marker, const uint8_t* payload,
                               size_t payload_size, bool leave_out) {
  std::vector<uint8_t> packet(kEndpointRtpHeaderSize + payload_size);
  Transport* transport = nullptr;
  uint16_t sequence_number = 0;
  {
    // Taking the number and counting the packet under one lock gives concurrent callers distinct
    // numbers, which wrap from 65535 to 0. A packet left out returns before the counters, so the
    // SR does not claim it was sent.
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_number = next_sequence_number_++;
    if (leave_out) return sequence_number;
    ++packets_sent_;
    // Payload bytes only, without the 12-byte header, which is how an SR counts octets.
    media_bytes_sent_ += payload_size;
    transport = transport_;
  }
  packet[0] = 0x80;
  // The marker shares its byte with the 7-bit payload type: type 96 with the marker gives 0x80 |
  // 0x60 = 0xE0.
  packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  ByteWriter<uint16_t>::WriteBigEndian(&packet[2], sequence_number);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[4], timestamp);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[8], ssrc_);
  if (payload_size > 0) std::copy(payload, payload + payload_size, packet.begin() + kEndpointRtpHeaderSize);
  // Captured as it is sent: the SR's RTP timestamp runs on from here.
  sender_.SetLastRtpTime(timestamp, clock_->TimeInMilliseconds());
  // Called without mutex_, so a transport that delivers at once and leads back into this endpoint
  // does not deadlock. With no transport the packet has still been counted and its number used.
  if (transport != nullptr) transport->SendRtp(packet.data(), packet.size(), PacketOptions(), 0);
  return sequence_number;
}

bool RtcpEndpoint::IncomingPacket(const uint8_t* data, size_t length) {
  if (IsRtcpPacket(data, length)) return receiver_.IncomingPacket(data, length);
  RTPHeader header;
  if (!parser_->Parse(data, length, &header)) return false;
  // An RTP header carries no clock rate, so the configured one is filled in before the statistics
  // see it.
  header.payload_type_frequency = payload_frequency_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first parsed RTP packet sets the SSRC; a later change of SSRC is not followed.
    // Check and set share the lock, so two threads cannot both be first.
    if (learn_remote_ssrc_ && !remote_ssrc_known_) {
      remote_ssrc_known_ = true;
      receiver_.SetRemoteSSRC(header.ssrc);
    }
  }
  statistics_->IncomingPacket(header, length, false);
  return true;
}

RTCPSender::FeedbackState RtcpEndpoint::GetFeedbackState() const {
  RTCPSender::FeedbackState state;
  state.send_payload_type_frequency = payload_frequency_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state.packets_sent = packets_sent_;
    state.media_bytes_sent = media_bytes_sent_;
  }
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fractions = 0;
  uint32_t arrival_seconds = 0;
  uint32_t arrival_fractions = 0;
  if (receiver_.NTP(&ntp_seconds, &ntp_fractions, &arrival_seconds, &arrival_fractions, nullptr)) {
    state.remote_sr_ssrc = receiver_.RemoteSSRC();
    state.remote_sr = rtcp::CompactNtp(ntp_seconds, ntp_fractions);
    state.remote_sr_arrival = rtcp::CompactNtp(arrival_seconds, arrival_fractions);
  }
  // The receiver gives the time since arrival. The clock is read after it,
  // so a clock that moves meanwhile only shortens the DLRR: the peer's RTT
  // comes out longer, as with any other scheduling delay, never shorter.
  RTCPReceiver::XrReferenceTime xr;
  if (receiver_.LastReceivedXrReferenceTimeInfo(&xr)) {
    const uint32_t now = CompactNow(*clock_);
    state.has_last_xr_rr = true;
    state.last_xr_rr_ssrc = xr.source_ssrc;
    state.last_xr_rr = xr.last_rr;
    // Unsigned arithmetic in units of 1/65536 s, so a wrap is harmless: now 0x4000 less a delay of
    // 0x8000 (half a second) gives 0xFFFFC000.
    state.last_xr_rr_arrival = now - xr.delay_since_last_rr;
  }
  return state;
}

// False means either not due yet or due but not sent.
bool RtcpEndpoint::MaybeSendReport() {
  if (!sender_.TimeToSendRTCPReport()) return false;
  return sender_.SendRTCP(GetFeedbackState(), kRtcpReport) == 0;
}

int32_t RtcpEndpoint::SendRtcp(RTCPPacketType packet_type, uint32_t media_ssrc,
                               const std::vector<uint16_t>& nack_list) {
  return sender_.SendRTCP(GetFeedbackState(), packet_type, media_ssrc, static_cast<int32_t>(nack_list.size()),
                          nack_list.empty() ? nullptr : nack_list.data());
}

std::vector<uint16_t> RtcpEndpoint::ReceivedNacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nacks_;
}

// Appends without removing duplicates, so a number asked for twice is listed twice.
void RtcpEndpoint::OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) {
  std::lock_guard<std::mutex> lock(mutex_);
  nacks_.insert(nacks_.end(), sequence_numbers.begin(), sequence_numbers.end());
}

bool RtcpEndpoint::SentSenderReport(uint32_t compact_ntp) const {
  return sender_.SendTimeOfSendReport(compact_ntp) != 0;
}

bool RtcpEndpoint::SentReceiverReferenceTime(uint32_t compact_ntp) const {
  return sender_.SendTimeOfXrRrReport(compact_ntp) != 0;
}

}  // namespace test
}  // namespace vesmo
