#pragma once

#include "mervo/common/foundation/base/string_piece.h"

#include <cstdint>
#include <string>

namespace mervo {

// Result of an operation: success costs one null pointer; an error owns one
// heap block [length:u32][code:i32][message bytes].
class Status {
 public:
  Status() = default;
  // A code of 0 is success and allocates nothing.
  Status(int32_t code, StringPiece message);
  Status(const Status& other) : state_(copyState(other.state_)) {}
  Status(Status&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  Status& operator=(const Status& other);
  Status& operator=(Status&& other) noexcept;
  ~Status() { delete[] state_; }

  static Status OK() { return Status(); }

  bool ok() const { return state_ == nullptr; }
  int32_t code() const;
  // The message bytes; empty for OK.
  std::string message() const;
  // "OK", or "Error happend, code: <code>, error info: <message>".
  std::string toString() const;

  bool operator==(const Status& other) const;

 private:
  static constexpr size_t kHeaderSize = 8;
  static const char* copyState(const char* state);

  const char* state_ = nullptr;
};

}  // namespace mervo
