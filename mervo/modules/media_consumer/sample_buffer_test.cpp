/*
 * Checks the ring through its public calls: the free-byte limit on writes, reads that ask for too
 * much, wrapping at the end of the array, and Reset. Each case writes runs of consecutive byte
 * values and compares what comes back, so a lost, shifted or reordered byte shows up as a
 * mismatch.
 */
#include "mervo/modules/media_consumer/sample_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace mervo {
namespace {

// Values count up from first and wrap from 255 to 0, as uint8_t does.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(SampleBufferTest, WritesAreTakenWholeOnlyWhileOneByteStaysFree) {
  struct Row {
    const char* name;
    uint32_t alreadyBuffered;
    uint32_t write;
    bool taken;
    uint32_t bufferedAfter;
  };
  const uint32_t kCapacity = 16;
  for (const Row& row : {
           Row{"a write into an empty ring is taken", 0, 8, true, 8},
           Row{"a write leaving exactly one byte free is taken", 0, 15, true, 15},
           Row{"a write that would fill every byte is dropped whole", 0, 16, false, 0},
           Row{"a write larger than the ring is dropped whole", 0, 40, false, 0},
           Row{"a write topping a partly full ring up to one free byte is taken", 10, 5, true, 15},
           Row{"a write one byte too long for a partly full ring is dropped whole", 10, 6, false, 10},
           Row{"an empty write is taken and changes nothing", 7, 0, true, 7},
       }) {
    SCOPED_TRACE(row.name);
    SampleBuffer buffer(kCapacity);
    const std::vector<uint8_t> before = Bytes(row.alreadyBuffered, 100);
    // For rows with nothing buffered this is an empty write, which returns before the vector's
    // pointer is used. The other rows start with 7 or 10 bytes, which fit in 16.
    ASSERT_TRUE(buffer.Write(before.data(), row.alreadyBuffered));
    const std::vector<uint8_t> bytes = Bytes(row.write, 1);
    EXPECT_EQ(buffer.Write(bytes.data(), row.write), row.taken);
    EXPECT_EQ(buffer.BufferedBytes(), row.bufferedAfter);
    // What was there before is still there, untouched by a dropped write.
    std::vector<uint8_t> out(row.alreadyBuffered);
    ASSERT_TRUE(buffer.Read(out.data(), row.alreadyBuffered));
    EXPECT_EQ(out, before);
  }
}

TEST(SampleBufferTest, ReadsNeedEnoughBufferedBytesAndLeaveTheRingAloneOtherwise) {
  SampleBuffer buffer(16);
  const std::vector<uint8_t> bytes = Bytes(6, 1);
  ASSERT_TRUE(buffer.Write(bytes.data(), 6));
  // The filler 0xEE differs from the written values 1 to 6, so even a partial copy by the refused
  // read would be seen.
  std::vector<uint8_t> out(7, 0xEE);
  EXPECT_FALSE(buffer.Read(out.data(), 7));
  EXPECT_EQ(out, std::vector<uint8_t>(7, 0xEE)) << "a short ring copies nothing";
  EXPECT_EQ(buffer.BufferedBytes(), 6u);
  ASSERT_TRUE(buffer.Read(out.data(), 4));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), Bytes(4, 1));
  EXPECT_EQ(buffer.BufferedBytes(), 2u);
}

TEST(SampleBufferTest, WritesAndReadsWrapAroundTheEndOfTheStorage) {
  // Start offsets advance by 7 modulo 10: 0, 7, 4, 1, 8, 5, 2, 9, 6, 3, then 0 again. The 25
  // rounds therefore begin at every offset at least twice. A block starting at 7 is split into 3
  // bytes at the end and 4 at the front.
  SampleBuffer buffer(10);
  uint8_t next = 0;
  uint8_t expected = 0;
  // Blocks of 7 bytes against a 10-byte ring: every second block crosses
  // the end of the array, on the way in and on the way out.
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> in = Bytes(7, next);
    next = static_cast<uint8_t>(next + 7);
    ASSERT_TRUE(buffer.Write(in.data(), 7));
    ASSERT_EQ(buffer.BufferedBytes(), 7u);
    std::vector<uint8_t> out(7);
    ASSERT_TRUE(buffer.Read(out.data(), 7));
    EXPECT_EQ(out, Bytes(7, expected));
    expected = static_cast<uint8_t>(expected + 7);
    EXPECT_EQ(buffer.BufferedBytes(), 0u);
  }
}

TEST(SampleBufferTest, ResetEmptiesTheRingAndItFillsAgainFromTheStart) {
  SampleBuffer buffer(16);
  const std::vector<uint8_t> bytes = Bytes(12, 1);
  ASSERT_TRUE(buffer.Write(bytes.data(), 12));
  std::vector<uint8_t> out(5);
  // Leaves the offsets at 12 and 5, so Reset has 7 unread bytes to discard and two non-zero
  // offsets to clear.
  ASSERT_TRUE(buffer.Read(out.data(), 5));
  buffer.Reset();
  EXPECT_EQ(buffer.BufferedBytes(), 0u);
  EXPECT_FALSE(buffer.Read(out.data(), 1));
  const std::vector<uint8_t> again = Bytes(15, 50);
  EXPECT_TRUE(buffer.Write(again.data(), 15)) << "after Reset the whole ring but one byte is free again";
  std::vector<uint8_t> all(15);
  ASSERT_TRUE(buffer.Read(all.data(), 15));
  EXPECT_EQ(all, again);
}

}  // namespace
}  // namespace mervo
