#include "tests/support/xvfb_display.h"

#include "tests/support/program.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

// PATH and DISPLAY as they were, put back at the end.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) had_ = true, value_ = value;
  }
  ~EnvironmentScope() {
    if (had_) setenv(name_, value_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

// A window manager that fails at once must not leave DISPLAY naming the
// server the fixture has just stopped.
TEST(XvfbDisplayTest, AManagerThatFailsLeavesDisplayAsItWas) {
  if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  const EnvironmentScope path("PATH");
  const EnvironmentScope display("DISPLAY");
  setenv("DISPLAY", ":corandel-before", 1);

  char dirTemplate[] = "/tmp/corandel-fake-openbox-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  {
    std::ofstream script(dir / "openbox");
    script << "#!/bin/sh\nexit 1\n";
  }
  ASSERT_EQ(chmod((dir / "openbox").c_str(), 0700), 0);
  // Xvfb itself is still found in /usr/bin.
  setenv("PATH", dir.c_str(), 1);

  EXPECT_THROW(XvfbDisplay("640x480x24", XvfbDisplay::WindowManager::Openbox), std::runtime_error);
  EXPECT_STREQ(std::getenv("DISPLAY"), ":corandel-before");
  std::filesystem::remove_all(dir);
}

// Width and height from a PNG file's header chunk.
std::pair<uint32_t, uint32_t> pngSize(const std::filesystem::path& file) {
  const std::string bytes = readFileBytes(file);
  if (bytes.size() < 24) return {0, 0};
  const auto at = [&](size_t i) {
    return uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
           uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3]));
  };
  return {at(16), at(20)};
}

// With two displays in one test, DISPLAY names only the later one; each
// display's tools still look at their own server.
TEST(XvfbDisplayTest, ToolsOfADisplayRunOnItWhenAnotherIsNewer) {
  if (!XvfbDisplay::installed() || !XvfbDisplay::toolsInstalled()) GTEST_SKIP() << "Xvfb or its tools are missing";
  if (X11TestWindow::programPath().empty()) GTEST_SKIP() << "the X11 test window was not built";
  const EnvironmentScope display("DISPLAY");
  XvfbDisplay first("640x480x24");
  X11TestWindow window({"--title", "on-the-first", "--geometry", "200x100+10+10"});
  XvfbDisplay second("800x600x24");
  ASSERT_STREQ(std::getenv("DISPLAY"), second.display().c_str());
  EXPECT_EQ(first.findWindow("on-the-first"), window.window());
  EXPECT_EQ(second.findWindow("on-the-first"), 0u);
  const std::optional<XvfbDisplay::Geometry> at = first.geometry(window.window());
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->width, 200);
  char dirTemplate[] = "/tmp/corandel-two-displays-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  ASSERT_TRUE(first.screenshot((dir / "first.png").string()));
  ASSERT_TRUE(second.screenshot((dir / "second.png").string()));
  EXPECT_EQ(pngSize(dir / "first.png"), std::make_pair(640u, 480u));
  EXPECT_EQ(pngSize(dir / "second.png"), std::make_pair(800u, 600u));
  std::filesystem::remove_all(dir);
}

struct DisplayNumberCase {
  const char* name;
  // What the stand-in server writes to the ready pipe.
  const char* written;
  // Stays until stopped; otherwise it ends at once while another holder
  // keeps the pipe open, so only its end can stop the read.
  bool serverStays;
  const char* expected;
};

class ReadDisplayNumberTest : public ::testing::TestWithParam<DisplayNumberCase> {};

TEST_P(ReadDisplayNumberTest, ReadsTheLineOrGivesUpWhenTheServerEnds) {
  const DisplayNumberCase& c = GetParam();
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    close(ready[0]);
    if (write(ready[1], c.written, std::strlen(c.written)) < 0) _exit(2);
    if (c.serverStays) pause();
    _exit(0);
  }
  if (c.serverStays) close(ready[1]);

  EXPECT_EQ(readDisplayNumber(ready[0], server), c.expected);
  close(ready[0]);
  if (!c.serverStays) {
    close(ready[1]);
    // An ended server is left for its owner to reap.
    EXPECT_EQ(waitpid(server, nullptr, 0), server);
  } else {
    stopChild(server);
    EXPECT_EQ(waitpid(server, nullptr, WNOHANG), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDisplayNumberTest,
    ::testing::Values(DisplayNumberCase{"NumberAndNewline", "42\n", true, "42"},
                      DisplayNumberCase{"NumberWrittenThenEnded", "7\n", false, "7"},
                      DisplayNumberCase{"EndedWithoutANewline", "7", false, ""},
                      DisplayNumberCase{"EndedWithoutWriting", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of an XWD file: the header (big-endian fields), then the pixels
// packed at `bitsPerPixel`, least significant byte first, in a row of 32-bit
// pixels' length as xwd pads it.
std::string xwdFile(uint32_t bitsPerPixel, uint32_t depth, const std::vector<uint32_t>& pixels) {
  const uint32_t width = static_cast<uint32_t>(pixels.size());
  const uint32_t fields[25] = {100, 7, 2, depth, width, 1, 0, 0, 32, 0, 32, bitsPerPixel, width * 4, 4,
                               0xFF0000, 0xFF00, 0xFF, 8, 256, 0, width, 1, 0, 0, 0};
  std::string bytes;
  for (uint32_t f : fields) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(f >> (24 - 8 * i)));
  }
  std::string row;
  for (uint32_t p : pixels) {
    for (uint32_t i = 0; i < bitsPerPixel / 8; ++i) row.push_back(static_cast<char>(p >> (8 * i)));
  }
  row.resize(width * 4, '\0');
  return bytes + row;
}

struct XwdCase {
  const char* name;
  uint32_t bitsPerPixel;
  uint32_t depth;
  bool parsed;
};

class ParseXwdTest : public ::testing::TestWithParam<XwdCase> {};

TEST_P(ParseXwdTest, ReadsWindowsAndScreensOfSeveralVisuals) {
  const XwdCase& c = GetParam();
  XwdImage image;
  ASSERT_EQ(parseXwd(xwdFile(c.bitsPerPixel, c.depth, {0x112233, 0xABCDEF}), image), c.parsed);
  if (!c.parsed) return;
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.at(0, 0), 0x112233u);
  EXPECT_EQ(image.at(1, 0), 0xABCDEFu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseXwdTest,
    ::testing::Values(XwdCase{"OneWindowsPixels", 32, 24, true},
                      // xwd -root over windows of another visual packs 24-bit pixels.
                      XwdCase{"ScreenOfSeveralVisuals", 24, 24, true}, XwdCase{"SixteenBitPixels", 16, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
