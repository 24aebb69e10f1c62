#pragma once

#include "mervo/modules/transport/stun_packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

class Crypto;

// Protocol numbers of an ICE client.
enum IceProtocol : int32_t { kIceProtocolTcp = 0, kIceProtocolUdp = 1 };
// "TCP", "UDP", or "UNKNOWN" for anything else.
const char* IceProtocolString(int32_t protocol);

// Six 16-bit words in the machine's byte order, copied raw into the STUN
// header: five random words and a counter that moves with every new request.
class IceTransactionId {
 public:
  static constexpr size_t kWords = 6;
  static constexpr size_t kCounterWord = kWords - 1;
  static constexpr uint16_t kUdpStep = 2;
  static constexpr uint16_t kTcpStep = 1;

  // Random words from the kernel, counter 0.
  static IceTransactionId Generate();
  explicit IceTransactionId(const std::array<uint16_t, kWords>& words) : words_(words) {}

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  uint16_t counter() const { return words_[kCounterWord]; }
  // Wraps at 16 bits.
  void Advance(uint16_t step) { words_[kCounterWord] = static_cast<uint16_t>(words_[kCounterWord] + step); }

 private:
  std::array<uint16_t, kWords> words_;
};

struct IceBindingRequest {
  static constexpr uint32_t kPriority = 0x6E7E1EFF;
  static constexpr uint64_t kTieBreaker = 1;
  static constexpr size_t kBufferSize = 2048;

  // Serialises the connectivity check (USERNAME remote:local, PRIORITY,
  // ICE-CONTROLLING, USE-CANDIDATE, MESSAGE-INTEGRITY keyed with the remote
  // password, FINGERPRINT) into `buffer`; returns its length, or 0 when it
  // would not fit in `capacity`.
  static int32_t Build(const IceTransactionId& transactionId, const std::string& remoteUfrag,
                       const std::string& localUfrag, const std::string& remotePassword, Crypto* crypto,
                       uint8_t* buffer, size_t capacity);
};

// What the client does with a parsed message before looking at its state.
enum class StunDisposition { kIgnore, kBindingSuccessResponse };
// Logs the message's kind as the client reports it.
StunDisposition ClassifyStunPacket(const StunPacket& packet);

enum class BindingResponseVerdict { kHeartbeatResponse, kWrongAuthentication, kUncheckable, kComplete };
// A Binding success response with FINGERPRINT: a keep-alive answer once the
// client is completed, otherwise it completes only when authenticated with
// the remote password.
BindingResponseVerdict CheckBindingResponse(StunPacket& packet, bool completed, const std::string& localUfrag,
                                            const std::string& remotePassword);

// The UDP connectivity check's resend plan: the first request, then a resend
// on every tick until 30 resends have gone out; the tick after that fails.
struct IceRetransmitSchedule {
  static constexpr int kMaxRetransmissions = 30;
  static constexpr int64_t kFirstDelayMs = 200;
  static constexpr int64_t kMinDelayMs = 200;
  static constexpr int64_t kMaxDelayMs = 2000;
  static constexpr int kCountsPerStep = 10;
  static constexpr int64_t kStepMs = 200;

  // Delay before the next tick once `count` resends went out.
  static int64_t NextDelayMs(int count);
  static double NextDelaySeconds(int count) { return static_cast<double>(NextDelayMs(count)) / 1000.0; }
  // Offsets of every request (the first one at 0) from the first request.
  static std::vector<int64_t> SendTimesMs();
  // Offset of the tick that gives up.
  static int64_t TimeoutMs();
};

}  // namespace mervo
