/*
 * Logs a failed condition when error messages are loggable, and returns false whether or not it
 * logged.
 */
#include "vesmo/branch/rtc_base/checks.h"

namespace vesmo {
namespace internal {

bool CheckFailed(std::string_view file, int line, std::string_view tag, const char* condition) {
  if (LogMessage::Loggable(LS_ERROR)) LogMessage(file, line, LS_ERROR, tag).stream() << "Check failed: " << condition;
  return false;
}

}  // namespace internal
}  // namespace vesmo
