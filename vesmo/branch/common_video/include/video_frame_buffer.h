// Picture memory behind a video frame: planar I420 in one block, or a
// handle of a platform picture.
#ifndef VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
#define VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesmo {

class VideoFrameBuffer {
 public:
  virtual ~VideoFrameBuffer() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;

  // Null for a native handle.
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

  // Null for a buffer in memory.
  virtual void* native_handle() const = 0;
  // An I420 buffer with the same picture: itself for a buffer in memory, a
  // converted copy for a native handle (null when it cannot be converted).
  virtual std::shared_ptr<VideoFrameBuffer> NativeToI420Buffer() = 0;
};

// I420 in one allocation: the Y plane, then U, then V, each right behind the
// previous one (stride x rows), so a reader given only the Y pointer finds
// the chroma planes. Chroma planes are (width + 1) / 2 x (height + 1) / 2, so
// odd sizes keep their last column and row.
class I420Buffer : public VideoFrameBuffer, public std::enable_shared_from_this<I420Buffer> {
 public:
  static int ChromaWidth(int width) { return (width + 1) / 2; }
  static int ChromaHeight(int height) { return (height + 1) / 2; }

  // Strides of the width and the chroma width. Null for a size that is not
  // positive or too large.
  static std::shared_ptr<I420Buffer> Create(int width, int height);
  // Null also when a stride is below its plane's width.
  static std::shared_ptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u, int stride_v);
  // A contiguous copy of any buffer in memory; null for a native handle.
  static std::shared_ptr<I420Buffer> Copy(const VideoFrameBuffer& source);

  ~I420Buffer() override;

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override;
  const uint8_t* DataV() const override;
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }
  void* native_handle() const override { return nullptr; }
  std::shared_ptr<VideoFrameBuffer> NativeToI420Buffer() override { return shared_from_this(); }

  uint8_t* MutableDataY() { return data_.get(); }
  uint8_t* MutableDataU() { return const_cast<uint8_t*>(DataU()); }
  uint8_t* MutableDataV() { return const_cast<uint8_t*>(DataV()); }

  // Bytes of the whole block, all three planes.
  size_t AllocatedSize() const { return allocated_; }
  // Sets every byte to 0; pooled buffers are reused uninitialised otherwise.
  void InitializeData();

 private:
  struct AlignedFree {
    void operator()(uint8_t* data) const;
  };

  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v, size_t allocated, uint8_t* data);

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  const size_t allocated_;
  std::unique_ptr<uint8_t, AlignedFree> data_;
};

// A platform picture the engine passes through without touching its pixels.
// The owner of the handle knows how to turn it into I420.
class NativeHandleBuffer : public VideoFrameBuffer {
 public:
  NativeHandleBuffer(void* native_handle, int width, int height)
      : native_handle_(native_handle), width_(width), height_(height) {}

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return nullptr; }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }
  int StrideY() const override { return 0; }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  void* native_handle() const override { return native_handle_; }

 private:
  void* const native_handle_;
  const int width_;
  const int height_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
