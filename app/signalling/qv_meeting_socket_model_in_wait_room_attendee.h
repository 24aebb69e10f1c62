#pragma once

#include "platform/foundation/json_mapper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

class QvIMMasterInWaitRoomCell;

// One person waiting in the waiting room, as the host sees the list. Main
// thread only.
class QvMeetingSocketModel_InWaitRoomAttendee {
 public:
  static const platform::foundation::JsonMapper<QvMeetingSocketModel_InWaitRoomAttendee>& jsonMapper();
  static std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee> fromJson(const nlohmann::json& object);

  QvMeetingSocketModel_InWaitRoomAttendee() = default;
  QvMeetingSocketModel_InWaitRoomAttendee(const QvMeetingSocketModel_InWaitRoomAttendee&) = delete;
  QvMeetingSocketModel_InWaitRoomAttendee& operator=(const QvMeetingSocketModel_InWaitRoomAttendee&) = delete;

  const std::string& accountId() const { return accountId_; }
  void setAccountId(const std::string& value) { accountId_ = value; }
  const std::string& realName() const { return realName_; }
  void setRealName(const std::string& value) { realName_ = value; }
  uint64_t role() const { return role_; }
  void setRole(uint64_t value) { role_ = value; }
  // A text here, unlike the attendee record's number.
  const std::string& deviceType() const { return deviceType_; }
  void setDeviceType(const std::string& value) { deviceType_ = value; }
  double joinTime() const { return joinTime_; }
  void setJoinTime(double value) { joinTime_ = value; }
  const std::string& bizVer() const { return bizVer_; }
  void setBizVer(const std::string& value) { bizVer_ = value; }
  const std::string& wdUserId() const { return wdUserId_; }
  void setWdUserId(const std::string& value) { wdUserId_ = value; }
  uint64_t attendeeStatu() const { return attendeeStatu_; }
  void setAttendeeStatu(uint64_t value) { attendeeStatu_ = value; }
  bool hasRead() const { return hasRead_; }
  void setHasRead(bool value) { hasRead_ = value; }
  // Position in the waiting list; the colour comes from the list of eight.
  int64_t colorIndex() const { return colorIndex_; }
  void setColorIndex(int64_t value);
  const std::string& avatarColorStr() const { return avatarColorStr_; }
  const std::shared_ptr<QvIMMasterInWaitRoomCell>& waitCell() const { return waitCell_; }
  void setWaitCell(std::shared_ptr<QvIMMasterInWaitRoomCell> value) { waitCell_ = std::move(value); }

  std::string avatarLetter() const;

 private:
  std::string accountId_;
  std::string realName_;
  uint64_t role_ = 0;
  std::string deviceType_;
  double joinTime_ = 0;
  std::string bizVer_;
  std::string wdUserId_;
  uint64_t attendeeStatu_ = 0;
  bool hasRead_ = false;
  int64_t colorIndex_ = 0;
  std::string avatarColorStr_;
  std::shared_ptr<QvIMMasterInWaitRoomCell> waitCell_;
};
