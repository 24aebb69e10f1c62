// The receive side of RED (RFC 2198) on a video stream. The primary media
// block of a RED packet goes back to the receiver as a plain RTP packet; a
// packet whose primary block is ULPFEC carries no media, so only its
// sequence number is reported, which keeps the NACK module from asking for
// it. Nothing is recovered from FEC: no peer of this system sends it.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_FEC_RECEIVER_IMPL_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_FEC_RECEIVER_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

class FecReceiver {
 public:
  static std::unique_ptr<FecReceiver> Create(RtpData* callback);
  virtual ~FecReceiver() = default;

  // Takes one received RED packet (header already parsed) apart and queues
  // what it carries. -1, nothing queued, for a malformed RED payload.
  virtual int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                                       size_t packet_length, uint8_t ulpfec_payload_type) = 0;
  // Hands the queued results to the callback, on the calling thread. 0.
  virtual int32_t ProcessReceivedFec() = 0;
};

// Add and Process may come from different threads; the callback is called
// without the lock held.
class FecReceiverImpl : public FecReceiver {
 public:
  // RED block header: F bit and payload type, then for all but the last
  // block a 14-bit timestamp offset and a 10-bit length.
  static constexpr size_t kRedHeaderLength = 4;
  static constexpr size_t kRedLastHeaderLength = 1;
  static constexpr size_t kMaxPacketLength = 1500;

  explicit FecReceiverImpl(RtpData* callback);
  ~FecReceiverImpl() override;
  FecReceiverImpl(const FecReceiverImpl&) = delete;
  FecReceiverImpl& operator=(const FecReceiverImpl&) = delete;

  int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                               size_t packet_length, uint8_t ulpfec_payload_type) override;
  int32_t ProcessReceivedFec() override;

 private:
  struct Result {
    bool media = false;            // a rebuilt packet; otherwise only the number
    uint16_t sequence_number = 0;
    std::vector<uint8_t> packet;
  };

  RtpData* const callback_;
  CriticalSection crit_;
  std::deque<Result> results_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_FEC_RECEIVER_IMPL_H_
