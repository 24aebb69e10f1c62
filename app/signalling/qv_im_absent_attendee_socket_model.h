/*
 * Carries the service's data about one invited person from JSON to the list row that shows it. The
 * mapper fills it through the setters, and rows then share it by pointer.
 */
#pragma once

#include "platform/foundation/json_mapper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One invited person who has not joined, as the meeting service reports it.
class QvIMAbsentAttendeeSocketModel {
 public:
  static const platform::foundation::JsonMapper<QvIMAbsentAttendeeSocketModel>& jsonMapper();
  static std::shared_ptr<QvIMAbsentAttendeeSocketModel> fromJson(const nlohmann::json& object);

  QvIMAbsentAttendeeSocketModel() = default;
  // Not copyable: holders of the shared pointer all see one record, so a status set through one of
  // them is seen by the others.
  QvIMAbsentAttendeeSocketModel(const QvIMAbsentAttendeeSocketModel&) = delete;
  QvIMAbsentAttendeeSocketModel& operator=(const QvIMAbsentAttendeeSocketModel&) = delete;

  // None until the service gives one.
  const std::optional<std::string>& aid() const { return aid_; }
  // Even an empty string counts as given from here on. QvIMAbsentAttendeeModel::canBeRemoved
  // treats empty and missing alike, but its isEqual tells them apart.
  void setAid(const std::string& value) { aid_ = value; }
  const std::optional<std::string>& userId() const { return userId_; }
  void setUserId(const std::string& value) { userId_ = value; }
  // May be empty; the row's avatar text then comes from the user id.
  const std::string& userName() const { return userName_; }
  void setUserName(const std::string& value) { userName_ = value; }
  const std::string& orgName() const { return orgName_; }
  void setOrgName(const std::string& value) { orgName_ = value; }
  uint64_t callStatus() const { return callStatus_; }
  void setCallStatus(uint64_t value) { callStatus_ = value; }
  // Handed on unchanged by the list item's call action.
  bool type() const { return type_; }
  void setType(bool value) { type_ = value; }

 private:
  std::optional<std::string> aid_;
  std::optional<std::string> userId_;
  std::string userName_;
  std::string orgName_;
  // Zero is none of the call states the row model names (3 to 6), so a record without a status
  // shows the default text and colour.
  uint64_t callStatus_ = 0;
  bool type_ = false;
};
