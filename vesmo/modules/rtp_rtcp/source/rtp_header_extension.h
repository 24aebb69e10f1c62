// A stream's table from local extension ID to extension type, for one
// direction. The sender lays out its one-byte extension block from it; the
// parser reads received blocks through it.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

// One-byte form (profile 0xBEDE): the block header, and each type's element
// length with its ID byte.
constexpr uint16_t kRtpOneByteHeaderExtensionId = 0xBEDE;
constexpr size_t kRtpOneByteHeaderLength = 4;
constexpr size_t kTransmissionTimeOffsetLength = 4;
constexpr size_t kAudioLevelLength = 2;
constexpr size_t kAbsoluteSendTimeLength = 4;
constexpr size_t kVideoRotationLength = 2;
constexpr size_t kTransportSequenceNumberLength = 3;
constexpr size_t kRtpStreamIdLength = 2;
constexpr size_t kRepairedRtpStreamIdLength = 2;
constexpr size_t kAlphaChannelIdLength = 2;

// Local IDs of the one-byte form; 15 ends a block.
constexpr uint8_t kRtpExtensionMinId = 1;
constexpr uint8_t kRtpExtensionMaxId = 14;

// The element length of a type, ID byte included; 0 for kRtpExtensionNone
// and unknown values.
size_t RtpExtensionElementLength(RTPExtensionType type);

class RtpHeaderExtensionMap {
 public:
  RtpHeaderExtensionMap() = default;

  void Erase() { entries_.clear(); }

  // Fails (-1) for an ID outside 1 to 14, an ID taken by another type, or
  // kRtpExtensionNone; the same type under its own ID becomes active again.
  int32_t Register(RTPExtensionType type, uint8_t id);
  // Removes the type's entries; always 0.
  int32_t Deregister(RTPExtensionType type);
  // Whether a registered type counts in the block layout; false when the type
  // is not registered.
  bool SetActive(RTPExtensionType type, bool active);

  bool IsRegistered(RTPExtensionType type) const;
  // 0 and the type registered under the ID, -1 when none is.
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  // 0 and the ID of the type, -1 when it is not registered.
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;

  // Active entries in ID order.
  int32_t Size() const;
  RTPExtensionType First() const;
  // The active type after the given one; kRtpExtensionNone after the last or
  // for a type that is not registered.
  RTPExtensionType Next(RTPExtensionType type) const;

  // Where the type's element starts in the one-byte block, the block header
  // included; -1 when the type is not registered.
  int32_t GetLengthUntilBlockStartInBytes(RTPExtensionType type) const;
  // The whole one-byte block of the active entries, rounded up to 4 bytes;
  // 0 when none is active.
  size_t GetTotalLengthInBytes() const;

 private:
  struct Entry {
    RTPExtensionType type;
    size_t length;
    bool active;
  };

  std::map<uint8_t, Entry> entries_;  // by ID
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_
