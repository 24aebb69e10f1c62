/*
 * Walks one list of modules under one lock for packets and padding alike, so the order of adding
 * decides who is asked first. The transport-wide counter is an atomic apart from that lock.
 * Modules are held as plain pointers and must be removed before they are destroyed.
 */
#include "vesmo/branch/modules/pacing/packet_router.h"

#include <algorithm>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace vesmo {

PacketRouter::PacketRouter() = default;

PacketRouter::~PacketRouter() = default;

void PacketRouter::AddRtpModule(RtpRtcp* rtp_module) {
  CritScope cs(&modules_lock_);
  if (std::find(rtp_modules_.begin(), rtp_modules_.end(), rtp_module) != rtp_modules_.end()) return;
  rtp_modules_.push_back(rtp_module);
}

void PacketRouter::RemoveRtpModule(RtpRtcp* rtp_module) {
  CritScope cs(&modules_lock_);
  rtp_modules_.remove(rtp_module);
}

bool PacketRouter::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_timestamp,
                                    bool retransmission) {
  // Held through the module's call too, so a removal on another thread waits until that call is
  // over.
  CritScope cs(&modules_lock_);
  for (RtpRtcp* rtp_module : rtp_modules_) {
    if (!rtp_module->SendingMedia()) continue;
    if (rtp_module->SSRC() == ssrc || (rtp_module->RtxSendStatus() != kRtxOff && rtp_module->RtxSsrc() == ssrc)) {
      return rtp_module->TimeToSendPacket(ssrc, sequence_number, capture_timestamp, retransmission);
    }
  }
  // Its module is gone or stopped sending: the packet waits for nobody.
  return true;
}

size_t PacketRouter::TimeToSendPadding(size_t bytes_to_send) {
  CritScope cs(&modules_lock_);
  size_t total_bytes_sent = 0;
  for (RtpRtcp* rtp_module : rtp_modules_) {
    // Tested before the subtraction below, which would wrap if a module had sent more than it was
    // asked for.
    if (total_bytes_sent >= bytes_to_send) break;
    if (!rtp_module->SendingMedia()) continue;
    total_bytes_sent += rtp_module->TimeToSendPadding(bytes_to_send - total_bytes_sent);
  }
  return total_bytes_sent;
}

void PacketRouter::SetTransportWideSequenceNumber(uint16_t sequence_number) {
  transport_seq_.store(sequence_number, std::memory_order_release);
}

// fetch_add returns the old value, hence the second + 1: a stored 65535 gives 65536 as an int,
// cast to 0.
uint16_t PacketRouter::AllocateSequenceNumber() {
  // Wraps at 16 bits by the type.
  return static_cast<uint16_t>(transport_seq_.fetch_add(1, std::memory_order_acq_rel) + 1);
}

}  // namespace vesmo
