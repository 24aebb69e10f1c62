#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class RtpRtcp;

// Hands each packet the pacer lets out to the RTP module that owns it, and
// numbers packets for transport-wide feedback across all modules.
class PacketRouter : public PacedSender::Callback, public TransportSequenceNumberAllocator {
 public:
  PacketRouter();
  ~PacketRouter() override;
  PacketRouter(const PacketRouter&) = delete;
  PacketRouter& operator=(const PacketRouter&) = delete;

  // A module is added once; removing one that is not there changes nothing.
  void AddRtpModule(RtpRtcp* rtp_module);
  void RemoveRtpModule(RtpRtcp* rtp_module);

  // To the module whose SSRC or RTX SSRC it is; true when no module owns
  // the packet any more (nothing to wait for).
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_timestamp,
                        bool retransmission) override;
  // Offered to the sending modules in turn until the bytes are sent.
  size_t TimeToSendPadding(size_t bytes) override;

  void SetTransportWideSequenceNumber(uint16_t sequence_number);
  // The number after the last one (wrapping), from any thread.
  uint16_t AllocateSequenceNumber() override;

 private:
  CriticalSection modules_lock_;
  std::list<RtpRtcp*> rtp_modules_;
  std::atomic<uint16_t> transport_seq_{0};
};

}  // namespace vesmo
