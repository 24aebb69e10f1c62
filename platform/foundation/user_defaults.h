#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform::foundation {

// The user's preference store: one JSON object per user, kept in
// "$XDG_CONFIG_HOME/corandel/user-defaults.json" (~/.config when the variable
// is unset). Read lazily on first use; changes reach the disk on synchronize().
//
// Values of another type are read leniently, as the desktop frameworks do: a
// number as a flag is its non-zero test, a text as a flag is its boolean
// reading ("1", "YES", "true" read true), a text as a number is the number at
// its start, a number as a text is its decimal text.
//
// A file that does not parse reads as empty. It is left untouched until the
// first change, which moves it aside to "user-defaults.json.corrupt".
//
// All operations are safe from any thread.
class UserDefaults {
 public:
  static UserDefaults& standard();

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  bool boolForKey(const std::string& key);            // missing -> false
  int64_t integerForKey(const std::string& key);      // missing -> 0
  double doubleForKey(const std::string& key);        // missing -> 0
  std::optional<std::string> stringForKey(const std::string& key);  // missing -> none
  nlohmann::json objectForKey(const std::string& key);  // missing -> null

  void setBool(const std::string& key, bool value);
  void setInteger(const std::string& key, int64_t value);
  void setDouble(const std::string& key, double value);
  void setString(const std::string& key, const std::string& value);
  // A null value removes the key.
  void setObject(const std::string& key, const nlohmann::json& value);
  void removeObjectForKey(const std::string& key);

  // Writes the store when it changed: a temporary file beside it, then a
  // rename, so a crash never leaves half a file. Creates the folder when
  // missing. False when the file could not be written.
  bool synchronize();

  // The file the store reads and writes.
  std::string filePath();

  // Points the store at "<directory>/user-defaults.json" and forgets what it
  // held; the next access reads that file. An empty directory restores the
  // per-user location.
  void setStorageDirectoryForTesting(const std::string& directory);

  static constexpr const char* kFileName = "user-defaults.json";
  static constexpr const char* kCorruptSuffix = ".corrupt";

 private:
  UserDefaults() = default;

  void loadLocked();
  void willChangeLocked();
  const nlohmann::json* findLocked(const std::string& key);
  void storeLocked(const std::string& key, nlohmann::json value);

  std::mutex mutex_;
  std::string directoryOverride_;
  std::string path_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool corruptOnDisk_ = false;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace platform::foundation
