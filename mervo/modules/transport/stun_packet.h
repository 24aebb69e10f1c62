#pragma once

#include "mervo/common/foundation/net/endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mervo {

class Crypto;

// One STUN message (header, ICE attributes, short-term MESSAGE-INTEGRITY and
// FINGERPRINT): built and serialised into a caller's buffer, or parsed from a
// received datagram or TCP frame and checked for authenticity.
class StunPacket {
 public:
  enum Class : uint16_t { Request = 0, Indication = 1, SuccessResponse = 2, ErrorResponse = 3 };
  enum Method : uint16_t { Binding = 1 };
  enum AuthResult { kAuthOk = 0, kAuthWrong = 1, kAuthUncheckable = 2 };

  static constexpr int32_t kHeaderLength = 20;
  static constexpr int32_t kTransactionIdLength = 12;
  static constexpr uint32_t kMagicCookie = 0x2112A442;
  // Longest USERNAME written; the receiver accepts any length.
  static constexpr size_t kMaxUsernameLength = 513;

  using TransactionId = std::array<uint8_t, kTransactionIdLength>;

  // The cheap test that tells STUN from the other traffic on the same path.
  static bool IsStun(const uint8_t* data, int32_t length);
  // Ownership of `data` moves into the packet once the header is accepted;
  // when none is returned for a header reason the caller still owns it.
  static std::unique_ptr<StunPacket> Parse(std::unique_ptr<uint8_t[]>& data, int32_t length, Crypto* crypto);

  StunPacket(uint16_t messageClass, uint16_t method, const uint8_t* transactionId, std::unique_ptr<uint8_t[]> data,
             int32_t size, Crypto* crypto);
  ~StunPacket();
  StunPacket(const StunPacket&) = delete;
  StunPacket& operator=(const StunPacket&) = delete;

  // Bytes `Serialize` will write with the members as they are now.
  int32_t SerializedSize() const;
  // `buffer` must hold at least SerializedSize() bytes.
  void Serialize(uint8_t* buffer);
  void Authenticate(const std::string& password);
  AuthResult CheckAuthentication(const std::string& localUsername, const std::string& password);
  void Dump() const;

  uint16_t messageClass() const { return class_; }
  uint16_t method() const { return method_; }
  const TransactionId& transactionId() const { return transactionId_; }
  const uint8_t* data() const { return data_.get(); }
  int32_t size() const { return size_; }

  const std::string& username() const { return username_; }
  void setUsername(const std::string& username) { username_ = username; }
  uint32_t priority() const { return priority_; }
  void setPriority(uint32_t priority) { priority_ = priority; }
  uint64_t iceControlling() const { return iceControlling_; }
  void setIceControlling(uint64_t tieBreaker) { iceControlling_ = tieBreaker; }
  uint64_t iceControlled() const { return iceControlled_; }
  void setIceControlled(uint64_t tieBreaker) { iceControlled_ = tieBreaker; }
  bool useCandidate() const { return useCandidate_; }
  void setUseCandidate(bool useCandidate) { useCandidate_ = useCandidate; }
  const uint8_t* messageIntegrity() const { return messageIntegrity_; }
  bool hasFingerprint() const { return hasFingerprint_; }
  uint16_t errorCode() const { return errorCode_; }
  void setErrorCode(uint16_t errorCode) { errorCode_ = errorCode; }
  const std::string& password() const { return password_; }
  // The reflexive address a Binding success response reports.
  const std::optional<net::Endpoint>& xorMappedAddress() const { return xorMappedAddress_; }
  void setXorMappedAddress(const net::Endpoint& address) { xorMappedAddress_ = address; }
  Crypto* crypto() const { return crypto_; }

 private:
  uint16_t class_;
  uint16_t method_;
  TransactionId transactionId_{};
  std::unique_ptr<uint8_t[]> data_;
  int32_t size_;
  std::string username_;
  uint32_t priority_ = 0;
  uint64_t iceControlling_ = 0;
  uint64_t iceControlled_ = 0;
  bool useCandidate_ = false;
  const uint8_t* messageIntegrity_ = nullptr;
  bool hasFingerprint_ = false;
  uint16_t errorCode_ = 0;
  std::string password_;
  Crypto* crypto_;
  std::optional<net::Endpoint> xorMappedAddress_;
};

}  // namespace mervo
