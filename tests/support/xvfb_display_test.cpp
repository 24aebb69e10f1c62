#include "tests/support/xvfb_display.h"

#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace
}  // namespace testsupport
