#pragma once

#include "mervo/common/foundation/platform/apple_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mervo::testing {

// A fake /proc and /sys tree in a temporary folder that the platform queries
// read; the real ones are restored afterwards.
class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mervo-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    PlatformFiles files;
    files.procRoot = root_ + "/proc";
    files.sysRoot = root_ + "/sys";
    setPlatformFiles(files);
  }
  void TearDown() override {
    setPlatformFiles(PlatformFiles{});
    std::filesystem::remove_all(root_);
  }
  void write(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  void makeDir(const std::string& relative) { std::filesystem::create_directories(std::filesystem::path(root_) / relative); }
  // An empty tree again.
  void reset() {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }

  std::string root_;
};

}  // namespace mervo::testing
