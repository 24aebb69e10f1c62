/*
 * Checks the byte queue's growth, limit, short reads, compaction and teardown, reading results
 * through its return values, capacity and logged messages. The fixture registers a capturing
 * default sink, which receives the buffers' messages because modules 0 and 1 have no sink of their
 * own here. One test replays a fixed random sequence against a std::deque as the reference.
 */
#include "vesmo/aie/dynamic_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "vesmo/aie/aie_test_support.h"

namespace aie {
namespace {

// A recognisable ramp that wraps after 255: Bytes(100, 101) holds 101 to 200.
std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

class DynamicBufferTest : public ::testing::Test {
 protected:
  DynamicBufferTest() {
    SetDefaultLogCallback(&sink_);
    // Registering the sink logs the version banner into it; clearing leaves only what the test
    // causes.
    sink_.Clear();
  }
  // sink_ is declared after registry_ and so is destroyed before it. Unregistering here means the
  // registry no longer holds the sink by the time registry_ resets it.
  ~DynamicBufferTest() override { SetDefaultLogCallback(nullptr); }

  test::LogRegistryScope registry_;
  test::CapturingLogCallback sink_;
};

TEST_F(DynamicBufferTest, CreationAllocatesStartLengthAndLogsItsSettings) {
  DynamicBuffer buffer(kLogModuleEngine);
  ASSERT_EQ(buffer.buffer_create_dynamic(1048576, 1048576, 2097152), 0);
  EXPECT_EQ(buffer.capacity(), 1048576u);
  EXPECT_EQ(buffer.Inuse(), 0u);
  EXPECT_TRUE(sink_.Contains("buffer_create_dynamic success, blocksize:1048576, start_len:1048576,max_len:2097152", 2));
}

struct GrowthCase {
  const char* name;
  uint32_t blocksize;
  uint32_t start_len;
  uint32_t first_write;
  uint32_t second_write;
  uint32_t capacity_after;
};

class DynamicBufferGrowthTest : public DynamicBufferTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(DynamicBufferGrowthTest, GrowsByAtLeastBlocksizeKeepingTheHeldBytes) {
  const GrowthCase& c = GetParam();
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(c.blocksize, c.start_len, 0), 0);
  const auto first = Bytes(c.first_write, 1);
  const auto second = Bytes(c.second_write, 101);
  // The return value is the total held, not the length of this write, which is why the second
  // write expects the sum.
  EXPECT_EQ(buffer.buffer_write(first.data(), c.first_write), c.first_write);
  if (c.second_write > 0) {
    EXPECT_EQ(buffer.buffer_write(second.data(), c.second_write), c.first_write + c.second_write);
  }
  EXPECT_EQ(buffer.capacity(), c.capacity_after);
  // A single read has to return both writes joined in order, which fails if growth loses or moves
  // the held bytes.
  std::vector<uint8_t> out(c.first_write + c.second_write);
  EXPECT_EQ(buffer.buffer_read(out.data(), out.size()), out.size());
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(out, expected);
}

// In the long-write row, 60 of 64 bytes are held and 100 more arrive. The storage grows by the
// larger of 16 and 100, to 164, although 160 would hold the data.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicBufferGrowthTest,
    ::testing::Values(GrowthCase{"EmptyBufferFirstWriteSmallerThanBlockGetsBlocksize", 1024, 0, 100, 0, 1024},
                      GrowthCase{"EmptyBufferFirstWriteLargerThanBlockGetsItsLength", 1024, 0, 3000, 0, 3000},
                      GrowthCase{"FullBufferGrowsByBlocksize", 1024, 64, 64, 10, 64 + 1024},
                      GrowthCase{"FullBufferGrowsByALongWrite", 16, 64, 60, 100, 64 + 100},
                      GrowthCase{"WriteThatFitsDoesNotGrow", 1024, 256, 100, 156, 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DynamicBufferTest, WriteBeyondTheLimitIsRefusedLoggedAndStoresNothing) {
  DynamicBuffer buffer(kLogModuleEngine);
  ASSERT_EQ(buffer.buffer_create_dynamic(1048576, 1048576, 2097152), 0);
  const auto fill = Bytes(1048576);
  ASSERT_EQ(buffer.buffer_write(fill.data(), 1048576), 1048576u);
  // 1048576 + 1048476 = 2097052 stays within the limit of 2097152, so the storage grows by one
  // block and ends with 100 bytes free.
  ASSERT_EQ(buffer.buffer_write(fill.data(), 1048476), 2097052u);
  ASSERT_EQ(buffer.capacity(), 2097152u);
  sink_.Clear();

  const auto extra = Bytes(200);
  // 2097052 + 200 exceeds the limit, so the write is refused whole instead of storing the 100
  // bytes that would fit.
  EXPECT_EQ(buffer.buffer_write(extra.data(), 200), 0u);
  EXPECT_EQ(buffer.Inuse(), 2097052u);
  EXPECT_EQ(buffer.capacity(), 2097152u);
  EXPECT_TRUE(sink_.Contains("buffer_write freespace:100 < datalen:200 , used_:2097052", 2));
  // What fits still goes in.
  EXPECT_EQ(buffer.buffer_write(extra.data(), 100), 2097152u);
}

struct ReadCase {
  const char* name;
  uint32_t held;
  uint32_t asked;
  uint32_t returned;
  uint32_t left;
};

class DynamicBufferReadTest : public DynamicBufferTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DynamicBufferReadTest, ReadsAtMostWhatIsHeld) {
  const ReadCase& c = GetParam();
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(4096, 4096, 0), 0);
  const auto data = Bytes(c.held, 7);
  buffer.buffer_write(data.data(), c.held);
  // One byte more than asked for, filled with a marker, so that a copy running past the returned
  // count shows up.
  std::vector<uint8_t> out(c.asked + 1, 0xEE);
  EXPECT_EQ(buffer.buffer_read(out.data(), c.asked), c.returned);
  EXPECT_EQ(buffer.Inuse(), c.left);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.returned, out.begin()));
  EXPECT_EQ(out[c.returned], 0xEE) << "nothing written past the bytes read";
}

INSTANTIATE_TEST_SUITE_P(Cases, DynamicBufferReadTest,
                         ::testing::Values(ReadCase{"AskMoreThanHeldGetsAllAndEmpties", 640, 1280, 640, 0},
                                           ReadCase{"AskLessLeavesTheRest", 1280, 640, 640, 640},
                                           ReadCase{"EmptyReturnsZero", 0, 1280, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random writes and reads against a reference queue: compaction and growth
// never reorder, lose or duplicate a byte.
TEST_F(DynamicBufferTest, KeepsFifoOrderThroughCompactionAndGrowth) {
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(256, 1000, 0), 0);
  std::deque<uint8_t> model;
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(7);
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    if (random() % 2) {
      // Chunks run from 0 to 699 bytes, so some exceed the blocksize of 256 and growth by either
      // amount can occur. An empty chunk still returns the held count.
      std::vector<uint8_t> chunk(random() % 700);
      for (auto& b : chunk) {
        b = next++;
        model.push_back(b);
      }
      ASSERT_EQ(buffer.buffer_write(chunk.data(), chunk.size()), model.size());
    } else {
      std::vector<uint8_t> out(random() % 900);
      const uint32_t n = buffer.buffer_read(out.data(), out.size());
      // Reads may ask for more than is held, which drains the queue completely.
      ASSERT_EQ(n, std::min<size_t>(out.size(), model.size()));
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], model.front()) << "step " << step;
        model.pop_front();
      }
    }
    ASSERT_EQ(buffer.Inuse(), model.size());
  }
}

TEST_F(DynamicBufferTest, CompactsOnlyWhenTheTailIsTooShort) {
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(100, 100, 100), 0);
  const auto data = Bytes(100);
  ASSERT_EQ(buffer.buffer_write(data.data(), 60), 60u);
  std::vector<uint8_t> out(50);
  ASSERT_EQ(buffer.buffer_read(out.data(), 50), 50u);
  // 10 held, 40 free at the tail: 30 fit there, then 50 need compaction.
  ASSERT_EQ(buffer.buffer_write(data.data() + 60, 30), 40u);
  // After the previous write the held bytes end at offset 90, leaving 10 at the tail. Moving the
  // 40 held bytes to the front frees 60, so the 50 fit and the capacity stays at 100.
  ASSERT_EQ(buffer.buffer_write(data.data(), 50), 90u);
  EXPECT_EQ(buffer.capacity(), 100u);
  std::vector<uint8_t> all(90);
  ASSERT_EQ(buffer.buffer_read(all.data(), 90), 90u);
  // The first 50 bytes were read earlier, so the queue now holds bytes 50 to 89 followed by the 50
  // just written.
  std::vector<uint8_t> expected(data.begin() + 50, data.begin() + 90);
  expected.insert(expected.end(), data.begin(), data.begin() + 50);
  EXPECT_EQ(all, expected);
}

TEST_F(DynamicBufferTest, ResetEmptiesAndDestroyForgetsTheStorage) {
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(64, 64, 0), 0);
  const auto data = Bytes(40);
  buffer.buffer_write(data.data(), 40);
  buffer.buffer_reset();
  EXPECT_EQ(buffer.Inuse(), 0u);
  // A reset drops the bytes but keeps the storage, so the next 40-byte write needs no allocation.
  EXPECT_EQ(buffer.capacity(), 64u);
  EXPECT_EQ(buffer.buffer_write(data.data(), 40), 40u);

  buffer.buffer_destroy();
  EXPECT_EQ(buffer.Inuse(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
  // A write after destruction starts a fresh block instead of using freed storage.
  EXPECT_EQ(buffer.buffer_write(data.data(), 40), 40u);
  // The blocksize of 64 outlives the destruction: growing from 0 adds the larger of 40 and 64.
  EXPECT_EQ(buffer.capacity(), 64u);
}

TEST_F(DynamicBufferTest, ZeroLengthWriteChangesNothing) {
  DynamicBuffer buffer;
  ASSERT_EQ(buffer.buffer_create_dynamic(64, 0, 0), 0);
  // A zero length returns before the pointer is touched or storage is allocated, so null is
  // accepted here.
  EXPECT_EQ(buffer.buffer_write(nullptr, 0), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace
}  // namespace aie
