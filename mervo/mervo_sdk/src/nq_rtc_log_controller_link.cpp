#include "mervo/mervo_sdk/src/nq_rtc_log_controller_link.h"

#include "mervo/mervo_sdk/logforupload/src/log_intake.h"

namespace mervo {

// No log controller in this library yet: lines and events go nowhere until
// one is linked in here.
LogIntake* processLogIntake() { return nullptr; }

void processSetRoomUniqueId(const std::string& /*userId*/, const std::string& /*roomId*/,
                            const std::string& /*roomUniqueId*/) {}

}  // namespace mervo
