/*
 * Draws bytes from the kernel and spells them as hexadecimal digits, two per byte, to make a fresh
 * user fragment and password. A failed draw ends the process during generation, so a caller never
 * gets weak or empty credentials.
 */
#include "mervo/modules/transport/ice_credentials.h"

#include "mervo/common/foundation/log/xlog.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace mervo {
namespace {

std::string randomHex(size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint8_t bytes[IceCredentials::kPasswordLength / 2];
  // Rounds up so that an odd count still has a byte for its last digit: 5 digits take 3 bytes. The
  // buffer holds 12 bytes, so asking for more than 24 digits aborts.
  const size_t count = (digits + 1) / 2;
  if (count > sizeof(bytes) || !FillRandomBytes(bytes, count)) {
    // Predictable credentials would let anyone answer our checks.
    MERVO_LOG_ERROR("no random source for ICE credentials");
    std::abort();
  }
  std::string text;
  text.reserve(digits);
  for (size_t i = 0; i < digits; ++i) {
    const uint8_t byte = bytes[i / 2];
    text.push_back(kDigits[(i % 2 == 0) ? byte >> 4 : byte & 0x0F]);
  }
  return text;
}

}  // namespace

bool FillRandomBytes(void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    // The kernel may hand over fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t got = ::getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

IceCredentials IceCredentials::Generate() {
  std::string ufrag = randomHex(kUfragLength);
  return IceCredentials(std::move(ufrag), randomHex(kPasswordLength));
}

}  // namespace mervo
