#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mervo {

// A non-owning view of bytes or text; the bytes must stay valid for the call
// that receives the piece, nothing longer.
class StringPiece {
 public:
  constexpr StringPiece() = default;
  constexpr StringPiece(const char* data, int32_t length) : data_(data), length_(length) {}
  StringPiece(const char* text) : data_(text), length_(text ? static_cast<int32_t>(std::strlen(text)) : 0) {}
  StringPiece(const std::string& text) : data_(text.data()), length_(static_cast<int32_t>(text.size())) {}
  constexpr StringPiece(std::string_view text) : data_(text.data()), length_(static_cast<int32_t>(text.size())) {}
  StringPiece(const void* data, int32_t length) : data_(static_cast<const char*>(data)), length_(length) {}

  const char* data() const { return data_; }
  int32_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string asString() const { return std::string(data_, static_cast<size_t>(length_)); }
  std::string_view view() const { return std::string_view(data_, static_cast<size_t>(length_)); }

 private:
  const char* data_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace mervo
