// Entry of the GL proofs: an Xvfb of the binary's own, Qt's xcb platform on
// it (Mesa's llvmpipe gives the 4.1 core context), private XDG folders.
#include "mervo/modules/sink/mac/gl/gl_test_main.h"

#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
bool gDisplayAvailable = false;
}

namespace mervo::testing {
bool glTestDisplayAvailable() { return gDisplayAvailable; }
}  // namespace mervo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<testsupport::XvfbDisplay> xvfb;
  // Listing the tests needs no server.
  if (!::testing::GTEST_FLAG(list_tests)) xvfb = std::make_unique<testsupport::XvfbDisplay>();
  gDisplayAvailable = xvfb && xvfb->available();
  setenv("QT_QPA_PLATFORM", gDisplayAvailable ? "xcb" : "offscreen", 1);
  if (!gDisplayAvailable && !::testing::GTEST_FLAG(list_tests)) std::fprintf(stderr, "Xvfb is not installed\n");
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
  setenv("XDG_RUNTIME_DIR", root.constData(), 1);

  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  return code;
}
