/*
 * Keeps extension types by local ID in an ordered map and derives the layout of the one-byte block
 * from it. Register stores each type's element length in its entry, so the layout queries only add
 * up stored lengths in ID order. An inactive entry keeps its ID and is still found by GetType and
 * GetId, while Size, First, Next and the length sums pass over it. The map takes no lock of its
 * own.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"

namespace vesmo {

size_t RtpExtensionElementLength(RTPExtensionType type) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
      return kTransmissionTimeOffsetLength;
    case kRtpExtensionAudioLevel:
      return kAudioLevelLength;
    case kRtpExtensionAbsoluteSendTime:
      return kAbsoluteSendTimeLength;
    case kRtpExtensionVideoRotation:
      return kVideoRotationLength;
    case kRtpExtensionTransportSequenceNumber:
      return kTransportSequenceNumberLength;
    case kRtpExtensionRtpStreamId:
      return kRtpStreamIdLength;
    case kRtpExtensionRepairedRtpStreamId:
      return kRepairedRtpStreamIdLength;
    case kRtpExtensionAlphaChannelId:
      return kAlphaChannelIdLength;
    case kRtpExtensionNone:
      break;
  }
  return 0;
}

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < kRtpExtensionMinId || id > kRtpExtensionMaxId) return -1;
  const size_t length = RtpExtensionElementLength(type);
  // Length 0 marks a type without an element, so kRtpExtensionNone and unknown values never reach
  // the map.
  if (length == 0) return -1;
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    // A refused registration leaves the existing entry, its active flag included, untouched.
    if (it->second.type != type) return -1;
    it->second.active = true;
    return 0;
  }
  entries_.emplace(id, Entry{type, length, true});
  return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  std::erase_if(entries_, [type](const auto& e) { return e.second.type == type; });
  return 0;
}

bool RtpHeaderExtensionMap::SetActive(RTPExtensionType type, bool active) {
  bool found = false;
  for (auto& [id, entry] : entries_) {
    if (entry.type == type) {
      entry.active = active;
      found = true;
    }
  }
  return found;
}

bool RtpHeaderExtensionMap::IsRegistered(RTPExtensionType type) const {
  uint8_t id;
  // GetId ignores the active flag, so a deactivated type still counts as registered.
  return GetId(type, &id) == 0;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return -1;
  *type = it->second.type;
  return 0;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  for (const auto& [entry_id, entry] : entries_) {
    if (entry.type == type) {
      *id = entry_id;
      return 0;
    }
  }
  return -1;
}

int32_t RtpHeaderExtensionMap::Size() const {
  int32_t count = 0;
  for (const auto& [id, entry] : entries_) count += entry.active ? 1 : 0;
  return count;
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  for (const auto& [id, entry] : entries_) {
    if (entry.active) return entry.type;
  }
  return kRtpExtensionNone;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return kRtpExtensionNone;
  // The walk resumes after the ID of the given type, which may itself be inactive.
  for (auto it = entries_.upper_bound(id); it != entries_.end(); ++it) {
    if (it->second.active) return it->second.type;
  }
  return kRtpExtensionNone;
}

int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return -1;
  size_t length = kRtpOneByteHeaderLength;
  // Only active entries with lower IDs count; the type's own flag is not looked at. With 4 bytes
  // under ID 1 and 2 under ID 3, a type under ID 5 starts at 4 + 4 + 2 = 10.
  for (auto it = entries_.begin(); it != entries_.end() && it->first != id; ++it) {
    if (it->second.active) length += it->second.length;
  }
  return static_cast<int32_t>(length);
}

size_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
  size_t length = 0;
  for (const auto& [id, entry] : entries_) length += entry.active ? entry.length : 0;
  // Without elements there is no block, so the header is not counted either.
  if (length == 0) return 0;
  length += kRtpOneByteHeaderLength;
  // Rounds up to a multiple of 4: 15 becomes 18, and clearing the low two bits gives 16.
  return (length + 3) & ~size_t{3};
}

}  // namespace vesmo
