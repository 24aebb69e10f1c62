#pragma once

// Readers of the window properties that other programs write: any bytes in,
// never a read past them. `data`/`length` are the property's value as the
// server returned it (length in bytes); format-32 items are 32-bit values in
// this machine's byte order, not necessarily aligned.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::screen::x11 {

// One image of _NET_WM_ICON: width x height pixels, non-premultiplied
// 0xAARRGGBB, rows top to bottom.
struct WmIconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> argb;
};

// Every complete image of a _NET_WM_ICON value (format 32) in order. An
// image whose size is zero or exceeds what is left ends the list; a partial
// trailing item is ignored.
std::vector<WmIconImage> parseNetWmIcon(const uint8_t* data, size_t length);
// The image with the most pixels (the first of equals); none without one.
std::optional<WmIconImage> largestNetWmIcon(const uint8_t* data, size_t length);

// A text value as UTF-8: bytes up to the first NUL (or the end when there is
// no terminator); every invalid sequence becomes U+FFFD.
std::string decodeUtf8Text(const uint8_t* data, size_t length);
// A Latin-1 (ICCCM STRING) value as UTF-8, up to the first NUL.
std::string decodeLatin1Text(const uint8_t* data, size_t length);

// How a text property's type reads.
enum class TextEncoding { Utf8, Latin1 };
// _NET_WM_NAME and WM_NAME: format 8 only; the encoding follows the
// property's type (UTF8_STRING: Utf8; STRING: Latin1; COMPOUND_TEXT is read
// as Utf8, which keeps its ASCII). None for another format.
std::optional<std::string> readTextProperty(uint8_t format, TextEncoding encoding, const uint8_t* data,
                                            size_t length);

// WM_CLASS: two NUL-separated Latin-1 strings, instance then class; a
// missing class or terminator leaves what is there.
struct WmClass {
  std::string instance;
  std::string className;
};
std::optional<WmClass> parseWmClass(uint8_t format, const uint8_t* data, size_t length);

// _NET_WM_PID: one format-32 CARDINAL; none unless it is a positive pid.
std::optional<int32_t> parseNetWmPid(uint8_t format, const uint8_t* data, size_t length);

}  // namespace platform::screen::x11
