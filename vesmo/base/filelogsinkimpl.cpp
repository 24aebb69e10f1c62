#include "vesmo/base/filelogsinkimpl.h"

namespace ime {

FileLogSinkImpl::FileLogSinkImpl(const std::string& prefix, const std::string& mode, TimeSource now)
    : prefix_(prefix), mode_(mode), now_(std::move(now)) {}

FileLogSinkImpl::~FileLogSinkImpl() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileLogSinkImpl::OnLogMessage(const vesmo::LogLine& line) { OnLogMessage(line.formatted); }

void FileLogSinkImpl::OnLogMessage(std::string_view) {}

void FileLogSinkImpl::Rotate(int64_t) {}

}  // namespace ime
