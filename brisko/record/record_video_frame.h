// The video frames the recorder keeps per member: owned copies of what the
// SDK pushed (or of a placeholder picture), in arrival order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "brisko/base/av_frame_data.h"

namespace brisko {

inline constexpr char kScreenShareKeyPrefix[] = "video_share_";

// A frame record whose bytes the recorder owns; frame.data points into bytes
// (allocated with new[], so a picture can adopt them).
struct RecordVideoFrame {
  AVVideoFrameData frame;
  std::unique_ptr<uint8_t[]> bytes;

  // The bytes, handed over; the record keeps its sizes but no data.
  uint8_t* Release() {
    frame.data = nullptr;
    return bytes.release();
  }
};

using RecordVideoFrameQueue = std::deque<RecordVideoFrame>;

// At push, a queue holding this many frames or more keeps only its newest.
inline constexpr size_t kVideoQueuePushLimit = 5;
// At take, a queue holding more than this many keeps only its newest.
inline constexpr size_t kVideoQueueTakeLimit = 2;

// The member key of a video member: the user id for a camera (type 0), the
// screen-share prefix and the user id for a screen (type 1).
std::string VideoMemberKey(const std::string& user_id, int32_t type);

// Whether a pushed frame can be copied and, for I420, drawn: a non-negative
// size with data behind it, and an I420 frame of positive width and height
// whose size holds at least its packed planes (the composer reads them all).
bool VideoFrameAcceptable(const AVVideoFrameData& frame);

// A copy of size bytes with size, width, height and type; fps 30, dts and
// pts 0. False when the bytes cannot be allocated.
bool CopyVideoFrame(const AVVideoFrameData& frame, RecordVideoFrame* out);

// Appends, first freeing all but the newest of a queue that holds
// kVideoQueuePushLimit frames or more.
void PushVideoFrameTrimmed(RecordVideoFrameQueue* queue, RecordVideoFrame frame);

// Frees all but the newest of more than kVideoQueueTakeLimit frames, then
// gives the one frame left as a copy (it stays queued, so a member whose
// frames stop keeps its last picture) or the older of two (removed). False
// for an empty queue or a failed copy.
bool TakeVideoFrame(RecordVideoFrameQueue* queue, RecordVideoFrame* out);

}  // namespace brisko
