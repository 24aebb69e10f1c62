#pragma once

#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_identity.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mervo {

class FileManager;

// Zips one finished record file and posts it to the service's log
// collection; deletes it on success, keeps it otherwise.
class UploadTask final : public BaseTask {
 public:
  static constexpr const char* kCollectPath = "/api/v1/logging/collect/file";
  static constexpr const char* kEntryName = "mervo.log";
  static constexpr int kCompressionLevel = 6;
  static constexpr int32_t kTimeoutSeconds = 1;

  UploadTask(int32_t kind, std::string path, LogIdentity identity);
  // Releases the file's claim, when it holds one.
  ~UploadTask() override;
  void run() override;
  // The task takes over its file's claim (LogController::claimFile): no
  // listing picks the file up again until the task has run or was dropped.
  void adoptClaim() { claimed_ = true; }
  // 1 posted, 0 the post failed, -1 failure before the post.
  int32_t uploadFile(std::string& error);

  int32_t kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& zipPath() const { return zip_path_; }
  const LogIdentity& identity() const { return identity_; }

  // The archive of `text`: one entry "mervo.log", deflate level 6, local
  // time. False when libzip refused.
  static bool writeArchive(const std::string& archivePath, const std::string& text);
  // Reads a record file and writes its archive; false when it cannot be read.
  static bool zipRecordFile(const std::string& path, const std::string& archivePath);

 private:
  static void removeFile(const std::string& path);

  int32_t kind_;
  std::string path_;
  std::string zip_path_;
  LogIdentity identity_;
  bool claimed_ = false;
};

// Queues an upload for every record file still in the upload folder that
// belongs to this identity's app and user.
class RedoTask final : public BaseTask {
 public:
  RedoTask(std::unique_ptr<FileManager> fileManager, LogIdentity identity, bool normalSwitch, bool eventSwitch);
  ~RedoTask() override;
  void run() override;

  const LogIdentity& identity() const { return identity_; }

  // Whether a record file name (no directory) was written for that app and user.
  static bool belongsTo(const std::string& name, const std::string& appId, const std::string& userId);

 private:
  std::unique_ptr<FileManager> file_manager_;
  bool normal_switch_;
  bool event_switch_;
  LogIdentity identity_;
};

}  // namespace mervo
