#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qvm_user_model.h"

QvMeetingManager& QvMeetingManager::shared() {
  static QvMeetingManager* instance = new QvMeetingManager();  // lives for the process
  return *instance;
}

std::shared_ptr<QvMUserModel> QvMeetingManager::myself() {
  if (!myself_) {
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    myself_ = std::make_shared<QvMUserModel>();
    myself_->setUserId(config.accountId());
    myself_->setAccountId(config.accountId());
    myself_->setName(config.accountName());
    myself_->setStreamType(0);
  }
  return myself_;
}
