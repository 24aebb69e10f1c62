/*
 * Checks that the buffer keeps timestamp order across the 32-bit wrap, refuses duplicates, flushes
 * when a limit is passed and discards by payload type. A helper builds packets of equal length,
 * which go in with a span limit in samples. The tests then compare the result code, the size or
 * the drained order, on a fresh buffer for each case.
 */
#include "vesmo/branch/modules/audio_coding/neteq_lite/packet_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace neteq_lite {
namespace {

constexpr size_t kDuration = 960;  // 20 ms at 48 kHz
// In samples, the unit of the timestamps. Fifty packets span only 48000, so filling the buffer
// reaches the count limit before this one.
constexpr size_t kTwoSeconds = 96000;

Packet MakePacket(uint16_t sequence_number, uint32_t timestamp, uint8_t payload_type = 120) {
  Packet p;
  p.sequence_number = sequence_number;
  p.timestamp = timestamp;
  p.payload_type = payload_type;
  p.duration = kDuration;
  p.payload = {1, 2, 3};
  return p;
}

// Reading the order empties the buffer, so checks of size or duration have to come first.
std::vector<uint32_t> Timestamps(PacketBuffer& buffer) {
  std::vector<uint32_t> out;
  while (!buffer.empty()) out.push_back(buffer.PopFront().timestamp);
  return out;
}

TEST(PacketBufferTest, OrdersByTimestampAcrossTheWrap) {
  PacketBuffer buffer(50);
  // This is 2^32 - 960, so one duration later the timestamp is exactly 0 and the oldest packet
  // carries the largest number.
  const uint32_t near_wrap = 0xFFFFFFFFu - kDuration + 1;
  // Arrival order: second, fourth, first, third.
  EXPECT_EQ(buffer.Insert(MakePacket(2, 0), kTwoSeconds), PacketBuffer::InsertResult::kInserted);
  EXPECT_EQ(buffer.Insert(MakePacket(4, 2 * kDuration), kTwoSeconds), PacketBuffer::InsertResult::kInserted);
  EXPECT_EQ(buffer.Insert(MakePacket(1, near_wrap), kTwoSeconds), PacketBuffer::InsertResult::kInserted);
  EXPECT_EQ(buffer.Insert(MakePacket(3, kDuration), kTwoSeconds), PacketBuffer::InsertResult::kInserted);
  EXPECT_EQ(buffer.TotalDuration(), 4 * kDuration);
  EXPECT_EQ(Timestamps(buffer), (std::vector<uint32_t>{near_wrap, 0, kDuration, 2 * kDuration}));
}

TEST(PacketBufferTest, DropsDuplicatesAndFlushesOnOverflow) {
  struct Case {
    const char* name;
    size_t already;  // packets 0..already-1 waiting, in order
    Packet incoming;
    PacketBuffer::InsertResult result;
    size_t left;
  } cases[] = {
      {"the same timestamp again is a duplicate", 3, MakePacket(9, kDuration), PacketBuffer::InsertResult::kDuplicate,
       3},
      {"the same sequence number again is a duplicate", 3, MakePacket(1, 9 * kDuration),
       PacketBuffer::InsertResult::kDuplicate, 3},
      {"the 50th packet still fits", 49, MakePacket(49, 49 * kDuration), PacketBuffer::InsertResult::kInserted, 50},
      {"the 51st packet flushes the 50 before it", 50, MakePacket(50, 50 * kDuration),
       PacketBuffer::InsertResult::kFlushed, 1},
      {"a packet ending just 2 s after the oldest start fits", 2, MakePacket(99, kTwoSeconds - kDuration),
       PacketBuffer::InsertResult::kInserted, 3},
      {"a packet ending past 2 s flushes", 2, MakePacket(99, kTwoSeconds - kDuration + 1),
       PacketBuffer::InsertResult::kFlushed, 1},
      {"an old packet stretching the span past 2 s flushes", 2, MakePacket(99, 0u - kTwoSeconds),
       PacketBuffer::InsertResult::kFlushed, 1},
  };
  for (const Case& c : cases) {
    PacketBuffer buffer(50);
    for (size_t i = 0; i < c.already; ++i) {
      // The wider span limit keeps the filling from flushing, so that the limit under test acts on
      // the last insert alone.
      buffer.Insert(MakePacket(static_cast<uint16_t>(i), static_cast<uint32_t>(i * kDuration)), 10 * kTwoSeconds);
    }
    // With packets at 0 and 960 waiting, one at 95040 ends at 96000 and fits, while one at 95041
    // ends at 96001 and flushes. The old packet starts 96000 before 0 and the waiting ones end at
    // 1920, a span of 97920.
    EXPECT_EQ(buffer.Insert(c.incoming, kTwoSeconds), c.result) << c.name;
    EXPECT_EQ(buffer.size(), c.left) << c.name;
  }
}

TEST(PacketBufferTest, DiscardsOnePayloadType) {
  PacketBuffer buffer(50);
  buffer.Insert(MakePacket(1, 0, 0), kTwoSeconds);
  buffer.Insert(MakePacket(2, kDuration, 13), kTwoSeconds);
  buffer.Insert(MakePacket(3, 2 * kDuration, 0), kTwoSeconds);
  // The two matching packets lie on either side of the one that stays, so the removal has to step
  // over a survivor.
  EXPECT_EQ(buffer.DiscardPayloadType(0), 2u);
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer.front().payload_type, 13);
}

}  // namespace
}  // namespace neteq_lite
}  // namespace vesmo
