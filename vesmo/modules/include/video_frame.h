// One video frame of the engine: a raw picture (I420 or a native handle)
// with its times and rotation, or, for the system's pre-encoded frames, the
// encoded bytes with their type. Copies share their buffers.
#ifndef VESMO_MODULES_INCLUDE_VIDEO_FRAME_H_
#define VESMO_MODULES_INCLUDE_VIDEO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/branch/modules/include/frame_type.h"

namespace vesmo {

// Bytes of an already-encoded frame, with the picture size they encode.
class EncodedDataBuffer {
 public:
  // An empty buffer (size 0) of that capacity.
  static std::shared_ptr<EncodedDataBuffer> Create(size_t capacity, int width, int height);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  // False, and nothing changes, for a size above the capacity.
  bool set_size(size_t size);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  EncodedDataBuffer(size_t capacity, int width, int height);

  std::unique_ptr<uint8_t[]> data_;
  const size_t capacity_;
  size_t size_ = 0;
  const int width_;
  const int height_;
};

class VideoFrame {
 public:
  // An empty frame: no picture, no encoded bytes.
  VideoFrame() = default;
  VideoFrame(std::shared_ptr<VideoFrameBuffer> buffer, uint32_t timestamp, int64_t render_time_ms,
             VideoRotation rotation);

  // Of the picture, or of the encoded bytes when there is no picture; 0 for
  // an empty frame.
  int width() const;
  int height() const;
  // Neither a picture nor encoded bytes.
  bool IsEmpty() const { return !buffer_ && !encoded_data_; }

  const std::shared_ptr<VideoFrameBuffer>& video_frame_buffer() const { return buffer_; }
  void set_video_frame_buffer(std::shared_ptr<VideoFrameBuffer> buffer) { buffer_ = std::move(buffer); }

  uint32_t timestamp() const { return timestamp_; }  // RTP, 90 kHz
  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }
  int64_t render_time_ms() const { return render_time_ms_; }
  void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  // Pre-encoded frames: the capturer's raw video type (91 to 98; 0 for a raw
  // frame), the codec kind and the frame type (key or delta) of the bytes.
  bool is_pre_encoded() const { return encoded_video_type_ != 0; }
  int32_t encoded_video_type() const { return encoded_video_type_; }
  int32_t encoded_codec_type() const { return encoded_codec_type_; }
  FrameType encoded_frame_type() const { return encoded_frame_type_; }
  void SetPreEncoded(int32_t video_type, int32_t codec_type, FrameType frame_type);
  const std::shared_ptr<EncodedDataBuffer>& encoded_data() const { return encoded_data_; }
  void set_encoded_data(std::shared_ptr<EncodedDataBuffer> data) { encoded_data_ = std::move(data); }

  // The capturer's value, passed on unchanged.
  double frame_attribute() const { return frame_attribute_; }
  void set_frame_attribute(double attribute) { frame_attribute_ = attribute; }

  // Copied from the encoded image to the decoded picture.
  uint64_t frame_tag() const { return frame_tag_; }
  void set_frame_tag(uint64_t tag) { frame_tag_ = tag; }
  // How many encoded frames the decoder had received when it made this one.
  uint64_t receive_count() const { return receive_count_; }
  void set_receive_count(uint64_t count) { receive_count_ = count; }

 private:
  std::shared_ptr<VideoFrameBuffer> buffer_;
  uint32_t timestamp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t render_time_ms_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;

  int32_t encoded_video_type_ = 0;
  int32_t encoded_codec_type_ = 0;
  FrameType encoded_frame_type_ = kEmptyFrame;
  std::shared_ptr<EncodedDataBuffer> encoded_data_;
  double frame_attribute_ = 0.0;
  uint64_t frame_tag_ = 0;
  uint64_t receive_count_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_INCLUDE_VIDEO_FRAME_H_
