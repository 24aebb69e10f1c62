/*
 * Feeds arbitrary bytes to StunPacket::Parse and traps when a packet that parsed breaks a promise.
 * An accepted packet is checked, dumped, rebuilt through the setters, signed, serialized and
 * parsed again, and the two parsed packets are compared. Refused input ends the run early and
 * counts as fine.
 */
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {
void quiet(int, const char*, int) {}
}  // namespace

// Whatever parses must check, dump, and survive being built again from its
// members and parsed back with the same values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mervo::logSetWriter(&quiet);
  static mervo::Crypto crypto;
  // A 16-bit length plus the 20-byte header cannot describe more than 65555 bytes.
  if (size > 0xFFFF + 20) return 0;
  auto bytes = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  // The copy is skipped for empty input, where data may be null.
  if (size != 0) std::memcpy(bytes.get(), data, size);
  auto packet = mervo::StunPacket::Parse(bytes, static_cast<int32_t>(size), &crypto);
  if (!packet) return 0;
  if (bytes) __builtin_trap();  // ownership must have moved
  packet->CheckAuthentication("local", "password");
  // CheckAuthentication changes the length field while it works, so the bytes must match the input
  // again afterwards.
  if (std::memcmp(packet->data(), data, size) != 0) __builtin_trap();
  packet->Dump();

  mervo::StunPacket copy(packet->messageClass(), packet->method(), packet->transactionId().data(), nullptr, 0,
                         &crypto);
  copy.setUsername(packet->username());
  copy.setPriority(packet->priority());
  copy.setIceControlling(packet->iceControlling());
  copy.setIceControlled(packet->iceControlled());
  copy.setUseCandidate(packet->useCandidate());
  copy.setErrorCode(packet->errorCode());
  if (packet->xorMappedAddress()) copy.setXorMappedAddress(*packet->xorMappedAddress());
  copy.Authenticate("password");
  std::vector<uint8_t> out(static_cast<size_t>(copy.SerializedSize()));
  copy.Serialize(out.data());
  if (copy.size() != static_cast<int32_t>(out.size())) __builtin_trap();

  auto outBytes = std::make_unique<uint8_t[]>(out.size());
  std::memcpy(outBytes.get(), out.data(), out.size());
  auto again = mervo::StunPacket::Parse(outBytes, static_cast<int32_t>(out.size()), &crypto);
  if (!again) __builtin_trap();
  // Usernames above the limit are exempt from the comparison; shorter ones must come back
  // unchanged.
  if (packet->username().size() <= mervo::StunPacket::kMaxUsernameLength && again->username() != packet->username()) {
    __builtin_trap();
  }
  // The mapped address is compared by presence, not by value.
  if (again->priority() != packet->priority() || again->iceControlling() != packet->iceControlling() ||
      again->iceControlled() != packet->iceControlled() || again->useCandidate() != packet->useCandidate() ||
      again->xorMappedAddress().has_value() != packet->xorMappedAddress().has_value()) {
    __builtin_trap();
  }
  // With the other three classes excluded, this leaves success responses, which were signed above
  // and must verify with the same password.
  if (again->messageClass() != mervo::StunPacket::ErrorResponse && again->messageClass() != mervo::StunPacket::Request &&
      again->messageClass() != mervo::StunPacket::Indication &&
      again->CheckAuthentication("local", "password") != mervo::StunPacket::kAuthOk) {
    __builtin_trap();
  }
  return 0;
}
