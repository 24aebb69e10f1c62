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

// The desktop picture of `--type desktop`: large coloured blocks (six
// across, four down) under a grid of darker lines, with the seed pattern in
// a band along the bottom. The seed pattern changes at every pixel and is
// lost to video coding and scaling; the blocks and the grid survive both, so
// a desktop seen through a share can be compared with this picture.
constexpr uint32_t kX11DesktopColumns = 6;
constexpr uint32_t kX11DesktopRows = 4;
constexpr uint32_t kX11DesktopGridStep = 120;
constexpr uint32_t kX11DesktopGridLine = 6;
constexpr uint32_t kX11DesktopSeedBand = 36;

// The first row of the seed band (the height itself when the window is too
// small for one).
inline uint32_t x11TestDesktopSeedBandTop(uint32_t height) {
  return height >= 4 * kX11DesktopSeedBand ? height - kX11DesktopSeedBand : height;
}

inline uint32_t x11TestDesktopPixel(uint32_t seed, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  if (y >= x11TestDesktopSeedBandTop(height)) return x11TestPatternPixel(seed, x, y);
  // Distinct hues of middle brightness and saturation: none clipped by a
  // colour conversion, neighbours far apart.
  static constexpr uint32_t kColours[] = {0xB46464, 0x64A06E, 0x6478B4, 0xBEAA64, 0x64AAAF, 0xA069AF,
                                          0xBE8C64, 0x8CAF64, 0x5F6E96, 0xB47DA0, 0x808080, 0xAFAF91};
  constexpr uint32_t kCount = sizeof(kColours) / sizeof(kColours[0]);
  const uint32_t bandTop = x11TestDesktopSeedBandTop(height);
  const uint32_t column = x * kX11DesktopColumns / (width ? width : 1);
  const uint32_t row = y * kX11DesktopRows / (bandTop ? bandTop : 1);
  uint32_t colour = kColours[(row * 7 + column * 5 + seed) % kCount];
  if (x % kX11DesktopGridStep < kX11DesktopGridLine || y % kX11DesktopGridStep < kX11DesktopGridLine) {
    // Two thirds as bright: a line that coding keeps without ringing far around it.
    const auto darker = [](uint32_t c, int shift) { return ((c >> shift) & 0xFF) * 2 / 3 << shift; };
    colour = darker(colour, 16) | darker(colour, 8) | darker(colour, 0);
  }
  return colour;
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
