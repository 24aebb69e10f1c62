#pragma once

#include <memory>
#include <string>

// The user data a participant sent with its room entry: {"clientType", "userName"}.
class QvIMUserInfoModel {
 public:
  static constexpr const char* kClientTypeKey = "clientType";
  static constexpr const char* kUserNameKey = "userName";

  // From the user-data JSON text; members that are missing or not texts stay
  // empty, and text that is not a JSON object gives an empty model.
  static std::shared_ptr<QvIMUserInfoModel> fromUserData(const std::string& userData);

  const std::string& clientType() const { return clientType_; }
  void setClientType(const std::string& value) { clientType_ = value; }
  const std::string& userName() const { return userName_; }
  void setUserName(const std::string& value) { userName_ = value; }

 private:
  std::string clientType_;
  std::string userName_;
};
