#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "vesmo/base/filelogsinkimpl.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/engine/api/IMediaEngineImpl.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/engine/common/engine_build_info.h"

namespace ime {
namespace {

constexpr int64_t kOldLogFileSeconds = 259200;
constexpr std::string_view kLogFileBegin = "_vesmo_";
constexpr std::string_view kLogFileEnd = ".log";

// One setup at a time; once one has completed, the outputs it installed stay
// for the process and later calls change nothing.
std::mutex& LogInitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
bool g_log_initialised = false;  // under LogInitMutex

vesmo::LoggingSeverity SeverityOf(int32_t level) {
  if (level < vesmo::LS_SENSITIVE) return vesmo::LS_SENSITIVE;
  if (level > vesmo::LS_NONE) return vesmo::LS_NONE;
  return static_cast<vesmo::LoggingSeverity>(level);
}

void LogVersionBanner() {
  RTC_LOG(LS_INFO) << "vesmo-version:" << IMediaEngineImpl::kVersion << " git-hash:" << EngineBuildHash()
                   << " compile-time:" << EngineCompileTime();
  RTC_LOG(LS_INFO) << "WebRTC Engine Start[" << vesmo::LogMessage::WallClockStartTime() << "]."
                   << ",Build Data:" << EngineBuildDate() << " " << EngineBuildTime();
}

// The folder the files go to: the path itself when it names a folder (ends
// in "/"), else the part before its last "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash + 1 == path.size()) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasLogFileName(std::string_view name) {
  return name.size() >= kLogFileBegin.size() + kLogFileEnd.size() &&
         name.substr(0, kLogFileBegin.size()) == kLogFileBegin &&
         name.substr(name.size() - kLogFileEnd.size()) == kLogFileEnd;
}

// Deletes engine log files of earlier runs. Entries are looked at and
// removed relative to the open folder, without following links, so nothing
// outside it is ever touched and only regular files go.
void CleanFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int fd = ::dirfd(dir);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    const bool regular = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (!regular || !HasLogFileName(name)) {
      RTC_LOG(LS_INFO) << "[" << name << "] is not WebRTC Log file.";
      continue;
    }
    RTC_LOG(LS_INFO) << "[" << name << "] is WebRTC Log file.";
    if (now - static_cast<int64_t>(st.st_mtime) > kOldLogFileSeconds) {
      RTC_LOG(LS_INFO) << "[" << name << "] is Old WebRTC Log file. Prepare to delete. TimeOutSeconds["
                       << kOldLogFileSeconds << "].";
      const std::string full = folder.back() == '/' ? folder + name : folder + "/" + name;
      RTC_LOG(LS_INFO) << "Prepare to delete the log file[" << full << "]";
      ::unlinkat(fd, name.c_str(), 0);
    } else {
      RTC_LOG(LS_INFO) << "[" << name << "] is not Old WebRTC Log file. Reserve the file. TimeOutSeconds["
                       << kOldLogFileSeconds << "].";
    }
  }
  ::closedir(dir);
}

}  // namespace

void WebRTCMediaEngine::InitWebRTCMediaEngineLog(const char* path_text, LogCallback callback, int32_t level) {
  const std::string path = path_text ? path_text : "";
  std::lock_guard<std::mutex> lock(LogInitMutex());
  if (g_log_initialised) {
    LogVersionBanner();
    RTC_LOG(LS_INFO) << "InitWebRTCMediaEngineLog" << ": " << "WebRTC Log Already Init. file[" << path << "].";
    return;
  }
  const vesmo::LoggingSeverity severity = SeverityOf(level);

  if (!path.empty()) {
    const std::string folder = FolderOf(path);
    if (!IsFolder(folder)) {
      RTC_LOG(LS_INFO) << "InitWebRTCMediaEngineLog" << ": " << "WebRTC Log File Path Not Exsit. file[" << path
                       << "], folder[" << folder << "].";
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (!IsFolder(folder)) {
        RTC_LOG(LS_ERROR) << "create floder faild.";
        return;
      }
    }
    const std::string prefix = path + std::string(kLogFileBegin);
    // Lives as long as the process: the facility may call it at exit.
    auto* file_sink = new FileLogSinkImpl(prefix, "ab+");
    RTC_LOG(LS_INFO) << "InitWebRTCMediaEngineLog" << ": " << "file[" << prefix << "].";
    vesmo::LogMessage::AddLogToStream(file_sink, severity);
    RTC_LOG(LS_INFO) << "folder[" << folder << "].";
    CleanFolder(folder);
  }

  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  vesmo::LogMessage::LogTimestamps(true);
  vesmo::LogMessage::LogThreads(true);
  if (callback) {
    // Never removed, like the file output.
    vesmo::LogMessage::AddLogToStream(new vesmo::LogCallbackSink(callback), severity);
  }
  LogVersionBanner();
  g_log_initialised = true;
}

}  // namespace ime
