/*
 * Checks the big-endian reader and writer against each other and against literal wire bytes, so an
 * error made alike in both directions would still show. The signed 24-bit cases cover both ends of
 * the range, where sign extension matters.
 */
#include "vesmo/branch/rtc_base/byte_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vesmo {
namespace {

template <typename T, size_t B>
void ExpectRoundTrip(T value, std::vector<uint8_t> wire) {
  // Eight bytes hold the widest field tested.
  uint8_t buffer[8] = {};
  ByteWriter<T, B>::WriteBigEndian(buffer, value);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + B), wire);
  // The outer parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((ByteReader<T, B>::ReadBigEndian(wire.data())), value);
}

TEST(ByteIo, BigEndianFields) {
  {
    SCOPED_TRACE("sequence number");
    ExpectRoundTrip<uint16_t, 2>(0x1234, {0x12, 0x34});
  }
  {
    SCOPED_TRACE("SSRC");
    ExpectRoundTrip<uint32_t, 4>(0xDEADBEEF, {0xDE, 0xAD, 0xBE, 0xEF});
  }
  {
    SCOPED_TRACE("24-bit unsigned");
    ExpectRoundTrip<uint32_t, 3>(0x123456, {0x12, 0x34, 0x56});
  }
  {
    SCOPED_TRACE("24-bit cumulative loss, negative");
    ExpectRoundTrip<int32_t, 3>(-1, {0xFF, 0xFF, 0xFF});
  }
  {
    SCOPED_TRACE("24-bit cumulative loss, most negative");
    // Bit 23 is set, so reading fills the top byte: 0x800000 becomes 0xFF800000.
    ExpectRoundTrip<int32_t, 3>(-8388608, {0x80, 0x00, 0x00});
  }
  {
    SCOPED_TRACE("24-bit cumulative loss, most positive");
    ExpectRoundTrip<int32_t, 3>(8388607, {0x7F, 0xFF, 0xFF});
  }
  {
    SCOPED_TRACE("NTP time");
    ExpectRoundTrip<uint64_t, 8>(0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8});
  }
  {
    SCOPED_TRACE("one byte");
    ExpectRoundTrip<uint8_t, 1>(0xAB, {0xAB});
  }
  {
    SCOPED_TRACE("signed 16-bit");
    ExpectRoundTrip<int16_t, 2>(-2, {0xFF, 0xFE});
  }
}

}  // namespace
}  // namespace vesmo
