#pragma once

// Wrap-aware order of 16-bit RTP sequence numbers and 32-bit RTP timestamps:
// a is newer than b when they differ and (a - b) modulo 2^N is below half the
// range, or equals half the range and a is numerically greater (so of two
// values half the range apart exactly one is newer).

#include <cstdint>
#include <limits>
#include <type_traits>

namespace vesmo {

template <typename U>
constexpr bool IsNewer(U value, U prev_value) {
  static_assert(std::is_unsigned_v<U>, "wrap order is defined on unsigned values");
  constexpr U kBreakpoint = (std::numeric_limits<U>::max() >> 1) + 1;
  const U diff = static_cast<U>(value - prev_value);
  if (diff == kBreakpoint) return value > prev_value;
  return diff != 0 && diff < kBreakpoint;
}

constexpr bool IsNewerSequenceNumber(uint16_t sequence_number, uint16_t prev_sequence_number) {
  return IsNewer<uint16_t>(sequence_number, prev_sequence_number);
}

constexpr bool IsNewerTimestamp(uint32_t timestamp, uint32_t prev_timestamp) {
  return IsNewer<uint32_t>(timestamp, prev_timestamp);
}

constexpr uint16_t LatestSequenceNumber(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b) ? a : b; }

constexpr uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(a, b) ? a : b; }

// Extends wrapping values to 64 bits: the first value is taken as it is,
// every later one lands at the distance the wrap order gives from the
// previous one (forward when newer, backward otherwise).
template <typename U>
class Unwrapper {
  static_assert(std::is_unsigned_v<U> && sizeof(U) < sizeof(int64_t), "values narrower than 64 bits");

 public:
  int64_t UnwrapWithoutUpdate(U value) const {
    if (!has_last_) return value;
    constexpr int64_t kRange = int64_t{1} << (8 * sizeof(U));
    const U last = static_cast<U>(last_value_);
    const int64_t forward = static_cast<U>(value - last);
    const int64_t step = IsNewer<U>(value, last) || value == last ? forward : forward - kRange;
    return last_value_ + step;
  }

  void UpdateLast(int64_t last_value) {
    last_value_ = last_value;
    has_last_ = true;
  }

  int64_t Unwrap(U value) {
    const int64_t unwrapped = UnwrapWithoutUpdate(value);
    UpdateLast(unwrapped);
    return unwrapped;
  }

 private:
  int64_t last_value_ = 0;
  bool has_last_ = false;
};

using SequenceNumberUnwrapper = Unwrapper<uint16_t>;
using TimestampUnwrapper = Unwrapper<uint32_t>;

}  // namespace vesmo
