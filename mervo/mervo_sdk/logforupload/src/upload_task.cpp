/*
 * Sends finished record files to the log service, one queued task per file, and queues again those
 * left in the upload folder. RedoTask::run lists that folder, filters by marker, switch and
 * identity, claims each match and pushes an UploadTask to HttpUpload. UploadTask::run consults the
 * failure count in LogController, which the tasks share, then lets uploadFile zip the record, read
 * the archive back and post it. The record is deleted only after a successful post, so a failed
 * one stays for a later listing.
 */
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include <zip.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace mervo {
namespace {

// False means only that the file would not open. An empty file gives true with `out` empty, which
// is why uploadFile tests for empty content separately.
bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The two parts are joined as they are, so a slash between them has to come from one of them. The
// folder listed by RedoTask::run and the prefix cut off in uploadFile both come from here and must
// stay the same.
std::string uploadDir() {
  std::string home;
  LogController::getHomePath(home);
  return home + FileManager::kUploadSubdir;
}

}  // namespace

UploadTask::UploadTask(int32_t kind, std::string path, LogIdentity identity)
    : kind_(kind), path_(std::move(path)), identity_(std::move(identity)) {}

// The claim lasts until the last owner drops the task, so a task discarded without running gives
// its file back as well.
UploadTask::~UploadTask() {
  if (claimed_) LogController::getInstance().releaseFile(path_);
}

// A failed unlink is only logged. An empty record leads here too: zip_path_ is set for it although
// no archive was made.
void UploadTask::removeFile(const std::string& path) {
  if (path.empty()) {
    MERVO_LOG_INFO("filepath is empty !");
    return;
  }
  if (::unlink(path.c_str()) != 0) MERVO_LOG_INFO("delete file error,file(%s)", path.c_str());
}

void UploadTask::run() {
  LogController& controller = LogController::getInstance();
  // Failures of other files can pause this one. A paused task ends without an attempt and leaves
  // its record in place.
  bool paused = controller.getFailedCount() >= LogController::kFailuresBeforePause;
  if (paused && controller.failWindowElapsed()) {
    // The pause is over: this task is the first to try again.
    MERVO_LOG_INFO("reset failed count for arriving in 10 s.");
    controller.resetFailedCount();
    paused = false;
  }
  if (identity_.serverAddress.empty()) {
    // Nowhere to send it (a context that never got an identity): no
    // attempt, so it cannot pause the uploads of the others.
    MERVO_LOG_INFO("don't upload file:%s, no server address", path_.c_str());
  } else if (paused) {
    MERVO_LOG_INFO("don't upload file:%s", path_.c_str());
  } else {
    MERVO_LOG_INFO("start upload file:%s", path_.c_str());
    std::string error;
    // Both 0 and -1 count as failures, so a record that could not be zipped adds to the pause just
    // as a failed post does.
    if (uploadFile(error) != 1) {
      MERVO_LOG_INFO("error upload file:%s,error msg:%s", path_.c_str(), error.c_str());
      controller.addFailedCount();
    } else {
      MERVO_LOG_INFO("complete upload file:%s", path_.c_str());
      removeFile(path_);
      // One success clears the whole count, so failures lead to a pause only when no success comes
      // between them.
      controller.resetFailedCount();
    }
  }
  // zip_path_ is still empty when uploadFile was not called or got an empty path. Otherwise the
  // archive goes, whatever the result of the post.
  if (!zip_path_.empty()) removeFile(zip_path_);
}

bool UploadTask::writeArchive(const std::string& archivePath, const std::string& text) {
  int error = 0;
  zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  // The source borrows `text` (the final 0 tells libzip not to free it) and is read only in
  // zip_close, so `text` must live until then.
  zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
  if (source == nullptr) {
    zip_discard(archive);
    return false;
  }
  const zip_int64_t index = zip_file_add(archive, kEntryName, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // A source that zip_file_add did not accept still belongs to the caller; once added, it
    // belongs to the archive.
    zip_source_free(source);
    zip_discard(archive);
    return false;
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kCompressionLevel);
  // libzip stores the time as local DOS time.
  zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), std::time(nullptr), 0);
  // The file is written here. A failed close leaves the archive open, so it still has to be
  // discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

bool UploadTask::zipRecordFile(const std::string& path, const std::string& archivePath) {
  std::string text;
  if (!readWhole(path, text)) return false;
  // Only the text before the first zero byte is archived. A record that starts with a zero byte
  // counts as empty.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  // An empty file makes no archive: the read of the archive then fails.
  if (!text.empty()) writeArchive(archivePath, text);
  return true;
}

int32_t UploadTask::uploadFile(std::string& error) {
  std::string url = identity_.serverAddress + kCollectPath;
  if (path_.empty()) return -1;
  MERVO_LOG_INFO("filename:%s", path_.c_str());
  zip_path_ = path_ + ".zip";
  if (!zipRecordFile(path_, zip_path_)) MERVO_LOG_ERROR("open file failure! file path:%s", path_.c_str());
  std::string content;
  if (!readWhole(zip_path_, content)) {
    MERVO_LOG_ERROR("open file failure! file path:%s", zip_path_.c_str());
    MERVO_LOG_ERROR("get file content flow failed.");
    return -1;
  }
  if (content.empty()) {
    MERVO_LOG_ERROR("file content is empty.");
    return -1;
  }
  // The client gets the bare address; query entries are added to `url` later and reach it through
  // postFile.
  NqRTCHttplib client(url, identity_.userId, identity_.roomId, kTimeoutSeconds);
  client.SetAuthentication(identity_.userSig, identity_.appId);
  std::map<std::string, std::string> entries;
  int32_t authType = -1;
  NqRTCHttplib::getCustomSignature(identity_.roomId, identity_.userId, entries, authType);
  if (authType == MERVOCustomSignAuthType_QUERY) {
    client.storeFlag(true);
    bool first = true;
    for (const auto& [name, value] : entries) {
      // Entries a=1 and b=2 end the address with "?a=1&b=2", in name order because the map is
      // sorted.
      url += first ? "?" : "&";
      url += name + "=" + value;
      first = false;
    }
  } else if (authType == MERVOCustomSignAuthType_HEADER) {
    client.storeFlag(true);
    for (const auto& [name, value] : entries) client.setHeader(name, value);
  } else {
    client.storeFlag(false);
  }
  const std::string dir = uploadDir();
  // The name posted is whatever follows the upload folder in the archive path. A record outside
  // that folder is zipped but not posted.
  const size_t at = zip_path_.find(dir);
  if (at == std::string::npos) {
    MERVO_LOG_ERROR("invalid zip file path:%s", zip_path_.c_str());
    return -1;
  }
  const std::string fileName = zip_path_.substr(at + dir.size());
  std::string reply;
  return client.postFile(fileName, url, content, reply, error) ? 1 : 0;
}

RedoTask::RedoTask(std::unique_ptr<FileManager> fileManager, LogIdentity identity, bool normalSwitch,
                   bool eventSwitch)
    : file_manager_(std::move(fileManager)),
      normal_switch_(normalSwitch),
      event_switch_(eventSwitch),
      identity_(std::move(identity)) {}

RedoTask::~RedoTask() = default;

bool RedoTask::belongsTo(const std::string& name, const std::string& appId, const std::string& userId) {
  // marker "mac" [#] app id [#] user id [#] ...; ids in names never hold "[#]".
  const std::string separator = FileManager::kSeparator;
  // With "[#]" as separator, "a[#]b[#]7[#]ann" splits into a, b, 7 and ann, and matches app "7"
  // and user "ann" if safeName leaves both unchanged.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = name.find(separator, start);
    if (at == std::string::npos) {
      fields.push_back(name.substr(start));
      break;
    }
    fields.push_back(name.substr(start, at - start));
    start = at + separator.size();
  }
  // The size test comes first because a shorter name has no field 3.
  return fields.size() >= 4 && fields[2] == FileManager::safeName(appId) && fields[3] == FileManager::safeName(userId);
}

void RedoTask::run() {
  if (!file_manager_) return;
  const std::string dir = uploadDir();
  std::vector<std::string> files;
  file_manager_->listFiles(dir, files, true);
  if (files.empty()) MERVO_LOG_WARN("this dir do not has file");
  for (const std::string& path : files) {
    if (path.find(".log") == std::string::npos) continue;
    int32_t kind;
    bool wanted;
    const char* what;
    // The first marker found decides, tried in the order point, normal, media. Point and media
    // files both depend on event_switch_.
    if (path.find(FileManager::kPointMarker) != std::string::npos) {
      kind = 0, wanted = event_switch_, what = "point";
    } else if (path.find(FileManager::kNormalMarker) != std::string::npos) {
      kind = 1, wanted = normal_switch_, what = "normal";
    } else if (path.find(FileManager::kMediaMarker) != std::string::npos) {
      kind = 2, wanted = event_switch_, what = "media";
    } else {
      MERVO_LOG_INFO("######invalid file(%s)", path.c_str());
      continue;
    }
    if (!wanted) continue;
    // Files of another app or user stay: they are not this identity's to send.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (!belongsTo(name, identity_.appId, identity_.userId)) continue;
    auto task = std::make_shared<UploadTask>(kind, path, identity_);
    // Claim before push, so that no listing in between picks the file up again. adoptClaim must
    // also come before the push, which moves `task` away.
    LogController::getInstance().claimFile(path);
    task->adoptClaim();
    HttpUpload::getInstance().push(std::move(task));
    MERVO_LOG_INFO("######upload %s file(%s)", what, path.c_str());
  }
}

}  // namespace mervo
