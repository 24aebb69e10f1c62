// A log output into rotating files named after a prefix and their creation
// time, keeping a bounded number of closed files.
//
// The facility calls it under its own lock, so it has none; a line it logs
// itself (the deletion report) comes back into it while it rotates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"

namespace ime {

class FileLogSinkImpl : public vesmo::LogSink {
 public:
  // Seconds since the epoch; the wall clock unless a test hands its own.
  using TimeSource = std::function<int64_t()>;

  // A new file is opened before a line that would take the current one past
  // this size.
  static constexpr uint64_t kMaxFileBytes = 10485759;
  static constexpr size_t kMaxClosedFiles = 10;
  static constexpr int64_t kMaxClosedFileAgeS = 259200;
  // A flush once more than this has passed since the last one, or at the
  // kFlushLines-th line since it.
  static constexpr int64_t kFlushIntervalS = 4;
  static constexpr int64_t kFlushLines = 100;

  struct ClosedFile {
    std::string name;
    int64_t created_s;
    int64_t closed_s;
  };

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
  // Newest first.
  std::vector<ClosedFile> ClosedFiles() const;

  // prefix + "_yyyy_mm_dd_hh_mm_ss.log" of the local time at seconds.
  static std::string FileNameAt(const std::string& prefix, int64_t seconds);

 private:
  void Open(int64_t now);
  void DeleteOldest(int64_t now);

  const std::string prefix_;
  const std::string mode_;
  TimeSource now_;
  std::string file_name_;
  FILE* file_ = nullptr;  // null while no file could be opened: lines are dropped
  int64_t created_s_ = 0;
  uint64_t bytes_written_ = 0;
  int64_t last_flush_s_ = 0;
  int64_t lines_since_flush_ = 0;
  std::deque<ClosedFile> closed_files_;  // newest first
  bool rotating_ = false;
};

}  // namespace ime
