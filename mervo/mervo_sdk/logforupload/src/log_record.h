#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/mervo_sdk/logforupload/src/log_identity.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

class FileManager;

// A writer of one kind of log file of a recording context.
class LogRecord {
 public:
  explicit LogRecord(std::shared_ptr<FileManager> fileManager) : file_manager_(std::move(fileManager)) {}
  virtual ~LogRecord() = default;
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  virtual void write(const std::string& line) = 0;
  virtual void setSizeThreshold(uint32_t /*bytes*/) {}
  virtual void setPeriod(int64_t /*ms*/) {}
  virtual void setStopped(bool /*stopped*/) {}

 protected:
  std::shared_ptr<FileManager> file_manager_;
};

// Writes lines into files of the upload folder and hands each file to the
// upload worker once it reached its size threshold, its period ran out or
// the writer was stopped. Normal, point and media writers differ only in
// their name prefix, upload kind and default period.
class RollingLogRecord : public LogRecord {
 public:
  static constexpr uint32_t kDefaultSizeThreshold = 0x100000;
  // Of a run of failed file creations, the first and every 100th is logged.
  static constexpr int64_t kFailuresPerReport = 100;

  RollingLogRecord(std::shared_ptr<FileManager> fileManager, const char* prefix, int32_t uploadKind,
                   int64_t defaultPeriodMs, const Clock* clock);
  ~RollingLogRecord() override;

  void write(const std::string& line) override;
  void setSizeThreshold(uint32_t bytes) override { size_threshold_ = bytes; }
  void setPeriod(int64_t ms) override { period_ms_ = ms; }
  void setStopped(bool stopped) override { stopped_ = stopped; }
  void setIdentity(const LogIdentity& identity) { identity_ = identity; }
  // Lines are buffered; the recording worker flushes after each batch and a
  // roll flushes before it hands the file over.
  void flush();

  uint32_t sizeThreshold() const { return size_threshold_; }
  int64_t period() const { return period_ms_; }
  // Tests: the file being written, empty when none.
  std::string currentPath();

 private:
  void roll(int64_t nowMs);

  const char* prefix_;
  int32_t upload_kind_;
  const Clock* clock_;
  std::string path_;
  uint32_t bytes_written_ = 0;
  uint32_t size_threshold_ = kDefaultSizeThreshold;
  int64_t period_ms_;
  FILE* file_ = nullptr;
  int64_t period_start_ms_;
  bool stopped_ = false;
  // A write or flush of the current file failed: it is not uploaded as
  // complete, and stays for a later look.
  bool write_failed_ = false;
  int64_t open_failures_ = 0;
  LogIdentity identity_;
  std::mutex mutex_;
};

class NormalLogRecord final : public RollingLogRecord {
 public:
  static constexpr int32_t kUploadKind = 1;
  static constexpr int64_t kDefaultPeriodMs = 180000;
  explicit NormalLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock = nullptr);
};

class PointLogRecord final : public RollingLogRecord {
 public:
  static constexpr int32_t kUploadKind = 0;
  static constexpr int64_t kDefaultPeriodMs = 60000;
  explicit PointLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock = nullptr);
};

class MediaLogRecord final : public RollingLogRecord {
 public:
  static constexpr int32_t kUploadKind = 2;
  static constexpr int64_t kDefaultPeriodMs = 60000;
  explicit MediaLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock = nullptr);
};

// The SDK's text log on the local machine: rolls by size, keeps the newest
// files, never uploads. No lock: callers hold the controller's context lock.
class LogPrint final : public LogRecord {
 public:
  static constexpr uint32_t kDefaultSizeThreshold = 0x100000;
  // The listing already keeps at most 10 of a kind; the set-up trims to 9.
  static constexpr size_t kFilesKept = 9;
  static constexpr int64_t kFailuresPerReport = 100;

  explicit LogPrint(std::shared_ptr<FileManager> fileManager);
  ~LogPrint() override;

  void write(const std::string& line) override;
  void setSizeThreshold(uint32_t bytes) override { size_threshold_ = bytes; }
  void setStopped(bool stopped) override { stopped_ = stopped; }
  // When the folder is trimmed to the newest kFilesKept files: at once, or
  // just before the next file is opened (on the writing thread, so the
  // folder's listing and deletions stay off the caller's).
  enum class Trim { kNow, kBeforeNextFile };
  void setLogDir(const std::string& dir, Trim trim = Trim::kNow);
  void flush();

  const std::string& directory() const { return directory_; }
  const std::string& path() const { return path_; }
  uint32_t sizeThreshold() const { return size_threshold_; }

 private:
  void trimFolder();

  std::string directory_;
  std::string path_;
  uint32_t size_threshold_ = kDefaultSizeThreshold;
  FILE* file_ = nullptr;
  uint32_t bytes_written_ = 0;
  bool directory_given_ = false;
  bool trim_pending_ = false;
  bool stopped_ = false;
  int64_t open_failures_ = 0;
};

}  // namespace mervo
