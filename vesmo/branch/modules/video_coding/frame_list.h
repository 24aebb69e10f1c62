// The jitter buffer's frame lists: frames by RTP timestamp, oldest first,
// with the wrap-around order of timestamps.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_LIST_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_LIST_H_

#include <cstdint>
#include <list>
#include <map>

#include "vesmo/branch/rtc_base/sequence_number_util.h"

namespace vesmo {

class VCMDecodingState;
class VCMFrameBuffer;

using UnorderedFrameList = std::list<VCMFrameBuffer*>;

class TimestampLessThan {
 public:
  bool operator()(uint32_t timestamp1, uint32_t timestamp2) const {
    return IsNewerTimestamp(timestamp2, timestamp1);
  }
};

// Holds, does not own, its frames.
class FrameList : public std::map<uint32_t, VCMFrameBuffer*, TimestampLessThan> {
 public:
  void InsertFrame(VCMFrameBuffer* frame);
  // Takes the frame with this timestamp out; null when there is none.
  VCMFrameBuffer* PopFrame(uint32_t timestamp);
  // The oldest and the newest frame; the list must not be empty.
  VCMFrameBuffer* Front() const;
  VCMFrameBuffer* Back() const;
  // Moves frames from the front into free_frames, at least one, until the
  // front is a key frame. key_frame_it is then the key frame, or end() when
  // the list ran empty. Returns the number of frames moved.
  int RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames);
  // Moves old frames, and empty frames the decoding state can step over,
  // from the front into free_frames; stops at the first frame that is
  // neither. An empty frame alone in the list stays.
  void CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames);
  // Moves every frame, reset, into free_frames.
  void Reset(UnorderedFrameList* free_frames);
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_FRAME_LIST_H_
