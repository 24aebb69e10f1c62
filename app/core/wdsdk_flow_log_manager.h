#pragma once

#include "platform/dispatch/queue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class WdMHttpRequest;

// What the flow log records of an uncaught exception; empty fields count as missing.
struct WdSDKExceptionInfo {
  std::string name;
  std::string reason;
  std::string userInfo;
  std::vector<std::string> callStackSymbols;
};

// The client's own session log: one text file per run (and per rotation) in
// the log folder, written on the serial queue "qvim_file_log", zipped and
// uploaded when closed, kept for seven days. Callers never wait: every write
// is queued. Entry fields (business id, version, meeting, account) are read
// when the entry is written. What is queued when the application object goes
// is written before it is gone; entries made after that are dropped until
// another application starts, so no log work runs while the process tears
// down (static destructors, Qt's own teardown).
class WdSDKFlowLogManager {
 public:
  enum LogType { kLogTypeDebug = 0, kLogTypeInfo = 1, kLogTypeWarn = 2, kLogTypeError = 3 };

  using PathReadyCallback = std::function<void()>;
  using CrashReportHandler = std::function<void(const std::string& text)>;
  // After an upload reply has been handled, on the log queue: the archive
  // and whether the service accepted it (the archive is then gone).
  using UploadFinishedCallback = std::function<void(const std::string& zipPath, bool accepted)>;

  static constexpr const char* kQueueLabel = "qvim_file_log";
  static constexpr const char* kLogsFolder = "/Logs";
  static constexpr const char* kLogFilePrefix = "WdSDKLogFlow-";
  static constexpr const char* kZipExtension = ".zip";
  static constexpr const char* kUpdateInfoFileName = "updateInfo";
  static constexpr const char* kUploadResultFileName = "upload_result.txt";
  static constexpr const char* kDeletionResultFileName = "deletion_result.txt";
  static constexpr const char* kUploadPath = "log/app/uploadLogZip";
  static constexpr const char* kUploadFileName = "iOSLog";
  static constexpr const char* kUploadSuccessCode = "000000";
  static constexpr const char* kMeetingLogTimesKey = "WdSDK_MeetingLogTimes";
  static constexpr int64_t kMaxEntriesPerFile = 4000;  // rotation once a file holds more
  static constexpr int64_t kTrimThresholdBytes = 11534336;  // 11 MiB
  static constexpr int64_t kTrimChunkBytes = 10485760;      // 10 MiB
  static constexpr int64_t kRetentionSeconds = 604800;      // seven days

  static WdSDKFlowLogManager& sharedInstance();

  WdSDKFlowLogManager(const WdSDKFlowLogManager&) = delete;
  WdSDKFlowLogManager& operator=(const WdSDKFlowLogManager&) = delete;

  // --- Files ---
  void openFileAndStart();
  void closeFileAndEnd();
  // Ends, zips and uploads the current file; ending false opens the next
  // file in the same queue step, so no entry falls between the two.
  void closeUploadAndEnd(bool ending);

  // --- Entries ---
  void insertInfoLog(const std::string& text);
  void insertLogForSDK(const std::string& text);
  void insertWarnLog(const std::string& text);
  void insertErrorLog(const std::string& text);
  void nslogAndInsertInfoLog(const std::string& text);
  void nslogAndInsertWarnLog(const std::string& text);
  void nslogAndInsertErrorLog(const std::string& text);
  void insertLog(const std::string& text, int type);
  // Then the dictionary's printed form (secret values masked) as a debug entry; null: none.
  void insertLog(const std::string& text, const nlohmann::json& dic, int type);
  // Console only, in debug mode.
  void nslog(const std::string& text);
  // One REST exchange; token, log-upload and configuration exchanges reach
  // the file, the others only the console. Secret values are masked.
  void inserDebugLog(const std::string& url, const nlohmann::json& parma, const std::string& returnInfo);

  // --- Crashes ---
  void uploadCrashReportInfo(const std::string& text);
  void insertExceptionInfo(const WdSDKExceptionInfo& exception);
  void logApplicationLoadAddr();
  static uintptr_t getLoadAddress();
  static void setCrashReportHandler(CrashReportHandler handler);

  // --- Folder ---
  // The one-character update marker another program may leave; read and removed.
  std::optional<std::string> getUpdateInfo();
  std::string logDir();
  static void openLogDir();
  std::string basePath();
  void deleteFile(const std::string& name);
  // Queues the removal of log files and archives dated more than seven days
  // away from now; done once when the manager is made.
  void sweepExpiredLogFiles();

  int64_t meetingLogTimes();
  void setMeetingLogTimes(int64_t value);

  // --- State ---
  std::string txtPath() const;
  std::string zipPath() const;
  int64_t logCount() const { return logCount_.load(); }
  bool isEnding() const { return isEnding_.load(); }
  PathReadyCallback pathReadyCallback() const;
  void setPathReadyCallback(PathReadyCallback callback);
  void setUploadFinishedCallback(UploadFinishedCallback callback);
  const std::shared_ptr<platform::dispatch::Queue>& serialQueue() const { return serialQueue_; }
  // The request of the latest upload.
  std::shared_ptr<WdMHttpRequest> req() const;

  // Returns once the log queue has run everything queued before the call,
  // including what those blocks queued themselves.
  void flushForTesting();

  // As the application object goes (and when another one starts).
  void applicationWillClose();
  void applicationDidStart();

 private:
  WdSDKFlowLogManager();

  void async(platform::dispatch::Queue::Block block);
  // Returns once everything queued so far, and all it queued, has run.
  void drainQueue();
  void openFileOnQueue();
  void insertLogOnQueue(const std::string& text, int type);
  void closeUploadAndEndOnQueue(bool ending);
  bool appendOnQueue(const std::string& line);
  void closeHandleOnQueue();
  void uploadOnQueue(const std::string& zipPath);
  void handleUploadReplyOnQueue(const std::string& zipPath, uint64_t uploadId, const std::string& body);
  void sweepOnQueue();

  const std::shared_ptr<platform::dispatch::Queue> serialQueue_;
  std::atomic<uint64_t> queued_{0};
  // Taken around every post, so none slips in after the last drain.
  std::mutex acceptMutex_;
  bool closed_ = false;

  // Queue-only.
  int fd_ = -1;
  std::map<uint64_t, std::shared_ptr<WdMHttpRequest>> uploads_;
  uint64_t nextUploadId_ = 1;

  std::atomic<int64_t> logCount_{0};
  std::atomic<bool> isEnding_{false};
  mutable std::mutex mutex_;
  std::string txtPath_;
  std::string zipPath_;
  std::string logDir_;
  std::shared_ptr<WdMHttpRequest> req_;
  PathReadyCallback pathReadyCallback_;
  UploadFinishedCallback uploadFinishedCallback_;
};
