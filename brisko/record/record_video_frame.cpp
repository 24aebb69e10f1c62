/*
 * Checks pushed frames, copies them into memory the recorder owns and bounds the queue of copies
 * both on push and on take. Taking either moves a frame out or copies the last one. None of this
 * locks, so threads that share a queue must serialise their calls.
 */
#include "brisko/record/record_video_frame.h"

#include <cstring>
#include <new>
#include <utility>

#include "brisko/record/i420_picture.h"

namespace brisko {

bool VideoFrameAcceptable(const AVVideoFrameData& frame) {
  if (frame.size < 0 || (frame.size > 0 && frame.data == nullptr)) return false;
  if (frame.type != kAVFrameI420) return true;  // queued, never drawn
  if (frame.width <= 0 || frame.height <= 0) return false;
  return frame.size >= I420Picture::BufferSize(frame.width, frame.height);
}

AVRecordOwnedFrame CopyVideoFrame(const AVVideoFrameData& frame) {
  AVRecordOwnedFrame copy(new (std::nothrow) AVVideoFrameData());
  if (copy == nullptr) return nullptr;
  const size_t size = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
  // An empty frame still gets one byte, so a returned copy has non-null data even at size 0.
  copy->data = new (std::nothrow) uint8_t[size > 0 ? size : 1];
  if (copy->data == nullptr) return nullptr;
  if (size > 0) std::memcpy(copy->data, frame.data, size);
  copy->size = static_cast<int32_t>(size);
  copy->width = frame.width;
  copy->height = frame.height;
  copy->type = frame.type;
  copy->fps = 30;
  copy->dts = copy->pts = 0;
  return copy;
}

void PushVideoFrameTrimmed(AVRecordFrameQueue* queue, AVRecordOwnedFrame frame) {
  if (queue->size() >= kVideoQueuePushLimit) {
    while (queue->size() > 1) queue->pop_front();
  }
  queue->push_back(std::move(frame));
}

AVRecordOwnedFrame TakeVideoFrame(AVRecordFrameQueue* queue) {
  // Two frames pass untouched; three are cut to the newest, which then leaves as a copy through
  // the single-frame branch.
  if (queue->size() > kVideoQueueTakeLimit) {
    while (queue->size() > 1) queue->pop_front();
  }
  if (queue->empty()) return nullptr;
  if (queue->size() == 1) return CopyVideoFrame(*queue->front());
  AVRecordOwnedFrame older = std::move(queue->front());
  queue->pop_front();
  return older;
}

}  // namespace brisko
