// Any buffer a camera driver may hand over, with any size and byte count it
// may claim: the conversion either refuses it or fills the NV12 picture,
// and reads and writes nothing outside the mapped frame and the planes.
//
// Input: flags (bit 0 MJPEG, bit 1 a target one pixel wider, bit 2 a chroma
// plane one byte short), width and height (u16), bytes per line and bytes
// used (u32, 0 = the frame's own size), all little endian, then the frame.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video/v4l2/convert/frame_conversion.h"
#include "platform/video/v4l2/convert/guarded_bytes.h"

namespace {

using namespace platform::video::v4l2;

constexpr size_t kHeaderBytes = 13;
// Pictures larger than this get no planes (the refusal is still checked).
constexpr uint64_t kMaxTargetPixels = 1u << 22;

uint32_t readLe(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t flags = data[0];
  CapturedFrame frame;
  frame.pixelFormat = (flags & 1) != 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
  frame.width = readLe(data + 1, 2);
  frame.height = readLe(data + 3, 2);
  frame.bytesPerLine = readLe(data + 5, 4);
  const uint32_t used = readLe(data + 9, 4);
  GuardedBytes mapped(data + kHeaderBytes, size - kHeaderBytes);
  frame.data = mapped.data();
  frame.bufferLength = mapped.size();
  frame.bytesUsed = used != 0 ? used : mapped.size();

  Nv12Target target;
  target.width = frame.width + ((flags & 2) != 0 ? 1 : 0);
  target.height = frame.height;
  std::unique_ptr<GuardedBytes> luma;
  std::unique_ptr<GuardedBytes> chroma;
  const uint64_t pixels = static_cast<uint64_t>(target.width) * target.height;
  if (pixels > 0 && pixels <= kMaxTargetPixels) {
    target.yStride = target.width;
    target.uvStride = nv12ChromaRowBytes(target.width);
    target.yBytes = target.yStride * target.height;
    target.uvBytes = target.uvStride * nv12ChromaRows(target.height) - ((flags & 4) != 0 ? 1 : 0);
    luma = std::make_unique<GuardedBytes>(target.yBytes);
    chroma = std::make_unique<GuardedBytes>(target.uvBytes);
    target.y = luma->data();
    target.uv = chroma->data();
  }

  const ConversionResult result = convertToNv12(frame, target);
  if (result != ConversionResult::kOk) return 0;
  // A frame taken must have been what it claimed to be.
  if (frame.bytesUsed > frame.bufferLength || frame.width == 0 || frame.height == 0 ||
      frame.width > kMaxFrameDimension || frame.height > kMaxFrameDimension || (flags & 6) != 0) {
    __builtin_trap();
  }
  if (frame.pixelFormat == V4L2_PIX_FMT_YUYV) {
    const uint64_t stride = frame.bytesPerLine != 0 ? frame.bytesPerLine : uint64_t{frame.width} * 2;
    if (frame.width % 2 != 0 || stride < uint64_t{frame.width} * 2 ||
        frame.bytesUsed < stride * (frame.height - 1) + uint64_t{frame.width} * 2) {
      __builtin_trap();
    }
  }
  return 0;
}
