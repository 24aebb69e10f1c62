/*
 * Checks the view's drawing by feeding it I420 pictures in a real window and reading the pixels
 * back. Most tests build a ViewWindow, start the display, show a solid colour encoded by
 * forwardYuv and compare a few pixels within a small tolerance. Others reach past the view to its
 * renderer or its GL context for the buffer length, the viewport and pending errors. The OpenGL
 * switch and the two failure switches are static, so they must be set before the window they
 * concern is built and reset afterwards.
 */
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/gl/gl_test_main.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"
#include "mervo/modules/sink/mac/render/nq_mac_view_test_support.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions_4_1_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>

#include <cstdio>

namespace mervo {
namespace nq_mac_opengl_view_gl_test {

using testing::forwardYuv;
using testing::MediaLogCapture;
using testing::maxChannelError;
using testing::settle;
using testing::solidI420;
using testing::ViewWindow;

constexpr int kBarGrey = 26;  // 0.1 of 255

// 0.1 of 255 is 25.5; a tolerance of one accepts 25 to 27, so rounding either way passes.
bool isBar(QRgb pixel) { return maxChannelError(pixel, qRgb(kBarGrey, kBarGrey, kBarGrey)) <= 1; }

class NqMacOpenGLViewGLTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!testing::glTestDisplayAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  }
  // Resets the static failure switches even when an assertion has ended the test early, so that
  // the next window can build its program.
  void TearDown() override {
    NqMacOpenGLRenderer::setShaderFailureForTesting(false);
    NqMacOpenGLRenderer::setLinkFailureForTesting(false);
  }
};

TEST_F(NqMacOpenGLViewGLTest, ACoreContextDrawsThroughOpenGL) {
  ViewWindow window(64, 36);
  EXPECT_TRUE(window.view().usesOpenGL());
  EXPECT_TRUE(window.view().renderer()->hasProgram());
}

// 1280x720 scaled to 1000 wide is 562.5 high, which leaves 218.75 rows above and below. The
// picture covers 218.75 to 781.25, and a row is drawn when its centre lies inside: 219.5 is the
// first and 780.5 the last, hence rows 219 and 780.
TEST_F(NqMacOpenGLViewGLTest, WidePictureInASquareViewIsLetterboxedWithGreyBars) {
  ViewWindow window(1000, 1000);
  ASSERT_TRUE(window.view().usesOpenGL());
  window.view().startDisplay();
  const QRgb white = qRgb(255, 255, 255);
  const QImage image = window.show(solidI420(1280, 720, forwardYuv(3, white)), 1280, 720);
  ASSERT_EQ(image.size(), QSize(1000, 1000));
  int firstPicture = -1;
  int lastPicture = -1;
  for (int y = 0; y < 1000; ++y) {
    const QRgb left = image.pixel(0, y);
    const QRgb right = image.pixel(999, y);
    // Only a row that is grey at both ends counts as a bar; with one grey end it goes on to the
    // white checks and fails there.
    if (isBar(left) && isBar(right)) continue;
    EXPECT_LE(maxChannelError(left, white), 2) << "row " << y;
    EXPECT_LE(maxChannelError(right, white), 2) << "row " << y;
    if (firstPicture < 0) firstPicture = y;
    lastPicture = y;
  }
  EXPECT_EQ(firstPicture, 219);
  EXPECT_EQ(lastPicture, 780);
  EXPECT_TRUE(isBar(image.pixel(500, 0)));
  EXPECT_TRUE(isBar(image.pixel(500, 218)));
  EXPECT_TRUE(isBar(image.pixel(500, 781)));
  EXPECT_TRUE(isBar(image.pixel(500, 999)));
}

TEST_F(NqMacOpenGLViewGLTest, A4KPictureGrowsTheStagingBufferAndIsDrawn) {
  ViewWindow window(384, 216);
  ASSERT_TRUE(window.view().usesOpenGL());
  window.view().startDisplay();
  const QRgb green = qRgb(0, 255, 0);
  const QImage image = window.show(solidI420(3840, 2160, forwardYuv(3, green)), 3840, 2160);
  // 3840 x 2160 luma bytes plus half as many for chroma: 8,294,400 + 4,147,200.
  EXPECT_EQ(window.view().renderer()->length(), 12441600);
  EXPECT_LE(maxChannelError(image.pixel(192, 108), green), 2);
  // The view has the picture's 16:9 shape, so there are no bars and even the last corner pixel
  // must be green.
  EXPECT_LE(maxChannelError(image.pixel(383, 215), green), 2);
}

TEST_F(NqMacOpenGLViewGLTest, ColourAnchorsReadBackInEverySpace) {
  struct Anchor {
    const char* name;
    QRgb rgb;
  };
  const Anchor anchors[] = {{"white", qRgb(255, 255, 255)},
                            {"black", qRgb(0, 0, 0)},
                            {"red", qRgb(255, 0, 0)},
                            {"green", qRgb(0, 255, 0)},
                            {"blue", qRgb(0, 0, 255)}};
  const char* spaces[] = {"BT.601 full", "BT.601 limited", "BT.709 full", "BT.709 limited"};
  ViewWindow window(64, 36);
  ASSERT_TRUE(window.view().usesOpenGL());
  window.view().startDisplay();
  // The index picks the view's colour space, the encoding in forwardYuv and the printed name, so
  // the three must keep the same order. One view serves all four, which also tests a change of
  // space while it is displaying.
  for (int space = 0; space < 4; ++space) {
    window.view().setColorSpace(space);
    int worst = 0;
    for (const Anchor& anchor : anchors) {
      const QImage image = window.show(solidI420(64, 36, forwardYuv(space, anchor.rgb)), 64, 36);
      const int error = maxChannelError(image.pixel(32, 18), anchor.rgb);
      worst = std::max(worst, error);
      // Two levels leave room for rounding to 8 bits on the way to YUV and back.
      EXPECT_LE(error, 2) << spaces[space] << " " << anchor.name;
    }
    std::printf("gl %s: max error %d\n", spaces[space], worst);
  }
}

TEST_F(NqMacOpenGLViewGLTest, ResetSizeWithAZeroHeightKeepsTheViewportHeight) {
  ViewWindow window(100, 60);
  ASSERT_TRUE(window.view().usesOpenGL());
  auto* widget = qobject_cast<QOpenGLWidget*>(window.view().widget());
  ASSERT_NE(widget, nullptr);
  // resetSize and the viewport query both act on the current context, so the widget's context has
  // to be current across the two calls.
  widget->makeCurrent();
  auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_1_Core>(widget->context());
  window.view().renderer()->resetSize(200, 0);
  GLint viewport[4] = {};
  f->glGetIntegerv(GL_VIEWPORT, viewport);
  widget->doneCurrent();
  // GL_VIEWPORT returns x, y, width and height. The new width is taken, while the height of 0
  // leaves the window's 60 in place.
  EXPECT_EQ(viewport[2], 200);
  EXPECT_EQ(viewport[3], 60);
}

TEST_F(NqMacOpenGLViewGLTest, AStoppedViewResizedShowsOnlyGrey) {
  ViewWindow window(64, 36);
  ASSERT_TRUE(window.view().usesOpenGL());
  window.view().startDisplay();
  window.show(solidI420(64, 36, forwardYuv(3, qRgb(255, 0, 0))), 64, 36);
  window.view().stopDisplay();
  // The resize makes the view draw at a new size after the stop; the red picture shown before must
  // not come back, not even at the centre, (64, 36).
  window.resize(128, 72);
  const QImage image = window.view().grabFrame();
  ASSERT_EQ(image.size(), QSize(128, 72));
  EXPECT_TRUE(isBar(image.pixel(10, 10)));
  EXPECT_TRUE(isBar(image.pixel(64, 36)));
}

// Qt makes a new context when the widget moves to another window.
TEST_F(NqMacOpenGLViewGLTest, AViewMovedToAnotherWindowKeepsDrawing) {
  ViewWindow window(64, 36);
  ASSERT_TRUE(window.view().usesOpenGL());
  window.view().setColorSpace(0);
  window.view().startDisplay();
  window.show(solidI420(64, 36, forwardYuv(0, qRgb(255, 0, 0))), 64, 36);
  QWidget other;
  other.resize(64, 36);
  // setParent hides a widget, so it has to be shown again in its new window.
  window.view().widget()->setParent(&other);
  window.view().widget()->setGeometry(0, 0, 64, 36);
  window.view().widget()->show();
  other.show();
  settle();
  // A colour other than the first picture's, so that a leftover red frame cannot pass.
  const QRgb blue = qRgb(0, 0, 255);
  const auto picture = solidI420(64, 36, forwardYuv(0, blue));
  window.view().displayI420(picture.data(), 64, 36, static_cast<int32_t>(picture.size()));
  settle();
  EXPECT_TRUE(window.view().renderer()->hasProgram());
  EXPECT_LE(maxChannelError(window.view().grabFrame().pixel(32, 18), blue), 2);
  // Hands the widget back before the local window is destroyed, since a QWidget deletes its
  // children.
  window.view().widget()->setParent(window.window());
  settle();
}

// The GL path and the CPU path draw the same pixels from the same picture.
TEST_F(NqMacOpenGLViewGLTest, BothPathsDrawTheSamePicture) {
  const int w = 64;
  const int h = 48;
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
  // The pattern varies both luma and chroma along and across rows: byte 0 is 0, byte 1 is 37, and
  // byte 64, the start of the second luma row, is (2368 + 11) % 256 = 75.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 37 + i / 64 * 11) % 256);
  QImage gl;
  {
    // 64x48 fits into 100x60 as 80x60 with 10 columns of bars on each side, so scaling and bars
    // are compared along with the colours.
    ViewWindow window(100, 60);
    ASSERT_TRUE(window.view().usesOpenGL());
    window.view().setColorSpace(1);
    window.view().startDisplay();
    gl = window.show(picture, w, h);
  }
  QImage raster;
  NqMacOpenGLView::setOpenGLAllowed(false);
  {
    ViewWindow window(100, 60);
    window.view().setColorSpace(1);
    window.view().startDisplay();
    raster = window.show(picture, w, h);
  }
  // Restored ahead of the assertion below, which would otherwise return with OpenGL still off for
  // the following tests.
  NqMacOpenGLView::setOpenGLAllowed(true);
  ASSERT_EQ(gl.size(), raster.size());
  int worst = 0;
  for (int y = 0; y < gl.height(); ++y) {
    for (int x = 0; x < gl.width(); ++x) worst = std::max(worst, maxChannelError(gl.pixel(x, y), raster.pixel(x, y)));
  }
  std::printf("gl against raster: max error %d\n", worst);
  // The two paths filter and round separately, so a few levels of difference are accepted.
  EXPECT_LE(worst, 3);
}

TEST_F(NqMacOpenGLViewGLTest, GLErrorsPendingAtTeardownAreReportedByName) {
  MediaLogCapture capture;
  {
    // The inner scope destroys the window before the log is searched; the pending error is
    // reported during that teardown.
    ViewWindow window(64, 36);
    ASSERT_TRUE(window.view().usesOpenGL());
    auto* widget = qobject_cast<QOpenGLWidget*>(window.view().widget());
    ASSERT_NE(widget, nullptr);
    // The error is recorded in whichever context is current, so it has to be the widget's own.
    widget->makeCurrent();
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_1_Core>(widget->context());
    f->glEnable(0x1234);  // not a capability: GL_INVALID_ENUM
    widget->doneCurrent();
  }
  const auto lines = MediaLogCapture::matching("GLError GL_INVALID_ENUM set in File:nq_mac_opengl_renderer.cpp Line:");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(NqMacOpenGLViewGLTest, AProgramThatCannotBeBuiltFallsBackToTheCpu) {
  struct Row {
    const char* name;
    bool compile;
    const char* logged;
  };
  const Row rows[] = {
      {"fragment shader does not compile", true,
       "[Mac] -[NqMacOpenGLRenderer compileShader:type:file:] fragment shader failed: "},
      {"program does not link", false, "[Mac] -[NqMacOpenGLRenderer loadShaders:frag:] link failed: "},
  };
  for (const Row& row : rows) {
    MediaLogCapture capture;
    // Exactly one of the two failures is switched on for a row, and before the window exists,
    // because the program is built while the window is set up.
    NqMacOpenGLRenderer::setShaderFailureForTesting(row.compile);
    NqMacOpenGLRenderer::setLinkFailureForTesting(!row.compile);
    ViewWindow window(64, 36);
    settle();
    EXPECT_FALSE(window.view().usesOpenGL()) << row.name;
    const auto failed = MediaLogCapture::matching(row.logged);
    // Ends the test unless there is exactly one line, since failed[0] is read next.
    ASSERT_EQ(failed.size(), 1u) << row.name;
    // The compiler's own words follow.
    EXPECT_GT(failed[0].message.size(), std::string(row.logged).size()) << row.name;
    EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView prepareOpenGL] shader program failed").size(), 1u)
        << row.name;

    // The view must still show the right colour after giving up OpenGL.
    window.view().startDisplay();
    const QRgb red = qRgb(255, 0, 0);
    const QImage image = window.show(solidI420(64, 36, forwardYuv(3, red)), 64, 36);
    EXPECT_LE(maxChannelError(image.pixel(32, 18), red), 2) << row.name;
    EXPECT_TRUE(window.view().hasSuperview()) << row.name;
    // Cleared before the next row; TearDown covers the case where an assertion left the loop.
    NqMacOpenGLRenderer::setShaderFailureForTesting(false);
    NqMacOpenGLRenderer::setLinkFailureForTesting(false);
  }
}

}  // namespace nq_mac_opengl_view_gl_test
}  // namespace mervo
