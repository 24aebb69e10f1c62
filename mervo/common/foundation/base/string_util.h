#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mervo {

// Splits at any character of delimiters. Empty pieces between delimiters are
// dropped, but the rest after the last delimiter is always kept, even empty.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);

// SuperFastHash seeded with the length; 0 for null data or length below 1.
uint32_t superFastHash(const char* data, int32_t length);

// Well-formed UTF-8: no stray continuation byte, overlong form or surrogate,
// nothing past U+10FFFF.
bool isUtf8(std::string_view text);

}  // namespace mervo
