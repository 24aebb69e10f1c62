// The recorder's resource files come from the resources folder, not from the
// working directory.
#include "brisko/record/record_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace brisko {
namespace {

namespace fs = std::filesystem;

// The override holds for the whole process, so it is cleared after each test, also after a failed
// assertion; otherwise later tests would look in the removed temporary folder.
class RecordResourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::SetRecordResourcesDir({}); }
};

TEST_F(RecordResourcesTest, ThePlaceholderShippedBesideTheBinaryIsAPng) {
  const std::string path = DefaultPlaceHoldPath();
  EXPECT_EQ(fs::path(path).filename(), kRecordPlaceHoldFile);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::vector<char> head(8);
  in.read(head.data(), 8);
  // These eight bytes are the signature at the start of a PNG file.
  EXPECT_EQ(std::string(head.begin(), head.end()), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(RecordResourcesTest, TheLookupDoesNotDependOnTheWorkingDirectory) {
  const fs::path before = RecordResourcesDir();
  const fs::path cwd = fs::current_path();
  fs::current_path("/");
  const fs::path after = RecordResourcesDir();
  // The old directory is restored before the checks, so later tests run where they started.
  fs::current_path(cwd);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(fs::path(DefaultPlaceHoldPath()).is_absolute());
}

TEST_F(RecordResourcesTest, TheFontIsTheFoldersOrElseTheSystemsNotoSerifCJK) {
  if (!fs::exists(kRecordSystemFont)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  EXPECT_TRUE(fs::exists(DefaultRecordFontPath()));
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path empty = fs::temp_directory_path() / ("avrecord_res_" + std::to_string(getpid()));
  fs::create_directories(empty);
  testing::SetRecordResourcesDir(empty);
  // The folder is still empty, so the font falls back to the system's face, while the placeholder
  // has no fallback and keeps the folder's path.
  EXPECT_EQ(DefaultRecordFontPath(), kRecordSystemFont);
  EXPECT_EQ(DefaultPlaceHoldPath(), (empty / kRecordPlaceHoldFile).string());
  // Existence alone decides, so a one-byte file is enough to win over the system's face.
  std::ofstream(empty / kRecordFontFile) << "x";
  EXPECT_EQ(DefaultRecordFontPath(), (empty / kRecordFontFile).string());
  fs::remove_all(empty);
}

}  // namespace
}  // namespace brisko
