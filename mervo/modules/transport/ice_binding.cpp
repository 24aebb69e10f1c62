/*
 * Makes STUN transaction ids, builds the Binding request, sorts incoming messages and plans the
 * resends, with no socket, timer or client state of its own. A parsed packet goes through
 * ClassifyStunPacket first; a kBindingSuccessResponse then goes to CheckBindingResponse, where the
 * caller says whether the check has already completed. The resend functions compute times only,
 * and the caller has to run the timers.
 */
#include "mervo/modules/transport/ice_binding.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_credentials.h"

#include <algorithm>
#include <cstdlib>

namespace mervo {

const char* IceProtocolString(int32_t protocol) {
  switch (protocol) {
    case kIceProtocolTcp:
      return "TCP";
    case kIceProtocolUdp:
      return "UDP";
    default:
      return "UNKNOWN";
  }
}

IceTransactionId IceTransactionId::Generate() {
  std::array<uint16_t, kWords> words{};
  // Fills 5 * 2 = 10 bytes, the words ahead of the counter. Failure ends the process, so no
  // predictable id is handed out.
  if (!FillRandomBytes(words.data(), sizeof(uint16_t) * kCounterWord)) {
    MERVO_LOG_ERROR("no random source for the STUN transaction id");
    std::abort();
  }
  words[kCounterWord] = 0;
  return IceTransactionId(words);
}

int32_t IceBindingRequest::Build(const IceTransactionId& transactionId, const std::string& remoteUfrag,
                                 const std::string& localUfrag, const std::string& remotePassword, Crypto* crypto,
                                 uint8_t* buffer, size_t capacity) {
  StunPacket request(StunPacket::Request, StunPacket::Binding, transactionId.bytes(), nullptr, 0, crypto);
  // The remote's fragment comes first: "srvfrag1" and "a1b2c3d4" give "srvfrag1:a1b2c3d4".
  request.setUsername(remoteUfrag + ":" + localUfrag);
  request.setPriority(kPriority);
  request.setIceControlling(kTieBreaker);
  request.setUseCandidate(true);
  request.Authenticate(remotePassword);
  // Serialize is given no capacity, so the size must be checked before it writes.
  if (static_cast<size_t>(request.SerializedSize()) > capacity) return 0;
  request.Serialize(buffer);
  return request.size();
}

StunDisposition ClassifyStunPacket(const StunPacket& packet) {
  MERVO_LOG_DEBUG("IceClient::ProcessStunPacket");
  const uint16_t messageClass = packet.messageClass();
  if (packet.method() != StunPacket::Binding) {
    if (messageClass == StunPacket::Request) {
      MERVO_LOG_DEBUG("unknown method %d", static_cast<int>(packet.method()));
    } else {
      MERVO_LOG_WARN("ignoring STUN Indication or Response with unknown method %d", static_cast<int>(packet.method()));
    }
    return StunDisposition::kIgnore;
  }
  // Indications leave before the FINGERPRINT test, so one without that attribute is not warned
  // about.
  if (messageClass == StunPacket::Indication) {
    MERVO_LOG_DEBUG("STUN Binding Indication processed");
    return StunDisposition::kIgnore;
  }
  if (!packet.hasFingerprint()) {
    if (messageClass == StunPacket::Request) {
      MERVO_LOG_WARN("STUN Binding Request without FINGERPRINT");
    } else {
      MERVO_LOG_WARN("ignoring STUN Binding Response without FINGERPRINT");
    }
    return StunDisposition::kIgnore;
  }
  switch (messageClass) {
    case StunPacket::Request:
      MERVO_LOG_DEBUG("STUN Binding request processed");
      return StunDisposition::kIgnore;
    case StunPacket::SuccessResponse:
      MERVO_LOG_DEBUG("STUN Binding Success Response processed");
      return StunDisposition::kBindingSuccessResponse;
    default:
      MERVO_LOG_DEBUG("STUN Binding Error Response processed");
      return StunDisposition::kIgnore;
  }
}

BindingResponseVerdict CheckBindingResponse(StunPacket& packet, bool completed, const std::string& localUfrag,
                                            const std::string& remotePassword) {
  // Tested first, so a completed client gets the heartbeat verdict whatever the packet was signed
  // with.
  if (completed) {
    MERVO_LOG_DEBUG("STUN heartbeat response processed");
    return BindingResponseVerdict::kHeartbeatResponse;
  }
  // Only warns; without the attribute CheckAuthentication leads to kUncheckable below.
  if (packet.messageIntegrity() == nullptr) MERVO_LOG_WARN("mising required attributes in STUN Binding Request");
  switch (packet.CheckAuthentication(localUfrag, remotePassword)) {
    case StunPacket::kAuthOk:
      return BindingResponseVerdict::kComplete;
    case StunPacket::kAuthWrong:
      MERVO_LOG_WARN("wrong authentication in STUN Binding Response");
      return BindingResponseVerdict::kWrongAuthentication;
    default:
      MERVO_LOG_WARN("cannot check authentication in STUN Binding Response");
      return BindingResponseVerdict::kUncheckable;
  }
}

int64_t IceRetransmitSchedule::NextDelayMs(int count) {
  // The division drops the remainder: count 9 gives 0, raised to 200; 20 to 29 give 400; 30 gives
  // 600; from 100 on the result stays at 2000.
  return std::max(kMinDelayMs, std::min(kMaxDelayMs, static_cast<int64_t>(count / kCountsPerStep) * kStepMs));
}

std::vector<int64_t> IceRetransmitSchedule::SendTimesMs() {
  std::vector<int64_t> times = {0};
  int64_t tick = kFirstDelayMs;
  for (int count = 0; count < kMaxRetransmissions; ++count) {
    // Resend n is stored before the delay that follows it is added: resend 20 falls at 4000,
    // resend 21 at 4400 and resend 30 at 8000.
    times.push_back(tick);
    tick += NextDelayMs(count + 1);
  }
  return times;
}

int64_t IceRetransmitSchedule::TimeoutMs() {
  // Must add the same delays as SendTimesMs plus the one after the last resend: 200 + 19 * 200 +
  // 10 * 400 + 600 = 8600.
  int64_t tick = kFirstDelayMs;
  for (int count = 1; count <= kMaxRetransmissions; ++count) tick += NextDelayMs(count);
  return tick;
}

}  // namespace mervo
