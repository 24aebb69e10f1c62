// A log output into rotating files named after a prefix and their creation
// time, keeping a bounded number of closed files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "vesmo/branch/rtc_base/logging.h"

namespace ime {

class FileLogSinkImpl : public vesmo::LogSink {
 public:
  // Seconds since the epoch; the wall clock unless a test hands its own.
  using TimeSource = std::function<int64_t()>;

  FileLogSinkImpl(const std::string& prefix, const std::string& mode, TimeSource now = nullptr);
  ~FileLogSinkImpl() override;
  FileLogSinkImpl(const FileLogSinkImpl&) = delete;
  FileLogSinkImpl& operator=(const FileLogSinkImpl&) = delete;

  // vesmo::LogSink: the line's whole text.
  void OnLogMessage(const vesmo::LogLine& line) override;
  void OnLogMessage(std::string_view line);
  // Closes the current file and opens a new one named after now (seconds).
  void Rotate(int64_t now);

  const std::string& CurrentFileName() const { return file_name_; }

 private:
  const std::string prefix_;
  const std::string mode_;
  TimeSource now_;
  std::string file_name_;
  FILE* file_ = nullptr;
};

}  // namespace ime
