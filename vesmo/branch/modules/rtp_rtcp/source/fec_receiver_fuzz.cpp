// Received RED packets are outside input: whatever they claim, a rebuilt
// media packet holds only bytes of the packet it came from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/fec_receiver_impl.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace {

class CheckingData : public vesmo::RtpData {
 public:
  explicit CheckingData(size_t limit) : limit_(limit) {}
  int32_t OnReceivedPayloadData(const uint8_t*, size_t, const vesmo::WebRtcRTPHeader*) override { return 0; }
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    if (length > limit_) __builtin_trap();
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < length; ++i) sink = sink ^ packet[i];
    (void)sink;
    return true;
  }

 private:
  const size_t limit_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte is the ULPFEC payload type; a copy of the rest of exactly
  // its size lets the sanitizer see any read beyond it.
  const uint8_t ulpfec_payload_type = data[0] & 0x7F;
  const std::vector<uint8_t> packet(data + 1, data + size);
  vesmo::RTPHeader header;
  if (!vesmo::RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header)) return 0;
  CheckingData callback(packet.size());
  auto receiver = vesmo::FecReceiver::Create(&callback);
  receiver->AddReceivedRedPacket(header, packet.data(), packet.size(), ulpfec_payload_type);
  receiver->ProcessReceivedFec();
  return 0;
}
