/*
 * Derives what a row of the absent list shows and allows from the service record it holds. Texts,
 * colours and permissions are worked out from that record on each call, so a changed call status
 * shows at the next read; only the avatar colour is stored. Each method also copes with a row that
 * has no record yet.
 */
#include "app/signalling/qv_im_absent_attendee_model.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_avatar_palette.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

namespace {

constexpr const char* kGrey = "000000";
constexpr double kGreyAlpha = 0.46;

std::string firstCharacter(const std::string& text) {
  const std::vector<std::string> characters = safeCharacters(text);
  return characters.empty() ? std::string() : characters.front();
}

}  // namespace

bool QvIMAbsentAttendeeModel::canMakeCall() const {
  // A row without a record can't be called; otherwise only a call in progress blocks a new one.
  return socketModel_ && socketModel_->callStatus() != kCallStatusCalling;
}

bool QvIMAbsentAttendeeModel::canBeRemoved() const {
  // Without an aid the person can't be matched to the host, so the row counts as removable, as it
  // does below when there is no meeting info.
  if (!socketModel_ || !socketModel_->aid() || socketModel_->aid()->empty()) return true;
  const auto meetingInfo = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return !meetingInfo || *socketModel_->aid() != meetingInfo->initiator();
}

std::string QvIMAbsentAttendeeModel::avatarStr() const {
  if (!socketModel_) return {};
  if (!socketModel_->userName().empty()) return firstCharacter(socketModel_->userName());
  // A missing user id becomes an empty string, which gives an empty avatar text.
  return firstCharacter(socketModel_->userId().value_or(std::string()));
}

std::string QvIMAbsentAttendeeModel::callStatusStr() const {
  // No record is treated as status 0, which matches no case and so reads as not answered.
  switch (socketModel_ ? socketModel_->callStatus() : 0) {
    case kCallStatusRejected:
      return "已拒绝";
    case kCallStatusBusy:
      return "用户正忙";
    case kCallStatusCalling:
      return "呼叫中...";
    case kCallStatusLeft:
      return "已离开";
    default:
      return "未接听";
  }
}

QColor QvIMAbsentAttendeeModel::callStatusColor() const {
  switch (socketModel_ ? socketModel_->callStatus() : 0) {
    case kCallStatusRejected:
      return WdSDKCommonTool::colorFromString("FF4754");
    case kCallStatusBusy:
      return WdSDKCommonTool::colorFromString("FF7700");
    case kCallStatusCalling:
      return WdSDKCommonTool::colorFromString("1E64FF");
    default:
      // Also covers kCallStatusLeft, which has a text of its own but shares the grey with not
      // answered.
      return WdSDKCommonTool::colorFromString(kGrey, kGreyAlpha);
  }
}

bool QvIMAbsentAttendeeModel::isEqual(const QvIMAbsentAttendeeModel& other) const {
  if (!socketModel_ || !other.socketModel_) return false;
  const auto& mine = socketModel_->aid();
  const auto& theirs = other.socketModel_->aid();
  // Both aids must be present, so a row without one is not even equal to itself.
  return mine && theirs && *mine == *theirs;
}

void QvIMAbsentAttendeeModel::setColorIndex(int64_t value) {
  // The colour is looked up with the normalised index, so colorIndex() can differ from the value
  // passed in. This also overwrites a colour set through setAvatarColorStr.
  colorIndex_ = QvMeetingAvatarPalette::normalizedIndex(value);
  avatarColorStr_ = QvMeetingAvatarPalette::colorForIndex(colorIndex_);
}
