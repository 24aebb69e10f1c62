#include "brisko/record/record_video_frame.h"

#include <cstring>
#include <new>
#include <utility>

#include "brisko/record/i420_picture.h"

namespace brisko {

std::string VideoMemberKey(const std::string& user_id, int32_t type) {
  return type == 1 ? kScreenShareKeyPrefix + user_id : user_id;
}

bool VideoFrameAcceptable(const AVVideoFrameData& frame) {
  if (frame.size < 0 || (frame.size > 0 && frame.data == nullptr)) return false;
  if (frame.type != kAVFrameI420) return true;  // queued, never drawn
  if (frame.width <= 0 || frame.height <= 0) return false;
  return frame.size >= I420Picture::BufferSize(frame.width, frame.height);
}

bool CopyVideoFrame(const AVVideoFrameData& frame, RecordVideoFrame* out) {
  RecordVideoFrame copy;
  const size_t size = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
  copy.bytes.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (copy.bytes == nullptr) return false;
  if (size > 0) std::memcpy(copy.bytes.get(), frame.data, size);
  copy.frame.data = copy.bytes.get();
  copy.frame.size = frame.size > 0 ? frame.size : 0;
  copy.frame.width = frame.width;
  copy.frame.height = frame.height;
  copy.frame.type = frame.type;
  copy.frame.fps = 30;
  copy.frame.dts = copy.frame.pts = 0;
  *out = std::move(copy);
  return true;
}

void PushVideoFrameTrimmed(RecordVideoFrameQueue* queue, RecordVideoFrame frame) {
  if (queue->size() >= kVideoQueuePushLimit) {
    while (queue->size() > 1) queue->pop_front();
  }
  queue->push_back(std::move(frame));
}

bool TakeVideoFrame(RecordVideoFrameQueue* queue, RecordVideoFrame* out) {
  if (queue->size() > kVideoQueueTakeLimit) {
    while (queue->size() > 1) queue->pop_front();
  }
  if (queue->empty()) return false;
  if (queue->size() == 1) return CopyVideoFrame(queue->front().frame, out);
  *out = std::move(queue->front());
  queue->pop_front();
  return true;
}

}  // namespace brisko
