/*
 * Cuts text into pieces, hashes byte ranges and checks UTF-8. The three jobs share no state and do
 * not call one another; only the hash leans on the two small byte readers above it. The exact
 * shifts, their order and the sign handling of tail bytes all decide the hash value, so an edit to
 * any of them changes results.
 */
#include "mervo/common/foundation/base/string_util.h"

namespace mervo {

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t pos = text.find_first_of(delimiters, start);
  while (pos != std::string::npos) {
    // Two delimiters in a row make pos equal start, and nothing is added: "a,,b," gives "a" and
    // "b" in this loop, and the empty last piece comes after it.
    if (pos > start) pieces.emplace_back(text, start, pos - start);
    start = pos + 1;
    pos = text.find_first_of(delimiters, start);
  }
  pieces.emplace_back(text, start);
  return pieces;
}

namespace {

uint32_t get16bits(const char* data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  // Built from single bytes, low byte first, so neither alignment nor the host's byte order
  // matters: "ab" reads as 0x6261.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

// The tail bytes enter the hash sign-extended.
uint32_t signedByte(char byte) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))); }

}  // namespace

uint32_t superFastHash(const char* data, int32_t length) {
  if (data == nullptr || length < 1) return 0;
  uint32_t hash = static_cast<uint32_t>(length);
  // Bytes left after the four-byte groups: length 11 gives two groups and a tail of 3.
  const int32_t remainder = length & 3;
  for (int32_t groups = length >> 2; groups > 0; --groups) {
    hash += get16bits(data);
    const uint32_t tmp = (get16bits(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    data += 4;
    hash += hash >> 11;
  }
  switch (remainder) {
    case 3:
      hash += get16bits(data);
      hash ^= hash << 16;
      hash ^= signedByte(data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += get16bits(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += signedByte(data[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // All continuation bytes must be present before the loop reads them. A lead that promises two
    // more in a two-byte text fails here, as 0 + 2 >= 2.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by the count of continuation bytes, the smallest code point that needs that many.
    // 0xC0 0xAF decodes to 0x2F, below 0x80, so it is overlong.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace mervo
