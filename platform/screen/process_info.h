#pragma once

// Process information: the executable path of a process (from /proc on
// Linux; the virtual backend answers its own table).

#include <cstdint>

namespace platform::screen {

// The executable path of process `pid` into `buffer` (NUL-terminated, at
// most `buffersize` bytes with the terminator); the path's length, or 0
// with errno set (ESRCH unknown pid, ENAMETOOLONG buffer too small,
// EINVAL a null buffer).
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
inline constexpr uint32_t PROC_PIDPATHINFO_MAXSIZE = 4096;

}  // namespace platform::screen
