#include "brisko/record/record_pcm_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace brisko {
namespace {

// Bytes numbered from `first`, so a read shows which write it came from.
std::vector<uint8_t> Numbered(size_t n, uint32_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((first + i) * 131 >> 3);
  return bytes;
}

// The fixture every recorder buffer is: grow step and first block 32768, no limit.
class RecordPCMBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(buffer_.Init(32768, 32768, 0), 0); }
  void TearDown() override { buffer_.Free(); }

  // Writes `count` bytes continuing the numbering.
  uint32_t WriteNext(uint32_t count) {
    const std::vector<uint8_t> bytes = Numbered(count, written_);
    written_ += count;
    return buffer_.Write(bytes.data(), count);
  }
  // Reads `count` bytes and checks they continue the numbering.
  void ReadAndCheck(uint32_t count) {
    std::vector<uint8_t> out(count);
    ASSERT_EQ(buffer_.Read(out.data(), count), count);
    EXPECT_EQ(out, Numbered(count, read_));
    read_ += count;
  }

  RecordPCMBuffer buffer_;
  uint32_t written_ = 0;
  uint32_t read_ = 0;
};

TEST_F(RecordPCMBufferTest, EightChunksFillTheBlockAndTheNinthGrowsIt) {
  for (uint32_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(WriteNext(4096), 4096 * i);
    EXPECT_EQ(buffer_.Capacity(), 32768u);
  }
  EXPECT_EQ(WriteNext(4096), 36864u);
  EXPECT_EQ(buffer_.Capacity(), 65536u);
  EXPECT_EQ(buffer_.Size(), 36864u);
  ReadAndCheck(36864);
}

TEST_F(RecordPCMBufferTest, WriteLargerThanTheGrowStepGrowsByItsSize) {
  EXPECT_EQ(WriteNext(32768), 32768u);
  EXPECT_EQ(WriteNext(50000), 82768u);
  EXPECT_EQ(buffer_.Capacity(), 32768u + 50000u);
  ReadAndCheck(82768);
}

TEST_F(RecordPCMBufferTest, ReadTakesWhatIsThere) {
  EXPECT_EQ(WriteNext(4096), 4096u);
  std::vector<uint8_t> out(10000);
  EXPECT_EQ(buffer_.Read(out.data(), 10000), 4096u);
  EXPECT_EQ(buffer_.Size(), 0u);
  EXPECT_EQ(buffer_.Read(out.data(), 10000), 0u);
  EXPECT_EQ(buffer_.Write(out.data(), 0), 0u);
}

TEST_F(RecordPCMBufferTest, WriteAfterAReadCompactsWithoutGrowth) {
  for (int i = 0; i < 8; ++i) WriteNext(4096);
  const uint8_t* front = buffer_.Data();
  ReadAndCheck(4096);
  EXPECT_EQ(buffer_.Data(), front + 4096);  // reading moves nothing
  EXPECT_EQ(WriteNext(4096), 32768u);
  EXPECT_EQ(buffer_.Capacity(), 32768u);
  EXPECT_EQ(buffer_.Data(), front);  // the unread bytes moved to the front
  ReadAndCheck(32768);
}

TEST_F(RecordPCMBufferTest, ClearKeepsTheBlock) {
  for (int i = 0; i < 8; ++i) WriteNext(4096);
  const uint8_t* front = buffer_.Data();
  buffer_.Clear();
  EXPECT_EQ(buffer_.Size(), 0u);
  EXPECT_EQ(buffer_.Capacity(), 32768u);
  EXPECT_EQ(buffer_.Data(), front);
  read_ = written_;
  EXPECT_EQ(WriteNext(32768), 32768u);
  EXPECT_EQ(buffer_.Capacity(), 32768u);
  ReadAndCheck(32768);
}

TEST_F(RecordPCMBufferTest, WriteThatWouldOverflowThirtyTwoBitsWritesNothing) {
  EXPECT_EQ(WriteNext(100), 100u);
  uint8_t one = 0;
  // The count is never read: it is refused before any byte moves.
  EXPECT_EQ(buffer_.Write(&one, std::numeric_limits<uint32_t>::max()), 0u);
  EXPECT_EQ(buffer_.Write(&one, std::numeric_limits<uint32_t>::max() - 98), 0u);
  // Held plus new bytes fit 32 bits, the grown block would not.
  EXPECT_EQ(buffer_.Write(&one, std::numeric_limits<uint32_t>::max() - 99), 0u);
  EXPECT_EQ(buffer_.Size(), 100u);
  EXPECT_EQ(buffer_.Capacity(), 32768u);
  ReadAndCheck(100);
}

TEST(RecordPCMBufferLimitTest, LimitRefusesTheNextByte) {
  RecordPCMBuffer buffer;
  ASSERT_EQ(buffer.Init(4096, 8192, 8192), 0);
  const std::vector<uint8_t> bytes = Numbered(8192, 0);
  EXPECT_EQ(buffer.FreeSpace(), 8192u);
  EXPECT_EQ(buffer.Write(bytes.data(), 8192), 8192u);
  EXPECT_EQ(buffer.FreeSpace(), 0u);
  EXPECT_EQ(buffer.Write(bytes.data(), 1), 0u);
  EXPECT_EQ(buffer.Size(), 8192u);
  EXPECT_EQ(buffer.Capacity(), 8192u);
  // Room made by a read is used again, under the limit.
  std::vector<uint8_t> out(100);
  EXPECT_EQ(buffer.Read(out.data(), 100), 100u);
  EXPECT_EQ(buffer.Write(bytes.data(), 100), 8192u);
  buffer.Free();
}

TEST(RecordPCMBufferLimitTest, NoLimitReportsAMillionFree) {
  RecordPCMBuffer buffer;
  ASSERT_EQ(buffer.Init(32768, 32768, 0), 0);
  EXPECT_EQ(buffer.FreeSpace(), RecordPCMBuffer::kUnlimitedFreeSpace);
  buffer.Free();
}

TEST(RecordPCMBufferLifeTest, StartsEmptyAndGrowsFromNothing) {
  RecordPCMBuffer buffer;
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
  ASSERT_EQ(buffer.Init(1024, 0, 0), 0);
  const std::vector<uint8_t> bytes = Numbered(10, 0);
  EXPECT_EQ(buffer.Write(bytes.data(), 10), 10u);
  EXPECT_EQ(buffer.Capacity(), 1024u);
  // Init with a size replaces the block and empties the buffer; with 0 it
  // keeps the block.
  ASSERT_EQ(buffer.Init(1024, 4096, 0), 0);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 4096u);
  ASSERT_EQ(buffer.Init(512, 0, 0), 0);
  EXPECT_EQ(buffer.Capacity(), 4096u);
  buffer.Free();
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

// A capture thread writing 10 ms blocks while the audio thread takes 4096-byte
// chunks: the bytes come out whole and in order.
TEST(RecordPCMBufferThreadTest, OneWriterOneReaderKeepTheStream) {
  RecordPCMBuffer buffer;
  ASSERT_EQ(buffer.Init(32768, 32768, 0), 0);
  constexpr uint32_t kTotal = 4 * 1024 * 1024;
  constexpr uint32_t kBlock = 1920;
  std::thread writer([&] {
    for (uint32_t at = 0; at < kTotal; at += kBlock) {
      const uint32_t n = std::min(kBlock, kTotal - at);
      const std::vector<uint8_t> bytes = Numbered(n, at);
      ASSERT_NE(buffer.Write(bytes.data(), n), 0u);
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> got;
  got.reserve(kTotal);
  std::vector<uint8_t> chunk(4096);
  while (got.size() < kTotal) {
    const uint32_t n = buffer.Read(chunk.data(), 4096);
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(got, Numbered(kTotal, 0));
  buffer.Free();
}

}  // namespace
}  // namespace brisko
