#include "app/signalling/qv_meeting_socket_model_attendee.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_format.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_avatar_palette.h"

#include <optional>

namespace {

// The service's device codes that name a client kind.
std::optional<uint64_t> clientTypeForDevice(uint64_t deviceType) {
  switch (deviceType) {
    case 8:
    case 11:
    case 14:
    case 15:
      return 1;
    case 12:
    case 17:
      return 2;
    case 13:
    case 18:
      return 3;
    case 19:
      return 8;
    case 20:
      return 4;
    default:
      return std::nullopt;
  }
}

}  // namespace

using Attendee = QvMeetingSocketModel_Attendee;

const platform::foundation::JsonMapper<Attendee>& Attendee::jsonMapper() {
  static const auto* mapper = &(*new platform::foundation::JsonMapper<Attendee>())
      .property("accountId", &Attendee::setAccountId)
      .property("userId", &Attendee::setUserId)
      .property("name", &Attendee::setName)
      .property("phone", &Attendee::setPhone)
      .property("role", &Attendee::setRole)
      .property("clientType", &Attendee::setClientType)
      .property("deviceType", &Attendee::setDeviceType)
      .property("joinTime", &Attendee::setJoinTime)
      .property("colorIndex", &Attendee::setColorIndex)
      .property("isPlaceHolder", &Attendee::setIsPlaceHolder)
      .property("videoAvailable", &Attendee::setVideoAvailable)
      .property("audioAvailable", &Attendee::setAudioAvailable)
      .property("substreamAvailable", &Attendee::setSubstreamAvailable)
      .property("deviceOperationTime", &Attendee::setDeviceOperationTime)
      .property("focusVideoStatus", &Attendee::setFocusVideoStatus);
  return *mapper;
}

std::shared_ptr<Attendee> Attendee::fromJson(const nlohmann::json& object) {
  return platform::foundation::sharedModelFromJson<Attendee>(object);
}

void Attendee::updateWithWsModel(const Attendee& other) {
  // Copy first: the other record may be this one.
  const std::string accountId = other.accountId();
  const std::string userId = other.userId();
  const std::string name = other.name();
  const std::string phone = other.phone();
  setAccountId(accountId);
  setUserId(userId);
  setName(name);
  setRole(other.role());
  setDeviceType(other.deviceType());
  setJoinTime(other.joinTime());
  setPhone(phone);
  setFocusVideoStatus(other.focusVideoStatus());
  setIsPlaceHolder(false);
}

const std::string& Attendee::name() const {
  if (!name_.empty()) return name_;
  if (!userId_.empty()) return userId_;
  return accountId_;
}

void Attendee::setName(const std::string& value) {
  name_ = value;
  if (!sortHelper_) return;
  const std::vector<std::string> characters = safeCharacters(value);
  sortHelper_->setFirstName(characters.empty() ? std::string() : characters.front());
}

void Attendee::setRole(uint64_t value) {
  role_ = value;
  if (!sortHelper_) return;
  sortHelper_->setIsInitiator(QvMeetingRole::isInitiator(value));
  sortHelper_->setIsCoinitiator(QvMeetingRole::isCoinitiator(value));
}

uint64_t Attendee::clientType() const {
  if (auto derived = clientTypeForDevice(deviceType_)) clientType_ = *derived;
  return clientType_;
}

void Attendee::setColorIndex(int64_t value) {
  colorIndex_ = QvMeetingAvatarPalette::normalizedIndex(value);
  avatarColorStr_ = QvMeetingAvatarPalette::colorForIndex(colorIndex_);
}

void Attendee::setVideoAvailable(bool value) {
  videoAvailable_ = value;
  if (sortHelper_) sortHelper_->setVideoAvaiable(value);
}

void Attendee::setAudioAvailable(bool value) {
  audioAvailable_ = value;
  if (sortHelper_) sortHelper_->setAudioAvaiable(value);
}

void Attendee::setSubstreamAvailable(bool value) {
  substreamAvailable_ = value;
  if (sortHelper_) sortHelper_->setSubstreamAvailable(value);
}

void Attendee::setDeviceOperationTime(int32_t value) {
  deviceOperationTime_ = value;
  if (sortHelper_) sortHelper_->setDeviceOperationTime(value);
}

void Attendee::setFocusVideoStatus(bool value) {
  focusVideoStatus_ = value;
  if (sortHelper_) sortHelper_->setIsFocus(value);
}

bool Attendee::isMyself() const {
  return !accountId_.empty() && accountId_ == QvMeetingSdkConfig::shared().accountId();
}

std::string Attendee::avatarLetter() const { return QvMeetingAvatarLetter(name()); }
