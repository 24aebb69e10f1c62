/*
 * Turns one camera frame into NV12 through libyuv, and only after its format, size and byte counts
 * have been checked. convertToNv12 makes the checks common to both formats and then picks a helper
 * for YUYV or MJPEG, whose arithmetic relies on those checks having passed. The helpers add the
 * checks of their own format, measure the target with targetFits and leave all writing to one last
 * libyuv call. No state is kept between calls.
 */
#include "platform/video/v4l2/convert/frame_conversion.h"

#include <linux/videodev2.h>

#include <climits>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"

namespace platform::video::v4l2 {

namespace {

bool sizeInRange(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxFrameDimension && height <= kMaxFrameDimension;
}

// The target must be exactly the frame's size and hold every row it is
// written with; libyuv takes int strides.
bool targetFits(const CapturedFrame& frame, const Nv12Target& target) {
  if (target.width != frame.width || target.height != frame.height) return false;
  if (target.y == nullptr || target.uv == nullptr) return false;
  if (target.yStride < frame.width || target.yStride > INT_MAX) return false;
  // Chroma comes in pairs, so an odd width rounds up: a 63-pixel row needs 64 chroma bytes, and a
  // stride of 63 is enough for luma but not here.
  const size_t chromaRow = nv12ChromaRowBytes(frame.width);
  if (target.uvStride < chromaRow || target.uvStride > INT_MAX) return false;
  // The last row counts without its padding: 64x48 with a stride of 80 needs 80 * 47 + 64 = 3824
  // luma bytes.
  const uint64_t yNeeded = static_cast<uint64_t>(target.yStride) * (frame.height - 1) + frame.width;
  const uint64_t uvNeeded = static_cast<uint64_t>(target.uvStride) * (nv12ChromaRows(frame.height) - 1) + chromaRow;
  return target.yBytes >= yNeeded && target.uvBytes >= uvNeeded;
}

ConversionResult convertYuyv(const CapturedFrame& frame, const Nv12Target& target) {
  // Two pixels share one Cb/Cr pair, so a YUYV row always has an even width.
  if (frame.width % 2 != 0) return ConversionResult::kBadSize;
  const uint64_t rowBytes = static_cast<uint64_t>(frame.width) * 2;
  const uint64_t stride = frame.bytesPerLine != 0 ? frame.bytesPerLine : rowBytes;
  if (stride < rowBytes || stride > INT_MAX) return ConversionResult::kBadByteCount;
  // The last row needs only its pixels, not the padding after them.
  const uint64_t needed = stride * (frame.height - 1) + rowBytes;
  // A 64x48 frame with a stride of 160 needs 160 * 47 + 128 = 7648 bytes.
  if (frame.bytesUsed < needed) return ConversionResult::kBadByteCount;
  if (!targetFits(frame, target)) return ConversionResult::kBadTarget;
  const int result = libyuv::YUY2ToNV12(frame.data, static_cast<int>(stride), target.y, static_cast<int>(target.yStride),
                                        target.uv, static_cast<int>(target.uvStride), static_cast<int>(frame.width),
                                        static_cast<int>(frame.height));
  return result == 0 ? ConversionResult::kOk : ConversionResult::kDecodeFailed;
}

ConversionResult convertMjpeg(const CapturedFrame& frame, const Nv12Target& target) {
  if (frame.bytesUsed == 0) return ConversionResult::kBadByteCount;
  if (!targetFits(frame, target)) return ConversionResult::kBadTarget;
  // The decoder writes the JPEG's own size, so it must be the one the target
  // was made for.
  int jpegWidth = 0;
  int jpegHeight = 0;
  if (libyuv::MJPGSize(frame.data, frame.bytesUsed, &jpegWidth, &jpegHeight) != 0) {
    return ConversionResult::kDecodeFailed;
  }
  if (jpegWidth != static_cast<int>(frame.width) || jpegHeight != static_cast<int>(frame.height)) {
    return ConversionResult::kSizeMismatch;
  }
  const int w = static_cast<int>(frame.width);
  const int h = static_cast<int>(frame.height);
  // Source and destination sizes are equal, so the picture is neither cropped nor scaled.
  const int result = libyuv::MJPGToNV12(frame.data, frame.bytesUsed, target.y, static_cast<int>(target.yStride),
                                        target.uv, static_cast<int>(target.uvStride), w, h, w, h);
  return result == 0 ? ConversionResult::kOk : ConversionResult::kDecodeFailed;
}

}  // namespace

const char* conversionResultName(ConversionResult result) {
  switch (result) {
    case ConversionResult::kOk:
      return "ok";
    case ConversionResult::kUnsupportedFormat:
      return "unsupported format";
    case ConversionResult::kBadSize:
      return "bad size";
    case ConversionResult::kBadByteCount:
      return "bad byte count";
    case ConversionResult::kSizeMismatch:
      return "size mismatch";
    case ConversionResult::kBadTarget:
      return "bad target";
    case ConversionResult::kDecodeFailed:
      return "decode failed";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

ConversionResult convertToNv12(const CapturedFrame& frame, const Nv12Target& target) {
  if (frame.pixelFormat != V4L2_PIX_FMT_YUYV && frame.pixelFormat != V4L2_PIX_FMT_MJPEG) {
    return ConversionResult::kUnsupportedFormat;
  }
  // Must come before the helpers: they compute height - 1 in unsigned arithmetic, which a height
  // of 0 would wrap to 4294967295.
  if (!sizeInRange(frame.width, frame.height)) return ConversionResult::kBadSize;
  // Once bytesUsed is known to lie within the mapping, the helpers can measure against bytesUsed
  // alone.
  if (frame.data == nullptr || frame.bytesUsed > frame.bufferLength) return ConversionResult::kBadByteCount;
  return frame.pixelFormat == V4L2_PIX_FMT_YUYV ? convertYuyv(frame, target) : convertMjpeg(frame, target);
}

}  // namespace platform::video::v4l2
