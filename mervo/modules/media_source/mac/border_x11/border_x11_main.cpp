// Test entry of the border's X11 tests: the Xvfb with openbox comes up
// before the Qt application, which then shows its windows on it through
// the xcb platform. Without Xvfb or openbox the tests skip.
#include "mervo/modules/media_source/mac/border_x11/border_x11_display.h"

#include "tests/support/program.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace mervo::bordertest {

testsupport::XvfbDisplay* display() {
  static std::unique_ptr<testsupport::XvfbDisplay> server;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (testsupport::XvfbDisplay::installed(testsupport::XvfbDisplay::WindowManager::Openbox)) {
      server = std::make_unique<testsupport::XvfbDisplay>(kScreenSize, testsupport::XvfbDisplay::WindowManager::Openbox);
      // openbox has applied its configuration once it shows its two desktops.
      testsupport::waitUntil([] {
        return testsupport::programOutput({"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"}).find("= 2") !=
               std::string::npos;
      });
    }
  }
  return server && server->available() ? server.get() : nullptr;
}

}  // namespace mervo::bordertest

int main(int argc, char** argv) {
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no server.
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing && mervo::bordertest::display()) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
