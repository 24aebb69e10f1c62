#pragma once

#include <cstdint>

// One message of the chat list, as far as the right-hand panel reads it.
class QvIMRightChatModel {
 public:
  // Sender kinds.
  static constexpr int64_t kTypeOwn = 0;
  static constexpr int64_t kTypeReceived = 1;

  // 1 when another participant sent it, 0 when the local user did.
  int64_t type() const { return type_; }
  void setType(int64_t type) { type_ = type; }
  // The chat was open when the message arrived.
  bool isOpen() const { return isOpen_; }
  void setIsOpen(bool open) { isOpen_ = open; }

 private:
  int64_t type_ = kTypeOwn;
  bool isOpen_ = false;
};
