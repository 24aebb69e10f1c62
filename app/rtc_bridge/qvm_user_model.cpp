#include "app/rtc_bridge/qvm_user_model.h"

#include "app/rtc_bridge/qv_meeting_manager.h"

const std::string& QvMUserModel::name() const {
  if (!name_.empty()) return name_;
  if (!userId_.empty()) return userId_;
  return accountId_;
}

bool QvMUserModel::isSelf() const { return this == QvMeetingManager::shared().myself().get(); }
