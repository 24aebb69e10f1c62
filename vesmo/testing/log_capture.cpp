/*
 * Registers itself as a log output for its lifetime and appends a copy of each line received to a
 * list. One mutex guards the list, so tests can read or clear it while other threads log.
 */
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace test {

LogCapture::LogCapture(LoggingSeverity min_severity) { LogMessage::AddLogToStream(this, min_severity); }

LogCapture::~LogCapture() { LogMessage::RemoveLogToStream(this); }

void LogCapture::OnLogMessage(const LogLine& line) {
  // The strings are built before the lock is taken, which keeps the locked section to one append.
  CapturedLine captured{line.severity,          std::string(line.tag),
                        std::string(line.file), line.line,
                        std::string(line.message), std::string(line.WithoutElapsed())};
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(captured));
}

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, which later logging does not change.
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const CapturedLine& l : lines_) out.push_back(l.message);
  return out;
}

size_t LogCapture::Count(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const CapturedLine& l : lines_) {
    // A line counts once however often it holds the fragment.
    if (l.message.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace test
}  // namespace vesmo
