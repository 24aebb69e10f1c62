#pragma once

#include "mervo/common/foundation/base/status_code.h"

#include <atomic>

namespace mervo {

// Levels: a line of level N is produced only while the current level is at
// least N.
inline constexpr int kLogError = 1;
inline constexpr int kLogWarn = 2;
inline constexpr int kLogInfo = 3;
inline constexpr int kLogDebug = 4;
inline constexpr int kLogTrace = 5;

// Receives every finished line: level, bytes, length (newline included).
using XlogFunc = void (*)(int level, const char* data, int len);

namespace log_detail {
inline constexpr int kDefaultLevel = kLogTrace;
// Read without a lock before every line; relaxed is enough for a filter.
inline std::atomic<int> currentLevel{kDefaultLevel};
}  // namespace log_detail

// The whole line handed to the writer never exceeds this, newline included.
inline constexpr int kLogMaxLineLength = 4000;
inline constexpr int kLogSenderWidth = 22;
inline constexpr int kLogThreadNameWidth = 12;
// Registered names must be shorter than this; longer ones are replaced.
inline constexpr int kLogMaxThreadNameLength = 31;

inline int logLevel() { return log_detail::currentLevel.load(std::memory_order_relaxed); }
void logSetLevel(int level);

// Null restores the default writer (standard output).
void logSetWriter(XlogFunc writer);
XlogFunc logGetWriter();

// Formats and emits one line; callers test the level first (the macros do).
void logWrite(int level, const char* sender, const char* format, ...) __attribute__((format(printf, 3, 4)));
// One line "<title>: <status text>".
void logStatusError(int level, const char* sender, StatusCode status, const char* titleFormat, ...)
    __attribute__((format(printf, 4, 5)));

// Registers the calling thread under exactly this name; false (and nothing
// changes) when the thread is registered already.
bool logRegisterThread(const char* name);
bool logIsThreadRegistered();
// The calling thread's registered name; empty when never registered.
const char* logThreadName();

}  // namespace mervo
