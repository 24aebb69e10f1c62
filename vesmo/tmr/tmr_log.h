#pragma once

// The classifier library's log hook. Nothing is written unless a sink is
// installed; the engine installs none.

namespace tmr {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Log(const char* text, int level) = 0;
};

// Process-wide sink (null: none). After SetLogSink returns, no thread is
// inside the previous sink any more.
void SetLogSink(LogSink* sink);
// Messages below this level are dropped (initially kDefaultLogLevel).
void SetLogLevel(int level);
int GetLogLevel();

constexpr int kDefaultLogLevel = 2;
// Size of the buffer a message is formatted into, its terminator included.
constexpr int kLogBufferSize = 512;

// Formats the message with printf rules and hands it to the sink when one
// is installed and level is not below the configured level.
void LogPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tmr
