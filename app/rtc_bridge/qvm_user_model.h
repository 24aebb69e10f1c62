#pragma once

#include <cstdint>
#include <string>

class QvMeetingSocketModel_Attendee;

// One RTC participant of the meeting.
class QvMUserModel {
 public:
  static constexpr uint64_t kRoleCreator = 1;
  static constexpr uint64_t kRoleHost = 2;
  static constexpr uint64_t kRoleCoHost = 4;
  static constexpr uint64_t kRoleAttendee = 8;

  QvMUserModel() = default;
  QvMUserModel(const QvMUserModel&) = delete;
  QvMUserModel& operator=(const QvMUserModel&) = delete;

  const std::string& accountId() const { return accountId_; }
  void setAccountId(const std::string& value) { accountId_ = value; }
  const std::string& userId() const { return userId_; }
  void setUserId(const std::string& value) { userId_ = value; }
  // The stored name, else the user id, else the account id.
  const std::string& name() const;
  void setName(const std::string& value) { name_ = value; }
  uint64_t role() const { return role_; }
  void setRole(uint64_t value) { role_ = value; }
  double joinTime() const { return joinTime_; }
  void setJoinTime(double value) { joinTime_ = value; }
  bool videoAvailable() const { return videoAvailable_; }
  void setVideoAvailable(bool value) { videoAvailable_ = value; }
  uint64_t streamType() const { return streamType_; }
  void setStreamType(uint64_t value) { streamType_ = value; }

  const std::string& phone() const { return phone_; }
  void setPhone(const std::string& value) { phone_ = value; }
  bool focusVideoStatus() const { return focusVideoStatus_; }
  void setFocusVideoStatus(bool value) { focusVideoStatus_ = value; }

  // Takes the meeting service's view of this participant: display name,
  // role, phone, focus-video state and join time.
  void updateWithWsModel(const QvMeetingSocketModel_Attendee& attendee);

  bool isSelf() const;
  bool isCreator() const { return (role_ & kRoleCreator) != 0; }
  bool isInitiator() const { return (role_ & kRoleHost) != 0; }
  bool isCoinitiator() const { return (role_ & kRoleCoHost) != 0; }
  bool isAttendee() const { return !isInitiator() && !isCoinitiator(); }

 private:
  bool videoAvailable_ = false;
  std::string name_;
  std::string userId_;
  uint64_t streamType_ = 0;
  std::string accountId_;
  uint64_t role_ = 0;
  double joinTime_ = 0;
  std::string phone_;
  bool focusVideoStatus_ = false;
};
