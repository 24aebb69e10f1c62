// The three threads of a shown stream at once: the decoder thread pushes
// pictures of changing sizes while the control thread stops, re-binds,
// re-parameterises and starts the sink, and the GUI thread resizes the
// content view and runs the queued view work. Afterwards every lock is free
// and the next picture is drawn as it should be.
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "mervo/modules/sink/mac/render/frame_feeder.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace mervo {
namespace {

constexpr int kFrames = 240;
constexpr int kControlRounds = 60;
constexpr int kBigFrameAt = 100;
constexpr int kFitMode = 1;
constexpr int kMirrorOff = 2;

struct Picture {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> bytes;
};

// One I420 picture in the standard layout (odd sizes: chroma rounded up).
Picture solid(int32_t width, int32_t height, uint8_t y, uint8_t u, uint8_t v) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  Picture p{width, height, std::vector<uint8_t>(luma + 2 * chroma)};
  std::fill(p.bytes.begin(), p.bytes.begin() + luma, y);
  std::fill(p.bytes.begin() + luma, p.bytes.begin() + luma + chroma, u);
  std::fill(p.bytes.begin() + luma + chroma, p.bytes.end(), v);
  // A gradient row so rotation, mirroring and scaling have something to move.
  for (int32_t x = 0; x < width; ++x) p.bytes[x] = static_cast<uint8_t>(x * 255 / width);
  return p;
}

// Counts the pictures that reach the host, and passes them on.
class CountingTyper : public NqMacRenderTyper {
 public:
  void displayI420(const uint8_t* data, int32_t frameWidth, int32_t frameHeight, int32_t length) override {
    ++pictures;
    NqMacRenderTyper::displayI420(data, frameWidth, frameHeight, length);
  }
  std::atomic<int> pictures{0};
};

void pump() {
  platform::dispatch::runMainQueueUntilIdle();
  QCoreApplication::processEvents();
}

class MacRenderSinkStressTest : public ::testing::Test {
 protected:
  void SetUp() override { NqMacOpenGLView::setOpenGLAllowed(false); }
  void TearDown() override { NqMacOpenGLView::setOpenGLAllowed(true); }
};

TEST_F(MacRenderSinkStressTest, FramesKeepComingWhileTheViewResizesAndTheSinkRestarts) {
  QWidget window;
  window.resize(640, 360);
  window.show();

  const std::vector<Picture> pictures = {solid(640, 360, 120, 90, 200), solid(1280, 720, 60, 160, 100),
                                         solid(321, 181, 200, 128, 128), solid(360, 640, 90, 200, 60)};
  const Picture big = solid(3840, 2160, 150, 100, 150);

  RemoteVideoSource source("peer", "camera");
  auto typer = std::make_shared<CountingTyper>();
  auto sink = std::make_shared<MacRenderSink>(std::make_unique<MacRenderTransfer>(typer));
  source.SetPushMediaDataCb(makeWeakCallback(sink, &MacRenderSink::OnFrame), "render", false);
  sink->SetRenderParams({MERVOVideoRotation_0, kFitMode, kMirrorOff, MERVOColorSpace_BT709_LIMITED});
  sink->SetRenderWindow(&window);
  ASSERT_TRUE(sink->Start().ok());
  pump();

  std::atomic<bool> feederDone{false};
  std::atomic<bool> controlDone{false};
  std::atomic<int> controlFailures{0};
  std::atomic<int> delivered{0};
  std::thread decoder([&] {
    for (int i = 0; i < kFrames; ++i) {
      const Picture& p = i == kBigFrameAt ? big : pictures[i % pictures.size()];
      source.onFrame(const_cast<uint8_t*>(p.bytes.data()), static_cast<int32_t>(p.bytes.size()), p.width, p.height,
                     i);
      ++delivered;
      std::this_thread::yield();
    }
    feederDone = true;
  });
  std::thread control([&] {
    for (int r = 0; r < kControlRounds; ++r) {
      // Spread the rounds over the stream, so pictures flow between them.
      while (delivered < r * kFrames / kControlRounds && !feederDone) std::this_thread::yield();
      if (!sink->Stop().ok()) ++controlFailures;
      sink->SetRenderParams({static_cast<MERVOVideoRotation>(r % 4), r % 3 == 0 ? 0 : kFitMode, r % 2 == 0 ? 1 : kMirrorOff,
                              static_cast<MERVOColorSpace>(r % 4)});
      // Now and then the view goes away and comes back.
      if (r % 5 == 4) sink->SetRenderWindow(nullptr);
      sink->SetRenderWindow(&window);
      if (!sink->Start().ok()) ++controlFailures;
      std::this_thread::yield();
    }
    controlDone = true;
  });
  const QSize sizes[] = {{640, 360}, {800, 450}, {481, 367}, {1000, 1000}, {320, 240}};
  for (int i = 0; !feederDone || !controlDone; ++i) {
    window.resize(sizes[i % std::size(sizes)]);
    pump();
  }
  decoder.join();
  control.join();
  pump();
  EXPECT_EQ(controlFailures.load(), 0);
  // Frames reach the host unless the size callback reported a zero size.
  EXPECT_GT(typer->pictures.load(), 0);
  std::printf("%d of %d pictures reached the host over %d restarts\n", typer->pictures.load(), kFrames,
              kControlRounds);

  // No lock was left held by a thread that has ended.
  std::shared_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();
  ASSERT_TRUE(view->contextLock().try_lock());
  view->contextLock().unlock();
  sink->transfer()->typer()->lock();
  sink->transfer()->typer()->unlock();

  // Restarted on the GUI thread, the next picture, in a known space, is
  // drawn: full-range BT.601 red.
  sink->SetRenderParams({MERVOVideoRotation_0, kFitMode, kMirrorOff, MERVOColorSpace_BT601_FULL});
  window.resize(640, 360);
  ASSERT_TRUE(sink->Stop().ok());
  ASSERT_TRUE(sink->Start().ok());
  pump();
  Picture red = solid(64, 36, 76, 85, 255);
  std::fill(red.bytes.begin(), red.bytes.begin() + 64, 76);
  {
    testing::FrameFeeder feeder(source);
    feeder.deliver(red.bytes.data(), static_cast<int32_t>(red.bytes.size()), red.width, red.height);
  }
  pump();
  const QImage shown = view->grabFrame();
  ASSERT_FALSE(shown.isNull());
  const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
  EXPECT_NEAR(qRed(centre), 255, 2);
  EXPECT_NEAR(qGreen(centre), 0, 2);
  EXPECT_NEAR(qBlue(centre), 1, 2);

  source.RemovePushMediaDataCb("render");
  EXPECT_TRUE(sink->Stop().ok());
  pump();
}

// Moving a sink to another view from the control thread: the stop and the
// start are both queued for the GUI thread, and the view must end up running.
TEST_F(MacRenderSinkStressTest, StopAndStartOffTheGuiThreadLeaveTheViewRunning) {
  QWidget first;
  first.resize(640, 360);
  first.show();
  QWidget second;
  second.resize(320, 180);
  second.show();
  auto sink = std::make_shared<MacRenderSink>();
  sink->SetRenderParams({MERVOVideoRotation_0, kFitMode, kMirrorOff, MERVOColorSpace_BT709_LIMITED});
  sink->SetRenderWindow(&first);
  ASSERT_TRUE(sink->Start().ok());
  pump();
  std::shared_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();
  ASSERT_TRUE(view->running());

  std::thread control([&] {
    EXPECT_TRUE(sink->Stop().ok());
    sink->SetRenderWindow(&second);
    EXPECT_TRUE(sink->Start().ok());
  });
  control.join();
  pump();
  EXPECT_TRUE(view->running());
  EXPECT_TRUE(view->hasSuperview());
  ASSERT_NE(view->widget(), nullptr);
  EXPECT_EQ(view->widget()->parentWidget(), &second);
  EXPECT_TRUE(sink->Stop().ok());
  pump();
}

}  // namespace
}  // namespace mervo
