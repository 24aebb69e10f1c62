// What the receive side remembers about a frame from the moment it enters
// the decoder until its picture comes out, keyed by RTP timestamp.
#ifndef VESMO_MODULES_VIDEO_CODING_TIMESTAMP_MAP_H_
#define VESMO_MODULES_VIDEO_CODING_TIMESTAMP_MAP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/common_video/include/video_rotation.h"

namespace vesmo {

// Frames a decoder may hold at once before their timing data is lost.
constexpr size_t kDecoderFrameMemoryLength = 40;

struct VCMFrameInformation {
  int64_t decodeStartTimeMs = 0;
  int64_t renderTimeMs = 0;
  // Capture time on this side's NTP clock, from the frame's packets; 0 or
  // less when not known.
  int64_t ntpTimeMs = 0;
  VideoRotation rotation = kVideoRotation_0;
};

// Entries in insertion order; adding to a full map drops the oldest. Not
// locked: its owner guards it.
class VCMTimestampMap {
 public:
  explicit VCMTimestampMap(size_t capacity = kDecoderFrameMemoryLength);

  void Add(uint32_t timestamp, const VCMFrameInformation& data);
  // Takes out the entry of the timestamp. Older entries before it are
  // discarded on the way; a newer one stops the search. False when no entry
  // matched.
  bool Pop(uint32_t timestamp, VCMFrameInformation* data);

  bool IsEmpty() const { return size_ == 0; }
  size_t Size() const { return size_; }

 private:
  struct Entry {
    uint32_t timestamp = 0;
    VCMFrameInformation data;
  };

  std::vector<Entry> ring_;
  size_t first_ = 0;  // oldest entry
  size_t size_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_TIMESTAMP_MAP_H_
