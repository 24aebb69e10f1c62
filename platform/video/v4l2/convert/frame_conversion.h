#pragma once

// What a V4L2 camera hands over (packed YUYV or Motion-JPEG) turned into the
// bi-planar 4:2:0 full-range picture ('420f') that the capture layer
// delivers. Everything about the captured buffer comes from the driver and
// the camera, so each size and byte count is checked before a byte is read:
// a frame that does not add up is refused, never read past its buffer.

#include <cstddef>
#include <cstdint>

namespace platform::video::v4l2 {

// Largest width or height taken from a camera.
inline constexpr uint32_t kMaxFrameDimension = 8192;

// One dequeued buffer as the driver described it.
struct CapturedFrame {
  uint32_t pixelFormat = 0;   // V4L2_PIX_FMT_YUYV or V4L2_PIX_FMT_MJPEG
  uint32_t width = 0;         // of the negotiated format
  uint32_t height = 0;
  uint32_t bytesPerLine = 0;  // YUYV row stride; 0 means packed rows
  const uint8_t* data = nullptr;
  size_t bytesUsed = 0;       // what the driver says it filled
  size_t bufferLength = 0;    // what is mapped at data
};

// The NV12 picture to fill: Y plane, then interleaved Cb Cr at half height.
struct Nv12Target {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t* y = nullptr;
  size_t yStride = 0;
  size_t yBytes = 0;
  uint8_t* uv = nullptr;
  size_t uvStride = 0;
  size_t uvBytes = 0;
};

enum class ConversionResult {
  kOk,
  kUnsupportedFormat,   // neither YUYV nor MJPEG
  kBadSize,             // zero, too large, or odd width for YUYV
  kBadByteCount,        // bytes used beyond the mapping, or short of the rows
  kSizeMismatch,        // the JPEG's own size is not the negotiated one
  kBadTarget,           // the NV12 picture is of another size or too small
  kDecodeFailed,        // not a decodable JPEG
};

// "ok", "unsupported format", ... for log lines.
const char* conversionResultName(ConversionResult result);

// Bytes of one NV12 plane row and the rows of the chroma plane for a size.
inline size_t nv12ChromaRowBytes(uint32_t width) { return (static_cast<size_t>(width) + 1) / 2 * 2; }
inline size_t nv12ChromaRows(uint32_t height) { return (static_cast<size_t>(height) + 1) / 2; }

// Checks the frame and, when it holds what it claims, writes it into target.
// On any refusal the target may be partly written.
ConversionResult convertToNv12(const CapturedFrame& frame, const Nv12Target& target);

}  // namespace platform::video::v4l2
