#include "vesmo/branch/modules/rtp_rtcp/source/fec_receiver_impl.h"

#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

std::unique_ptr<FecReceiver> FecReceiver::Create(RtpData* callback) {
  return std::make_unique<FecReceiverImpl>(callback);
}

FecReceiverImpl::FecReceiverImpl(RtpData* callback) : callback_(callback) {}

FecReceiverImpl::~FecReceiverImpl() = default;

int32_t FecReceiverImpl::AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                                              size_t packet_length, uint8_t ulpfec_payload_type) {
  const size_t header_length = rtp_header.headerLength;
  if (incoming_rtp_packet == nullptr || packet_length > kMaxPacketLength ||
      header_length + rtp_header.paddingLength >= packet_length) {
    RTC_LOG(LS_WARNING) << "Corrupt RED packet, length:" << packet_length;
    return -1;
  }
  const uint8_t* payload = incoming_rtp_packet + header_length;
  const size_t payload_length = packet_length - header_length - rtp_header.paddingLength;

  // Block headers up to the last one (F bit clear), adding up the lengths of
  // the redundant blocks in front of the primary one.
  size_t pos = 0;
  size_t redundant_length = 0;
  for (;;) {
    if (pos >= payload_length) {
      RTC_LOG(LS_WARNING) << "Corrupt RED packet, block headers past the payload.";
      return -1;
    }
    if ((payload[pos] & 0x80) == 0) break;
    if (pos + kRedHeaderLength > payload_length) {
      RTC_LOG(LS_WARNING) << "Corrupt RED packet, block headers past the payload.";
      return -1;
    }
    redundant_length += ((payload[pos + 2] & 0x03) << 8) | payload[pos + 3];
    pos += kRedHeaderLength;
  }
  const uint8_t primary_payload_type = payload[pos] & 0x7F;
  const size_t primary_start = pos + kRedLastHeaderLength + redundant_length;
  if (primary_start > payload_length) {
    RTC_LOG(LS_WARNING) << "Corrupt RED packet, block lengths past the payload.";
    return -1;
  }

  Result result;
  result.sequence_number = rtp_header.sequenceNumber;
  if (primary_payload_type == ulpfec_payload_type) {
    // Only FEC: no media for the jitter buffer, but the number is taken.
    result.media = false;
  } else {
    // The primary block behind the original header, with the block's
    // payload type and without the padding. Redundant media blocks carry no
    // sequence number of their own and are not rebuilt.
    const size_t primary_length = payload_length - primary_start;
    result.media = true;
    result.packet.resize(header_length + primary_length);
    std::memcpy(result.packet.data(), incoming_rtp_packet, header_length);
    result.packet[0] &= static_cast<uint8_t>(~0x20);
    result.packet[1] = static_cast<uint8_t>((incoming_rtp_packet[1] & 0x80) | primary_payload_type);
    if (primary_length > 0) std::memcpy(result.packet.data() + header_length, payload + primary_start, primary_length);
  }
  CritScope lock(&crit_);
  results_.push_back(std::move(result));
  return 0;
}

int32_t FecReceiverImpl::ProcessReceivedFec() {
  std::deque<Result> results;
  {
    CritScope lock(&crit_);
    results.swap(results_);
  }
  for (const Result& result : results) {
    if (result.media) {
      callback_->OnRecoveredPacket(result.packet.data(), result.packet.size());
    } else {
      callback_->OnReceivedSequenceNumber(result.sequence_number);
    }
  }
  return 0;
}

}  // namespace vesmo
