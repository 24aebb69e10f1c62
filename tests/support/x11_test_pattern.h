#pragma once

// What the X11 test window paints, so a test can tell each pixel without
// reading it back through the code under test.

#include <cstdint>

namespace testsupport {

// The window's pixel at (x, y) of its client area, 0x00RRGGBB. Every seed
// gives another picture; no two neighbours are equal.
inline uint32_t x11TestPatternPixel(uint32_t seed, uint32_t x, uint32_t y) {
  const uint32_t r = (x * 7 + seed * 53) & 0xFF;
  const uint32_t g = (y * 5 + seed * 31) & 0xFF;
  const uint32_t b = ((x ^ y) + seed * 97) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

// The icon's pixel at (x, y), 0xAARRGGBB, not premultiplied; the top left
// quarter is half transparent.
inline uint32_t x11TestIconPixel(uint32_t seed, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  const uint32_t alpha = (x < width / 2 && y < height / 2) ? 0x80 : 0xFF;
  const uint32_t r = (x * 255 / (width ? width : 1) + seed) & 0xFF;
  const uint32_t g = (y * 255 / (height ? height : 1) + seed * 3) & 0xFF;
  const uint32_t b = (width + height + seed * 5) & 0xFF;
  return (alpha << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace testsupport
