/*
 * Gives log tests a home folder of their own and lets them inspect what the pipeline queued and
 * wrote. A TempHome has to exist before the code under test looks up the home path, because it
 * works by changing the HOME variable of the whole process.
 */
#pragma once

// Test support of the log pipeline: a private home folder per test, the
// upload worker's queue taken out, and files read back.

#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace testing {

// Points HOME at a fresh folder for the object's lifetime.
class TempHome {
 public:
  explicit TempHome(const std::string& tag) {
    // Process id and counter keep test processes and the objects within one apart, as in
    // "mervo-log-alloc-4711-1". Leftovers of an earlier process with the same id are removed
    // first.
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("mervo-log-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const char* saved = std::getenv("HOME");
    had_home_ = saved != nullptr;
    // Copied, because setenv may invalidate the pointer that getenv returned.
    if (had_home_) saved_ = saved;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (had_home_) {
      ::setenv("HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The overload with an error code does not throw for a file system error, which would end the
    // process from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path uploadDir() const { return dir_ / ".mervosdk" / "upload"; }
  std::filesystem::path localDir() const { return dir_ / ".mervosdk" / "local"; }

 private:
  std::filesystem::path dir_;
  std::string saved_;
  bool had_home_ = false;
};

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::shared_ptr<UploadTask>> queuedUploads() {
  std::vector<std::shared_ptr<UploadTask>> out;
  for (const auto& task : HttpUpload::getInstance().takeQueuedForTesting()) {
    // Tasks of another type are left out of the result.
    if (auto upload = std::dynamic_pointer_cast<UploadTask>(task)) out.push_back(upload);
  }
  return out;
}

inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A folder that is missing yields an empty list; the order of names is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace testing
}  // namespace mervo
