/*
 * Checks which buffer the pool hands out by holding and dropping shared pointers. A pointer kept
 * by the test keeps its buffer out of reuse, and dropping it makes the buffer available again. The
 * cases cover reuse, a change of size and the limit on buffers.
 */
#include "vesmo/branch/common_video/include/i420_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesmo {
namespace {

bool AllZero(const I420Buffer& b) {
  const uint8_t* p = b.DataY();
  return std::all_of(p, p + b.AllocatedSize(), [](uint8_t v) { return v == 0; });
}

TEST(I420BufferPoolTest, ReusesOnlyBuffersNobodyHolds) {
  I420BufferPool pool(true);
  auto a = pool.CreateBuffer(641, 361);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->StrideU(), 321);
  EXPECT_TRUE(AllZero(*a));
  auto b = pool.CreateBuffer(641, 361);
  EXPECT_NE(a, b);  // a is still held
  a->MutableDataY()[0] = 7;
  const I420Buffer* first = a.get();
  // The pool's own pointer is now the last one, so the use count is 1 and the next call can return
  // this block. Zeroing happens only at creation, which is why the 7 survives.
  a.reset();
  auto c = pool.CreateBuffer(641, 361);
  EXPECT_EQ(c.get(), first);
  EXPECT_EQ(c->DataY()[0], 7);  // reused as it was left
}

TEST(I420BufferPoolTest, NewSizeGivesFreshBuffersAndHeldOnesStayValid) {
  I420BufferPool pool(true);
  auto old_size = pool.CreateBuffer(64, 48);
  old_size->MutableDataY()[0] = 9;
  auto resized = pool.CreateBuffer(32, 16);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->width(), 32);
  EXPECT_TRUE(AllZero(*resized));
  // The pool dropped its 64 x 48 entry, but this pointer still owns the pixels.
  EXPECT_EQ(old_size->DataY()[0], 9);
  EXPECT_EQ(pool.CreateBuffer(0, 16), nullptr);
}

TEST(I420BufferPoolTest, RefusesPastItsLimit) {
  I420BufferPool pool(false, 2);
  auto a = pool.CreateBuffer(16, 16);
  auto b = pool.CreateBuffer(16, 16);
  EXPECT_TRUE(a && b);
  EXPECT_EQ(pool.CreateBuffer(16, 16), nullptr);
  b.reset();
  EXPECT_NE(pool.CreateBuffer(16, 16), nullptr);
}

}  // namespace
}  // namespace vesmo
