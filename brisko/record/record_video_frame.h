// The video frames the recorder keeps per member: owned copies of what the
// SDK pushed (or of a placeholder picture), in arrival order.
#pragma once

#include <cstddef>
#include <deque>

#include "brisko/record/av_record.h"

namespace brisko {

using AVRecordFrameQueue = std::deque<AVRecordOwnedFrame>;

// At push, a queue holding this many frames or more keeps only its newest.
inline constexpr size_t kVideoQueuePushLimit = 5;
// At take, a queue holding more than this many keeps only its newest.
inline constexpr size_t kVideoQueueTakeLimit = 2;

// Whether a pushed frame can be copied and, for I420, drawn: a non-negative
// size with data behind it, and an I420 frame of positive width and height
// whose size holds at least its packed planes (the composer reads them all).
bool VideoFrameAcceptable(const AVVideoFrameData& frame);

// A copy of size bytes with size, width, height and type; fps 30, dts and
// pts 0. Null when the bytes cannot be allocated.
AVRecordOwnedFrame CopyVideoFrame(const AVVideoFrameData& frame);

// Appends, first freeing all but the newest of a queue that holds
// kVideoQueuePushLimit frames or more.
void PushVideoFrameTrimmed(AVRecordFrameQueue* queue, AVRecordOwnedFrame frame);

// Frees all but the newest of more than kVideoQueueTakeLimit frames, then
// gives the one frame left as a copy (it stays queued, so a member whose
// frames stop keeps its last picture) or the older of two (removed). Null
// for an empty queue or a failed copy.
AVRecordOwnedFrame TakeVideoFrame(AVRecordFrameQueue* queue);

}  // namespace brisko
