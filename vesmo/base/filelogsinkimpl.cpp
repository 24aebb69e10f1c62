/*
 * Writes log lines to a file named after its opening time and moves to a new one before a line
 * that would exceed the size limit. Rotation closes the file, records it at the front of the list,
 * opens the next and only then deletes from the back, so a deletion report that is routed back
 * here finds the new file open.
 */
#include "vesmo/base/filelogsinkimpl.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace ime {
namespace {

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

std::string FileLogSinkImpl::FileNameAt(const std::string& prefix, int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local = {};
  localtime_r(&t, &local);
  char part[64];
  std::snprintf(part, sizeof(part), "_%04d_%02d_%02d_%02d_%02d_%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return prefix + part;
}

FileLogSinkImpl::FileLogSinkImpl(const std::string& prefix, const std::string& mode, TimeSource now)
    : prefix_(prefix), mode_(mode), now_(now ? std::move(now) : TimeSource(&WallClockSeconds)) {
  if (!prefix_.empty()) Open(now_());
}

FileLogSinkImpl::~FileLogSinkImpl() {
  if (file_ != nullptr) std::fclose(file_);
}

// When fopen fails, file_ is null and lines are dropped until a later Rotate manages to open a
// file.
void FileLogSinkImpl::Open(int64_t now) {
  file_name_ = FileNameAt(prefix_, now);
  created_s_ = now;
  bytes_written_ = 0;
  file_ = std::fopen(file_name_.c_str(), mode_.c_str());
  if (file_ == nullptr) return;
  lines_since_flush_ = 0;
  last_flush_s_ = now;
}

void FileLogSinkImpl::OnLogMessage(const vesmo::LogLine& line) { OnLogMessage(line.formatted); }

void FileLogSinkImpl::OnLogMessage(std::string_view line) {
  const int64_t now = now_();
  // The deletion report of a rotation lands here too; it never starts
  // another rotation.
  if (!rotating_ && bytes_written_ + line.size() > kMaxFileBytes) Rotate(now);
  if (file_ == nullptr) return;
  bytes_written_ += std::fwrite(line.data(), 1, line.size(), file_);
  // The count is taken without the current line: after 99 unflushed lines it is 99, so the 100th
  // flushes. By time, a gap of 4 seconds does not flush and 5 does.
  const int64_t lines_before = lines_since_flush_++;
  if (now - last_flush_s_ > kFlushIntervalS || lines_before >= kFlushLines - 1) {
    std::fflush(file_);
    lines_since_flush_ = 0;
    last_flush_s_ = now;
  }
}

void FileLogSinkImpl::Rotate(int64_t now) {
  if (prefix_.empty() || rotating_) return;
  rotating_ = true;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  closed_files_.push_front(ClosedFile{file_name_, created_s_, now});
  Open(now);
  while (closed_files_.size() > kMaxClosedFiles) DeleteOldest(now);
  while (!closed_files_.empty() && closed_files_.back().closed_s + kMaxClosedFileAgeS < now) DeleteOldest(now);
  rotating_ = false;
}

void FileLogSinkImpl::DeleteOldest(int64_t now) {
  // This is a copy because pop_back destroys the entry the report still names. The size is taken
  // before the pop, so the report for an eleventh file says 11.
  const ClosedFile oldest = closed_files_.back();
  const size_t size = closed_files_.size();
  closed_files_.pop_back();
  // A file already removed by hand is simply forgotten.
  std::remove(oldest.name.c_str());
  RTC_LOG(LS_INFO) << "Delete log file[" << oldest.name << "], create time[" << oldest.created_s << "], close time["
                   << oldest.closed_s << "], now time[" << now << "], log file list size[" << size
                   << "], max log file list size[" << kMaxClosedFiles << "], max log file reserved time(s)["
                   << kMaxClosedFileAgeS << "].";
}

std::vector<FileLogSinkImpl::ClosedFile> FileLogSinkImpl::ClosedFiles() const {
  return std::vector<ClosedFile>(closed_files_.begin(), closed_files_.end());
}

}  // namespace ime
