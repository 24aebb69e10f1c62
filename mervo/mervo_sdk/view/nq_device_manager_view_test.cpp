// The camera test into a view on Qt's offscreen platform (the CPU-painted
// view), fed by a virtual camera whose picture is dark on the left and bright
// on the right, so a mirrored picture shows in the view's pixels.
#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

struct NqDeviceManagerImplTestPeer {
  static std::shared_ptr<MacRenderSink> renderSink(NqDeviceManagerImpl& manager) {
    std::lock_guard<std::mutex> lock(manager.mutex_);
    return manager.renderSink_;
  }
};

namespace {

namespace fs = std::filesystem;
namespace pv = platform::video;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint8_t kDarkLuma = 40;
constexpr uint8_t kBrightLuma = 210;

// Runs posted main-queue blocks and Qt events (paints among them) until quiet.
void pumpGui() {
  for (int i = 0; i < 4; ++i) {
    platform::dispatch::runMainQueueUntilIdle();
    QApplication::processEvents();
    QApplication::sendPostedEvents();
  }
}

// Which half of the shown picture is the bright one.
enum class Bright { Left, Right, Unclear };

Bright brightHalf(const QImage& shown) {
  if (shown.isNull()) return Bright::Unclear;
  const int left = qGray(shown.pixel(shown.width() / 4, shown.height() / 2));
  const int right = qGray(shown.pixel(shown.width() * 3 / 4, shown.height() / 2));
  if (left > 180 && right < 80) return Bright::Left;
  if (right > 180 && left < 80) return Bright::Right;
  return Bright::Unclear;
}

const char* nameOf(Bright bright) {
  switch (bright) {
    case Bright::Left:
      return "left";
    case Bright::Right:
      return "right";
    case Bright::Unclear:
      break;
  }
  return "unclear";
}

class NqDeviceManagerViewTest : public testing::AudioLayerTest {
 public:
  void SetUp() override {
    AudioLayerTest::SetUp();
    NqMacOpenGLView::setOpenGLAllowed(false);
    cameras_ = pv::VirtualCameraBackend::create();
    scopedCameras_ = std::make_unique<pv::ScopedBackend>(cameras_);
    cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{kWidth, kHeight}}, 1, 30));
    dir_ = fs::temp_directory_path() / ("device_manager_view_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path picture = dir_ / "halves.nv12";
    {
      std::vector<uint8_t> nv12(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128);
      for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
          nv12[static_cast<size_t>(row) * kWidth + x] = x < kWidth / 2 ? kDarkLuma : kBrightLuma;
        }
      }
      std::ofstream out(picture, std::ios::binary);
      out.write(reinterpret_cast<const char*>(nv12.data()), static_cast<std::streamsize>(nv12.size()));
    }
    ASSERT_TRUE(cameras_->setRawNv12File("cam-1", picture.string(), kWidth, kHeight));
    camera_ = NqMacCamera::sharedInstance();
    window_ = std::make_unique<QWidget>();
    window_->resize(kWidth, kHeight);
    window_->show();
    pumpGui();
  }
  void TearDown() override {
    manager_.reset();
    if (camera_) NqMacCameraTestPeer::captureQueue(*camera_)->sync([] {});
    pumpGui();
    window_.reset();
    pumpGui();
    scopedCameras_.reset();
    NqMacOpenGLView::setOpenGLAllowed(true);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    AudioLayerTest::TearDown();
  }

  NqDeviceManagerImpl& manager() {
    if (!manager_) manager_ = std::make_unique<NqDeviceManagerImpl>();
    return *manager_;
  }
  // Frames falling due over count * 10 ms of the camera's clock, delivered.
  void step(int count) {
    for (int i = 0; i < count; ++i) {
      clock_->advance(std::chrono::milliseconds(10));
      cameras_->waitFramesIdle();
      NqMacCameraTestPeer::captureQueue(*camera_)->sync([] {});
    }
  }
  std::shared_ptr<NqMacOpenGLView> view() {
    const std::shared_ptr<MacRenderSink> sink = NqDeviceManagerImplTestPeer::renderSink(manager());
    if (!sink || !sink->transfer()->typer()) return nullptr;
    return sink->transfer()->typer()->openGLView();
  }
  int32_t mirrorType() {
    const std::shared_ptr<MacRenderSink> sink = NqDeviceManagerImplTestPeer::renderSink(manager());
    return sink ? sink->transfer()->params().mirrorType : -1;
  }

  std::shared_ptr<pv::VirtualCameraBackend> cameras_;
  std::unique_ptr<pv::ScopedBackend> scopedCameras_;
  std::shared_ptr<NqMacCamera> camera_;
  std::unique_ptr<QWidget> window_;
  fs::path dir_;
  std::unique_ptr<NqDeviceManagerImpl> manager_;
};

TEST_F(NqDeviceManagerViewTest, CameraFramesReachTheViewAndItMirrorsWithTheEncoderAtOnce) {
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  ASSERT_EQ(manager().startCameraDeviceTest(window_.get()), 0);
  pumpGui();
  const std::shared_ptr<NqMacOpenGLView> shownIn = view();
  ASSERT_NE(shownIn, nullptr);
  EXPECT_EQ(shownIn->widget()->parentWidget(), window_.get()) << "the view is placed in the application's view";

  const uint64_t producedBefore = cameras_->framesProduced("cam-1");
  step(100);
  pumpGui();
  const uint64_t produced = cameras_->framesProduced("cam-1") - producedBefore;
  const int32_t counted = shownIn->sampleCount();
  std::printf("camera test view: %d pictures shown of %llu frames produced in one second\n", counted,
              static_cast<unsigned long long>(produced));
  EXPECT_GE(produced, 29u);
  EXPECT_EQ(counted, static_cast<int32_t>(produced)) << "every frame reached the view";
  {
    const MERVORenderParams params = NqDeviceManagerImplTestPeer::renderSink(manager())->transfer()->params();
    EXPECT_EQ(params.rotation, MERVOVideoRotation_0);
    EXPECT_EQ(params.fillMode, 1) << "fitted";
    EXPECT_EQ(params.mirrorType, 2) << "not mirrored while the encoder is not";
    EXPECT_EQ(params.colorSpace, MERVOColorSpace_BT709_LIMITED);
  }
  EXPECT_EQ(nameOf(brightHalf(shownIn->grabFrame())), std::string("right")) << "as the camera sees it";

  struct Row {
    const char* name;
    bool mirror;
    int32_t mirrorType;
    Bright bright;
  };
  const Row rows[] = {
      {"MirrorOnFlipsTheNextPicture", true, 1, Bright::Left},
      {"MirrorOnAgainKeepsIt", true, 1, Bright::Left},
      {"MirrorOffShowsTheCameraAgain", false, 2, Bright::Right},
  };
  for (const Row& row : rows) {
    manager().setVideoEncoderMirror(row.mirror);
    EXPECT_EQ(mirrorType(), row.mirrorType) << row.name << ": at once, no restart";
    step(5);
    pumpGui();
    EXPECT_EQ(nameOf(brightHalf(shownIn->grabFrame())), std::string(nameOf(row.bright))) << row.name;
  }

  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
  EXPECT_EQ(NqDeviceManagerImplTestPeer::renderSink(manager()), nullptr);
  pumpGui();
  EXPECT_FALSE(shownIn->running()) << "the stop stops the view";
  const int32_t afterStop = shownIn->sampleCount();
  step(30);
  pumpGui();
  EXPECT_EQ(shownIn->sampleCount(), afterStop) << "no picture after the stop";
}

TEST_F(NqDeviceManagerViewTest, MirrorSetDuringACallbackTestIsOnlyStoredAndTheNextViewTestStartsMirrored) {
  class Frames final : public NqRTCVideoRenderCallback {
   public:
    void onRenderVideoFrame(const char*, int32_t, MERVOVideoFrame*) override { ++count; }
    std::atomic<int> count{0};
  } callback;
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  MERVOVideoRenderFormat format;
  ASSERT_EQ(manager().startCameraDeviceTest(&format, &callback), 0);
  step(20);
  EXPECT_GT(callback.count.load(), 0);
  manager().setVideoEncoderMirror(true);
  EXPECT_EQ(NqDeviceManagerImplTestPeer::renderSink(manager()), nullptr) << "no render sink is made for the flag";

  ASSERT_EQ(manager().startCameraDeviceTest(window_.get()), 0);
  EXPECT_EQ(mirrorType(), 1);
  pumpGui();
  const int before = callback.count.load();
  step(10);
  pumpGui();
  EXPECT_EQ(callback.count.load(), before) << "the view's start took over the consumer's callback";
  const std::shared_ptr<NqMacOpenGLView> shownIn = view();
  ASSERT_NE(shownIn, nullptr);
  EXPECT_GT(shownIn->sampleCount(), 0);
  EXPECT_EQ(nameOf(brightHalf(shownIn->grabFrame())), std::string("left"));
  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
}

TEST_F(NqDeviceManagerViewTest, NoViewIsRefusedWithTheCameraLeftRunning) {
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  EXPECT_EQ(manager().startCameraDeviceTest(nullptr), -1);
  EXPECT_TRUE(NqMacCameraTestPeer::running(*camera_));
  EXPECT_NE(NqDeviceManagerImplTestPeer::renderSink(manager()), nullptr) << "the render sink is made before the check";
  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
  EXPECT_EQ(NqDeviceManagerImplTestPeer::renderSink(manager()), nullptr);
}

// The message loop changes the encoder mirror while the application starts
// and stops the view test and camera frames flow. The GUI thread drains its
// queue only between rounds: Qt's own event-list locks are invisible to
// ThreadSanitizer.
TEST_F(NqDeviceManagerViewTest, MirrorFromTheMessageLoopAndTheApplicationsStartsAndStopsDoNotRace) {
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  constexpr int kRounds = 4;
  constexpr int kStarts = 6;
  constexpr int kFramesPerStart = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> applicationDone{false};
    std::atomic<int> steps{0};
    std::atomic<int> toggles{0};
    std::thread application([&] {
      for (int i = 0; i < kStarts; ++i) {
        EXPECT_EQ(manager().startCameraDeviceTest(window_.get()), 0);
        // Frames flow into the view while the mirror changes.
        const int until = steps.load() + kFramesPerStart * 4;
        while (steps.load() < until) std::this_thread::yield();
        EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
      }
      EXPECT_EQ(manager().startCameraDeviceTest(window_.get()), 0);
      applicationDone = true;
    });
    std::thread messageLoop([&] {
      for (int i = 0; !applicationDone.load(); ++i) {
        manager().setVideoEncoderMirror(i % 2 == 0);
        toggles.fetch_add(1);
      }
      manager().setVideoEncoderMirror(false);
    });
    std::thread frames([&] {
      while (!applicationDone.load()) {
        step(1);
        steps.fetch_add(1);
      }
    });
    application.join();
    messageLoop.join();
    frames.join();
    pumpGui();
    EXPECT_GT(toggles.load(), kStarts) << "round " << round;
    // The last change set the flag off; the running view took it.
    EXPECT_EQ(mirrorType(), 2) << "round " << round;
    manager().setVideoEncoderMirror(true);
    EXPECT_EQ(mirrorType(), 1) << "round " << round;
    EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
    pumpGui();
  }
}

}  // namespace
}  // namespace mervo
