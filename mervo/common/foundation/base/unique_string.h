#pragma once

#include <string>

namespace mervo {

inline constexpr int kUniqueStringLength = 32;

// 16 bytes from the kernel's random source as 32 lower-case hex digits.
std::string createUniqueString();

}  // namespace mervo
