/*
 * Fills a byte buffer from the kernel's random source and spells it as hex, two digits per byte.
 * It either returns a full-length id or ends the process.
 */
#include "mervo/common/foundation/base/unique_string.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace mervo {
namespace {
constexpr size_t kRandomBytes = kUniqueStringLength / 2;
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

std::string createUniqueString() {
  uint8_t bytes[kRandomBytes];
  size_t filled = 0;
  while (filled < kRandomBytes) {
    // One call may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest.
    const ssize_t n = getrandom(bytes + filled, kRandomBytes - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No strong randomness means ids could collide; refuse to go on.
      std::abort();
    }
  }
  std::string text(kUniqueStringLength, '0');
  for (size_t i = 0; i < kRandomBytes; ++i) {
    // High half first: 0x3f becomes "3f".
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace mervo
