/*
 * Covers the ring's capacity rule, sample order across the end of the block, and short writes and
 * reads at its limits. The checks go through the returned counts and the copied samples, so a
 * wrong split at the wrap shows up as samples out of order.
 */
#include "vesmo/branch/rtc_base/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vesmo {
namespace {

TEST(RingBuffer, CapacityMustBeAPowerOfTwo) {
  struct Row {
    const char* name;
    size_t capacity;
    bool ok;
  };
  const Row rows[] = {
      {"the local audio cache", 131072, true},
      {"one", 1, true},
      {"zero", 0, false},
      {"not a power of two", 96000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RingBuffer ring;
    EXPECT_EQ(ring.Init(row.capacity), row.ok);
    EXPECT_EQ(ring.initialized(), row.ok);
    // A failed Init leaves the capacity at 0, so there is no room and the write below copies
    // nothing.
    EXPECT_EQ(ring.available_to_write(), row.ok ? row.capacity : 0u);
    const int16_t sample = 1;
    EXPECT_EQ(ring.Write(&sample, 1), row.ok ? 1u : 0u);
  }
}

TEST(RingBuffer, SamplesComeOutInOrderAcrossTheWrap) {
  constexpr size_t kCapacity = 131072;
  RingBuffer ring;
  ASSERT_TRUE(ring.Init(kCapacity));
  std::vector<int16_t> in(200000);
  std::iota(in.begin(), in.end(), int16_t{0});  // wraps the int16 range too
  // 100000 in, 100000 out, then 100000 more across the end of the block.
  EXPECT_EQ(ring.Write(in.data(), 100000), 100000u);
  std::vector<int16_t> out(kCapacity);
  EXPECT_EQ(ring.Read(out.data(), 100000), 100000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100000, in.begin()));
  // Starts at slot 100000, so 31072 samples go to the end of the block and the other 68928 to its
  // start.
  EXPECT_EQ(ring.Write(in.data() + 100000, 100000), 100000u);
  EXPECT_EQ(ring.available_to_read(), 100000u);
  EXPECT_EQ(ring.available_to_write(), kCapacity - 100000);
  EXPECT_EQ(ring.Read(out.data(), 100000), 100000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100000, in.begin() + 100000));
}

TEST(RingBuffer, WritesWhatFitsReadsWhatIsHeldAndFlushes) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Init(8));
  const int16_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int16_t out[10] = {};
  EXPECT_EQ(ring.Write(in, 10), 8u);  // full
  EXPECT_EQ(ring.Write(in, 1), 0u);
  EXPECT_EQ(ring.Read(out, 3), 3u);
  // Three slots are free; these two samples, 9 and 10, land in slots 0 and 1, behind the five
  // still held.
  EXPECT_EQ(ring.Write(in + 8, 2), 2u);
  EXPECT_EQ(ring.Read(out, 10), 7u);
  const int16_t expected[] = {4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out));
  EXPECT_EQ(ring.Write(in, 5), 5u);
  ring.Flush();
  EXPECT_EQ(ring.available_to_read(), 0u);
  EXPECT_EQ(ring.available_to_write(), 8u);
  EXPECT_EQ(ring.Read(out, 1), 0u);
}

}  // namespace
}  // namespace vesmo
