/*
 * Reads a participant's user data leniently: bad input still yields a usable model, so callers get
 * no null pointer.
 */
#include "app/rtc_bridge/qvim_user_info_model.h"

#include "app/core/wdsdk_safe_value.h"

std::shared_ptr<QvIMUserInfoModel> QvIMUserInfoModel::fromUserData(const std::string& userData) {
  auto model = std::make_shared<QvIMUserInfoModel>();
  const std::optional<nlohmann::json> object = wdsdk_objectFromJSONString(userData);
  if (!object || !object->is_object()) return model;
  // A missing or non-text member falls back to empty without affecting the other.
  model->setClientType(qvimStrForKey(*object, kClientTypeKey).value_or(std::string()));
  model->setUserName(qvimStrForKey(*object, kUserNameKey).value_or(std::string()));
  return model;
}
