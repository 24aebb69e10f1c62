#include "mervo/common/foundation/net/byte_reader.h"
#include "mervo/common/foundation/net/byte_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace mervo {
namespace {

enum class Op { kSkip, kBytes, kU8, kU16, kU32, kU64 };

size_t widthOf(Op op, size_t n) {
  switch (op) {
    case Op::kU8: return 1;
    case Op::kU16: return 2;
    case Op::kU32: return 4;
    case Op::kU64: return 8;
    default: return n;
  }
}

bool readOne(ByteReader& reader, Op op, size_t n, uint64_t* value) {
  std::vector<uint8_t> bytes(n);
  uint8_t v8 = 0;
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  bool ok = false;
  switch (op) {
    case Op::kSkip: return reader.skip(n);
    case Op::kBytes: return reader.readBytes(bytes.data(), n);
    case Op::kU8: ok = reader.readUInt8(&v8); *value = v8; return ok;
    case Op::kU16: ok = reader.readUInt16(&v16); *value = v16; return ok;
    case Op::kU32: ok = reader.readUInt32(&v32); *value = v32; return ok;
    case Op::kU64: return reader.readUInt64(value);
  }
  return false;
}

bool writeOne(ByteWriter& writer, Op op, size_t n, uint64_t value) {
  std::vector<uint8_t> bytes(n, 0xAB);
  switch (op) {
    case Op::kSkip: return writer.skip(n);
    case Op::kBytes: return writer.writeBytes(bytes.data(), n);
    case Op::kU8: return writer.writeUInt8(static_cast<uint8_t>(value));
    case Op::kU16: return writer.writeUInt16(static_cast<uint16_t>(value));
    case Op::kU32: return writer.writeUInt32(static_cast<uint32_t>(value));
    case Op::kU64: return writer.writeUInt64(value);
  }
  return false;
}

struct EdgeCase {
  const char* name;
  size_t rangeSize;
  size_t consumedFirst;  // bytes skipped before the operation
  Op op;
  size_t n;  // length for skip / bytes
  bool fits;
};

// The same edges hold for reading and writing: empty range, exact end, one past.
const EdgeCase kEdges[] = {
    {"empty range refuses one byte", 0, 0, Op::kU8, 0, false},
    {"empty range takes zero bytes", 0, 0, Op::kBytes, 0, true},
    {"u16 with one byte left is refused", 3, 2, Op::kU16, 0, false},
    {"u32 with three bytes left is refused", 3, 0, Op::kU32, 0, false},
    {"u32 ending exactly at the end fits", 8, 4, Op::kU32, 0, true},
    {"u64 exactly filling the range fits", 8, 0, Op::kU64, 0, true},
    {"u64 one past the end is refused", 8, 1, Op::kU64, 0, false},
    {"bytes to the exact end fit", 5, 2, Op::kBytes, 3, true},
    {"bytes one past the end are refused", 5, 2, Op::kBytes, 4, false},
    {"skip to the exact end fits", 5, 0, Op::kSkip, 5, true},
    {"skip one past the end is refused", 5, 0, Op::kSkip, 6, false},
};

TEST(ByteReaderTest, RefusedReadsKeepThePosition) {
  for (const auto& c : kEdges) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.rangeSize, 0x5A);
    ByteReader reader(data.data(), data.size());
    ASSERT_TRUE(reader.skip(c.consumedFirst));
    const size_t before = reader.remaining();
    uint64_t value = 0;
    EXPECT_EQ(readOne(reader, c.op, c.n, &value), c.fits);
    EXPECT_EQ(reader.remaining(), c.fits ? before - widthOf(c.op, c.n) : before);
  }
}

TEST(ByteWriterTest, RefusedWritesWriteNothing) {
  for (const auto& c : kEdges) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.rangeSize, 0x00);
    ByteWriter writer(data.data(), data.size());
    ASSERT_TRUE(writer.skip(c.consumedFirst));
    const size_t before = writer.remaining();
    EXPECT_EQ(writeOne(writer, c.op, c.n, 0xFFFFFFFFFFFFFFFFull), c.fits);
    EXPECT_EQ(writer.remaining(), c.fits ? before - widthOf(c.op, c.n) : before);
    if (!c.fits || c.op == Op::kSkip) {
      EXPECT_EQ(std::vector<uint8_t>(c.rangeSize, 0x00), data) << "a refused write touched the range";
    }
  }
}

TEST(ByteIoTest, BigEndianForms) {
  struct Case {
    const char* name;
    Op op;
    uint64_t value;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"u8", Op::kU8, 0xA5, {0xA5}},
      {"u16 high byte first", Op::kU16, 0x1234, {0x12, 0x34}},
      {"u32 high byte first", Op::kU32, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
      {"u32 top bit set stays unsigned", Op::kU32, 0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"u64 high byte first", Op::kU64, 0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.wire.size());
    ByteWriter writer(out.data(), out.size());
    ASSERT_TRUE(writeOne(writer, c.op, 0, c.value));
    EXPECT_EQ(out, c.wire);
    EXPECT_EQ(writer.remaining(), 0u);

    ByteReader reader(c.wire.data(), c.wire.size());
    uint64_t read = 0;
    ASSERT_TRUE(readOne(reader, c.op, 0, &read));
    EXPECT_EQ(read, c.value);
  }
}

TEST(ByteIoTest, MixedMessageRoundTripsAndViewPointsIntoSource) {
  std::array<uint8_t, 1 + 2 + 4 + 8 + 3> wire{};
  ByteWriter writer(wire.data(), wire.size());
  ASSERT_TRUE(writer.writeUInt8(7));
  ASSERT_TRUE(writer.writeUInt16(0xBEEF));
  ASSERT_TRUE(writer.writeUInt32(0xDEADBEEF));
  ASSERT_TRUE(writer.writeUInt64(0x1122334455667788ull));
  ASSERT_TRUE(writer.writeBytes("abc", 3));
  EXPECT_EQ(writer.written(), wire.size());

  ByteReader reader(wire.data(), wire.size());
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  StringPiece tail;
  ASSERT_TRUE(reader.readUInt8(&a) && reader.readUInt16(&b) && reader.readUInt32(&c) && reader.readUInt64(&d));
  ASSERT_TRUE(reader.readView(&tail, 3));
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0xBEEF);
  EXPECT_EQ(c, 0xDEADBEEFu);
  EXPECT_EQ(d, 0x1122334455667788ull);
  EXPECT_EQ(tail.view(), "abc");
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(tail.data()), wire.data() + 15);
  EXPECT_FALSE(reader.readView(&tail, 1));
}

}  // namespace
}  // namespace mervo
