#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

// Where the SDK's log files live and what they are called. No lock of its
// own: the controller's managers are used under its context lock, a redo
// task's only on the upload thread.
class FileManager {
 public:
  static constexpr const char* kLocalMarker = "local[#]";
  static constexpr const char* kPointMarker = "point[#]";
  static constexpr const char* kNormalMarker = "normal[#]";
  static constexpr const char* kMediaMarker = "media[#]";
  static constexpr const char* kSeparator = "[#]";
  static constexpr const char* kPlatform = "mac";
  static constexpr const char* kUploadSubdir = "/.mervosdk/upload/";
  static constexpr const char* kLocalSubdir = "/.mervosdk/local/";
  static constexpr size_t kStampDigits = 17;
  static constexpr size_t kFilesKeptPerKind = 10;
  static constexpr size_t kMaxDirPathBytes = 512;
  // The log folders hold user and room ids: this user only.
  static constexpr unsigned kDirMode = 0700;
  static constexpr unsigned kFileMode = 0600;

  FileManager();

  // Full path of a new file of the marker's kind, or empty for an unknown
  // marker. Stamps strictly grow within the process.
  std::string makeFileName(const std::string& marker);
  // Appends the directory's log files (full paths), oldest first when
  // ascending; keeps the newest 10 of each kind and deletes older ones.
  void listFiles(const std::string& dir, std::vector<std::string>& out, bool ascending);
  bool deleteFile(const std::string& path);
  static void createDirs(const std::string& path);

  static std::string fileTimeStamp(int64_t offsetMs);
  static std::string lineTimeStamp(int64_t offsetMs);
  // The same texts for a given wall time in milliseconds since the epoch.
  static std::string fileTimeStampAt(int64_t epochMs);
  static std::string lineTimeStampAt(int64_t epochMs);
  // Appends the line stamp to `out`, so a reused line buffer needs no
  // allocation.
  static void appendLineTimeStamp(std::string& out, int64_t offsetMs);
  static void appendLineTimeStampAt(std::string& out, int64_t epochMs);

  // An id as it may appear in a file name: every byte outside
  // [A-Za-z0-9._-], and a leading ".", becomes "_".
  static std::string safeName(const std::string& id);

  // Opens a new file for writing, never through a link and never over an
  // existing file; -1 with errno set on failure.
  static int openNewFile(const std::string& path);

  void setLocalDir(const std::string& dir) { local_dir_ = dir; }
  void setAppId(const std::string& id) { app_id_ = id; }
  void setRoomId(const std::string& id) { room_id_ = id; }
  void setUserId(const std::string& id) { user_id_ = id; }
  void setRoomUniqueId(const std::string& id) { room_unique_id_ = id; }
  void setSdkVersion(const std::string& version) { sdk_version_ = version; }

  const std::string& uploadDir() const { return upload_dir_; }
  const std::string& localDir() const { return local_dir_; }
  const std::string& appId() const { return app_id_; }
  const std::string& userId() const { return user_id_; }

 private:
  static int64_t nextStampMs(int64_t offsetMs);

  std::string upload_dir_;
  std::string local_dir_;
  std::string app_id_ = "appid";
  std::string room_id_ = "rid";
  std::string user_id_ = "uid";
  std::string room_unique_id_ = "ruid";
  std::string sdk_version_ = "sdkversion";
};

}  // namespace mervo
