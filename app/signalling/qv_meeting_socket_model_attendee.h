#pragma once

#include "app/signalling/qv_meeting_role.h"
#include "platform/foundation/json_mapper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

class QvIMAttendeeSortHelper;
class QvIMMasterInMeetingCell;

// One participant as the meeting service reports it. Main thread only.
// Records are identities: lists and caches hold the same object.
class QvMeetingSocketModel_Attendee {
 public:
  static const platform::foundation::JsonMapper<QvMeetingSocketModel_Attendee>& jsonMapper();
  static std::shared_ptr<QvMeetingSocketModel_Attendee> fromJson(const nlohmann::json& object);

  QvMeetingSocketModel_Attendee() = default;
  QvMeetingSocketModel_Attendee(const QvMeetingSocketModel_Attendee&) = delete;
  QvMeetingSocketModel_Attendee& operator=(const QvMeetingSocketModel_Attendee&) = delete;

  // Takes over another record of the same participant; colours, media flags,
  // the operation time, the sort key and the row stay.
  void updateWithWsModel(const QvMeetingSocketModel_Attendee& other);

  const std::string& accountId() const { return accountId_; }
  void setAccountId(const std::string& value) { accountId_ = value; }
  const std::string& userId() const { return userId_; }
  void setUserId(const std::string& value) { userId_ = value; }
  // The stored name, else the user id, else the account id.
  const std::string& name() const;
  void setName(const std::string& value);
  const std::string& phone() const { return phone_; }
  void setPhone(const std::string& value) { phone_ = value; }
  uint64_t role() const { return role_; }
  void setRole(uint64_t value);
  // Derived from the device code where the code names a kind; the derived
  // kind is kept.
  uint64_t clientType() const;
  void setClientType(uint64_t value) { clientType_ = value; }
  uint64_t deviceType() const { return deviceType_; }
  void setDeviceType(uint64_t value) { deviceType_ = value; }
  double joinTime() const { return joinTime_; }
  void setJoinTime(double value) { joinTime_ = value; }
  int64_t colorIndex() const { return colorIndex_; }
  void setColorIndex(int64_t value);
  const std::string& avatarColorStr() const { return avatarColorStr_; }
  bool isPlaceHolder() const { return isPlaceHolder_; }
  void setIsPlaceHolder(bool value) { isPlaceHolder_ = value; }
  bool videoAvailable() const { return videoAvailable_; }
  void setVideoAvailable(bool value);
  bool audioAvailable() const { return audioAvailable_; }
  void setAudioAvailable(bool value);
  bool substreamAvailable() const { return substreamAvailable_; }
  void setSubstreamAvailable(bool value);
  int32_t deviceOperationTime() const { return deviceOperationTime_; }
  void setDeviceOperationTime(int32_t value);
  bool focusVideoStatus() const { return focusVideoStatus_; }
  void setFocusVideoStatus(bool value);
  const std::shared_ptr<QvIMAttendeeSortHelper>& sortHelper() const { return sortHelper_; }
  void setSortHelper(std::shared_ptr<QvIMAttendeeSortHelper> value) { sortHelper_ = std::move(value); }
  std::shared_ptr<QvIMMasterInMeetingCell> crtCell() const { return crtCell_.lock(); }
  void setCrtCell(const std::shared_ptr<QvIMMasterInMeetingCell>& value) { crtCell_ = value; }

  bool isCreator() const { return QvMeetingRole::isCreator(role_); }
  bool isInitiator() const { return QvMeetingRole::isInitiator(role_); }
  bool isCoinitiator() const { return QvMeetingRole::isCoinitiator(role_); }
  bool isAttendee() const { return QvMeetingRole::isAttendee(role_); }
  bool isAdmin() const { return QvMeetingRole::isAdmin(role_); }
  // The record's account is the session's account.
  bool isMyself() const;
  std::string avatarLetter() const;

 private:
  std::string accountId_;
  std::string userId_;
  std::string name_;
  std::string phone_;
  uint64_t role_ = 0;
  mutable uint64_t clientType_ = 0;
  uint64_t deviceType_ = 0;
  double joinTime_ = 0;
  int64_t colorIndex_ = 0;
  std::string avatarColorStr_;
  bool isPlaceHolder_ = false;
  bool videoAvailable_ = false;
  bool audioAvailable_ = false;
  bool substreamAvailable_ = false;
  int32_t deviceOperationTime_ = 0;
  bool focusVideoStatus_ = false;
  std::shared_ptr<QvIMAttendeeSortHelper> sortHelper_;
  std::weak_ptr<QvIMMasterInMeetingCell> crtCell_;
};
