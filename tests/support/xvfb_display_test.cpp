#include "tests/support/xvfb_display.h"

#include "tests/support/program.h"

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

}  // namespace
}  // namespace testsupport
