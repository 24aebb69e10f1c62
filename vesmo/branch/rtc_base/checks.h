#pragma once

// Checks of invariants. A failed check never ends the process, in any build:
// it logs "Check failed: <condition>" at error level and the caller fails
// the operation with its failure value.
//
//   if (!RTC_CHECK(stream_)) return -1;
//   RTC_CHECK_OR_RETURN(modules.size() == 1, -1);

#include <string_view>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace internal {

// Logs the failed condition; always false.
bool CheckFailed(std::string_view file, int line, std::string_view tag, const char* condition);

}  // namespace internal
}  // namespace vesmo

// True when the condition holds; otherwise logs and is false.
#define RTC_CHECK(condition)     \
  (static_cast<bool>(condition) || \
   ::vesmo::internal::CheckFailed(__FILE_NAME__, __LINE__, ::vesmo::internal::CompileTimeSourceTag(__FILE__), #condition))

#define RTC_CHECK_OR_RETURN(condition, failure_value) \
  do {                                                \
    if (!RTC_CHECK(condition)) return failure_value;  \
  } while (0)
