#pragma once

#include <cstdint>
#include <string>

namespace mervo {

// Socket-level result codes: 0 success, errno + kErrnoStart for a system
// error, and a few fixed library codes.
using StatusCode = int32_t;

inline constexpr StatusCode kStatusSuccess = 0;
inline constexpr StatusCode kErrnoStart = 120000;
inline constexpr StatusCode kStatusUnknown = 70001;
inline constexpr StatusCode kStatusInvalidArgument = 70004;

// 0 stays 0 so "no error" maps to success.
constexpr StatusCode statusFromErrno(int err) { return err == 0 ? kStatusSuccess : err + kErrnoStart; }
// The status of the calling thread's current errno.
StatusCode statusFromLastError();
// The errno inside a system status, or 0 when the status is not one.
constexpr int errnoFromStatus(StatusCode status) {
  return status > kErrnoStart && status < kErrnoStart + 10000 ? status - kErrnoStart : 0;
}
// Human-readable text of a status code, e.g. "Connection reset by peer".
std::string statusText(StatusCode status);

}  // namespace mervo
