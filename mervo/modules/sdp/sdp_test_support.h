/*
 * Helpers for tests: LogCapture swaps the global log writer and level for its own and puts both
 * back on destruction, and crlf builds SDP text.
 */
#pragma once

#include "mervo/common/foundation/log/log_core.h"

#include <mutex>
#include <string>

namespace mervo::sdp::testing {

// Collects every log line written while alive.
class LogCapture {
 public:
  LogCapture() : savedWriter_(logGetWriter()), savedLevel_(logLevel()) {
    lines().clear();
    logSetWriter(&capture);
    logSetLevel(kLogDebug);
  }
  ~LogCapture() {
    logSetWriter(savedWriter_);
    logSetLevel(savedLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }

 private:
  // The writer is a plain function with no object to reach, so the text is static and shared: a
  // new LogCapture clears what an earlier one collected.
  static std::string& lines() {
    static std::string all;
    return all;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void capture(int, const char* data, int len) {
    std::lock_guard<std::mutex> lock(mutex());
    // Appends by length, so data needs no closing NUL.
    lines().append(data, static_cast<size_t>(len));
  }

  XlogFunc savedWriter_;
  int savedLevel_;
};

// Joins lines with CR LF after each one.
inline std::string crlf(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out.append(line).append("\r\n");
  return out;
}

}  // namespace mervo::sdp::testing
