#include "vesmo/branch/modules/video_coding/frame_list.h"

#include <algorithm>

#include "vesmo/branch/modules/video_coding/decoding_state.h"
#include "vesmo/branch/modules/video_coding/frame_buffer.h"
#include "vesmo/branch/rtc_base/trace_event.h"

namespace vesmo {

void FrameList::InsertFrame(VCMFrameBuffer* frame) {
  // Frames mostly arrive newest last: hint the end.
  insert(end(), value_type(frame->TimeStamp(), frame));
}

VCMFrameBuffer* FrameList::PopFrame(uint32_t timestamp) {
  auto it = find(timestamp);
  if (it == end()) {
    // Timestamps that no half of the range holds (a sender that restarted
    // them more than once, or one that sends anything) have no consistent
    // wrap order, and the search can miss a frame that is there; a second
    // frame of that timestamp would then split its packets, or be lost from
    // the pool when the insertion finds the first.
    it = std::find_if(begin(), end(), [timestamp](const value_type& entry) { return entry.first == timestamp; });
    if (it == end()) return nullptr;
  }
  VCMFrameBuffer* frame = it->second;
  erase(it);
  return frame;
}

VCMFrameBuffer* FrameList::Front() const { return begin()->second; }

VCMFrameBuffer* FrameList::Back() const { return rbegin()->second; }

int FrameList::RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames) {
  int drop_count = 0;
  auto it = begin();
  while (!empty()) {
    it->second->Reset();
    free_frames->push_back(it->second);
    erase(it++);
    ++drop_count;
    if (it != end() && it->second->FrameType() == kVideoFrameKey) {
      *key_frame_it = it;
      return drop_count;
    }
  }
  *key_frame_it = end();
  return drop_count;
}

void FrameList::CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames) {
  while (!empty()) {
    VCMFrameBuffer* oldest_frame = Front();
    bool remove_frame;
    if (oldest_frame->GetState() == kStateEmpty && size() > 1) {
      remove_frame = decoding_state->UpdateEmptyFrame(oldest_frame);
    } else {
      remove_frame = decoding_state->IsOldFrame(oldest_frame);
    }
    if (!remove_frame) break;
    free_frames->push_back(oldest_frame);
    TRACE_EVENT_INSTANT1("webrtc", "JB::OldOrEmptyFrameDropped", "timestamp", oldest_frame->TimeStamp());
    erase(begin());
  }
}

void FrameList::Reset(UnorderedFrameList* free_frames) {
  while (!empty()) {
    begin()->second->Reset();
    free_frames->push_back(begin()->second);
    erase(begin());
  }
}

}  // namespace vesmo
