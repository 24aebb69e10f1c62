/*
 * Pins down the memory layout that readers of an I420 block depend on. A parameterized test fills
 * the planes with different values and reads them back through the Y pointer alone, for even and
 * odd sizes. The other tests cover refused sizes, strides wider than the picture, copies that drop
 * row padding, and native handles, which have no planes.
 */
#include "vesmo/branch/common_video/include/video_frame_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vesmo {
namespace {

// One picture size with the chroma size expected for it, written out by hand so that the test does
// not repeat the rounding it checks.
struct SizeRow {
  const char* name;
  int width;
  int height;
  int chromaWidth;
  int chromaHeight;
};

class I420BufferSizeTest : public ::testing::TestWithParam<SizeRow> {};

// A reader that gets only the Y pointer and the picture size (as the
// engine's render record hands it out) must find U and V right behind Y.
TEST_P(I420BufferSizeTest, ChromaPlanesFollowTheLumaPlaneWithoutGaps) {
  const SizeRow& row = GetParam();
  std::shared_ptr<I420Buffer> buffer = I420Buffer::Create(row.width, row.height);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->StrideY(), row.width);
  EXPECT_EQ(buffer->StrideU(), row.chromaWidth);
  EXPECT_EQ(buffer->StrideV(), row.chromaWidth);
  const size_t lumaBytes = static_cast<size_t>(row.width) * row.height;
  const size_t chromaBytes = static_cast<size_t>(row.chromaWidth) * row.chromaHeight;
  EXPECT_EQ(buffer->AllocatedSize(), lumaBytes + 2 * chromaBytes);

  // Planes are filled in memory order with 1, 2 and 3. If two of them overlapped, the later fill
  // would overwrite the end of the earlier plane and the boundary checks below would fail.
  std::memset(buffer->MutableDataY(), 1, lumaBytes);
  std::memset(buffer->MutableDataU(), 2, chromaBytes);
  std::memset(buffer->MutableDataV(), 3, chromaBytes);
  const uint8_t* block = buffer->DataY();
  EXPECT_EQ(block[lumaBytes - 1], 1);
  EXPECT_EQ(block[lumaBytes], 2) << "U starts right after Y";
  EXPECT_EQ(block[lumaBytes + chromaBytes - 1], 2) << "the last chroma row and column belong to U";
  EXPECT_EQ(block[lumaBytes + chromaBytes], 3) << "V starts right after U";
  EXPECT_EQ(block[lumaBytes + 2 * chromaBytes - 1], 3);

  // The block now holds no zero byte, so a byte that InitializeData missed would show up here.
  buffer->InitializeData();
  for (size_t i = 0; i < buffer->AllocatedSize(); ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
}

// Odd sizes round the chroma up: 641 columns need 321 chroma columns, and 361 rows need 181 chroma
// rows. The lambda uses the name field as the test suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, I420BufferSizeTest,
                         ::testing::Values(SizeRow{"OneByOne", 1, 1, 1, 1}, SizeRow{"EvenSmall", 2, 2, 1, 1},
                                           SizeRow{"OddBoth", 3, 3, 2, 2}, SizeRow{"OddWidth", 641, 360, 321, 180},
                                           SizeRow{"OddHeight", 640, 361, 320, 181},
                                           SizeRow{"AlphaPicture", 1280, 1440, 640, 720}),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

TEST(I420BufferTest, RefusesSizesAndStridesThatCannotHoldThePicture) {
  struct Row {
    const char* name;
    int width, height, strideY, strideU, strideV;
  };
  // Each row breaks one rule. Width 11 needs a chroma stride of 6, so 5 is refused for U and for V
  // separately. In the last row the luma plane alone is 65536 x 32768 = 2147483648 bytes, one more
  // than a 32-bit int can hold.
  for (const Row& row : {Row{"zero width", 0, 10, 0, 0, 0}, Row{"negative height", 10, -2, 10, 5, 5},
                         Row{"luma stride below width", 10, 10, 9, 5, 5},
                         Row{"U stride below the odd chroma width", 11, 10, 11, 5, 6},
                         Row{"V stride below the odd chroma width", 11, 10, 11, 6, 5},
                         Row{"larger than an int can address", 65536, 32768, 65536, 32768, 32768}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(I420Buffer::Create(row.width, row.height, row.strideY, row.strideU, row.strideV), nullptr);
  }
}

TEST(I420BufferTest, WiderStridesKeepThePlanesContiguous) {
  // Three different strides show which one each offset uses: U starts at 8 x 3 = 24, V at 24 + 4 x
  // 2 = 32, and the block ends at 32 + 6 x 2 = 44.
  std::shared_ptr<I420Buffer> buffer = I420Buffer::Create(5, 3, 8, 4, 6);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->DataU(), buffer->DataY() + 8 * 3);
  EXPECT_EQ(buffer->DataV(), buffer->DataU() + 4 * 2);
  EXPECT_EQ(buffer->AllocatedSize(), 8u * 3 + 4 * 2 + 6 * 2);
}

TEST(I420BufferTest, CopyOfAStridedPictureIsContiguousWithTheSamePixels) {
  std::shared_ptr<I420Buffer> source = I420Buffer::Create(3, 3, 16, 8, 8);
  ASSERT_NE(source, nullptr);
  // The fill runs from the Y pointer over the whole block of 16 x 3 + 2 x (8 x 2) = 80 bytes, so
  // it reaches the chroma padding too.
  std::memset(source->MutableDataY(), 0xEE, source->AllocatedSize());  // padding that must not travel
  // Each pixel encodes its row and column, with 100 added in U and 200 in V, so a swapped plane or
  // a wrong stride changes the result.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) source->MutableDataY()[y * 16 + x] = static_cast<uint8_t>(10 * y + x);
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      source->MutableDataU()[y * 8 + x] = static_cast<uint8_t>(100 + 10 * y + x);
      source->MutableDataV()[y * 8 + x] = static_cast<uint8_t>(200 + 10 * y + x);
    }
  }

  std::shared_ptr<I420Buffer> copy = I420Buffer::Copy(*source);
  ASSERT_NE(copy, nullptr);
  const std::vector<uint8_t> expected = {0,   1,   2,   10,  11,  12,  20,  21,  22,   // Y, 3 x 3
                                         100, 101, 110, 111,                          // U, 2 x 2
                                         200, 201, 210, 211};                         // V, 2 x 2
  // 9 + 4 + 4 = 17 bytes remain of the 80. The size is asserted first because the next line reads
  // that many bytes.
  ASSERT_EQ(copy->AllocatedSize(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(copy->DataY(), copy->DataY() + copy->AllocatedSize()), expected);
}

// NativeHandleBuffer leaves the conversion pure virtual, so a concrete class is needed to create
// one. This one reports that it cannot convert.
class OpaqueHandleBuffer : public NativeHandleBuffer {
 public:
  using NativeHandleBuffer::NativeHandleBuffer;
  std::shared_ptr<VideoFrameBuffer> NativeToI420Buffer() override { return nullptr; }
};

TEST(I420BufferTest, NativeHandlesHaveNoPlanesAndAreNotCopiedAsI420) {
  int handle = 0;
  OpaqueHandleBuffer native(&handle, 640, 480);
  EXPECT_EQ(native.native_handle(), &handle);
  EXPECT_EQ(native.DataY(), nullptr);
  EXPECT_EQ(I420Buffer::Copy(native), nullptr);

  std::shared_ptr<I420Buffer> buffer = I420Buffer::Create(4, 4);
  EXPECT_EQ(buffer->native_handle(), nullptr);
  // Compares pointers: the same object comes back, not an equal copy.
  EXPECT_EQ(buffer->NativeToI420Buffer(), buffer) << "a buffer in memory is already I420";
}

}  // namespace
}  // namespace vesmo
