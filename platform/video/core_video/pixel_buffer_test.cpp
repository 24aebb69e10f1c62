/*
 * Checks pixel buffers and their pool by the numbers: format codes, plane layout, refusals, lock
 * counting, release of wrapped memory and reuse. Layouts and refusals are tables whose row names
 * appear in a failure. Identity is checked by address, which shows that planes follow one another,
 * that wrappers don't copy and that the pool returns the same buffer. The last test shares one
 * pool between threads to bound how many buffers it allocates.
 */
#include "platform/video/core_video/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace platform::video {
namespace {

TEST(PixelBufferTest, FormatCodesAreTheFourCharacterNumbers) {
  // Written out as a number, since the capture settings carry the code in that form.
  EXPECT_EQ(kPixelFormatType_420YpCbCr8BiPlanarFullRange, 875704422u);
  EXPECT_EQ(fourCharCodeString(kPixelFormatType_420YpCbCr8BiPlanarFullRange), "420f");
  EXPECT_EQ(fourCharCodeString(kPixelFormatType_420YpCbCr8Planar), "y420");
  EXPECT_EQ(fourCharCodeString(kPixelFormatType_32BGRA), "BGRA");
  // Bytes 0 and 7 are not printable, so the code comes out as hex.
  EXPECT_EQ(fourCharCodeString(7), "0x00000007");
}

// For BGRA `planes` is 0 and widths and heights are empty, but `strides` still has one entry.
struct LayoutRow {
  const char* name;
  OSType format;
  size_t width;
  size_t height;
  size_t alignment;
  size_t planes;
  // Per plane: width, height, bytes per row (index 0 is the one plane of a
  // non-planar buffer, read through bytesPerRow()).
  std::vector<size_t> widths;
  std::vector<size_t> heights;
  std::vector<size_t> strides;
  size_t dataSize;
};

TEST(PixelBufferTest, PlanesAndStridesFollowTheFormat) {
  const LayoutRow rows[] = {
      {"nv12 720p has luma and interleaved chroma of equal stride", kPixelFormatType_420YpCbCr8BiPlanarFullRange,
       1280, 720, 64, 2, {1280, 640}, {720, 360}, {1280, 1280}, 1280 * 720 + 1280 * 360},
      {"nv12 odd size rounds chroma up and pads rows to 64", kPixelFormatType_420YpCbCr8BiPlanarFullRange, 641, 361,
       64, 2, {641, 321}, {361, 181}, {704, 704}, 704 * 361 + 704 * 181},
      {"i420 has three planes, chroma at half width", kPixelFormatType_420YpCbCr8Planar, 1280, 720, 64, 3,
       {1280, 640, 640}, {720, 360, 360}, {1280, 640, 640}, 1280 * 720 + 2 * 640 * 360},
      {"alignment 1 packs the rows", kPixelFormatType_420YpCbCr8Planar, 6, 4, 1, 3, {6, 3, 3}, {4, 2, 2}, {6, 3, 3},
       24 + 6 + 6},
      {"bgra is one plane of four bytes a pixel", kPixelFormatType_32BGRA, 100, 50, 64, 0, {}, {}, {448}, 448 * 50},
  };
  // The padded rows worked out: 321 chroma pairs are 642 bytes and round up to 704 like the 641
  // luma bytes; 100 BGRA pixels are 400 bytes and round up to 448.
  for (const LayoutRow& row : rows) {
    SCOPED_TRACE(row.name);
    PixelBufferRef buffer;
    ASSERT_EQ(PixelBuffer::create(row.width, row.height, row.format, &buffer, {row.alignment}), kCVReturnSuccess);
    EXPECT_EQ(buffer->pixelFormatType(), row.format);
    EXPECT_EQ(buffer->width(), row.width);
    EXPECT_EQ(buffer->height(), row.height);
    EXPECT_EQ(buffer->planeCount(), row.planes);
    EXPECT_EQ(buffer->isPlanar(), row.planes > 0);
    // Doesn't run for BGRA, whose single stride is checked below through bytesPerRow().
    for (size_t p = 0; p < row.planes; ++p) {
      EXPECT_EQ(buffer->widthOfPlane(p), row.widths[p]) << p;
      EXPECT_EQ(buffer->heightOfPlane(p), row.heights[p]) << p;
      EXPECT_EQ(buffer->bytesPerRowOfPlane(p), row.strides[p]) << p;
    }
    EXPECT_EQ(buffer->bytesPerRow(), row.strides[0]);
    // One past the last plane answers 0. For BGRA that is plane 0 itself.
    EXPECT_EQ(buffer->widthOfPlane(row.planes), 0u);
    EXPECT_EQ(buffer->dataSize(), row.dataSize);
  }
}

TEST(PixelBufferTest, PlanesAreContiguousAfterOneAnotherAndAligned) {
  PixelBufferRef buffer;
  ASSERT_EQ(PixelBuffer::create(641, 361, kPixelFormatType_420YpCbCr8Planar, &buffer), kCVReturnSuccess);
  ASSERT_EQ(buffer->lockBaseAddress(0), kCVReturnSuccess);
  auto* y = static_cast<uint8_t*>(buffer->baseAddressOfPlane(0));
  auto* cb = static_cast<uint8_t*>(buffer->baseAddressOfPlane(1));
  auto* cr = static_cast<uint8_t*>(buffer->baseAddressOfPlane(2));
  // The luma stride is 704, so Cb starts 704 * 361 = 254144 bytes in. Chroma rows of 321 bytes
  // round up to 384, which puts Cr another 384 * 181 = 69504 bytes on.
  EXPECT_EQ(cb, y + buffer->bytesPerRowOfPlane(0) * 361);
  EXPECT_EQ(cr, cb + buffer->bytesPerRowOfPlane(1) * 181);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(y) % 64, 0u);
  // New buffers are zeroed: every byte of every plane can be written.
  EXPECT_EQ(y[0], 0);
  // One write across all three planes, padding included; it relies on their being contiguous, as
  // the two checks above establish.
  std::memset(y, 0xab, buffer->dataSize());
  EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnSuccess);
}

struct RefusalRow {
  const char* name;
  size_t width;
  size_t height;
  OSType format;
  size_t alignment;
  CVReturn expected;
};

// create() answers with the first check that fails, in the order format, size, alignment. Each row
// breaks a single rule, so the expected code belongs to that rule.
TEST(PixelBufferTest, CreateRefusesWhatItCannotHold) {
  const RefusalRow rows[] = {
      {"zero width", 0, 10, kPixelFormatType_32BGRA, 64, kCVReturnInvalidSize},
      {"zero height", 10, 0, kPixelFormatType_420YpCbCr8Planar, 64, kCVReturnInvalidSize},
      {"beyond the largest dimension", PixelBuffer::kMaxDimension + 1, 8,
       kPixelFormatType_420YpCbCr8BiPlanarFullRange, 64, kCVReturnInvalidSize},
      {"unknown pixel format", 8, 8, fourCharCode("2vuy"), 64, kCVReturnInvalidPixelFormat},
      {"alignment not a power of two", 8, 8, kPixelFormatType_32BGRA, 48, kCVReturnInvalidArgument},
  };
  for (const RefusalRow& row : rows) {
    PixelBufferRef buffer;
    EXPECT_EQ(PixelBuffer::create(row.width, row.height, row.format, &buffer, {row.alignment}), row.expected)
        << row.name;
    // A refused call leaves no buffer behind.
    EXPECT_EQ(buffer, nullptr) << row.name;
  }
}

TEST(PixelBufferTest, BytesAreReachedOnlyWhileLockedAndLocksNest) {
  PixelBufferRef buffer;
  ASSERT_EQ(PixelBuffer::create(16, 16, kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer), kCVReturnSuccess);
  EXPECT_EQ(buffer->baseAddress(), nullptr);
  EXPECT_EQ(buffer->baseAddressOfPlane(1), nullptr);

  // One lock of each kind: two in all, one of them read-only. The unlocks below need not follow
  // the order in which the locks were taken.
  ASSERT_EQ(buffer->lockBaseAddress(kPixelBufferLock_ReadOnly), kCVReturnSuccess);
  ASSERT_EQ(buffer->lockBaseAddress(0), kCVReturnSuccess);
  EXPECT_NE(buffer->baseAddressOfPlane(1), nullptr);
  // '420f' has planes 0 and 1 only, so plane 2 is null even under a lock.
  EXPECT_EQ(buffer->baseAddressOfPlane(2), nullptr);
  EXPECT_EQ(buffer->lockCount(), 2);

  EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnSuccess);
  // Only the read-only lock is left: a plain unlock does not match it.
  EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnPixelBufferNotLocked);
  // The refused unlock changed nothing: one lock is still counted, so the address is still
  // answered.
  EXPECT_NE(buffer->baseAddress(), nullptr);
  EXPECT_EQ(buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(buffer->baseAddress(), nullptr);
  EXPECT_EQ(buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly), kCVReturnPixelBufferNotLocked);
  // 4 is not a known flag; the call is refused and adds no lock.
  EXPECT_EQ(buffer->lockBaseAddress(4), kCVReturnInvalidArgument);
}

TEST(PixelBufferTest, WrappedMemoryIsReleasedOnceByTheLastReference) {
  // Ten rows of 40 bytes, while 8 BGRA pixels fill only 32, so the wrapper has to keep a stride
  // wider than its row.
  std::vector<uint8_t> pixels(40 * 10, 7);
  int released = 0;
  PixelBufferRef buffer;
  ASSERT_EQ(PixelBuffer::createWithBytes(8, 10, kPixelFormatType_32BGRA, pixels.data(), 40, [&] { ++released; },
                                         &buffer),
            kCVReturnSuccess);
  EXPECT_EQ(buffer->bytesPerRow(), 40u);
  EXPECT_EQ(buffer->planeCount(), 0u);
  PixelBufferRef retained = buffer;
  EXPECT_EQ(buffer.use_count(), 2);
  buffer.reset();
  // `retained` still holds the buffer, so the callback has to wait.
  EXPECT_EQ(released, 0);
  retained->lockBaseAddress(kPixelBufferLock_ReadOnly);
  // The same address as the vector's: the pixels were wrapped, not copied.
  EXPECT_EQ(retained->baseAddress(), pixels.data());
  retained->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  retained.reset();
  EXPECT_EQ(released, 1);

  PixelBufferRef refused;
  // A stride of 31 is one byte short of the 32 that a row needs.
  EXPECT_EQ(PixelBuffer::createWithBytes(8, 10, kPixelFormatType_32BGRA, pixels.data(), 31, nullptr, &refused),
            kCVReturnInvalidArgument);
}

TEST(PixelBufferTest, PlanarWrapperKeepsTheCallersStrides) {
  // Two separate vectors, as wrapped planes need not be adjacent. Chroma has 2 rows for 4 of luma;
  // its rows need 3 * 2 = 6 bytes, well within the stride of 100.
  std::vector<uint8_t> luma(100 * 4), chroma(100 * 2);
  int released = 0;
  PixelBufferRef buffer;
  ASSERT_EQ(PixelBuffer::createWithPlanarBytes(6, 4, kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                               {luma.data(), chroma.data()}, {100, 100}, [&] { ++released; }, &buffer),
            kCVReturnSuccess);
  buffer->lockBaseAddress(0);
  EXPECT_EQ(buffer->baseAddressOfPlane(1), chroma.data());
  EXPECT_EQ(buffer->bytesPerRowOfPlane(1), 100u);
  EXPECT_EQ(buffer->heightOfPlane(1), 2u);
  buffer->unlockBaseAddress(0);
  buffer.reset();
  EXPECT_EQ(released, 1);

  PixelBufferRef refused;
  EXPECT_EQ(PixelBuffer::createWithPlanarBytes(6, 4, kPixelFormatType_420YpCbCr8Planar, {luma.data(), chroma.data()},
                                               {100, 100}, nullptr, &refused),
            kCVReturnInvalidArgument)
      << "i420 needs three planes";
}

TEST(PixelBufferPoolTest, ABufferComesBackWhenItsLastReferenceGoes) {
  auto pool = PixelBufferPool::create(64, 32, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  ASSERT_NE(pool, nullptr);
  PixelBufferRef first;
  ASSERT_EQ(pool->createPixelBuffer(&first), kCVReturnSuccess);
  // A bare address, to recognise the buffer later without holding a reference that would keep it
  // out of the pool.
  PixelBuffer* address = first.get();
  PixelBufferRef second;
  ASSERT_EQ(pool->createPixelBuffer(&second), kCVReturnSuccess);
  EXPECT_NE(second.get(), address);
  // The pool starts with one buffer, which `first` took; `second` found the free list empty and
  // made the pool allocate another.
  EXPECT_EQ(pool->allocatedCount(), 2u);

  first.reset();
  PixelBufferRef again;
  ASSERT_EQ(pool->createPixelBuffer(&again), kCVReturnSuccess);
  // With `second` still held, the returned buffer is the only free one, so it must be the one
  // handed out.
  EXPECT_EQ(again.get(), address);
  EXPECT_EQ(pool->allocatedCount(), 2u);
  EXPECT_EQ(again->width(), 64u);
}

TEST(PixelBufferPoolTest, BuffersOutliveThePool) {
  auto pool = PixelBufferPool::create(16, 16, kPixelFormatType_32BGRA);
  PixelBufferRef kept;
  ASSERT_EQ(pool->createPixelBuffer(&kept), kCVReturnSuccess);
  pool.reset();
  kept->lockBaseAddress(0);
  // The reference itself owns the buffer, so its memory stays valid without the pool.
  std::memset(kept->baseAddress(), 1, kept->dataSize());
  kept->unlockBaseAddress(0);
  // The deleter finds no pool state to return to and frees the buffer.
  kept.reset();
  // A size that PixelBuffer::create() refuses gives no pool at all.
  EXPECT_EQ(PixelBufferPool::create(0, 16, kPixelFormatType_32BGRA), nullptr);
}

TEST(PixelBufferPoolTest, BuffersReturnFromOtherThreads) {
  auto pool = PixelBufferPool::create(32, 32, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The pool is captured by value, so each thread shares its ownership.
    threads.emplace_back([pool] {
      for (int i = 0; i < 200; ++i) {
        // Goes out of scope at the end of each pass, which returns it to the pool from this
        // thread. A thread therefore holds at most one buffer at a time.
        PixelBufferRef buffer;
        // A failed ASSERT returns from this lambda only, ending this thread's loop but not the
        // test.
        ASSERT_EQ(pool->createPixelBuffer(&buffer), kCVReturnSuccess);
        buffer->lockBaseAddress(0);
        static_cast<uint8_t*>(buffer->baseAddress())[0] = uint8_t(i);
        buffer->unlockBaseAddress(0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The pool allocates only when it has no free buffer, and the three other threads can hold at
  // most three, so the total can't pass four even after 800 requests. Fewer is fine when the
  // threads don't overlap.
  EXPECT_LE(pool->allocatedCount(), 4u);
}

}  // namespace
}  // namespace platform::video
