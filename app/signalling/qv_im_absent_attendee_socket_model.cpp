/*
 * Connects the JSON keys of an absent person's record to the model's setters and builds shared
 * models from JSON objects.
 */
#include "app/signalling/qv_im_absent_attendee_socket_model.h"

using AbsentSocketModel = QvIMAbsentAttendeeSocketModel;

const platform::foundation::JsonMapper<AbsentSocketModel>& AbsentSocketModel::jsonMapper() {
  // Built on the first call, which C++ makes thread-safe for a local static, and never freed, so
  // the returned reference stays valid even during process exit.
  static const auto* mapper = &(*new platform::foundation::JsonMapper<AbsentSocketModel>())
      .property("aid", &AbsentSocketModel::setAid)
      .property("userId", &AbsentSocketModel::setUserId)
      .property("userName", &AbsentSocketModel::setUserName)
      .property("orgName", &AbsentSocketModel::setOrgName)
      .property("callStatus", &AbsentSocketModel::setCallStatus)
      .property("type", &AbsentSocketModel::setType);
  return *mapper;
}

std::shared_ptr<AbsentSocketModel> AbsentSocketModel::fromJson(const nlohmann::json& object) {
  return platform::foundation::sharedModelFromJson<AbsentSocketModel>(object);
}
