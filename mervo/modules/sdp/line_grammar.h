#pragma once

#include "mervo/modules/sdp/text_view.h"

#include <cstdint>

namespace mervo::sdp::grammar {

// The matcher stops after this many characters of a run, so a longer name or
// value leaves characters before the line end and the line fails.
inline constexpr uint32_t kMaxRunLength = 256;

// Any byte but NUL, LF and CR.
inline bool isValueChar(unsigned char c) { return c != 0x00 && c != 0x0A && c != 0x0D; }

// No space, no ":" and no "/".
inline bool isTokenChar(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x27) || (c >= 0x2A && c <= 0x2B) || (c >= 0x2D && c <= 0x2E) ||
         (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x5E && c <= 0x7E);
}

inline bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the run of matching characters at offset, at most kMaxRunLength.
template <typename Pred>
uint32_t matchRun(const TextView& text, uint32_t offset, Pred pred) {
  uint32_t n = 0;
  while (n < kMaxRunLength && offset + n < text.size && pred(static_cast<unsigned char>(text.data[offset + n]))) ++n;
  return n;
}

// True when CR LF stands at offset.
inline bool atLineEnd(const TextView& text, uint32_t offset) {
  return offset + 1 < text.size && text.data[offset] == '\r' && text.data[offset + 1] == '\n';
}

inline constexpr uint32_t kLineEndLength = 2;

}  // namespace mervo::sdp::grammar
