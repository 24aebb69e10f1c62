/*
 * Turns resource names into paths below one folder, which RecordResourcesDir works out anew on
 * each call. A folder set through the testing namespace wins over the one beside the executable,
 * and the mutex guards this shared override. Only the font lookup tests whether its file exists;
 * the other file paths are returned unchecked.
 */
#include "brisko/record/record_resources.h"

#include <mutex>
#include <system_error>

namespace brisko {

namespace {

std::mutex g_dir_mutex;
std::filesystem::path g_dir_override;

}  // namespace

std::filesystem::path RecordResourcesDir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path installed;
  if (!error) {
    // An executable /opt/app/bin/client gives /opt/app/share/corandel; the ".." is folded in the
    // text alone, without touching the disk.
    installed = (exe.parent_path() / ".." / "share" / "corandel").lexically_normal();
    if (std::filesystem::is_directory(installed, error)) return installed;
  }
#ifdef CORANDEL_BUILD_SHARE_DIR
  return std::filesystem::path(CORANDEL_BUILD_SHARE_DIR);
#else
  // Empty when the link could not be read, else the folder that was not found.
  return installed;
#endif
}

std::string RecordResourcePath(const std::string& name) { return (RecordResourcesDir() / name).string(); }

std::string DefaultPlaceHoldPath() { return RecordResourcePath(kRecordPlaceHoldFile); }

std::string DefaultRecordFontPath() {
  const std::filesystem::path own = RecordResourcesDir() / kRecordFontFile;
  std::error_code error;
  if (std::filesystem::exists(own, error)) return own.string();
  if (std::filesystem::exists(kRecordSystemFont, error)) return kRecordSystemFont;
  // With neither font present the result still names the place in the folder.
  return own.string();
}

namespace testing {
void SetRecordResourcesDir(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  g_dir_override = dir;
}
}  // namespace testing

}  // namespace brisko
