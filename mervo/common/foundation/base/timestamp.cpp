/*
 * Reads the system clocks as whole milliseconds and renders stamps as text. Wall time comes from
 * gettimeofday and steady time from clock_gettime, both cut down rather than rounded. The two text
 * forms split the stored count into seconds and a remainder, and the dated one also depends on the
 * process's time zone.
 */
#include "mervo/common/foundation/base/timestamp.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace mervo {
namespace {
constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;
// The largest 64-bit count leaves 16 digits of seconds; with the dot, three digits and the
// terminator that is 21 bytes.
constexpr int kFormatBufferSize = 32;
// Roomier than any real output needs; int fields keep the compiler's bound high.
constexpr int kDateBufferSize = 64;
constexpr int kTmBaseYear = 1900;
}  // namespace

Timestamp Timestamp::now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Widened before multiplying, so the product is computed in 64 bits even where time_t is
  // narrower.
  return Timestamp(static_cast<int64_t>(tv.tv_sec) * kMillisecondsPerSecond + tv.tv_usec / kMicrosecondsPerMillisecond);
}

int64_t Timestamp::monotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMillisecondsPerSecond + ts.tv_nsec / kNanosecondsPerMillisecond;
}

std::string Timestamp::toString() const {
  char buf[kFormatBufferSize];
  std::snprintf(buf, sizeof(buf), "%lld.%03lld", static_cast<long long>(milliSeconds_ / kMillisecondsPerSecond),
                static_cast<long long>(milliSeconds_ % kMillisecondsPerSecond));
  return buf;
}

std::string Timestamp::toFormattedString(bool showMilliseconds) const {
  char buf[kDateBufferSize] = {0};
  const time_t seconds = static_cast<time_t>(milliSeconds_ / kMillisecondsPerSecond);
  struct tm tm;
  // Fills the caller's struct instead of a shared static one, so threads can format at once.
  localtime_r(&seconds, &tm);
  if (showMilliseconds) {
    // tm counts months from 0 and years from 1900: November 2023 is held as 10 and 123.
    std::snprintf(buf, sizeof(buf), "%4d%02d%02d %02d:%02d:%02d.%03d", tm.tm_year + kTmBaseYear, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(milliSeconds_ % kMillisecondsPerSecond));
  } else {
    std::snprintf(buf, sizeof(buf), "%4d%02d%02d %02d:%02d:%02d", tm.tm_year + kTmBaseYear, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return buf;
}

}  // namespace mervo
