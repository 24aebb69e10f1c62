/*
 * Every identifier and string here is drawn through CreateRandomBytes.
 */
#include "vesmo/branch/rtc_base/helpers.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace vesmo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) - 1 == 64, "one character per 6 bits");

}  // namespace

void CreateRandomBytes(void* buffer, size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop then
    // goes on with the rest.
    const ssize_t got = getrandom(out, length, 0);
    if (got > 0) {
      out += got;
      length -= static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (length == 0) return;
  // Fills only the bytes still missing after another error.
  std::random_device device;
  for (; length > 0; --length) *out++ = static_cast<unsigned char>(device());
}

uint32_t CreateRandomId() {
  uint32_t id;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

uint32_t CreateRandomNonZeroId() {
  uint32_t id;
  // Drawing again keeps all non-zero values equally likely.
  do {
    id = CreateRandomId();
  } while (id == 0);
  return id;
}

uint64_t CreateRandomId64() {
  uint64_t id;
  CreateRandomBytes(&id, sizeof(id));
  return id;
}

std::string CreateRandomString(size_t length) {
  std::string bytes(length, '\0');
  CreateRandomBytes(bytes.data(), length);
  // 256 is a multiple of 64, so keeping the low 6 bits favours no character: byte 193 gives index
  // 1, 'B'.
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 63];
  return bytes;
}

}  // namespace vesmo
