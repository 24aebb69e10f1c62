#include "platform/screen/process_info.h"

#include <cerrno>

namespace platform::screen {

int proc_pidpath(int, void*, uint32_t) {
  errno = ESRCH;
  return 0;
}

}  // namespace platform::screen
