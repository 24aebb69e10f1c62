/*
 * Connects the logging code to the single LogController instance, handing it out as a LogIntake
 * and passing it the ids of a room.
 */
#include "mervo/mervo_sdk/src/nq_rtc_log_controller_link.h"

#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"

namespace mervo {

LogIntake* processLogIntake() { return &LogController::getInstance(); }

void processSetRoomUniqueId(const std::string& userId, const std::string& roomId, const std::string& roomUniqueId) {
  LogController::getInstance().setRoomUniqueId(userId, roomId, roomUniqueId);
}

}  // namespace mervo
