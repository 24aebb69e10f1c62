/*
 * Builds pixel buffers, either over zeroed memory of their own or over a caller's memory, and
 * recycles them through a pool. The factories check their arguments, lay out the planes from one
 * shape table and hand back a shared reference; on failure they leave the output null. Base
 * addresses are answered only while a lock is counted. The pool hands out a second reference
 * around each buffer, whose deleter puts the buffer back into a state shared with the pool, or
 * frees it once the pool is gone.
 */
#include "platform/video/core_video/pixel_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::video {

namespace {

// Rounds up to a multiple of `alignment`, which must not be 0: 641 at 64 gives 704 / 64 = 11 whole
// steps, so 704.
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A power of two has a single bit set, which value - 1 clears: 48 & 47 leaves 32, so 48 is
// refused. Zero needs its own test, since it would pass the mask and then be a divisor in
// alignUp().
bool isPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Planes of a format: sample columns, rows and bytes per sample of each.
struct PlaneShape {
  size_t width;
  size_t height;
  // Interleaved chroma counts a Cb Cr pair as one sample of 2 bytes.
  size_t bytesPerSample;
};

std::vector<PlaneShape> planeShapes(OSType format, size_t width, size_t height) {
  // Chroma rounds up so that an odd last column or row still has a sample: 641x361 gives 321x181.
  const size_t cw = (width + 1) / 2;
  const size_t ch = (height + 1) / 2;
  if (format == kPixelFormatType_420YpCbCr8BiPlanarFullRange) return {{width, height, 1}, {cw, ch, 2}};
  if (format == kPixelFormatType_420YpCbCr8Planar) return {{width, height, 1}, {cw, ch, 1}, {cw, ch, 1}};
  if (format == kPixelFormatType_32BGRA) return {{width, height, 4}};
  return {};
}

// Memory from std::aligned_alloc must go back through std::free, not the delete[] a unique_ptr to
// an array uses by default.
void freeAligned(uint8_t* p) { std::free(p); }

}  // namespace

std::string fourCharCodeString(OSType code) {
  // Room for "0x", eight hex digits and the terminator.
  char text[11];
  bool printable = true;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (code >> shift) & 0xff;
    if (c < 0x20 || c > 0x7e) printable = false;
  }
  if (!printable) {
    std::snprintf(text, sizeof text, "0x%08x", code);
    return text;
  }
  // The highest byte is the first character: 0x34323066 gives "420f".
  return std::string{char(code >> 24), char((code >> 16) & 0xff), char((code >> 8) & 0xff), char(code & 0xff)};
}

bool isSupportedPixelFormat(OSType format) {
  return format == kPixelFormatType_420YpCbCr8BiPlanarFullRange || format == kPixelFormatType_420YpCbCr8Planar ||
         format == kPixelFormatType_32BGRA;
}

CVReturn PixelBuffer::create(size_t width, size_t height, OSType pixelFormatType, PixelBufferRef* pixelBufferOut,
                             const PixelBufferAttributes& attributes) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (!isSupportedPixelFormat(pixelFormatType)) return kCVReturnInvalidPixelFormat;
  // The cap keeps sizes bounded: the largest BGRA buffer at 64-byte alignment is 16384 * 4 * 16384
  // bytes, 1 GiB.
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return kCVReturnInvalidSize;
  if (!isPowerOfTwo(attributes.bytesPerRowAlignment)) return kCVReturnInvalidArgument;

  const size_t alignment = attributes.bytesPerRowAlignment;
  std::vector<Plane> planes;
  size_t total = 0;
  for (const PlaneShape& shape : planeShapes(pixelFormatType, width, height)) {
    Plane plane;
    plane.width = shape.width;
    plane.height = shape.height;
    // `base` waits until the total is known and memory exists. For '420f' at 641x361 and alignment
    // 64, luma rows take 641 bytes and chroma rows 321 * 2 = 642; both become 704, and the total
    // is 704 * (361 + 181).
    plane.bytesPerRow = alignUp(shape.width * shape.bytesPerSample, alignment);
    total += plane.bytesPerRow * plane.height;
    planes.push_back(plane);
  }
  // Each plane starts on the row alignment too, since the strides are multiples of it.
  const size_t storageAlignment = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  // aligned_alloc wants an alignment the platform supports and a size that is a multiple of it.
  // Small alignments such as 1 are therefore raised for the block as a whole, while the strides
  // keep the requested one.
  void* memory = std::aligned_alloc(storageAlignment, alignUp(total, storageAlignment));
  if (memory == nullptr) return kCVReturnAllocationFailed;
  std::memset(memory, 0, total);

  PixelBufferRef buffer(new PixelBuffer());
  buffer->format_ = pixelFormatType;
  buffer->width_ = width;
  buffer->height_ = height;
  // The buffer owns the block here; the planes merely point into it.
  buffer->storage_ = std::unique_ptr<uint8_t[], void (*)(uint8_t*)>(static_cast<uint8_t*>(memory), &freeAligned);
  uint8_t* cursor = buffer->storage_.get();
  for (Plane& plane : planes) {
    plane.base = cursor;
    cursor += plane.bytesPerRow * plane.height;
  }
  buffer->planes_ = std::move(planes);
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

CVReturn PixelBuffer::createWithBytes(size_t width, size_t height, OSType pixelFormatType, void* baseAddress,
                                      size_t bytesPerRow, ReleaseCallback release, PixelBufferRef* pixelBufferOut) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (pixelFormatType != kPixelFormatType_32BGRA) return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return kCVReturnInvalidSize;
  // The stride may be larger than the row but not smaller: 8 pixels need 32 bytes, so 31 is
  // refused. A refused call never runs `release`, and the memory stays the caller's concern.
  if (baseAddress == nullptr || bytesPerRow < width * 4) return kCVReturnInvalidArgument;
  PixelBufferRef buffer(new PixelBuffer());
  buffer->format_ = pixelFormatType;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->planes_.push_back(Plane{static_cast<uint8_t*>(baseAddress), width, height, bytesPerRow});
  buffer->release_ = std::move(release);
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

CVReturn PixelBuffer::createWithPlanarBytes(size_t width, size_t height, OSType pixelFormatType,
                                            const std::vector<void*>& planeBaseAddresses,
                                            const std::vector<size_t>& planeBytesPerRow, ReleaseCallback release,
                                            PixelBufferRef* pixelBufferOut) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (pixelFormatType != kPixelFormatType_420YpCbCr8BiPlanarFullRange &&
      pixelFormatType != kPixelFormatType_420YpCbCr8Planar)
    return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return kCVReturnInvalidSize;
  const std::vector<PlaneShape> shapes = planeShapes(pixelFormatType, width, height);
  // One address and one stride for each plane, so two for '420f' and three for 'y420'.
  if (planeBaseAddresses.size() != shapes.size() || planeBytesPerRow.size() != shapes.size())
    return kCVReturnInvalidArgument;
  PixelBufferRef buffer(new PixelBuffer());
  buffer->format_ = pixelFormatType;
  buffer->width_ = width;
  buffer->height_ = height;
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (planeBaseAddresses[i] == nullptr || planeBytesPerRow[i] < shapes[i].width * shapes[i].bytesPerSample)
      return kCVReturnInvalidArgument;
    buffer->planes_.push_back(
        Plane{static_cast<uint8_t*>(planeBaseAddresses[i]), shapes[i].width, shapes[i].height, planeBytesPerRow[i]});
  }
  // Stored only after every plane has passed. A refusal inside the loop destroys the half-built
  // buffer, and its destructor must not release memory the caller still holds.
  buffer->release_ = std::move(release);
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}

PixelBuffer::~PixelBuffer() {
  // Empty for buffers with memory of their own, which storage_ frees, and for wrappers made
  // without a callback.
  if (release_) release_();
}

bool PixelBuffer::isPlanar() const { return format_ != kPixelFormatType_32BGRA; }

// BGRA keeps one entry in planes_ for its address and stride, yet reports 0 planes; the per-plane
// getters answer 0 or null for it too.
size_t PixelBuffer::planeCount() const { return isPlanar() ? planes_.size() : 0; }

size_t PixelBuffer::widthOfPlane(size_t plane) const {
  return isPlanar() && plane < planes_.size() ? planes_[plane].width : 0;
}

size_t PixelBuffer::heightOfPlane(size_t plane) const {
  return isPlanar() && plane < planes_.size() ? planes_[plane].height : 0;
}

size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
  return isPlanar() && plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

size_t PixelBuffer::bytesPerRow() const { return planes_.empty() ? 0 : planes_[0].bytesPerRow; }

// For wrapped planes this is a sum, not one range: they may lie in separate blocks, so it can't be
// used to walk on from baseAddress().
size_t PixelBuffer::dataSize() const {
  size_t total = 0;
  for (const Plane& plane : planes_) total += plane.bytesPerRow * plane.height;
  return total;
}

void* PixelBuffer::baseAddress() const {
  std::lock_guard<std::mutex> lock(lockMutex_);
  return locks_ > 0 && !planes_.empty() ? planes_[0].base : nullptr;
}

void* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  std::lock_guard<std::mutex> lock(lockMutex_);
  return locks_ > 0 && isPlanar() && plane < planes_.size() ? planes_[plane].base : nullptr;
}

// A lock is a count, not exclusion: several holders can have one at the same time, and keeping
// writers apart is up to them. The mutex covers just the counters. Unknown flag bits are refused
// before anything is counted.
CVReturn PixelBuffer::lockBaseAddress(PixelBufferLockFlags flags) {
  if ((flags & ~kPixelBufferLock_ReadOnly) != 0) return kCVReturnInvalidArgument;
  std::lock_guard<std::mutex> lock(lockMutex_);
  ++locks_;
  if (flags & kPixelBufferLock_ReadOnly) ++readOnlyLocks_;
  return kCVReturnSuccess;
}

// locks_ - readOnlyLocks_ is the number of plain locks. With one of each held (2 and 1), a plain
// unlock leaves 1 and 1, and a second plain unlock is refused.
CVReturn PixelBuffer::unlockBaseAddress(PixelBufferLockFlags flags) {
  if ((flags & ~kPixelBufferLock_ReadOnly) != 0) return kCVReturnInvalidArgument;
  std::lock_guard<std::mutex> lock(lockMutex_);
  const bool readOnly = (flags & kPixelBufferLock_ReadOnly) != 0;
  if (locks_ == 0) return kCVReturnPixelBufferNotLocked;
  // The flags must match a lock taken: a read-only unlock needs a read-only
  // lock, a plain one a plain lock.
  if (readOnly ? readOnlyLocks_ == 0 : locks_ == readOnlyLocks_) return kCVReturnPixelBufferNotLocked;
  --locks_;
  if (readOnly) --readOnlyLocks_;
  return kCVReturnSuccess;
}

int PixelBuffer::lockCount() const {
  std::lock_guard<std::mutex> lock(lockMutex_);
  return locks_;
}

// Pool: free buffers wait in a list; a handed-out reference carries the
// pooled buffer in its deleter, which puts it back while the pool lives.
struct PixelBufferPool::State {
  std::mutex mutex;
  // Tells a deleter that got hold of the state just before the pool went not to put its buffer
  // back.
  bool alive = true;
  std::vector<PixelBufferRef> free;
  // Only ever grows; buffers freed after the pool are not subtracted.
  size_t allocated = 0;
};

PixelBufferPool::PixelBufferPool(size_t width, size_t height, OSType format, const PixelBufferAttributes& attributes)
    : width_(width), height_(height), format_(format), attributes_(attributes), state_(std::make_shared<State>()) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(size_t width, size_t height, OSType pixelFormatType,
                                                         const PixelBufferAttributes& attributes) {
  // Building one buffer checks size, format and alignment by the same rules as later calls. It
  // isn't wasted: it becomes the first free buffer, so the count starts at 1.
  PixelBufferRef probe;
  if (PixelBuffer::create(width, height, pixelFormatType, &probe, attributes) != kCVReturnSuccess) return nullptr;
  auto pool = std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, pixelFormatType, attributes));
  pool->state_->free.push_back(std::move(probe));
  pool->state_->allocated = 1;
  return pool;
}

PixelBufferPool::~PixelBufferPool() {
  // Declared before the lock, so it is destroyed after the unlock and the buffers are freed
  // outside the mutex.
  std::vector<PixelBufferRef> dropped;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->alive = false;
  dropped.swap(state_->free);
}

CVReturn PixelBufferPool::createPixelBuffer(PixelBufferRef* pixelBufferOut) {
  if (pixelBufferOut == nullptr) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  PixelBufferRef pooled;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->free.empty()) {
      pooled = std::move(state_->free.back());
      state_->free.pop_back();
    }
  }
  // Allocating and zeroing happen without the mutex, so other threads can take and return buffers
  // meanwhile.
  if (!pooled) {
    const CVReturn result = PixelBuffer::create(width_, height_, format_, &pooled, attributes_);
    if (result != kCVReturnSuccess) return result;
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->allocated;
  }
  // Taken before the lambda's capture moves `pooled` away and leaves it null.
  PixelBuffer* raw = pooled.get();
  // Weak, so buffers still in use don't keep the pool's state alive.
  std::weak_ptr<State> weakState = state_;
  *pixelBufferOut = PixelBufferRef(raw, [weakState, pooled = std::move(pooled)](PixelBuffer*) mutable {
    // Moved out of the deleter, which can live on with the control block while weak references
    // remain. If the pool is gone, `back` frees the buffer on leaving.
    PixelBufferRef back = std::move(pooled);
    if (auto state = weakState.lock()) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->alive) state->free.push_back(std::move(back));
    }
  });
  return kCVReturnSuccess;
}

size_t PixelBufferPool::allocatedCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->allocated;
}

}  // namespace platform::video
