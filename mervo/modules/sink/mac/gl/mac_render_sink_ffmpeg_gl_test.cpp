// Every picture of an H.264 clip, decoded by ffmpeg and pushed through a
// remote video source on a worker thread, is shown by a render sink in a real
// window on Xvfb and read back; ffmpeg's own conversion to RGB in the same
// matrix and range is the reference, on the OpenGL and on the raster path.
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
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace mervo {
namespace {

using testsupport::FfmpegReference;

constexpr int kClipFrames = 8;
// On 8-bit samples 35 dB is a mean squared error of about 20.6, or roughly 4.5 levels per channel.
constexpr double kMinPsnr = 35.0;
constexpr int kFitMode = 1;
// The sink mirrors only for the value 1, so 2 leaves the picture as decoded.
constexpr int kMirrorOff = 2;

// One round drains both queues once; the further rounds run work that a main-queue block posted to
// Qt, or a Qt handler to the main queue.
void pump() {
  for (int i = 0; i < 3; ++i) {
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::processEvents();
  }
}

struct ClipCase {
  const char* name;
  int width;
  int height;
  bool openGL;
};

class MacRenderSinkFfmpegTest : public ::testing::TestWithParam<ClipCase> {
 protected:
  // Frees the clips while main is still running instead of at static destruction.
  static void TearDownTestSuite() { clips().clear(); }
  // One clip per size for the whole suite: ffmpeg's encode and decode are
  // the slow part.
  static std::map<std::pair<int, int>, std::unique_ptr<FfmpegReference>>& clips() {
    static std::map<std::pair<int, int>, std::unique_ptr<FfmpegReference>> made;
    return made;
  }
  static FfmpegReference* clip(int width, int height, std::string* why) {
    // The first request for a size creates an empty slot. A failed make leaves it null, so the
    // next case of that size tries again. The map keeps ownership of the clip behind the returned
    // pointer.
    auto& slot = clips()[{width, height}];
    if (!slot) slot = FfmpegReference::make(width, height, kClipFrames, why);
    return slot.get();
  }

  // The switch is static and outlives the test, so it is put back here, where a failed assertion
  // in the body cannot skip it.
  void TearDown() override { NqMacOpenGLView::setOpenGLAllowed(true); }
};

TEST_P(MacRenderSinkFfmpegTest, EveryFrameMatchesFfmpegInEachColourSpace) {
  const ClipCase& c = GetParam();
  if (!testing::glTestDisplayAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  if (!FfmpegReference::installed()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string why;
  FfmpegReference* ref = clip(c.width, c.height, &why);
  ASSERT_NE(ref, nullptr) << why;
  ASSERT_EQ(ref->frames(), kClipFrames);

  NqMacOpenGLView::setOpenGLAllowed(c.openGL);
  QWidget window;
  window.setWindowTitle(c.name);
  // The window has the clip's own size, so fit mode neither scales nor adds bars and the pixels
  // can be compared one to one with the reference.
  window.resize(c.width, c.height);
  window.show();
  ASSERT_TRUE(testing::waitExposed(window));

  RemoteVideoSource source("peer", "camera");
  auto sink = std::make_shared<MacRenderSink>();
  source.SetPushMediaDataCb(makeWeakCallback(sink, &MacRenderSink::OnFrame), "render", false);
  sink->SetRenderParams({MERVOVideoRotation_0, kFitMode, kMirrorOff, MERVOColorSpace_BT709_LIMITED});
  sink->SetRenderWindow(&window);
  ASSERT_TRUE(sink->Start().ok());
  pump();
  std::shared_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();
  ASSERT_TRUE(view->running());
  ASSERT_EQ(view->usesOpenGL(), c.openGL);

  {
    // The feeder's scope ends before the callback is removed and the sink is stopped.
    testing::FrameFeeder feeder(source);
    for (int s = 0; s < 4; ++s) {
      // The same index is cast to the reference's enum and, below, to MERVOColorSpace, so both
      // must number the four spaces alike.
      const auto space = static_cast<FfmpegReference::Space>(s);
      SCOPED_TRACE(FfmpegReference::name(space));
      const std::vector<std::vector<uint8_t>> expected = ref->rgb(space, &why);
      ASSERT_EQ(static_cast<int>(expected.size()), kClipFrames) << why;
      sink->SetRenderParams({MERVOVideoRotation_0, kFitMode, kMirrorOff, static_cast<MERVOColorSpace>(s)});
      pump();
      double lowest = 1e9;
      double sum = 0;
      for (int f = 0; f < ref->frames(); ++f) {
        // The sizes are even and nothing is rotated or mirrored, so the sink hands this buffer on
        // without a copy; at 640x360 it holds 345,600 bytes.
        feeder.deliver(ref->i420(f).data(), static_cast<int32_t>(ref->i420Size()), c.width, c.height);
        pump();
        const QImage shown = view->grabFrame();
        // The size is checked first because psnr is given the shown picture's byte count for both
        // buffers: 640x360 at three bytes a pixel is 691,200.
        ASSERT_EQ(shown.width(), c.width);
        ASSERT_EQ(shown.height(), c.height);
        const std::vector<uint8_t> rgb = testing::rgbBytes(shown);
        const double db = testsupport::psnr(rgb.data(), expected[f].data(), rgb.size());
        EXPECT_GE(db, kMinPsnr) << "frame " << f;
        lowest = std::min(lowest, db);
        sum += db;
      }
      std::printf("PSNR %s %s %dx%d: min %.2f dB, mean %.2f dB over %d frames\n", c.openGL ? "GL" : "raster",
                  FfmpegReference::name(space), c.width, c.height, lowest, sum / ref->frames(), ref->frames());
    }
  }
  source.RemovePushMediaDataCb("render");
  EXPECT_TRUE(sink->Stop().ok());
  pump();
}

// Each size runs on both drawing paths, and the raster case reuses the clip that the GL case of
// its size has made when both run in one process.
INSTANTIATE_TEST_SUITE_P(Clips, MacRenderSinkFfmpegTest,
                         ::testing::Values(ClipCase{"GL640x360", 640, 360, true},
                                           ClipCase{"GL1280x720", 1280, 720, true},
                                           ClipCase{"Raster640x360", 640, 360, false},
                                           ClipCase{"Raster1280x720", 1280, 720, false}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
