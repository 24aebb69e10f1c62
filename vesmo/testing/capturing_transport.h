#pragma once

// A Transport for tests that keeps every packet a module hands it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
namespace test {

// One RTP packet as the transport was given it.
struct SentRtp {
  std::vector<uint8_t> bytes;
  PacketOptions options;
  int64_t capture_time_ms;
};

class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options, int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  // The bytes of every RTP packet kept, in order.
  std::vector<std::vector<uint8_t>> RtpBytes() const;

  std::vector<SentRtp> rtp;
  std::vector<std::vector<uint8_t>> rtcp;

  // Every SendRtp call counts; the one with this 1-based number fails and is
  // not kept (-1: none fails).
  int rtp_attempts = 0;
  int fail_rtp_attempt = -1;
  // What SendRtcp answers; the datagram is kept either way, as a socket
  // that refuses it has still been handed the bytes.
  bool rtcp_accepted = true;
};

// An audio RTP/RTCP module on the clock, sending (media too) into the
// transport.
std::unique_ptr<RtpRtcp> SendingAudioRtpRtcp(Clock* clock, Transport* transport);

}  // namespace test
}  // namespace vesmo
