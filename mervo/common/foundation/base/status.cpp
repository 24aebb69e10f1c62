/*
 * Packs an error into one heap block of length, code and message bytes, with a null pointer
 * standing for success. The accessors read the fields back from that block, and toString and
 * equality build on them. Each error owns its block alone, so copying duplicates it and moving
 * hands it over.
 */
#include "mervo/common/foundation/base/status.h"

#include <cstring>

namespace mervo {

Status::Status(int32_t code, StringPiece message) {
  if (code == 0) return;
  // A negative size counts as an empty message; 15 message bytes give a block of 23.
  const uint32_t length = message.size() > 0 ? static_cast<uint32_t>(message.size()) : 0;
  char* block = new char[length + kHeaderSize];
  std::memcpy(block, &length, sizeof(length));
  std::memcpy(block + sizeof(length), &code, sizeof(code));
  if (length > 0) std::memcpy(block + kHeaderSize, message.data(), length);
  state_ = block;
}

Status& Status::operator=(const Status& other) {
  // Blocks are never shared, so equal pointers mean self-assignment or two OK values, with nothing
  // to copy.
  if (state_ != other.state_) {
    delete[] state_;
    state_ = copyState(other.state_);
  }
  return *this;
}

Status& Status::operator=(Status&& other) noexcept {
  if (this != &other) {
    delete[] state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

int32_t Status::code() const {
  if (!state_) return 0;
  int32_t code;
  std::memcpy(&code, state_ + sizeof(uint32_t), sizeof(code));
  return code;
}

std::string Status::message() const {
  if (!state_) return std::string();
  uint32_t length;
  std::memcpy(&length, state_, sizeof(length));
  return std::string(state_ + kHeaderSize, length);
}

std::string Status::toString() const {
  if (!state_) return "OK";
  return "Error happend, code: " + std::to_string(code()) + ", error info: " + message();
}

bool Status::operator==(const Status& other) const {
  return code() == other.code() && message() == other.message();
}

const char* Status::copyState(const char* state) {
  if (!state) return nullptr;
  uint32_t length;
  std::memcpy(&length, state, sizeof(length));
  char* block = new char[length + kHeaderSize];
  std::memcpy(block, state, length + kHeaderSize);
  return block;
}

}  // namespace mervo
