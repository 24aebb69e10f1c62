#include "mervo/modules/sink/mac/mac_render_sink.h"

#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "mervo/modules/sink/mac/render/render_test_support.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace mervo {
namespace {

using testing::I420Image;
using platform::dispatch::runMainQueueUntilIdle;

// A decoder thread pushes pictures through the remote source while a control
// thread stops, rebinds, re-parameterises and restarts the sink and the GUI
// thread resizes the content view and the view (its reshape takes the
// context lock the staging copy takes). The queued view work runs between
// rounds: Qt's own event-list locks are invisible to ThreadSanitizer, so the
// GUI thread does not drain its queue while other threads post to it.
TEST(MacRenderSinkThreadTest, FramesWhileResizingAndRestartingKeepEveryLockUsable) {
  QWidget content;
  content.resize(640, 360);
  auto sink = std::make_shared<MacRenderSink>();
  sink->SetRenderParams(MERVORenderParams{MERVOVideoRotation_0, 0, 2, MERVOColorSpace_BT709_LIMITED});
  sink->SetRenderWindow(&content);
  ASSERT_TRUE(sink->Start().ok());
  runMainQueueUntilIdle();
  std::shared_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();

  RemoteVideoSource source("user", "camera");
  source.SetPushMediaDataCb(VideoFrameCallback(makeWeakCallback(sink, &MacRenderSink::OnFrame)), "render", false);

  constexpr int kRounds = 6;
  constexpr int kFrames = 60;
  constexpr int kRestarts = 6;
  I420Image small = I420Image::pattern(640, 360);
  I420Image odd = I420Image::pattern(321, 241);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> running{2};
    std::thread decoder([&] {
      for (int i = 0; i < kFrames; ++i) {
        I420Image& picture = i % 3 == 0 ? odd : small;
        source.onFrame(picture.bytes.data(), static_cast<int32_t>(picture.bytes.size()), picture.width,
                       picture.height, i);
      }
      running.fetch_sub(1);
    });
    std::thread control([&] {
      for (int i = 0; i < kRestarts; ++i) {
        (void)sink->Stop();
        sink->SetRenderParams(MERVORenderParams{static_cast<MERVOVideoRotation>((round + i) % 4), i % 2, 1 + i % 2,
                                            static_cast<MERVOColorSpace>(i % 4)});
        sink->SetRenderWindow(&content);
        (void)sink->Start();
      }
      running.fetch_sub(1);
    });
    int step = 0;
    while (running.load() > 0) {
      ++step;
      content.resize(640 + (step % 5) * 40, 360 + (step % 3) * 30);
      view->widget()->resize(320 + (step % 7) * 20, 180 + (step % 4) * 20);
      view->reshape();
    }
    decoder.join();
    control.join();
    runMainQueueUntilIdle();
  }

  // Nothing was left locked, and the last start holds.
  {
    std::unique_lock<std::mutex> context(view->contextLock(), std::try_to_lock);
    EXPECT_TRUE(context.owns_lock());
  }
  sink->transfer()->typer()->lock();
  sink->transfer()->typer()->unlock();
  EXPECT_EQ(sink->getState(), MediaState::Started);
  EXPECT_TRUE(view->running());
  EXPECT_TRUE(sink->Stop().ok());
  runMainQueueUntilIdle();
  EXPECT_FALSE(view->running());
  source.RemovePushMediaDataCb("render");
  sink.reset();
  runMainQueueUntilIdle();
}

}  // namespace
}  // namespace mervo
