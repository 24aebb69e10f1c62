/*
 * Reads decimal text into small unsigned types: parseBounded checks digits and range in 64 bits,
 * parseAs narrows the result, and the public readers supply the type and bounds.
 */
#include "mervo/modules/sdp/sdp_numbers.h"

#include <limits>

namespace mervo::sdp {

namespace {

constexpr uint8_t kMaxPayloadType = 127;

std::optional<uint64_t> parseBounded(std::string_view text, uint64_t low, uint64_t high) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // value is at most high before this step, and high is at most 2^32-1, so 64 bits are ample.
    // For 65536 with a high of 65535, value goes 6553, then 65536, and is refused.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Stop before the accumulator could wrap.
    if (value > high) return std::nullopt;
  }
  if (value < low) return std::nullopt;
  return value;
}

// high defaults to the largest T, so the cast below loses nothing; a high passed in must also fit
// T.
template <typename T>
std::optional<T> parseAs(std::string_view text, uint64_t low, uint64_t high = std::numeric_limits<T>::max()) {
  const auto value = parseBounded(text, low, high);
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace

std::optional<uint16_t> ParsePort(std::string_view text) { return parseAs<uint16_t>(text, 1); }
std::optional<uint32_t> ParseSsrc(std::string_view text) { return parseAs<uint32_t>(text, 0); }
std::optional<uint8_t> ParsePayloadType(std::string_view text) { return parseAs<uint8_t>(text, 0, kMaxPayloadType); }
std::optional<uint32_t> ParseClockRate(std::string_view text) { return parseAs<uint32_t>(text, 1); }
std::optional<uint8_t> ParseExtensionId(std::string_view text) { return parseAs<uint8_t>(text, 1); }

}  // namespace mervo::sdp
