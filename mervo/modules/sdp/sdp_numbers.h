#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mervo::sdp {

// Strict decimal readers for numbers taken from an answer: digits only, no
// sign or blanks, and out-of-range values are refused instead of cut down.
std::optional<uint16_t> ParsePort(std::string_view text);         // 1..65535
std::optional<uint32_t> ParseSsrc(std::string_view text);         // 0..2^32-1
std::optional<uint8_t> ParsePayloadType(std::string_view text);   // 0..127
std::optional<uint32_t> ParseClockRate(std::string_view text);    // 1..2^32-1
std::optional<uint8_t> ParseExtensionId(std::string_view text);   // 1..255

}  // namespace mervo::sdp
