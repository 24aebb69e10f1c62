/*
 * Translates between STUN messages on the wire and StunPacket members, and computes and checks
 * their CRC and HMAC-SHA1. Outgoing packets get their members from setters and optionally a
 * password from Authenticate, after which SerializedSize gives the buffer size and Serialize fills
 * the buffer. Incoming bytes go through Parse, which validates the layout and FINGERPRINT while
 * taking over the buffer; CheckAuthentication then works on that same buffer. Both directions
 * share the padding, CRC and address-masking helpers, so a change to one of these affects reading
 * and writing alike.
 */
#include "mervo/modules/transport/stun_packet.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/byte_reader.h"
#include "mervo/common/foundation/net/byte_writer.h"
#include "mervo/modules/transport/crypto.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace mervo {
namespace {

constexpr uint16_t kAttrUsername = 0x0006;
constexpr uint16_t kAttrMessageIntegrity = 0x0008;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr uint16_t kAttrPriority = 0x0024;
constexpr uint16_t kAttrUseCandidate = 0x0025;
constexpr uint16_t kAttrFingerprint = 0x8028;
constexpr uint16_t kAttrIceControlled = 0x8029;
constexpr uint16_t kAttrIceControlling = 0x802A;

constexpr int32_t kAttrHeaderLength = 4;
constexpr int32_t kMessageIntegrityLength = Crypto::kSha1DigestLength;
constexpr int32_t kFingerprintLength = 4;
// Attribute header and value of FINGERPRINT, which always ends the message.
constexpr int32_t kFingerprintAttrLength = kAttrHeaderLength + kFingerprintLength;
// 4 + 20 = 24 bytes. Together with the 8 bytes of FINGERPRINT this fixes where the digest lies,
// counted from the end of the message.
constexpr int32_t kMessageIntegrityAttrLength = kAttrHeaderLength + kMessageIntegrityLength;
constexpr int32_t kErrorCodeLength = 4;
constexpr int32_t kLengthFieldOffset = 2;
constexpr int32_t kCookieOffset = 4;
constexpr int32_t kTransactionIdOffset = 8;
constexpr uint8_t kMaxFirstByte = 2;
// XORed into the CRC by both Serialize and Parse; the two must use the same value or each
// FINGERPRINT would be rejected.
constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr uint16_t kMethodMask = 0x0FFF;

constexpr uint8_t kFamilyIpv4 = 0x01;
constexpr uint8_t kFamilyIpv6 = 0x02;
// One unused byte, one family byte, two port bytes and the address: 4 + 4 = 8 for IPv4 and 4 + 16
// = 20 for IPv6.
constexpr int32_t kXorAddressIpv4Length = 8;
constexpr int32_t kXorAddressIpv6Length = 20;
constexpr int32_t kIpv6AddressLength = 16;

constexpr const char* kClassNames[] = {"Request", "Indication", "SuccessResponse", "ErrorResponse"};

// Rounds up to the next multiple of 4: 5 becomes 8, while 0 and 8 stay as they are. The
// attribute's own length field keeps the unpadded value.
constexpr int32_t padded(int32_t length) { return (length + 3) & ~3; }

// Lookup table for the reflected CRC-32, built at compile time, so that crc32 handles one byte per
// step instead of one bit.
struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // A set low bit that is shifted out folds the polynomial in. For i = 128, seven plain shifts
      // leave 1, and the eighth step gives 0xEDB88320.
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32Table kCrcTable;

// The register starts with all bits set and is inverted at the end, so empty input gives 0.
uint32_t crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint16_t readUInt16At(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int, would
// be shifted into the sign bit.
uint32_t readUInt32At(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Overwrites bytes 2 and 3 in place, apart from any writer already working on the message, so that
// writer's position does not move.
void writeLengthField(uint8_t* message, int32_t value) {
  ByteWriter writer(message + kLengthFieldOffset, sizeof(uint16_t));
  writer.writeUInt16(static_cast<uint16_t>(value));
}

// The two class bits sit between the method bits, at bits 4 and 8, so method bits 4 to 6 move up
// by one and bits 7 to 11 by two. Binding (1) with SuccessResponse (2) gives 0x0101, and with
// ErrorResponse (3) 0x0111. Parse undoes the same shifts.
uint16_t encodeType(uint16_t messageClass, uint16_t method) {
  method &= kMethodMask;
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                               ((messageClass & 1) << 4) | ((messageClass & 2) << 7));
}

std::string toHex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// The address bytes are masked with the cookie and, for IPv6, the
// transaction id: the same key for both directions.
void xorAddressBytes(uint8_t* address, size_t length, const StunPacket::TransactionId& transactionId) {
  uint8_t key[kIpv6AddressLength];
  key[0] = static_cast<uint8_t>(StunPacket::kMagicCookie >> 24);
  key[1] = static_cast<uint8_t>(StunPacket::kMagicCookie >> 16);
  key[2] = static_cast<uint8_t>(StunPacket::kMagicCookie >> 8);
  key[3] = static_cast<uint8_t>(StunPacket::kMagicCookie);
  std::memcpy(key + 4, transactionId.data(), transactionId.size());
  for (size_t i = 0; i < length; ++i) address[i] ^= key[i];
}

std::optional<net::Endpoint> readXorMappedAddress(const uint8_t* value, uint16_t length,
                                                  const StunPacket::TransactionId& transactionId) {
  // Eight bytes cover the family, the port and the shortest address, so the reads below stay
  // inside the value.
  if (length < kXorAddressIpv4Length) return std::nullopt;
  const uint8_t family = value[1];
  // The port is masked with the upper half of the cookie, 0x2112: port 3478 (0x0D96) travels as
  // 0x2C84.
  const uint16_t port = readUInt16At(value + 2) ^ static_cast<uint16_t>(StunPacket::kMagicCookie >> 16);
  // Family and length must agree exactly; an IPv4 family with a 20-byte value yields no address
  // instead of a partly read one.
  if (family == kFamilyIpv4 && length == kXorAddressIpv4Length) {
    uint8_t address[4];
    std::memcpy(address, value + 4, sizeof(address));
    xorAddressBytes(address, sizeof(address), transactionId);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // The unmasked bytes are already in network order and are copied as they are, while the port
    // was assembled in host order and needs htons.
    std::memcpy(&v4.sin_addr, address, sizeof(address));
    return net::Endpoint(v4);
  }
  if (family == kFamilyIpv6 && length == kXorAddressIpv6Length) {
    uint8_t address[kIpv6AddressLength];
    std::memcpy(address, value + 4, sizeof(address));
    xorAddressBytes(address, sizeof(address), transactionId);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, address, sizeof(address));
    return net::Endpoint(v6);
  }
  return std::nullopt;
}

// SerializedSize and Serialize both decide by this result whether the attribute exists. A missing
// address or another family gives 0 and leaves it out.
int32_t xorMappedAddressLength(const std::optional<net::Endpoint>& address) {
  if (!address) return 0;
  if (address->family() == AF_INET) return kXorAddressIpv4Length;
  if (address->family() == AF_INET6) return kXorAddressIpv6Length;
  return 0;
}

// Lets Parse log and give up in one return statement. The packet owns the buffer by then, so the
// received bytes are freed with it.
std::unique_ptr<StunPacket> discard(const char* reason) {
  MERVO_LOG_ERROR("%s", reason);
  return nullptr;
}

}  // namespace

bool StunPacket::IsStun(const uint8_t* data, int32_t length) {
  // The order matters: the null and length tests must pass before the first byte and the cookie at
  // offset 4 are read.
  return data != nullptr && length >= kHeaderLength && data[0] <= kMaxFirstByte &&
         readUInt32At(data + kCookieOffset) == kMagicCookie;
}

std::unique_ptr<StunPacket> StunPacket::Parse(std::unique_ptr<uint8_t[]>& data, int32_t length, Crypto* crypto) {
  if (!IsStun(data.get(), length)) return nullptr;
  const uint8_t* header = data.get();
  const uint16_t type = readUInt16At(header);
  const int32_t messageLength = readUInt16At(header + kLengthFieldOffset);
  // The length field leaves out the 20-byte header, so a 28-byte message must carry 8. Trailing or
  // missing bytes are refused before the buffer changes hands.
  if (length != messageLength + kHeaderLength || messageLength % 4 != 0) {
    MERVO_LOG_ERROR(
        "length field + 20 does not match total size (or it is not multiple of 4 bytes), packet discarded");
    return nullptr;
  }
  // The reverse of encodeType: bit 0 of the first byte is the high class bit, and bit 4 of the
  // second byte is the low one. 0x0101 gives class 2, SuccessResponse.
  const uint16_t messageClass = static_cast<uint16_t>(((header[0] & 1) << 1) | ((header[1] >> 4) & 1));
  const uint16_t method =
      static_cast<uint16_t>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
  // header stays valid across the move, because moving the unique_ptr does not relocate the bytes.
  // The constructor copies the transaction id from them.
  auto packet = std::make_unique<StunPacket>(messageClass, method, header + kTransactionIdOffset, std::move(data),
                                             length, crypto);

  // data is empty after the move, so from here on the bytes are reached through the packet.
  const uint8_t* bytes = packet->data_.get();
  ByteReader reader(bytes + kHeaderLength, static_cast<size_t>(length - kHeaderLength));
  bool seenFingerprint = false;
  uint32_t fingerprint = 0;
  size_t fingerprintOffset = 0;
  while (reader.remaining() >= static_cast<size_t>(kAttrHeaderLength)) {
    // Taken before the attribute header is read, since the FINGERPRINT checksum covers the bytes
    // up to, but not including, its own header.
    const size_t attributeOffset = static_cast<size_t>(reader.position() - bytes);
    uint16_t attrType = 0;
    uint16_t attrLength = 0;
    reader.readUInt16(&attrType);
    reader.readUInt16(&attrLength);
    const size_t remain = reader.remaining();
    // The length comes from the sender and can be as large as 65535, so it is compared with what
    // is left before any value is touched.
    if (attrLength > remain) {
      MERVO_LOG_ERROR("the attribute length exceeds the remaining size, packet discarded");
      MERVO_LOG_ERROR("remain: %d ,attr_len: %d", static_cast<int>(remain), static_cast<int>(attrLength));
      return nullptr;
    }
    // These order checks run before the switch, so a second FINGERPRINT or a second
    // MESSAGE-INTEGRITY is refused too.
    if (seenFingerprint) return discard("attribute after FINGERPRINT is not allowed, packet discarded");
    if (packet->messageIntegrity_ != nullptr && attrType != kAttrFingerprint) {
      return discard("attribute after MESSAGE-INTEGRITY other than FINGERPRINT is not allowed, packet discarded");
    }
    const uint8_t* value = reader.position();
    // field is confined to this value and does not advance reader; the skip after the switch does
    // that for each attribute, known or not.
    ByteReader field(value, attrLength);
    switch (attrType) {
      case kAttrUsername:
        packet->username_.assign(reinterpret_cast<const char*>(value), attrLength);
        break;
      case kAttrMessageIntegrity:
        if (attrLength != kMessageIntegrityLength) {
          return discard("attribute MESSAGE-INTEGRITY must be 20 bytes length, packet discarded");
        }
        // Points into the packet's own buffer without copying. CheckAuthentication relies on this
        // position to find the digest.
        packet->messageIntegrity_ = value;
        break;
      case kAttrErrorCode:
        if (attrLength < kErrorCodeLength) {
          return discard("attribute ERROR-CODE must be >= 4bytes length, packet discarded");
        }
        // Hundreds and remainder come in separate bytes: 4 and 1 give 401. Even 255 and 255 give
        // 25755, which fits 16 bits. Any text after these four bytes is ignored.
        packet->errorCode_ = static_cast<uint16_t>(value[2] * 100 + value[3]);
        break;
      case kAttrPriority:
        if (attrLength != sizeof(uint32_t)) {
          return discard("attribute PRIORITY must be 4 bytes length, packet discarded");
        }
        field.readUInt32(&packet->priority_);
        break;
      case kAttrUseCandidate:
        if (attrLength != 0) return discard("attribute USE-CANDIDATE must be 0 bytes length, packet discarded");
        packet->useCandidate_ = true;
        break;
      case kAttrFingerprint:
        if (attrLength != kFingerprintLength) {
          return discard("attribute FINGERPRINT must be 4 bytes length, packet discarded");
        }
        field.readUInt32(&fingerprint);
        // The value is only remembered here; it is compared after the loop, once the whole layout
        // has been accepted.
        fingerprintOffset = attributeOffset;
        seenFingerprint = true;
        break;
      case kAttrIceControlled:
        if (attrLength != sizeof(uint64_t)) {
          return discard("attribute ICE-CONTROLLED must be 8 bytes length, packet discarded");
        }
        field.readUInt64(&packet->iceControlled_);
        break;
      case kAttrIceControlling:
        if (attrLength != sizeof(uint64_t)) {
          return discard("attribute ICE-CONTROLLING must be 8 bytes length, packet discarded");
        }
        field.readUInt64(&packet->iceControlling_);
        break;
      case kAttrXorMappedAddress:
        // An address of another family or shape is skipped like any
        // attribute this client does not need.
        packet->xorMappedAddress_ = readXorMappedAddress(value, attrLength, packet->transactionId_);
        break;
      default:
        break;
    }
    // The message length is a multiple of 4, so the padded value never runs
    // past the end; the check stays for safety.
    if (!reader.skip(static_cast<size_t>(padded(attrLength)))) {
      return discard("computed packet size does not match total size, packet discarded");
    }
  }
  if (reader.remaining() != 0) return discard("computed packet size does not match total size, packet discarded");
  // FINGERPRINT is optional: a message without one still parses, but CheckAuthentication later
  // reports it as kAuthUncheckable.
  if (seenFingerprint) {
    if ((crc32(bytes, fingerprintOffset) ^ kFingerprintXor) != fingerprint) {
      return discard("computed FINGERPRINT value does not match the value in the packet, packet discarded");
    }
    packet->hasFingerprint_ = true;
  }
  return packet;
}

// The packet becomes the owner of data, which may be null for a message still to be built. A null
// transactionId leaves the id all zeros.
StunPacket::StunPacket(uint16_t messageClass, uint16_t method, const uint8_t* transactionId,
                       std::unique_ptr<uint8_t[]> data, int32_t size, Crypto* crypto)
    : class_(messageClass), method_(method), data_(std::move(data)), size_(size), crypto_(crypto) {
  MERVO_LOG_DEBUG("StunPacket ctor");
  if (transactionId != nullptr) std::memcpy(transactionId_.data(), transactionId, transactionId_.size());
}

StunPacket::~StunPacket() { MERVO_LOG_DEBUG("StunPacket dtor"); }

// Each condition here must match the one in Serialize, because the caller sizes the buffer by this
// result. A zero priority, tie-breaker or error code counts as absent. A packet with just a
// password needs 20 + 24 + 8 = 52 bytes.
int32_t StunPacket::SerializedSize() const {
  int32_t size = kHeaderLength;
  if (!username_.empty()) {
    // A username longer than 513 bytes is cut to 513, which takes 516 bytes with padding.
    size += kAttrHeaderLength + padded(static_cast<int32_t>(std::min(username_.size(), kMaxUsernameLength)));
  }
  if (priority_ != 0) size += kAttrHeaderLength + static_cast<int32_t>(sizeof(uint32_t));
  if (iceControlling_ != 0) size += kAttrHeaderLength + static_cast<int32_t>(sizeof(uint64_t));
  if (iceControlled_ != 0) size += kAttrHeaderLength + static_cast<int32_t>(sizeof(uint64_t));
  if (useCandidate_) size += kAttrHeaderLength;
  if (class_ == ErrorResponse && errorCode_ != 0) size += kAttrHeaderLength + kErrorCodeLength;
  if (const int32_t addressLength = xorMappedAddressLength(xorMappedAddress_); addressLength != 0) {
    size += kAttrHeaderLength + addressLength;
  }
  if (class_ != ErrorResponse && !password_.empty()) size += kMessageIntegrityAttrLength;
  return size + kFingerprintAttrLength;
}

// Writes the header, then the optional attributes, then MESSAGE-INTEGRITY and FINGERPRINT last,
// since each of these two is computed over the bytes before it.
void StunPacket::Serialize(uint8_t* buffer) {
  MERVO_LOG_DEBUG("StunPacket Serialize");
  const bool addErrorCode = class_ == ErrorResponse && errorCode_ != 0;
  const bool addIntegrity = class_ != ErrorResponse && !password_.empty();
  size_ = SerializedSize();

  ByteWriter writer(buffer, static_cast<size_t>(size_));
  writer.writeUInt16(encodeType(class_, method_));
  // This is the final length, with both trailing attributes already counted.
  writer.writeUInt16(static_cast<uint16_t>(size_ - kHeaderLength));
  writer.writeUInt32(kMagicCookie);
  writer.writeBytes(transactionId_.data(), transactionId_.size());

  if (!username_.empty()) {
    const size_t length = std::min(username_.size(), kMaxUsernameLength);
    static constexpr uint8_t kZeros[4] = {};
    writer.writeUInt16(kAttrUsername);
    writer.writeUInt16(static_cast<uint16_t>(length));
    writer.writeBytes(username_.data(), length);
    // Adds zero to three zero bytes: a 5-byte username is announced as 5 and followed by three
    // zeros.
    writer.writeBytes(kZeros, static_cast<size_t>(padded(static_cast<int32_t>(length))) - length);
  }
  if (priority_ != 0) {
    writer.writeUInt16(kAttrPriority);
    writer.writeUInt16(sizeof(uint32_t));
    writer.writeUInt32(priority_);
  }
  if (iceControlling_ != 0) {
    writer.writeUInt16(kAttrIceControlling);
    writer.writeUInt16(sizeof(uint64_t));
    writer.writeUInt64(iceControlling_);
  }
  if (iceControlled_ != 0) {
    writer.writeUInt16(kAttrIceControlled);
    writer.writeUInt16(sizeof(uint64_t));
    writer.writeUInt64(iceControlled_);
  }
  if (useCandidate_) {
    writer.writeUInt16(kAttrUseCandidate);
    writer.writeUInt16(0);
  }
  if (addErrorCode) {
    writer.writeUInt16(kAttrErrorCode);
    writer.writeUInt16(kErrorCodeLength);
    writer.writeUInt16(0);
    // Splits the code the way Parse joins it: 401 is written as 4 and 1.
    writer.writeUInt8(static_cast<uint8_t>(errorCode_ / 100));
    writer.writeUInt8(static_cast<uint8_t>(errorCode_ % 100));
  }
  if (const int32_t addressLength = xorMappedAddressLength(xorMappedAddress_); addressLength != 0) {
    writer.writeUInt16(kAttrXorMappedAddress);
    writer.writeUInt16(static_cast<uint16_t>(addressLength));
    writer.writeUInt8(0);
    writer.writeUInt8(xorMappedAddress_->isIpv6() ? kFamilyIpv6 : kFamilyIpv4);
    writer.writeUInt16(xorMappedAddress_->port() ^ static_cast<uint16_t>(kMagicCookie >> 16));
    uint8_t address[kIpv6AddressLength] = {};
    size_t addressBytes = 4;
    if (xorMappedAddress_->isIpv6()) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(xorMappedAddress_->sockAddr());
      std::memcpy(address, &v6->sin6_addr, kIpv6AddressLength);
      addressBytes = kIpv6AddressLength;
    } else {
      const uint32_t ip = xorMappedAddress_->ipNetEndian();
      // ip is already in network order, so copying its memory yields the address bytes in wire
      // order on any host.
      std::memcpy(address, &ip, sizeof(ip));
    }
    xorAddressBytes(address, addressBytes, transactionId_);
    writer.writeBytes(address, addressBytes);
  }
  if (addIntegrity) {
    // The digest covers a length field that ends right after MESSAGE-INTEGRITY.
    writeLengthField(buffer, size_ - kHeaderLength - kFingerprintAttrLength);
    // written() ends just before the MESSAGE-INTEGRITY header. In the 52-byte example the digest
    // covers 20 bytes, with the length field set to 24.
    const uint8_t* digest = crypto_ != nullptr
                                ? crypto_->ComputeHmacSha1(password_, buffer, static_cast<int32_t>(writer.written()))
                                : nullptr;
    // Without a crypto object or a digest the attribute is still written, filled with zeros, so
    // the message keeps the size already announced.
    static constexpr uint8_t kNoDigest[kMessageIntegrityLength] = {};
    writer.writeUInt16(kAttrMessageIntegrity);
    writer.writeUInt16(kMessageIntegrityLength);
    // This points into the caller's buffer, not into data_, so it is valid only as long as the
    // caller keeps that buffer.
    messageIntegrity_ = buffer + writer.written();
    writer.writeBytes(digest != nullptr ? digest : kNoDigest, kMessageIntegrityLength);
    // The full length, 32 in the example, must be back before the CRC is taken, because Parse
    // computes the CRC over the message as received.
    writeLengthField(buffer, size_ - kHeaderLength);
  } else {
    messageIntegrity_ = nullptr;
  }
  const uint32_t fingerprint = crc32(buffer, writer.written()) ^ kFingerprintXor;
  writer.writeUInt16(kAttrFingerprint);
  writer.writeUInt16(kFingerprintLength);
  writer.writeUInt32(fingerprint);
  hasFingerprint_ = true;
}

// Only stores the password; the digest is computed by the next Serialize. An empty password leaves
// MESSAGE-INTEGRITY out.
void StunPacket::Authenticate(const std::string& password) {
  MERVO_LOG_DEBUG("StunPacket Authenticate");
  if (class_ == ErrorResponse) {
    MERVO_LOG_ERROR("cannot set password for ErrorResponse messages");
    return;
  }
  password_ = password;
}

// Recomputes the HMAC over the received bytes and compares it with the digest they carry.
// kAuthUncheckable means that no comparison took place, while kAuthWrong also covers a digest that
// could not be computed.
StunPacket::AuthResult StunPacket::CheckAuthentication(const std::string& /*localUsername*/,
                                                       const std::string& password) {
  MERVO_LOG_DEBUG("StunPacket CheckAuthentication");
  if (class_ == Request || class_ == Indication) {
    MERVO_LOG_ERROR("cannot check authentication for a STUN request");
    return kAuthUncheckable;
  }
  MERVO_LOG_INFO("check authentication for a STUN response");
  // FINGERPRINT is required because the offsets below assume that it takes up the last 8 bytes.
  if (messageIntegrity_ == nullptr || !hasFingerprint_ || crypto_ == nullptr) return kAuthUncheckable;
  uint8_t* bytes = data_.get();
  // Only a received message can be checked: the value must lie inside it,
  // directly before FINGERPRINT.
  if (bytes == nullptr || messageIntegrity_ != bytes + size_ - kFingerprintAttrLength - kMessageIntegrityLength) {
    return kAuthUncheckable;
  }
  const int32_t covered = size_ - kFingerprintAttrLength - kMessageIntegrityAttrLength;
  // The sender's digest was made with a length field that leaves out FINGERPRINT, so that value is
  // put back for the computation and the received one is restored right after. For 52 bytes the
  // field goes from 32 to 24 and back, and the first 20 bytes are covered.
  writeLengthField(bytes, size_ - kHeaderLength - kFingerprintAttrLength);
  const uint8_t* digest = crypto_->ComputeHmacSha1(password, bytes, covered);
  writeLengthField(bytes, size_ - kHeaderLength);
  if (digest != nullptr && std::memcmp(digest, messageIntegrity_, kMessageIntegrityLength) == 0) return kAuthOk;
  return kAuthWrong;
}

void StunPacket::Dump() const {
  MERVO_LOG_DEBUG("StunPacket Dump");
  MERVO_LOG_INFO("<StunPacket>");
  // The mask keeps the index inside the four names, even if the constructor was given a larger
  // class value.
  const char* className = kClassNames[class_ & 3];
  if (method_ == Binding) {
    MERVO_LOG_INFO("  Binding %s", className);
  } else {
    MERVO_LOG_WARN("%s with unknown method %d", className, static_cast<int>(method_));
  }
  MERVO_LOG_INFO("  size: %d bytes", size_);
  MERVO_LOG_INFO("  transactionId: %s", toHex(transactionId_.data(), transactionId_.size()).c_str());
  if (errorCode_ != 0) MERVO_LOG_INFO("  errorCode: %d", static_cast<int>(errorCode_));
  if (!username_.empty()) MERVO_LOG_INFO("  username: %s", username_.c_str());
  if (priority_ != 0) MERVO_LOG_INFO("  priority: %u", priority_);
  // uint64_t may be unsigned long on some platforms, so the cast makes the argument match %llu.
  if (iceControlling_ != 0) MERVO_LOG_INFO("  iceControlling: %llu", static_cast<unsigned long long>(iceControlling_));
  if (iceControlled_ != 0) MERVO_LOG_INFO("  iceControlled: %llu", static_cast<unsigned long long>(iceControlled_));
  if (useCandidate_) MERVO_LOG_INFO("  useCandidate");
  if (messageIntegrity_ != nullptr) {
    MERVO_LOG_INFO("  messageIntegrity: %s", toHex(messageIntegrity_, kMessageIntegrityLength).c_str());
  }
  if (hasFingerprint_) MERVO_LOG_INFO("  has fingerprint");
  MERVO_LOG_INFO("</StunPacket>");
}

}  // namespace mervo
