#include "vesmo/modules/video_coding/timestamp_map.h"

namespace vesmo {
namespace {

// a is newer than b in RTP timestamp order (32-bit wrap-around).
bool IsNewerFrameTimestamp(uint32_t a, uint32_t b) {
  if (a == b) return false;
  const uint32_t diff = a - b;
  if (diff == 0x80000000u) return a > b;
  return diff < 0x80000000u;
}

}  // namespace

VCMTimestampMap::VCMTimestampMap(size_t capacity) : ring_(capacity > 0 ? capacity : 1) {}

void VCMTimestampMap::Add(uint32_t timestamp, const VCMFrameInformation& data) {
  if (size_ == ring_.size()) {
    first_ = (first_ + 1) % ring_.size();
    --size_;
  }
  ring_[(first_ + size_) % ring_.size()] = Entry{timestamp, data};
  ++size_;
}

bool VCMTimestampMap::Pop(uint32_t timestamp, VCMFrameInformation* data) {
  while (size_ > 0) {
    const Entry& entry = ring_[first_];
    if (entry.timestamp == timestamp) {
      if (data) *data = entry.data;
      first_ = (first_ + 1) % ring_.size();
      --size_;
      return true;
    }
    if (IsNewerFrameTimestamp(entry.timestamp, timestamp)) {
      // The wanted frame was dropped before it was found.
      return false;
    }
    // An older frame whose picture never came: forget it.
    first_ = (first_ + 1) % ring_.size();
    --size_;
  }
  return false;
}

}  // namespace vesmo
