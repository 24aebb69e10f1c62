/*
 * Records outgoing packets in memory instead of sending them, and builds an audio module already
 * switched to sending.
 */
#include "vesmo/testing/capturing_transport.h"

namespace vesmo {
namespace test {

bool CapturingTransport::SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
                                 int64_t capture_time_ms) {
  ++rtp_attempts;
  // The count goes up first, so a failed call uses up its number: with fail_rtp_attempt at 2,
  // calls 1 and 3 are kept.
  if (rtp_attempts == fail_rtp_attempt) return false;
  // The bytes are copied, so the record does not depend on the caller's buffer.
  rtp.push_back({std::vector<uint8_t>(packet, packet + length), options, capture_time_ms});
  return true;
}

bool CapturingTransport::SendRtcp(const uint8_t* packet, size_t length) {
  rtcp.emplace_back(packet, packet + length);
  return rtcp_accepted;
}

std::vector<std::vector<uint8_t>> CapturingTransport::RtpBytes() const {
  std::vector<std::vector<uint8_t>> bytes;
  bytes.reserve(rtp.size());
  for (const SentRtp& packet : rtp) bytes.push_back(packet.bytes);
  return bytes;
}

std::unique_ptr<RtpRtcp> SendingAudioRtpRtcp(Clock* clock, Transport* transport) {
  RtpRtcp::Configuration config;
  config.audio = true;
  config.clock = clock;
  config.outgoing_transport = transport;
  std::unique_ptr<RtpRtcp> rtp = RtpRtcp::CreateRtpRtcp(config);
  rtp->SetSendingStatus(true);
  rtp->SetSendingMediaStatus(true);
  return rtp;
}

}  // namespace test
}  // namespace vesmo
