#pragma once

// Test support: an Xvfb of the suite's own with openbox, the X11 window
// server on it as the process's screen backend, and windows from our xcb
// test window that the manager has taken on. Suites deriving from it share
// the one display slot; each starts and stops its own server.

#include "platform/screen/backend.h"
#include "platform/screen/x11/x11_screen_backend.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace testing {

class OpenboxXvfbTest : public ::testing::Test {
 protected:
  static constexpr const char* kScreenSize = "1280x800x24";

  // The first program the suite needs that is not installed, or null.
  static const char* missingProgram() {
    using testsupport::XvfbDisplay;
    if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox)) return "Xvfb or openbox";
    for (const char* program : {"wmctrl", "xdotool", "xprop", "xwd"}) {
      if (!testsupport::programOnPath(program)) return program;
    }
    if (testsupport::X11TestWindow::programPath().empty()) return "corandel_x11_test_window";
    return nullptr;
  }

  static void SetUpTestSuite() {
    if (missingProgram() != nullptr) return;
    display_ = new testsupport::XvfbDisplay(kScreenSize, testsupport::XvfbDisplay::WindowManager::Openbox);
    // openbox announces itself before it has applied its configuration; a
    // window mapped in between may never be shown. Its two desktops mark
    // the end of its start.
    if (display_->available()) {
      testsupport::waitUntil([] {
        return testsupport::programOutput({"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"}).find("= 2") !=
               std::string::npos;
      });
    }
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (const char* missing = missingProgram()) GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(display_ != nullptr && display_->available());
    // Every test starts on the first desktop, once the manager answers.
    testsupport::programOutput({"wmctrl", "-s", "0"});
    backend_ = platform::screen::x11::createX11ScreenBackend(display_->display());
    ASSERT_TRUE(backend_ != nullptr);
    scoped_ = std::make_unique<platform::screen::ScopedBackend>(backend_);
  }
  void TearDown() override { scoped_.reset(); }

  // A test window painting the pattern of `seed`, once the manager lists it.
  std::unique_ptr<testsupport::X11TestWindow> open(const std::string& title, const std::string& geometry,
                                                   uint32_t seed, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--title", title, "--geometry", geometry, "--seed", std::to_string(seed)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto window = std::make_unique<testsupport::X11TestWindow>(arguments);
    char wanted[16];
    std::snprintf(wanted, sizeof(wanted), "0x%08x", window->window());
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::programOutput({"wmctrl", "-l"}).find(wanted) != std::string::npos; }));
    return window;
  }

  inline static testsupport::XvfbDisplay* display_ = nullptr;
  std::shared_ptr<platform::screen::ScreenBackend> backend_;
  std::unique_ptr<platform::screen::ScopedBackend> scoped_;
};

}  // namespace testing
}  // namespace mervo
