/*
 * Keeps the rules behind a frame and its encoded bytes: the used size never exceeds the capacity,
 * and a picture's dimensions win over those of the encoded bytes.
 */
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

std::shared_ptr<EncodedDataBuffer> EncodedDataBuffer::Create(size_t capacity, int width, int height) {
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<EncodedDataBuffer>(new EncodedDataBuffer(capacity, width, height));
}

// The trailing () zeroes the bytes. A capacity of 0 still allocates one byte, while capacity()
// reports 0.
EncodedDataBuffer::EncodedDataBuffer(size_t capacity, int width, int height)
    : data_(new uint8_t[capacity > 0 ? capacity : 1]()), capacity_(capacity), width_(width), height_(height) {}

bool EncodedDataBuffer::set_size(size_t size) {
  if (size > capacity_) return false;
  size_ = size;
  return true;
}

VideoFrame::VideoFrame(std::shared_ptr<VideoFrameBuffer> buffer, uint32_t timestamp, int64_t render_time_ms,
                       VideoRotation rotation)
    : buffer_(std::move(buffer)), timestamp_(timestamp), render_time_ms_(render_time_ms), rotation_(rotation) {}

int VideoFrame::width() const {
  if (buffer_) return buffer_->width();
  return encoded_data_ ? encoded_data_->width() : 0;
}

int VideoFrame::height() const {
  if (buffer_) return buffer_->height();
  return encoded_data_ ? encoded_data_->height() : 0;
}

// A video_type of 0 leaves the frame counted as raw; the bytes themselves are set separately.
void VideoFrame::SetPreEncoded(int32_t video_type, int32_t codec_type, FrameType frame_type) {
  encoded_video_type_ = video_type;
  encoded_codec_type_ = codec_type;
  encoded_frame_type_ = frame_type;
}

}  // namespace vesmo
