/*
 * Answers a pid's executable path through one BackendCall, so an injected failure, an absent
 * backend and an empty answer all reach the caller as an unknown pid.
 */
#include "platform/screen/process_info.h"

#include "platform/screen/screen_internal.h"

#include <cerrno>
#include <cstring>

namespace platform::screen {

int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  if (!buffer || buffersize == 0) {
    errno = EINVAL;
    return 0;
  }
  static_cast<char*>(buffer)[0] = '\0';
  internal::BackendCall call(ScreenCallKind::ExecutablePath, "pid=" + std::to_string(pid));
  if (!call.ok()) {
    errno = ESRCH;
    return 0;
  }
  const std::string path = call.backend().executablePath(pid);
  if (path.empty()) {
    errno = ESRCH;
    return 0;
  }
  // A path of 10 characters needs 11 bytes; a longer one is never truncated.
  if (path.size() + 1 > buffersize) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return int(path.size());
}

}  // namespace platform::screen
