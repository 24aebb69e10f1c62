#pragma once

#include <cstdint>
#include <string_view>

namespace mervo::sdp {

// The remaining text of a parse: the parsers hand back the rest, and a parse
// that fails hands back the view it was given.
struct TextView {
  const char* data = nullptr;
  uint32_t size = 0;

  constexpr TextView() = default;
  constexpr TextView(const char* text, uint32_t length) : data(text), size(length) {}

  bool empty() const { return size == 0; }
  std::string_view view() const { return std::string_view(data, size); }
  bool startsWith(std::string_view prefix) const { return view().substr(0, prefix.size()) == prefix; }
  TextView advanced(uint32_t count) const { return TextView(data + count, size - count); }
  // Same start: the only failure signal between the parse layers.
  bool sameStart(const TextView& other) const { return data == other.data; }
};

}  // namespace mervo::sdp
