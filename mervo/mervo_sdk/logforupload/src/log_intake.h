#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace mervo {

// Where the SDK's log lines and event records go: the log controller in the
// process, a recording stand-in in tests.
class LogIntake {
 public:
  virtual ~LogIntake() = default;
  // A log line (a JSON text value) of the public level scale and its category
  // ("MERVO", "VESMO").
  virtual void postLog(nlohmann::json message, int32_t level, const std::string& category) = 0;
  // An array of event objects of a user in a room, or without ids for a
  // record written at once; category "POINT", "MEDIA" or empty.
  virtual void postEvent(const std::string& userId, const std::string& roomId, nlohmann::json message,
                         const std::string& category) = 0;
};

}  // namespace mervo
