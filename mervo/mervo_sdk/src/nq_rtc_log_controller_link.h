#pragma once

#include <string>

namespace mervo {

class LogIntake;

// The process's log controller as the log callback provider and the log
// report reach it: its intake, and the identity update of a room whose
// unique id arrived. The one place that names the controller.
LogIntake* processLogIntake();
void processSetRoomUniqueId(const std::string& userId, const std::string& roomId, const std::string& roomUniqueId);

}  // namespace mervo
