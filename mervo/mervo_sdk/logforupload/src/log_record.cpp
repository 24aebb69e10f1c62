/*
 * Writes log lines to files that are opened on the first non-empty line and closed once a limit is
 * reached or recording stops. A rolling record passes each completely written file to the upload
 * queue as a task, while LogPrint keeps its files in a local folder and trims that folder. Both
 * claim a path with the controller before creating the file, so that listings leave it alone. The
 * rolling record guards its state with its own mutex; LogPrint takes no lock, so its callers must
 * not overlap.
 */
#include "mervo/mervo_sdk/logforupload/src/log_record.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mervo {
namespace {

constexpr size_t kWriteBufferBytes = 64 * 1024;

const Clock& clockOr(const Clock* clock) { return clock != nullptr ? *clock : MonotonicClock::instance(); }

// Opens a new file for the writer; nullptr with errno set on failure.
FILE* openForWriting(const std::string& path) {
  if (path.empty()) {
    // makeFileName returns an empty path for an unknown marker; setting errno gives the caller's
    // message a reason.
    errno = ENOENT;
    return nullptr;
  }
  const int fd = FileManager::openNewFile(path);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // close may overwrite errno, and the caller reports the cause of the fdopen failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
  // Has to come before any other operation on the stream. Lines may then stay in memory until the
  // buffer fills, or until a flush or close.
  std::setvbuf(file, nullptr, _IOFBF, kWriteBufferBytes);
  return file;
}

// Bytes up to the first zero byte, as a C string would carry them.
size_t textLength(const std::string& line) {
  // "ab", a zero byte and "cd" count as 2. A line that starts with a zero byte counts as 0 and
  // neither opens a file nor writes to one.
  const size_t zero = line.find('\0');
  return zero == std::string::npos ? line.size() : zero;
}

}  // namespace

// Only the clock's address is kept, so a clock passed in must outlive the record. Members are
// initialised in the order the class declares them, so clock_ must be declared ahead of
// period_start_ms_, which reads it.
RollingLogRecord::RollingLogRecord(std::shared_ptr<FileManager> fileManager, const char* prefix, int32_t uploadKind,
                                   int64_t defaultPeriodMs, const Clock* clock)
    : LogRecord(std::move(fileManager)),
      prefix_(prefix),
      upload_kind_(uploadKind),
      clock_(&clockOr(clock)),
      period_ms_(defaultPeriodMs),
      period_start_ms_(clock_->nowMs()) {}

RollingLogRecord::~RollingLogRecord() {
  // A file still open here is closed without an upload task. Its claim is released so that it no
  // longer keeps listFiles from returning the file.
  if (file_ != nullptr) {
    std::fclose(file_);
    LogController::getInstance().releaseFile(path_);
  }
}

std::string RollingLogRecord::currentPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr ? path_ : std::string();
}

void RollingLogRecord::write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->nowMs();
  // Limits are checked before the line is written, so a file may pass the threshold by one line:
  // with a limit of 1000 and 990 bytes written, a 50-byte line still goes in, and the next write
  // rolls. A threshold of 0 means no size limit.
  const bool due = file_ != nullptr &&
                   ((now - period_start_ms_ >= period_ms_ && bytes_written_ != 0) ||
                    (size_threshold_ != 0 && bytes_written_ >= size_threshold_) || stopped_);
  if (due && !path_.empty()) roll(now);
  // Comes after the roll, so a write while stopped still hands over the open file but drops its
  // own line.
  if (stopped_) return;
  const size_t length = textLength(line);
  if (file_ == nullptr && length != 0) {
    path_ = file_manager_->makeFileName(prefix_);
    // Claimed before it exists, so that no listing finds it unclaimed.
    LogController::getInstance().claimFile(path_);
    file_ = openForWriting(path_);
    if (file_ == nullptr) {
      // Saved first, as releasing the claim may change errno.
      const int saved = errno;
      LogController::getInstance().releaseFile(path_);
      // Every logged line comes back here as a line to write: logging each
      // failure would keep the pipeline feeding itself while the fault lasts.
      if (open_failures_++ % kFailuresPerReport == 0) {
        // The counter is raised after the test, so the first failure is reported, then one in
        // every kFailuresPerReport until an opening succeeds.
        MERVO_LOG_ERROR("create file failed:%s,error:%s", path_.c_str(), std::strerror(saved));
      }
      path_.clear();
      return;
    }
    open_failures_ = 0;
    bytes_written_ = 0;
    write_failed_ = false;
    // The period counts from the opening: after an idle stretch a new file
    // is not rolled after its first line.
    period_start_ms_ = now;
  }
  if (file_ != nullptr && length != 0) {
    // No line break is added; the line has to bring its own.
    const size_t written = std::fwrite(line.data(), 1, length, file_);
    bytes_written_ += static_cast<uint32_t>(written);
    if (written != length) write_failed_ = true;
  }
}

void RollingLogRecord::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The failure is remembered because a later flush or close may succeed although data was lost;
  // roll then withholds the file from upload.
  if (file_ != nullptr && std::fflush(file_) != 0) write_failed_ = true;
}

// The caller holds mutex_. The file is closed before its task is queued, so the upload finds all
// of it on disk.
void RollingLogRecord::roll(int64_t nowMs) {
  if (file_ != nullptr && !path_.empty()) {
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (flushed && closed && !write_failed_) {
      // The claim goes with the task: until it ran, no redo sends it again.
      auto task = std::make_shared<UploadTask>(upload_kind_, path_, identity_);
      // Must precede the push, after which the task may already run on the upload thread.
      task->adoptClaim();
      HttpUpload::getInstance().push(std::move(task));
    } else {
      LogController::getInstance().releaseFile(path_);
      MERVO_LOG_ERROR("log file %s was not written completely, not uploaded", path_.c_str());
    }
    period_start_ms_ = nowMs;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  path_.clear();
  bytes_written_ = 0;
  write_failed_ = false;
}

NormalLogRecord::NormalLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock)
    : RollingLogRecord(std::move(fileManager), FileManager::kNormalMarker, kUploadKind, kDefaultPeriodMs, clock) {}
PointLogRecord::PointLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock)
    : RollingLogRecord(std::move(fileManager), FileManager::kPointMarker, kUploadKind, kDefaultPeriodMs, clock) {}
MediaLogRecord::MediaLogRecord(std::shared_ptr<FileManager> fileManager, const Clock* clock)
    : RollingLogRecord(std::move(fileManager), FileManager::kMediaMarker, kUploadKind, kDefaultPeriodMs, clock) {}

LogPrint::LogPrint(std::shared_ptr<FileManager> fileManager) : LogRecord(std::move(fileManager)) {}

LogPrint::~LogPrint() {
  if (file_ != nullptr) {
    std::fclose(file_);
    LogController::getInstance().releaseFile(path_);
  }
}

void LogPrint::setLogDir(const std::string& dir, Trim trim) {
  // An empty `dir` keeps a folder given earlier, or selects the default under the home path if
  // none was ever given.
  if (!dir.empty()) {
    directory_ = dir;
    directory_given_ = true;
  }
  if (!directory_given_) {
    std::string home;
    LogController::getHomePath(home);
    directory_ = home + FileManager::kLocalSubdir;
  }
  std::string copy = directory_;
  if (copy.empty() || copy.back() != '/') copy += '/';
  struct stat st {};
  // Creates the last level only; missing parents are made by makeFileName when the first file is
  // opened.
  if (::lstat(directory_.c_str(), &st) != 0) ::mkdir(directory_.c_str(), FileManager::kDirMode);
  directory_ = copy;
  file_manager_->setLocalDir(directory_);
  // Unless trimming is asked for now, it waits until write opens the next file.
  trim_pending_ = true;
  if (trim == Trim::kNow) trimFolder();
}

void LogPrint::trimFolder() {
  trim_pending_ = false;
  std::vector<std::string> files;
  file_manager_->listFiles(directory_, files, true);
  // The list is oldest first, so deletion starts at the front. Adding to `i` rather than
  // subtracting from the size avoids unsigned wrap-around when there are fewer files than are
  // kept.
  for (size_t i = 0; i + kFilesKept < files.size(); ++i) file_manager_->deleteFile(files[i]);
}

void LogPrint::write(const std::string& line) {
  if (file_ != nullptr && ((size_threshold_ != 0 && bytes_written_ >= size_threshold_) || stopped_)) {
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
    LogController::getInstance().releaseFile(path_);
  }
  if (stopped_) return;
  const size_t length = textLength(line);
  if (file_ == nullptr && length != 0) {
    if (trim_pending_) trimFolder();
    path_ = file_manager_->makeFileName(FileManager::kLocalMarker);
    LogController::getInstance().claimFile(path_);
    file_ = openForWriting(path_);
    if (file_ == nullptr) {
      const int saved = errno;
      LogController::getInstance().releaseFile(path_);
      errno = saved;
      // Counts up before the test, so unlike in RollingLogRecord the first report comes with
      // failure number kFailuresPerReport, and counting then starts over.
      if (++open_failures_ >= kFailuresPerReport) {
        MERVO_LOG_ERROR("create file failed:%s,error:%s", path_.c_str(), std::strerror(errno));
        open_failures_ = 0;
      }
      return;
    }
    open_failures_ = 0;
    bytes_written_ = 0;
  }
  if (file_ != nullptr && length != 0) {
    bytes_written_ += static_cast<uint32_t>(std::fwrite(line.data(), 1, length, file_));
  }
}

void LogPrint::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace mervo
