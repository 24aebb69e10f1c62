/*
 * Builds the names of new log files, finds existing ones and removes those beyond the limit per
 * kind. makeFileName puts a kind marker, the ids and a 17-digit stamp into the name, and listFiles
 * reads kind and stamp back from it, so the two must change together. makeFileName only prepares
 * the folder and composes a path; the file comes into being in openNewFile. The controller is told
 * the names in use and is asked for claimed files, which keeps files still being written out of a
 * listing and its clean-up.
 */
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

namespace mervo {
namespace {

struct StampParts {
  int year, month, day, hour, minute, second, millisecond;
};

StampParts partsAt(int64_t epochMs) {
  int64_t seconds = epochMs / 1000;
  int64_t millis = epochMs % 1000;
  // Division truncates toward zero, so times before 1970 need a correction: -1 ms gives 0 s and -1
  // ms, which becomes -1 s and 999 ms. The milliseconds thus stay within 0 to 999.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  // Lines come many per second: the calendar time of the last second is kept.
  thread_local int64_t cachedSeconds = INT64_MIN;
  thread_local struct tm local {};
  // INT64_MIN cannot come out of a division by 1000, so the first call on each thread fills the
  // cache. Being per thread, the cache needs no lock.
  if (seconds != cachedSeconds) {
    const time_t t = static_cast<time_t>(seconds);
    localtime_r(&t, &local);
    cachedSeconds = seconds;
  }
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(millis)};
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The values index byKind in listFiles and order files of equal stamp there, so they must run from
// 0 without gaps and match that array's size.
enum Kind { kMedia = 0, kPoint = 1, kNormal = 2, kLocal = 3 };

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

FileManager::FileManager() {
  std::string home;
  LogController::getHomePath(home);
  // The folder ends in a slash; makeFileName appends the name directly and relies on it.
  upload_dir_ = home + kUploadSubdir;
}

std::string FileManager::safeName(const std::string& id) {
  std::string out = id;
  // Works byte by byte and keeps the length: "a/b[#]" becomes "a_b___". Since brackets and "#" are
  // replaced, an id can never bring a marker or separator into a name. Different ids may give the
  // same text; the stamp still tells their files apart.
  for (char& c : out) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) c = '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}

std::string FileManager::fileTimeStampAt(int64_t epochMs) {
  const StampParts p = partsAt(epochMs);
  char text[64];
  // For a four-digit year this is 4 + 5 * 2 + 3 = 17 digits, the kStampDigits that listFiles
  // expects: 2024-03-05 07:08:09.010 in local time gives 20240305070809010.
  std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d%03d", p.year, p.month, p.day, p.hour, p.minute, p.second,
                p.millisecond);
  return text;
}

namespace {
// Fixed-width decimal digits; the line stamp is made for every log line.
char* putDigits(char* out, int value, int width) {
  // Fills from the right, so 7 in width 3 becomes "007". The value must not be negative, and
  // digits beyond the width are dropped.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}
}  // namespace

std::string FileManager::lineTimeStampAt(int64_t epochMs) {
  std::string text;
  appendLineTimeStampAt(text, epochMs);
  return text;
}

void FileManager::appendLineTimeStampAt(std::string& out, int64_t epochMs) {
  const StampParts p = partsAt(epochMs);
  // Other years do not fit the fixed 23-character layout below and take the slower formatting.
  if (p.year < 1000 || p.year > 9999) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d:%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    out.append(text);
    return;
  }
  // "%d-%02d-%02d %02d:%02d:%02d:%03d" for four-digit years.
  char text[23];
  char* at = putDigits(text, p.year, 4);
  *at++ = '-';
  at = putDigits(at, p.month, 2);
  *at++ = '-';
  at = putDigits(at, p.day, 2);
  *at++ = ' ';
  at = putDigits(at, p.hour, 2);
  *at++ = ':';
  at = putDigits(at, p.minute, 2);
  *at++ = ':';
  at = putDigits(at, p.second, 2);
  *at++ = ':';
  at = putDigits(at, p.millisecond, 3);
  // The text is exactly 23 characters with no terminating zero, hence the explicit length.
  out.append(text, static_cast<size_t>(at - text));
}

std::string FileManager::fileTimeStamp(int64_t offsetMs) { return fileTimeStampAt(nowMs() + offsetMs); }
std::string FileManager::lineTimeStamp(int64_t offsetMs) { return lineTimeStampAt(nowMs() + offsetMs); }
void FileManager::appendLineTimeStamp(std::string& out, int64_t offsetMs) {
  appendLineTimeStampAt(out, nowMs() + offsetMs);
}

int64_t FileManager::nextStampMs(int64_t offsetMs) {
  // Process-wide, so no two files (of any context) share a stamp and a
  // new file never meets an existing name.
  static std::atomic<int64_t> last{0};
  const int64_t wanted = nowMs() + offsetMs;
  int64_t previous = last.load();
  int64_t stamp;
  // If another thread stored a stamp in between, the exchange fails and reloads `previous`, and
  // the stamp is worked out again. With 1000 stored and 1000 or less wanted, the result is 1001,
  // so a clock set back cannot repeat a stamp.
  do {
    stamp = wanted > previous ? wanted : previous + 1;
  } while (!last.compare_exchange_weak(previous, stamp));
  return stamp;
}

void FileManager::createDirs(const std::string& path) {
  if (path.size() > kMaxDirPathBytes) return;
  // Only parts that end in a separator are created: "/a/b/" makes both folders, "/a/b" only the
  // first. A failed mkdir is not reported here; it shows when the file is opened.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (i == 0) continue;
    const std::string dir = path.substr(0, i + 1);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), kDirMode);
  }
}

int FileManager::openNewFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
}

namespace {
// A folder of ours that an earlier run or another program left open to
// others becomes private; one that is not ours, or a link, stays as it is.
void makePrivate(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 0777) != FileManager::kDirMode) ::chmod(dir.c_str(), FileManager::kDirMode);
}
}  // namespace

std::string FileManager::makeFileName(const std::string& marker) {
  const bool local = contains(marker, kLocalMarker);
  const std::string dir = local ? local_dir_ : upload_dir_;
  createDirs(dir);
  if (!local) {
    // ".mervosdk/" and its "upload/": the names inside carry user and room ids.
    const size_t top = upload_dir_.rfind('/', upload_dir_.size() - 2);
    // The search starts before the trailing slash, so "/h/.mervosdk/upload/" is cut to
    // "/h/.mervosdk/".
    if (top != std::string::npos) makePrivate(upload_dir_.substr(0, top + 1));
    makePrivate(upload_dir_);
  }
  const char* kind = nullptr;
  for (const char* candidate : {kLocalMarker, kPointMarker, kNormalMarker, kMediaMarker}) {
    if (contains(marker, candidate)) {
      kind = candidate;
      break;
    }
  }
  if (kind == nullptr) {
    MERVO_LOG_ERROR("invalid log prefix.");
    return {};
  }
  LogController& controller = LogController::getInstance();
  const std::string stamp = fileTimeStampAt(nextStampMs(controller.getTimeOffset()));
  std::string name = std::string(kind) + kPlatform + kSeparator + safeName(app_id_) + kSeparator +
                     safeName(user_id_) + kSeparator + safeName(room_id_) + kSeparator + stamp;
  // The comparison is by address, which works because `kind` was taken from these same constants.
  // Point and normal names carry one more field after the stamp, while media and local names end
  // with it.
  if (kind == kPointMarker) {
    name += kSeparator + safeName(room_unique_id_);
    // The bare name is passed on, without the folder, as listFiles compares it with directory
    // entries. No name is reported for a local file, which is left out of listings by its claim
    // alone.
    controller.setPointFileName(name + ".log");
  } else if (kind == kNormalMarker) {
    name += kSeparator + safeName(sdk_version_);
    controller.setNormalFileName(name + ".log");
  } else if (kind == kMediaMarker) {
    controller.setMediaFileName(name + ".log");
  }
  name += ".log";
  return dir + name;
}

bool FileManager::deleteFile(const std::string& path) {
  if (path.empty()) {
    MERVO_LOG_INFO("filepath is empty !");
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    MERVO_LOG_INFO("######delete file error,file(%s)", path.c_str());
    return false;
  }
  MERVO_LOG_INFO("######delete file suss,file(%s)", path.c_str());
  return true;
}

void FileManager::listFiles(const std::string& dir, std::vector<std::string>& out, bool ascending) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    MERVO_LOG_INFO("Open dir error... %s", dir.c_str());
    return;
  }
  LogController& controller = LogController::getInstance();
  const std::string openMedia = controller.getMediaFileName();
  const std::string openPoint = controller.getPointFileName();
  const std::string openNormal = controller.getNormalFileName();
  // (stamp, name) per kind; the name keeps two files of one stamp apart.
  std::map<std::pair<uint64_t, std::string>, std::string> byKind[4];
  while (struct dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (::lstat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!contains(name, ".log")) continue;
    Kind kind;
    if (contains(name, kMediaMarker)) {
      kind = kMedia;
    } else if (contains(name, kLocalMarker)) {
      kind = kLocal;
    } else if (contains(name, kPointMarker)) {
      kind = kPoint;
    } else if (contains(name, kNormalMarker)) {
      kind = kNormal;
    } else {
      MERVO_LOG_INFO("invalid log file: %s", name.c_str());
      continue;
    }
    // Finds the end of the stamp. In media and local names that is the dot of ".log"; in the
    // others it is the last separator, because the field behind it may contain dots, as in
    // "[#]1.2.log".
    const size_t keyPos = (kind == kMedia || kind == kLocal) ? name.rfind('.') : name.rfind(kSeparator);
    if (keyPos == std::string::npos || keyPos < kStampDigits + 1) continue;
    // Must come before the file enters byKind, since whatever is in there can be deleted below.
    // Files skipped here do not count toward the number kept.
    if (contains(name, ".zip") || name == openMedia || name == openPoint || name == openNormal ||
        controller.fileClaimed(dir + name)) {
      MERVO_LOG_INFO("log file (%s) is occupied,ignore it.", name.c_str());
      continue;
    }
    // Seventeen decimal digits fit into 64 bits, so the key cannot overflow, and it sorts like the
    // stamp text.
    uint64_t key = 0;
    bool digits = true;
    for (size_t i = keyPos - kStampDigits; i < keyPos; ++i) {
      const char c = name[i];
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      key = key * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits) continue;
    byKind[kind].emplace(std::make_pair(key, name), dir + name);
  }
  ::closedir(handle);

  // Puts the kinds into one sequence by stamp, then kind, then name.
  std::map<std::tuple<uint64_t, int, std::string>, std::string> merged;
  for (int kind = kMedia; kind <= kLocal; ++kind) {
    size_t kept = 0;
    // Runs from the newest to the oldest: of 12 files of a kind, the first 10 are kept and the 2
    // oldest deleted.
    for (auto it = byKind[kind].rbegin(); it != byKind[kind].rend(); ++it) {
      if (kept < kFilesKeptPerKind) {
        merged.emplace(std::make_tuple(it->first.first, kind, it->first.second), it->second);
        ++kept;
      } else {
        deleteFile(it->second);
      }
    }
  }
  const auto append = [&out](const std::string& path) {
    MERVO_LOG_INFO("######list file(%s)", path.c_str());
    out.push_back(path);
  };
  if (ascending) {
    for (const auto& [key, path] : merged) append(path);
  } else {
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) append(it->second);
  }
}

}  // namespace mervo
