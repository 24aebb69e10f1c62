#include "mervo/common/foundation/base/string_util.h"

namespace mervo {

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t pos = text.find_first_of(delimiters, start);
  while (pos != std::string::npos) {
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
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

// The tail bytes enter the hash sign-extended.
uint32_t signedByte(char byte) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))); }

}  // namespace

uint32_t superFastHash(const char* data, int32_t length) {
  if (data == nullptr || length < 1) return 0;
  uint32_t hash = static_cast<uint32_t>(length);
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

}  // namespace mervo
