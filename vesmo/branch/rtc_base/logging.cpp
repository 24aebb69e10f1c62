#include "vesmo/branch/rtc_base/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <mutex>
#include <utility>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/platform_thread.h"

namespace vesmo {
namespace {

constexpr int64_t kUnset = -1;

int64_t RealNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct LogState {
  // Recursive: an output may log while it is being called (a file output
  // logs its own rotation).
  CriticalSection lock;
  std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
  LoggingSeverity debug_min = LS_NONE;
  std::atomic<bool> timestamps{true};
  std::atomic<bool> threads{true};
  std::atomic<int64_t (*)()> now_ms{&RealNowMs};
  std::mutex start_mutex;
  std::atomic<int64_t> start_ms{kUnset};
  std::atomic<int64_t> wall_start_s{kUnset};
};

// Never destroyed: engine threads may log while the process exits.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

int64_t StartTime(LogState& s) {
  int64_t start = s.start_ms.load(std::memory_order_acquire);
  if (start != kUnset) return start;
  std::lock_guard<std::mutex> lock(s.start_mutex);
  start = s.start_ms.load(std::memory_order_relaxed);
  if (start == kUnset) {
    start = s.now_ms.load()();
    s.wall_start_s.store(static_cast<int64_t>(std::time(nullptr)));
    s.start_ms.store(start, std::memory_order_release);
  }
  return start;
}

pid_t CachedThreadId() {
  thread_local const pid_t id = CurrentThreadId();
  return id;
}

// Per thread, one stream and one line buffer for each level of nesting (an
// output that logs while it is called nests a line inside a line).
struct LineBuffers {
  std::ostringstream stream;
  std::string formatted;
};

// Set once the thread's buffers are destroyed: a thread-local object destroyed
// after them, or a static object at process exit (the main thread's
// thread-local objects go first), may still log. Such lines build in buffers
// of their own. Trivially destructible, so it stays readable.
thread_local bool t_buffers_gone = false;

struct ThreadBuffers {
  ~ThreadBuffers() { t_buffers_gone = true; }
  std::vector<std::unique_ptr<LineBuffers>> levels;
  size_t depth = 0;
};

ThreadBuffers& Buffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

std::ostringstream* AcquireStream() {
  if (t_buffers_gone) return new std::ostringstream;  // freed by the line
  ThreadBuffers& b = Buffers();
  if (b.depth == b.levels.size()) b.levels.push_back(std::make_unique<LineBuffers>());
  std::ostringstream& stream = b.levels[b.depth++]->stream;
  // A fresh stream's state: the previous line may have switched to hex.
  stream.str(std::string());
  stream.clear();
  stream.flags(std::ios_base::dec | std::ios_base::skipws);
  stream.precision(6);
  stream.width(0);
  stream.fill(' ');
  return &stream;
}

// Appends at least `digits` decimal digits of a non-negative value.
void AppendPadded(std::string& out, int64_t value, int digits) {
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < digits) buffer[n++] = '0';
  while (n > 0) out += buffer[--n];
}

}  // namespace

std::atomic<LoggingSeverity> LogMessage::min_severity_{LS_NONE};

void LogCallbackSink::OnLogMessage(const LogLine& line) {
  const std::string_view text = line.WithoutElapsed();
  callback_(static_cast<int32_t>(line.severity), text.data(), static_cast<int32_t>(text.size()));
}

LogMessage::LogMessage(std::string_view file, int line, LoggingSeverity severity, std::string_view tag)
    : file_(file), line_(line), severity_(severity), tag_(tag), stream_(AcquireStream()) {}

LogMessage::~LogMessage() {
  LogState& s = State();
  // The stream came from the thread's buffers unless they were already gone
  // when the line began (they cannot go while it is built).
  const bool own_buffers = t_buffers_gone;
  std::string own_formatted;
  ThreadBuffers* buffers = own_buffers ? nullptr : &Buffers();
  std::string& formatted = own_buffers ? own_formatted : buffers->levels[buffers->depth - 1]->formatted;
  const std::string_view message = stream_->view();

  formatted.clear();
  size_t prefix_length = 0;
  if (s.timestamps.load(std::memory_order_relaxed)) {
    const int64_t start = StartTime(s);
    int64_t elapsed = s.now_ms.load()() - start;
    if (elapsed < 0) elapsed = 0;
    formatted += '[';
    AppendPadded(formatted, elapsed / 1000, 3);
    formatted += ':';
    AppendPadded(formatted, elapsed % 1000, 3);
    formatted += "]  ";
    prefix_length = formatted.size();
  }
  if (s.threads.load(std::memory_order_relaxed)) {
    formatted += '[';
    AppendPadded(formatted, CachedThreadId(), 1);
    formatted += "] ";
  }
  formatted += '(';
  formatted += file_;
  formatted += ':';
  AppendPadded(formatted, line_, 1);
  formatted += "): ";
  formatted += message;
  formatted += '\n';

  const LogLine out{severity_, tag_, file_, line_, message, formatted, prefix_length};
  CritScope lock(&s.lock);
  // By index: an output that logs re-enters here.
  for (size_t i = 0; i < s.sinks.size(); ++i) {
    if (severity_ >= s.sinks[i].second) s.sinks[i].first->OnLogMessage(out);
  }
  if (severity_ >= s.debug_min) {
    std::fwrite(formatted.data(), 1, formatted.size(), stderr);
  }
  if (own_buffers) {
    delete stream_;
  } else {
    --buffers->depth;
  }
}

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min_severity) {
  LogState& s = State();
  CritScope lock(&s.lock);
  bool found = false;
  for (auto& entry : s.sinks) {
    if (entry.first == sink) {
      entry.second = min_severity;
      found = true;
    }
  }
  if (!found) s.sinks.emplace_back(sink, min_severity);
  UpdateMinSeverity();
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  LogState& s = State();
  CritScope lock(&s.lock);
  for (auto it = s.sinks.begin(); it != s.sinks.end();) {
    it = it->first == sink ? s.sinks.erase(it) : it + 1;
  }
  UpdateMinSeverity();
}

LoggingSeverity LogMessage::GetLogToStream(LogSink* sink) {
  LogState& s = State();
  CritScope lock(&s.lock);
  for (const auto& entry : s.sinks) {
    if (entry.first == sink) return entry.second;
  }
  return LS_NONE;
}

void LogMessage::LogToDebug(LoggingSeverity min_severity) {
  LogState& s = State();
  CritScope lock(&s.lock);
  s.debug_min = min_severity;
  UpdateMinSeverity();
}

void LogMessage::LogTimestamps(bool on) { State().timestamps.store(on); }

void LogMessage::LogThreads(bool on) { State().threads.store(on); }

int64_t LogMessage::LogStartTime() { return StartTime(State()); }

int64_t LogMessage::WallClockStartTime() {
  LogState& s = State();
  StartTime(s);
  return s.wall_start_s.load();
}

void LogMessage::SetTimeSourceForTesting(int64_t (*now_ms)()) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.start_mutex);
  s.now_ms.store(now_ms ? now_ms : &RealNowMs);
  s.start_ms.store(kUnset);
}

// Under the lock.
void LogMessage::UpdateMinSeverity() {
  LogState& s = State();
  LoggingSeverity min = s.debug_min;
  for (const auto& entry : s.sinks) {
    if (entry.second < min) min = entry.second;
  }
  min_severity_.store(min, std::memory_order_relaxed);
}

}  // namespace vesmo
