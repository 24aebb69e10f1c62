#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"

#include "app/signalling/qv_meeting_avatar_palette.h"

using InWaitRoomAttendee = QvMeetingSocketModel_InWaitRoomAttendee;

const platform::foundation::JsonMapper<InWaitRoomAttendee>& InWaitRoomAttendee::jsonMapper() {
  static const auto* mapper = &(*new platform::foundation::JsonMapper<InWaitRoomAttendee>())
      .property("accountId", &InWaitRoomAttendee::setAccountId)
      .property("realName", &InWaitRoomAttendee::setRealName)
      .property("role", &InWaitRoomAttendee::setRole)
      .property("deviceType", &InWaitRoomAttendee::setDeviceType)
      .property("joinTime", &InWaitRoomAttendee::setJoinTime)
      .property("bizVer", &InWaitRoomAttendee::setBizVer)
      .property("wdUserId", &InWaitRoomAttendee::setWdUserId)
      .property("attendeeStatu", &InWaitRoomAttendee::setAttendeeStatu)
      .property("hasRead", &InWaitRoomAttendee::setHasRead)
      .property("colorIndex", &InWaitRoomAttendee::setColorIndex);
  return *mapper;
}

std::shared_ptr<InWaitRoomAttendee> InWaitRoomAttendee::fromJson(const nlohmann::json& object) {
  return platform::foundation::sharedModelFromJson<InWaitRoomAttendee>(object);
}

void InWaitRoomAttendee::setColorIndex(int64_t value) {
  colorIndex_ = value;
  avatarColorStr_ = QvMeetingAvatarPalette::waitRoomColorForIndex(value);
}

std::string InWaitRoomAttendee::avatarLetter() const { return QvMeetingAvatarLetter(realName_); }
