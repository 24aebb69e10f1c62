// The screen input on an Xvfb of its own against xwd's grab of the same
// root: the '420f' luma of our grab is xwd's pixels in full-range BT.601,
// and the pointer's button state is read from the server.

#include "platform/video/screen_input/screen_capture_session.h"

#include "platform/screen/backend.h"
#include "platform/screen/window_server.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace platform::video {
namespace {

namespace ps = platform::screen;
using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;

class ScreenCaptureSessionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed() || X11TestWindow::programPath().empty() || std::system("command -v xwd >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb, xwd or corandel_x11_test_window is missing";
    display_ = std::make_unique<XvfbDisplay>("320x200x24");
    backend_ = std::make_unique<ps::ScopedBackend>(ps::createSystemScreenBackend());
    window_ = std::make_unique<X11TestWindow>(std::vector<std::string>{"--geometry", "200x150+30+40", "--seed", "21"});
  }
  void TearDown() override {
    window_.reset();
    backend_.reset();
    display_.reset();
  }

  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<ps::ScopedBackend> backend_;
  std::unique_ptr<X11TestWindow> window_;
};

TEST_F(ScreenCaptureSessionPeerTest, LumaOfTheGrabIsXwdsRootInFullRange) {
  auto input = CaptureScreenInput::create(ps::CGMainDisplayID());
  ASSERT_TRUE(input);
  input->setCapturesCursor(false);
  auto session = ScreenCaptureSession::create();
  ASSERT_TRUE(session->canAddInput(input));
  session->addInput(input);
  EXPECT_EQ(session->frameDimensions(), (VideoDimensions{320, 200}));
  testsupport::XwdImage xwd;
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, xwd));
  auto buffer = session->grabFrame();
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer->width(), xwd.width);
  ASSERT_EQ(buffer->height(), xwd.height);
  EXPECT_EQ(buffer->pixelFormatType(), kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  buffer->lockBaseAddress(kPixelBufferLock_ReadOnly);
  const auto* y = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  int worst = 0;
  size_t inWindow = 0;
  for (uint32_t row = 0; row < xwd.height; ++row) {
    for (uint32_t x = 0; x < xwd.width; ++x) {
      const uint32_t p = xwd.at(x, row);
      const double expected = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
      worst = std::max(worst, static_cast<int>(std::lround(std::abs(expected - y[row * buffer->bytesPerRowOfPlane(0) + x]))));
      if (x >= 30 && x < 230 && row >= 40 && row < 190 && p != 0) ++inWindow;
    }
  }
  buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  EXPECT_LE(worst, 2);
  EXPECT_GT(inWindow, 1000u) << "the test window's pattern is in the grab";
  EXPECT_FALSE(ps::currentBackend()->pointerButtonsPressed());
}

}  // namespace
}  // namespace platform::video
