#pragma once

#include <cstdint>
#include <string>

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
  const std::string& msg() const { return msg_; }
  void setMsg(const std::string& value) { msg_ = value; }
  const std::string& fromAccountId() const { return fromAccountId_; }
  void setFromAccountId(const std::string& value) { fromAccountId_ = value; }
  // Empty for a message to everybody.
  const std::string& targetAccountId() const { return targetAccountId_; }
  void setTargetAccountId(const std::string& value) { targetAccountId_ = value; }
  const std::string& targetAccountName() const { return targetAccountName_; }
  void setTargetAccountName(const std::string& value) { targetAccountName_ = value; }
  bool isRead() const { return isRead_; }
  void setIsRead(bool value) { isRead_ = value; }

 private:
  int64_t type_ = kTypeOwn;
  bool isOpen_ = false;
  std::string msg_;
  std::string fromAccountId_;
  std::string targetAccountId_;
  std::string targetAccountName_;
  bool isRead_ = false;
};
