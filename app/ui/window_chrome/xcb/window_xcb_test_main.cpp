// Entry of the meeting window's checks under a real window manager: one
// Xvfb and openbox for all of them, Qt's xcb platform, private XDG folders.
#include "app/ui/window_chrome/xcb/window_xcb_test_main.h"

#include "platform/dispatch/main_queue.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
testsupport::XvfbDisplay* gDisplay = nullptr;
}

testsupport::XvfbDisplay* windowTestDisplay() { return gDisplay; }

void runFor(int ms) {
  QDeadlineTimer until(ms);
  while (!until.hasExpired()) {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
    QThread::msleep(2);
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using testsupport::XvfbDisplay;
  std::unique_ptr<XvfbDisplay> xvfb;
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  const bool tools = XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox) && XvfbDisplay::toolsInstalled();
  // Listing the tests needs no server.
  if (!listing && tools) xvfb = std::make_unique<XvfbDisplay>("1440x900x24", XvfbDisplay::WindowManager::Openbox);
  if (xvfb && xvfb->available()) gDisplay = xvfb.get();
  setenv("QT_QPA_PLATFORM", gDisplay ? "xcb" : "offscreen", 1);
  if (!gDisplay && !listing) std::fprintf(stderr, "Xvfb, openbox, xdotool, wmctrl or xwd is not installed\n");
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("HOME", root.constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
  setenv("XDG_RUNTIME_DIR", root.constData(), 1);

  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
    // Queued blocks may own widgets; Qt's teardown would delete them under a
    // lock their destructors take again.
    QCoreApplication::removePostedEvents(nullptr);
  }
  return code;
}
