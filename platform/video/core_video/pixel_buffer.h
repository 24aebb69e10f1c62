#pragma once

// Pixel buffers: an image in memory with its format, size and planes, handed
// between capturers, the video pipeline and converters without copies. A
// buffer is reference counted (PixelBufferRef is shared; the last reference
// frees it, or calls the release callback of memory it wraps). Its bytes are
// reached only while the base address is locked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::video {

using OSType = uint32_t;
using CVReturn = int32_t;

// Four-character codes as the numbers the capture settings carry.
constexpr OSType fourCharCode(const char (&code)[5]) {
  return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) | (OSType(uint8_t(code[2])) << 8) |
         OSType(uint8_t(code[3]));
}

// '420f': bi-planar 4:2:0, full range. Plane 0 luma, plane 1 interleaved
// Cb Cr (the NV12 layout). 875704422.
inline constexpr OSType kPixelFormatType_420YpCbCr8BiPlanarFullRange = fourCharCode("420f");
// 'y420': planar 4:2:0 (I420): plane 0 Y, plane 1 Cb, plane 2 Cr.
inline constexpr OSType kPixelFormatType_420YpCbCr8Planar = fourCharCode("y420");
// 'BGRA': one plane of 32-bit pixels, bytes B G R A.
inline constexpr OSType kPixelFormatType_32BGRA = fourCharCode("BGRA");

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnUnsupported = -6663;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnPixelBufferNotLocked = -6700;

// Flags of lockBaseAddress/unlockBaseAddress; a read-only lock is unlocked
// with the same flag.
using PixelBufferLockFlags = uint64_t;
inline constexpr PixelBufferLockFlags kPixelBufferLock_ReadOnly = 1;

// "420f", "y420", "BGRA"; "0x%08x" for a code that is not printable.
std::string fourCharCodeString(OSType code);

// Whether the layer knows the format (the three above).
bool isSupportedPixelFormat(OSType format);

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

struct PixelBufferAttributes {
  // Every row of every plane starts at a multiple of this many bytes
  // (a power of two; 1 packs rows).
  size_t bytesPerRowAlignment = 64;
};

class PixelBuffer {
 public:
  // Called once, when the last reference goes, for memory the buffer wraps.
  using ReleaseCallback = std::function<void()>;

  // A buffer that owns zeroed memory of its own. Width and height must be at
  // least 1 and at most kMaxDimension.
  static CVReturn create(size_t width, size_t height, OSType pixelFormatType, PixelBufferRef* pixelBufferOut,
                         const PixelBufferAttributes& attributes = {});
  // A one-plane buffer (BGRA) over memory the caller keeps alive until
  // `release` runs; bytesPerRow at least width * 4.
  static CVReturn createWithBytes(size_t width, size_t height, OSType pixelFormatType, void* baseAddress,
                                  size_t bytesPerRow, ReleaseCallback release, PixelBufferRef* pixelBufferOut);
  // A planar buffer ('420f' two planes, 'y420' three) over the caller's
  // memory; each row stride at least its plane's row bytes.
  static CVReturn createWithPlanarBytes(size_t width, size_t height, OSType pixelFormatType,
                                        const std::vector<void*>& planeBaseAddresses,
                                        const std::vector<size_t>& planeBytesPerRow, ReleaseCallback release,
                                        PixelBufferRef* pixelBufferOut);

  static constexpr size_t kMaxDimension = 16384;

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  OSType pixelFormatType() const { return format_; }
  size_t width() const { return width_; }
  size_t height() const { return height_; }

  // Planar formats have 2 ('420f') or 3 ('y420') planes; BGRA is not planar
  // and has 0.
  bool isPlanar() const;
  size_t planeCount() const;
  // Chroma planes of 4:2:0 are (width + 1) / 2 by (height + 1) / 2 samples.
  // Out-of-range planes answer 0.
  size_t widthOfPlane(size_t plane) const;
  size_t heightOfPlane(size_t plane) const;
  size_t bytesPerRowOfPlane(size_t plane) const;

  // The first plane's stride, or the one plane of a non-planar buffer.
  size_t bytesPerRow() const;
  // Bytes of all planes, strides included.
  size_t dataSize() const;

  // Base addresses: null while the buffer is not locked, and for a plane it
  // does not have. baseAddress() is plane 0 (or the one plane).
  void* baseAddress() const;
  void* baseAddressOfPlane(size_t plane) const;

  // Locks nest: every lock needs its unlock with the same flags.
  // Unlocking an unlocked buffer answers kCVReturnPixelBufferNotLocked.
  CVReturn lockBaseAddress(PixelBufferLockFlags flags);
  CVReturn unlockBaseAddress(PixelBufferLockFlags flags);
  // Locks held now (for tests and assertions).
  int lockCount() const;

 private:
  struct Plane {
    uint8_t* base = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerRow = 0;
  };

  PixelBuffer() = default;

  OSType format_ = 0;
  size_t width_ = 0;
  size_t height_ = 0;
  std::vector<Plane> planes_;
  std::unique_ptr<uint8_t[], void (*)(uint8_t*)> storage_{nullptr, nullptr};
  ReleaseCallback release_;

  mutable std::mutex lockMutex_;
  int locks_ = 0;
  int readOnlyLocks_ = 0;
};

// Recycles buffers of one size and format: a buffer comes back to the pool
// when its last outside reference goes, so a steady stream allocates nothing
// per frame. Thread-safe; buffers may outlive the pool.
class PixelBufferPool {
 public:
  static std::shared_ptr<PixelBufferPool> create(size_t width, size_t height, OSType pixelFormatType,
                                                 const PixelBufferAttributes& attributes = {});
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A free buffer of the pool (its old contents kept), or a new one.
  CVReturn createPixelBuffer(PixelBufferRef* pixelBufferOut);

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  OSType pixelFormatType() const { return format_; }
  // Buffers this pool has allocated so far.
  size_t allocatedCount() const;

  struct State;

 private:
  PixelBufferPool(size_t width, size_t height, OSType format, const PixelBufferAttributes& attributes);

  size_t width_;
  size_t height_;
  OSType format_;
  PixelBufferAttributes attributes_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::video
