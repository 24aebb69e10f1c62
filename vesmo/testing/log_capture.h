#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace test {

// One line as an output received it.
struct CapturedLine {
  LoggingSeverity severity;
  std::string tag;
  std::string file;  // base name
  int line;
  std::string message;  // the streamed text alone
  std::string formatted;  // the whole line without the elapsed-time prefix
};

// The engine tests' log output: installed for its lifetime with its own
// minimum (all severities by default), it keeps every line it receives, from
// any thread.
class LogCapture : public LogSink {
 public:
  explicit LogCapture(LoggingSeverity min_severity = LS_SENSITIVE);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  // The texts alone, in order.
  std::vector<std::string> messages() const;
  // Lines whose text contains the fragment.
  size_t Count(std::string_view fragment) const;
  bool Contains(std::string_view fragment) const { return Count(fragment) > 0; }
  void Clear();

  void OnLogMessage(const LogLine& line) override;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

}  // namespace test
}  // namespace vesmo
