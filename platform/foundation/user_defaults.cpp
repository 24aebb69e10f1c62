/*
 * Keeps preferences as one JSON object in memory, backed by a file that is read on first use and
 * written only by synchronize. Getters look a value up through findLocked and convert it
 * leniently; setters go through setObject to storeLocked, which marks the object dirty. mutex_
 * guards all of this state, and the methods ending in Locked expect the caller to hold it. A file
 * that cannot be read as a JSON object is flagged, then renamed aside before the first change, so
 * its content is not overwritten.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/json_value_conversion.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::foundation {

namespace {

constexpr const char* kAppFolder = "corandel";
constexpr const char* kTempSuffix = ".XXXXXX";
constexpr int kJsonIndent = 2;

// An empty HOME counts as unset; the user database comes next, and the current directory is the
// last resort.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

// XDG rules: a relative or empty XDG_CONFIG_HOME is ignored.
std::string configDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  return homeDirectory() + "/.config";
}

bool writeAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    // write may take only part of the data, so the loop goes on from the count written so far; a
    // call interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Temporary file in the same folder, flushed, then renamed over the target.
bool writeFileAtomically(const std::string& path, const std::string& data) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return false;
  std::string tempPath = path + kTempSuffix;
  // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the path.
  std::vector<char> name(tempPath.begin(), tempPath.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  tempPath = name.data();
  // The data is flushed before the rename; otherwise a crash could leave the new name on a file
  // whose content never reached the disk.
  const bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  // close stands first so the descriptor is released even after a failed write, and the rename
  // runs only if everything before it succeeded. On failure the old target stays as it was.
  if (::close(fd) != 0 || !ok || std::rename(tempPath.c_str(), path.c_str()) != 0) {
    ::unlink(tempPath.c_str());
    return false;
  }
  return true;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  // Never destroyed: static destructors elsewhere may still read preferences.
  static UserDefaults* instance = new UserDefaults();
  return *instance;
}

bool UserDefaults::boolForKey(const std::string& key) {
  // The lock is held through the conversion because findLocked returns a pointer into values_.
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  return value ? json_conversion::toBool(*value).value_or(false) : false;
}

int64_t UserDefaults::integerForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  return value ? json_conversion::toNumber<int64_t>(*value).value_or(0) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  return value ? json_conversion::toNumber<double>(*value).value_or(0.0) : 0.0;
}

// A missing key and a value with no text form, such as an array, both give an empty optional.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  return value ? json_conversion::toText(*value) : std::nullopt;
}

nlohmann::json UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = findLocked(key);
  return value ? *value : nlohmann::json();
}

void UserDefaults::setBool(const std::string& key, bool value) { setObject(key, value); }
void UserDefaults::setInteger(const std::string& key, int64_t value) { setObject(key, value); }
void UserDefaults::setDouble(const std::string& key, double value) { setObject(key, value); }
void UserDefaults::setString(const std::string& key, const std::string& value) { setObject(key, value); }

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  if (value.is_null()) {
    // removeObjectForKey takes the lock itself, so it is called before the lock below.
    removeObjectForKey(key);
    return;
  }
  std::lock_guard lock(mutex_);
  storeLocked(key, value);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  // Removing an absent key leaves dirty_ alone, so it causes no write.
  if (!values_.contains(key)) return;
  willChangeLocked();
  values_.erase(key);
  dirty_ = true;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  loadLocked();
  if (!dirty_) return true;
  // Never write over a file we could not read and could not move aside.
  if (corruptOnDisk_) {
    // The move aside may have failed when the change was made, so it is tried once more before
    // giving up.
    willChangeLocked();
    if (corruptOnDisk_) return false;
  }
  // Texts that are not UTF-8 are stored with replacement characters rather
  // than failing the whole write.
  const std::string text = values_.dump(kJsonIndent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // On failure dirty_ stays set, so the next call tries the write again.
  if (!writeFileAtomically(path_, text)) return false;
  dirty_ = false;
  return true;
}

std::string UserDefaults::filePath() {
  std::lock_guard lock(mutex_);
  // path_ is set only by loading, so the load must come first.
  loadLocked();
  return path_;
}

// Unsaved changes are dropped, and the next access loads from the new directory. An empty
// directory brings back the normal config location.
void UserDefaults::setStorageDirectoryForTesting(const std::string& directory) {
  std::lock_guard lock(mutex_);
  directoryOverride_ = directory;
  loaded_ = false;
  dirty_ = false;
  corruptOnDisk_ = false;
  values_ = nlohmann::json::object();
}

void UserDefaults::loadLocked() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is not tried again on every access.
  loaded_ = true;
  const std::string directory =
      directoryOverride_.empty() ? configDirectory() + "/" + kAppFolder : directoryOverride_;
  path_ = directory + "/" + kFileName;
  values_ = nlohmann::json::object();

  std::error_code error;
  if (!std::filesystem::exists(path_, error)) return;
  std::ifstream in(path_, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  nlohmann::json parsed = nlohmann::json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  // An empty file does not parse as an object either, so it also counts as corrupt; values_ then
  // stays an empty object.
  if (!in || !parsed.is_object()) {
    corruptOnDisk_ = true;
    return;
  }
  values_ = std::move(parsed);
}

void UserDefaults::willChangeLocked() {
  if (!corruptOnDisk_) return;
  const std::string aside = path_ + kCorruptSuffix;
  // ENOENT means the file is already gone, so nothing is left to protect. After any other error
  // the flag stays set and synchronize refuses to write.
  if (std::rename(path_.c_str(), aside.c_str()) == 0 || errno == ENOENT) corruptOnDisk_ = false;
}

// The pointer is good only while the lock is held and until values_ next changes; nullptr means
// the key is absent.
const nlohmann::json* UserDefaults::findLocked(const std::string& key) {
  loadLocked();
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &*found;
}

void UserDefaults::storeLocked(const std::string& key, nlohmann::json value) {
  loadLocked();
  // Runs before the value is stored, so an unreadable file is moved aside at the first change, not
  // only at the next synchronize.
  willChangeLocked();
  values_[key] = std::move(value);
  dirty_ = true;
}

}  // namespace platform::foundation
