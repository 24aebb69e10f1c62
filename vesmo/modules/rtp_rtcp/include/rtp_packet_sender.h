// Where an RTP sender with a pacer puts its packets: the pacer keeps only
// their identity and size and calls the sender back when each is due
// (RTPSender::TimeToSendPacket), which then fetches the bytes from its
// history.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_

#include <cstddef>
#include <cstdint>

namespace vesmo {

class RtpPacketSender {
 public:
  // Lower values go out first. Key-frame video and audio are high, other
  // video low, retransmissions normal.
  enum Priority {
    kHighPriority = 0,
    kNormalPriority = 2,
    kLowPriority = 3,
  };

  // bytes: the packet's payload size, without the RTP header.
  virtual void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                            size_t bytes, bool retransmission) = 0;

 protected:
  virtual ~RtpPacketSender() = default;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
