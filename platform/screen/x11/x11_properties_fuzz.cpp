// Window properties come from any program on the display: every reader takes
// the same bytes, with the format taken from the first byte.
#include "platform/screen/x11/x11_properties.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::screen::x11;
  const uint8_t format = size > 0 && (data[0] & 1) ? 32 : 8;
  // A copy of exactly the value, so a read past it is a heap overflow.
  const std::vector<uint8_t> value(size > 0 ? data + 1 : data, data + size);
  const uint8_t* bytes = value.empty() ? nullptr : value.data();
  const size_t length = value.size();

  size_t pixels = 0;
  for (const WmIconImage& image : parseNetWmIcon(bytes, length)) {
    if (image.argb.size() != size_t{image.width} * image.height) __builtin_trap();
    pixels += image.argb.size();
  }
  if (pixels > length / 4) __builtin_trap();
  (void)largestNetWmIcon(bytes, length);
  (void)readTextProperty(format, TextEncoding::Utf8, bytes, length);
  (void)readTextProperty(format, TextEncoding::Latin1, bytes, length);
  (void)parseWmClass(format, bytes, length);
  (void)parseNetWmPid(format, bytes, length);
  return 0;
}
