#pragma once

// The engine's log facility. A line is written with the stream macro
//
//   RTC_LOG(LS_INFO) << "VideoReceiver ctor";
//
// and carries its severity, the base name of the source file, the line and
// the source tag (the file's path inside the engine without its extension,
// e.g. "modules/video_coding/jitter_buffer"). Outputs (LogSink) are installed
// with their own minimum; a line is produced only when its severity reaches
// the smallest minimum of all outputs, otherwise the statement costs the
// level test and its stream arguments are not evaluated. Every output that
// wants the line is called under one lock, in installation order, on the
// logging thread.
//
// Line form: "[SSS:mmm]  [tid] (file.cpp:123): text\n", where SSS:mmm is the
// time since the facility's first line (seconds at least three digits).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace vesmo {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

// What an output receives for one line.
struct LogLine {
  LoggingSeverity severity;
  std::string_view tag;   // source tag, e.g. "modules/video_coding/jitter_buffer"
  std::string_view file;  // base name of the source file
  int line;
  std::string_view message;    // the streamed text alone
  std::string_view formatted;  // the whole line, ending in '\n'
  size_t elapsed_prefix_length;  // length of "[SSS:mmm]  " at the start of formatted (0 when off)

  // The line as a callback output gets it: without the elapsed-time prefix.
  std::string_view WithoutElapsed() const { return formatted.substr(elapsed_prefix_length); }
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const LogLine& line) = 0;
};

// An output that hands each line, without the elapsed-time prefix, to a
// function (severity, text, length). The text stays valid for the call only.
class LogCallbackSink : public LogSink {
 public:
  using Callback = void (*)(int32_t severity, const char* text, int32_t length);
  explicit LogCallbackSink(Callback callback) : callback_(callback) {}
  void OnLogMessage(const LogLine& line) override;

 private:
  const Callback callback_;
};

class LogMessage {
 public:
  LogMessage(std::string_view file, int line, LoggingSeverity severity, std::string_view tag);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return *stream_; }

  // The level test of the macros: one relaxed atomic load. LS_NONE is a
  // minimum that takes nothing, never the severity of a line.
  static bool Loggable(LoggingSeverity severity) {
    return severity >= min_severity_.load(std::memory_order_relaxed) && severity < LS_NONE;
  }
  static LoggingSeverity GetMinLogSeverity() { return min_severity_.load(std::memory_order_relaxed); }

  // Installs an output with its own minimum (installation order is call
  // order); installing one again changes its minimum and keeps its place.
  static void AddLogToStream(LogSink* sink, LoggingSeverity min_severity);
  // After this returns no thread is inside the sink any more.
  static void RemoveLogToStream(LogSink* sink);
  // The minimum of an installed output, LS_NONE when it is not installed.
  static LoggingSeverity GetLogToStream(LogSink* sink);

  // Standard-error output and its minimum (LS_NONE: off, the default).
  static void LogToDebug(LoggingSeverity min_severity);
  // Elapsed-time prefix and thread ids in every line (both on by default).
  static void LogTimestamps(bool on);
  static void LogThreads(bool on);

  // Time of the facility's first line: milliseconds of the monotonic clock,
  // and seconds since the epoch.
  static int64_t LogStartTime();
  static int64_t WallClockStartTime();

  // Replaces the monotonic millisecond source of the elapsed-time prefix
  // (null: the real clock) and restarts the facility's first-line time.
  static void SetTimeSourceForTesting(int64_t (*now_ms)());

 private:
  static void UpdateMinSeverity();

  static std::atomic<LoggingSeverity> min_severity_;

  const std::string_view file_;
  const int line_;
  const LoggingSeverity severity_;
  const std::string_view tag_;
  // A stream of the calling thread's own, reused line after line (building
  // a stream per line costs more than the rest of the line).
  std::ostringstream* const stream_;
};

// A process-wide counter for a line that can repeat at packet rate, shared by
// every stream and thread: occurrence n (counting from 0) is logged when
// n < first or n is a multiple of every. (0, 20) logs the 1st, 21st, 41st ...;
// (20, 100) the first 20, then the 101st, 201st ...
class RateLimitCounter {
 public:
  constexpr RateLimitCounter(uint64_t first, uint64_t every) : first_(first), every_(every ? every : 1) {}
  RateLimitCounter(const RateLimitCounter&) = delete;
  RateLimitCounter& operator=(const RateLimitCounter&) = delete;

  // Counts one occurrence; true when this one is to be logged.
  bool Tick() {
    const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
    return n < first_ || n % every_ == 0;
  }
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  const uint64_t first_;
  const uint64_t every_;
  std::atomic<uint64_t> count_{0};
};

namespace internal {

// Turns the stream expression into void for the conditional in the macros.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// The source tag of a file path: the part after the last "vesmo/" folder
// (and after "branch/" there), without the extension; the base name without
// extension for files outside the engine.
constexpr std::string_view SourceTag(std::string_view path) {
  size_t start = std::string_view::npos;
  for (size_t pos = path.rfind("vesmo/"); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : path.rfind("vesmo/", pos - 1)) {
    if (pos == 0 || path[pos - 1] == '/') {
      start = pos + 6;
      break;
    }
  }
  if (start == std::string_view::npos) {
    const size_t slash = path.rfind('/');
    start = slash == std::string_view::npos ? 0 : slash + 1;
  } else if (path.substr(start, 7) == "branch/") {
    start += 7;
  }
  std::string_view rest = path.substr(start);
  const size_t dot = rest.rfind('.');
  const size_t slash = rest.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) rest = rest.substr(0, dot);
  return rest;
}

// The tag of the file that logs, worked out by the compiler.
consteval std::string_view CompileTimeSourceTag(std::string_view path) { return SourceTag(path); }

}  // namespace internal
}  // namespace vesmo

// RTC_LOG(LS_INFO) << ...;            severity by name, tag from the file's path
// RTC_LOG_V(severity) << ...;         severity as a value
// RTC_LOG_TAG(LS_INFO, "tag") << ...; explicit source tag
#define RTC_LOG_TAG_V(severity, tag)                                          \
  !::vesmo::LogMessage::Loggable(severity)                                    \
      ? (void)0                                                               \
      : ::vesmo::internal::LogMessageVoidify() &                              \
            ::vesmo::LogMessage(__FILE_NAME__, __LINE__, (severity), (tag)).stream()
#define RTC_LOG_V(severity) RTC_LOG_TAG_V(severity, ::vesmo::internal::CompileTimeSourceTag(__FILE__))
#define RTC_LOG(sev) RTC_LOG_V(::vesmo::sev)
#define RTC_LOG_TAG(sev, tag) RTC_LOG_TAG_V(::vesmo::sev, tag)
