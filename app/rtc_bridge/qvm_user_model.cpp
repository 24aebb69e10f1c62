#include "app/rtc_bridge/qvm_user_model.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"

const std::string& QvMUserModel::name() const {
  if (!name_.empty()) return name_;
  if (!userId_.empty()) return userId_;
  return accountId_;
}

bool QvMUserModel::isSelf() const { return this == QvMeetingManager::shared().myself().get(); }

void QvMUserModel::updateWithWsModel(const QvMeetingSocketModel_Attendee& attendee) {
  setName(attendee.name());
  setRole(attendee.role());
  setPhone(attendee.phone());
  setFocusVideoStatus(attendee.focusVideoStatus());
  setJoinTime(attendee.joinTime());
}
