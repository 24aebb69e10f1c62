#include "mervo/common/foundation/base/status_code.h"

#include <cerrno>
#include <cstring>

namespace mervo {

StatusCode statusFromLastError() { return statusFromErrno(errno); }

std::string statusText(StatusCode status) {
  if (status == kStatusSuccess) return "Success";
  if (status == kStatusUnknown) return "Unknown Error";
  if (status == kStatusInvalidArgument) return "Invalid argument";
  if (const int err = errnoFromStatus(status)) {
    char buffer[128];
    // GNU strerror_r may return a static string instead of filling buffer.
    return strerror_r(err, buffer, sizeof(buffer));
  }
  return "Unknown error " + std::to_string(status);
}

}  // namespace mervo
