// The library's entry: version texts, the application's log callback and the
// library's own log lines.
#pragma once

#include <cstdint>

namespace brisko {

inline constexpr char kVersion[] = "1.3.0";
inline constexpr char kCompileTime[] = "20240415_112854";

// Levels the application's callback receives.
enum LogLevel : int32_t {
  kLogError = 0,
  kLogWarning = 1,
  kLogInfo = 2,
  kLogDebug = 3,
};

// FFmpeg levels the library's own lines are written at.
enum AVLogLevel : int {
  kAVLogPanic = 0,
  kAVLogFatal = 8,
  kAVLogError = 16,
  kAVLogWarning = 24,
  kAVLogInfo = 32,
  kAVLogVerbose = 40,
};

using LogCallback = void (*)(int32_t level, const char* text);

// Keeps the first non-null callback of the process and routes every FFmpeg
// line to it; logs the version line on every call. The callback is called on
// whatever thread logs, so it must be thread-safe and cheap.
void SetLogCallback(LogCallback cb);

// A line of the library: FFmpeg's log with no context, at an AVLogLevel.
void Log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

namespace testing {
// Forgets the stored callback and gives FFmpeg its default log back, so a
// test can start from a process that has none.
void ResetLogCallback();
}  // namespace testing

}  // namespace brisko
