#pragma once

// Test support: a sink that keeps what the AI engine logs, and a scope that
// puts the process-wide registry back as it found it at start-up.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesmo/aie/aie_log.h"

namespace aie {
namespace test {

struct LoggedLine {
  std::string text;
  int level;
};

class CapturingLogCallback : public LogCallback {
 public:
  void OnLog(const char* text, int level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({text, level});
  }
  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  size_t Count(std::string_view fragment, int level = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& line : lines_) {
      if (line.text.find(fragment) != std::string::npos && (level < 0 || line.level == level)) ++n;
    }
    return n;
  }
  bool Contains(std::string_view fragment, int level = -1) const { return Count(fragment, level) > 0; }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

// Modules 0 to 3 and the default sink without sinks, the threshold at the
// given level; the same again on leaving.
class LogRegistryScope {
 public:
  explicit LogRegistryScope(int level = kDefaultLogLevel) { Reset(level); }
  ~LogRegistryScope() { Reset(kDefaultLogLevel); }
  LogRegistryScope(const LogRegistryScope&) = delete;
  LogRegistryScope& operator=(const LogRegistryScope&) = delete;

 private:
  static void Reset(int level) {
    SetLogLevel(100);  // no banners while clearing
    for (int module = 0; module <= 3; ++module) SetLogCallback(module, nullptr);
    SetDefaultLogCallback(nullptr);
    SetLogLevel(level);
  }
};

}  // namespace test
}  // namespace aie
