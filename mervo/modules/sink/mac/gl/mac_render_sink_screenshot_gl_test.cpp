// A 16:9 clip decoded by ffmpeg, shown by a render sink in 4:3 and square
// windows on Xvfb, in fit and fill mode, as the X server has it on screen.
// With CORANDEL_SHOT_DIR set, each screenshot is also saved there as a PNG.
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/sink/mac/gl/gl_test_main.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "mervo/modules/sink/mac/render/frame_feeder.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/ffmpeg_reference.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace mervo {
namespace mac_render_sink_screenshot_gl_test {

using testsupport::FfmpegReference;

constexpr int kClipWidth = 1280;
constexpr int kClipHeight = 720;
constexpr int kClipFrames = 4;
constexpr int kPaintRounds = 100;
constexpr auto kPaintPause = std::chrono::milliseconds(5);
constexpr int kFitMode = 1;
constexpr int kFillMode = 0;
constexpr int kMirrorOff = 2;
// The bars' grey, 0.1 of full scale.
constexpr int kBarGrey = 26;
constexpr int kBarTolerance = 2;

struct ShotCase {
  const char* name;
  int width;
  int height;
  int fillMode;
  int barRows;  // grey rows above and below the picture
};

// A whole row in the bars' grey.
bool greyRow(const QImage& image, int row) {
  for (int x = 0; x < image.width(); ++x) {
    const QRgb p = image.pixel(x, row);
    for (int c : {qRed(p), qGreen(p), qBlue(p)}) {
      if (std::abs(c - kBarGrey) > kBarTolerance) return false;
    }
  }
  return true;
}

void pump() {
  for (int i = 0; i < 3; ++i) {
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::processEvents();
  }
}

class MacRenderScreenshotTest : public ::testing::TestWithParam<ShotCase> {};

TEST_P(MacRenderScreenshotTest, WindowShowsTheClipWithTheModesBars) {
  const ShotCase& c = GetParam();
  if (!testing::glTestDisplayAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  if (!FfmpegReference::installed()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string why;
  const auto ref = FfmpegReference::make(kClipWidth, kClipHeight, kClipFrames, &why);
  ASSERT_NE(ref, nullptr) << why;

  QWidget window;
  window.setWindowTitle(c.name);
  window.resize(c.width, c.height);
  window.show();
  ASSERT_TRUE(testing::waitExposed(window));

  RemoteVideoSource source("peer", "camera");
  auto sink = std::make_shared<MacRenderSink>();
  source.SetPushMediaDataCb(makeWeakCallback(sink, &MacRenderSink::OnFrame), "render", false);
  sink->SetRenderParams({MERVOVideoRotation_0, c.fillMode, kMirrorOff, MERVOColorSpace_BT709_LIMITED});
  sink->SetRenderWindow(&window);
  ASSERT_TRUE(sink->Start().ok());
  pump();
  std::shared_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();
  ASSERT_TRUE(view->usesOpenGL());
  {
    testing::FrameFeeder feeder(source);
    for (int f = 0; f < ref->frames(); ++f) {
      feeder.deliver(ref->i420(f).data(), static_cast<int32_t>(ref->i420Size()), kClipWidth, kClipHeight);
      pump();
    }
  }

  // What the X server shows: the screen's copy of the window, once the last
  // picture has reached it (the middle row is no longer the bars' grey).
  QImage shot;
  for (int round = 0; round < kPaintRounds; ++round) {
    shot = window.screen()->grabWindow(window.winId()).toImage();
    if (shot.width() == c.width && shot.height() == c.height && !greyRow(shot, c.height / 2)) break;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(kPaintPause);
  }
  ASSERT_EQ(shot.width(), c.width);
  ASSERT_EQ(shot.height(), c.height);
  if (const char* dir = std::getenv("CORANDEL_SHOT_DIR")) {
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(QString("%1/%2.png").arg(dir, c.name)));
  }

  // Bars only where the mode leaves them (a row of margin for the edges'
  // filtering); the picture everywhere else.
  for (int row = 0; row + 1 < c.barRows; ++row) {
    EXPECT_TRUE(greyRow(shot, row)) << "row " << row;
    EXPECT_TRUE(greyRow(shot, c.height - 1 - row)) << "row " << c.height - 1 - row;
  }
  for (int row = c.barRows + 1; row < c.height - c.barRows - 1; row += 7) {
    EXPECT_FALSE(greyRow(shot, row)) << "row " << row;
  }

  source.RemovePushMediaDataCb("render");
  EXPECT_TRUE(sink->Stop().ok());
  pump();
}

// 1280x720 fitted into 640 wide is 360 high: 60 rows of bars above and below;
// into 480, 270 high: 105 rows. Fill crops to the window and leaves none.
INSTANTIATE_TEST_SUITE_P(Windows, MacRenderScreenshotTest,
                         ::testing::Values(ShotCase{"fit_4x3", 640, 480, kFitMode, 60},
                                           ShotCase{"fill_4x3", 640, 480, kFillMode, 0},
                                           ShotCase{"fit_square", 480, 480, kFitMode, 105},
                                           ShotCase{"fill_square", 480, 480, kFillMode, 0}),
                         [](const ::testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

}  // namespace mac_render_sink_screenshot_gl_test
}  // namespace mervo
