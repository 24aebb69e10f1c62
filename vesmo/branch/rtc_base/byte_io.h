#pragma once

// Big-endian reads and writes of B-byte fields (B up to sizeof(T)), as the
// RTP and RTCP wire formats hold them; a signed T narrower than its type
// (the 24-bit cumulative loss) is sign-extended on reading.
//
//   uint16_t seq = ByteReader<uint16_t>::ReadBigEndian(data + 2);
//   ByteWriter<int32_t, 3>::WriteBigEndian(data + 5, cumulative_lost);

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vesmo {

template <typename T, size_t B = sizeof(T)>
class ByteReader {
  static_assert(std::is_integral_v<T> && B >= 1 && B <= sizeof(T), "B bytes of an integer type");

 public:
  static T ReadBigEndian(const uint8_t* data) {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (size_t i = 0; i < B; ++i) value = static_cast<U>((value << 8) | data[i]);
    if constexpr (std::is_signed_v<T> && B < sizeof(T)) {
      const U sign_bit = U{1} << (8 * B - 1);
      if (value & sign_bit) value = static_cast<U>(value | ~((sign_bit << 1) - 1));
    }
    return static_cast<T>(value);
  }
};

template <typename T, size_t B = sizeof(T)>
class ByteWriter {
  static_assert(std::is_integral_v<T> && B >= 1 && B <= sizeof(T), "B bytes of an integer type");

 public:
  static void WriteBigEndian(uint8_t* data, T val) {
    using U = std::make_unsigned_t<T>;
    U value = static_cast<U>(val);
    for (size_t i = B; i-- > 0;) {
      data[i] = static_cast<uint8_t>(value & 0xFF);
      if constexpr (sizeof(U) > 1) {
        value = static_cast<U>(value >> 8);
      } else {
        value = 0;
      }
    }
  }
};

}  // namespace vesmo
