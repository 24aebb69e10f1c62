#pragma once

// Random identifiers (SSRCs, first sequence numbers, timestamp offsets,
// CNAMEs) from the kernel's generator. Nothing here touches or reseeds the C
// library's rand().

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesmo {

// Fills the buffer from getrandom (std::random_device where that is refused).
void CreateRandomBytes(void* buffer, size_t length);

uint32_t CreateRandomId();
uint32_t CreateRandomNonZeroId();
uint64_t CreateRandomId64();

// Characters from "A-Za-z0-9+/", each equally likely (a 16-character CNAME).
std::string CreateRandomString(size_t length);

}  // namespace vesmo
