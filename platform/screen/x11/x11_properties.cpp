/*
 * Decodes raw window property bytes into icons, UTF-8 text, class names and process ids. Lengths
 * are checked before bytes are read, and unusable input yields an empty result, a replacement
 * character or no value rather than an error. The text readers share textLength to find the end
 * and appendCodePoint to write UTF-8, while the icon and pid readers take numbers through item32.
 */
#include "platform/screen/x11/x11_properties.h"

#include <cstring>
#include <limits>

namespace platform::screen::x11 {
namespace {

// Copies with memcpy because data may be unaligned. The caller must have checked that index * 4 +
// 4 bytes exist.
uint32_t item32(const uint8_t* data, size_t index) {
  uint32_t value = 0;
  std::memcpy(&value, data + index * 4, 4);
  return value;
}

size_t textLength(const uint8_t* data, size_t length) {
  if (data == nullptr) return 0;
  const void* nul = std::memchr(data, 0, length);
  return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
}

// Does no range check of its own. 0xE9 takes the two-byte form: 0xC0 | 3 is 0xC3 and 0x80 | 0x29
// is 0xA9.
void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::vector<WmIconImage> parseNetWmIcon(const uint8_t* data, size_t length) {
  std::vector<WmIconImage> images;
  if (data == nullptr) return images;
  const size_t items = length / 4;
  size_t at = 0;
  // at never passes items, since each accepted image fits in what was left, so the subtraction
  // can't wrap.
  while (items - at >= 2) {
    const uint64_t width = item32(data, at);
    const uint64_t height = item32(data, at + 1);
    const uint64_t pixels = width * height;  // both < 2^32: no overflow in 64 bits
    // Checked before resize, so a claimed size can't force an allocation larger than the data.
    // With 7 items, a 1x1 image takes 3; a following 4x4 one needs 16 where only 7 - 3 - 2 = 2
    // remain, and the list ends.
    if (pixels == 0 || pixels > items - at - 2) break;
    WmIconImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.argb.resize(static_cast<size_t>(pixels));
    std::memcpy(image.argb.data(), data + (at + 2) * 4, static_cast<size_t>(pixels) * 4);
    images.push_back(std::move(image));
    at += 2 + static_cast<size_t>(pixels);
  }
  return images;
}

std::optional<WmIconImage> largestNetWmIcon(const uint8_t* data, size_t length) {
  std::vector<WmIconImage> images = parseNetWmIcon(data, length);
  if (images.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < images.size(); ++i) {
    if (images[i].argb.size() > images[best].argb.size()) best = i;
  }
  return std::move(images[best]);
}

std::string decodeUtf8Text(const uint8_t* data, size_t length) {
  const size_t n = textLength(data, length);
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = data[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this length; anything below it is an overlong form, such as
    // C0 80 for 0.
    uint32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      appendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    size_t got = 0;
    // Stops at the first byte that isn't a continuation; got excludes it, so it is decoded next as
    // a lead byte of its own.
    while (got < extra && i + 1 + got < n && (data[i + 1 + got] & 0xC0) == 0x80) {
      cp = (cp << 6) | (data[i + 1 + got] & 0x3F);
      ++got;
    }
    if (got < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the lead and the continuation bytes it took.
      appendCodePoint(out, kReplacement);
      i += 1 + got;
      continue;
    }
    out.append(reinterpret_cast<const char*>(data + i), 1 + extra);
    i += 1 + extra;
  }
  return out;
}

std::string decodeLatin1Text(const uint8_t* data, size_t length) {
  const size_t n = textLength(data, length);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) appendCodePoint(out, data[i]);
  return out;
}

std::optional<std::string> readTextProperty(uint8_t format, TextEncoding encoding, const uint8_t* data,
                                            size_t length) {
  if (format != 8) return std::nullopt;
  return encoding == TextEncoding::Latin1 ? decodeLatin1Text(data, length) : decodeUtf8Text(data, length);
}

std::optional<WmClass> parseWmClass(uint8_t format, const uint8_t* data, size_t length) {
  if (format != 8) return std::nullopt;
  // Makes the first < length test below false for null data, so no pointer is formed from it.
  if (data == nullptr) length = 0;
  WmClass wmClass;
  const size_t first = textLength(data, length);
  wmClass.instance = decodeLatin1Text(data, first);
  // first < length means a NUL was found. For 'a', 0 the rest is 2 - 1 - 1 = 0 bytes and the class
  // stays empty.
  if (first < length) wmClass.className = decodeLatin1Text(data + first + 1, length - first - 1);
  return wmClass;
}

std::optional<int32_t> parseNetWmPid(uint8_t format, const uint8_t* data, size_t length) {
  if (format != 32 || data == nullptr || length < 4) return std::nullopt;
  const uint32_t value = item32(data, 0);
  // Larger values would not fit the cast below; 0x80000000 is the first one refused.
  if (value == 0 || value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace platform::screen::x11
