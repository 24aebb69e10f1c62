// Start, stop, parameters and camera choice from two threads while frames
// reach the capture queue, and consumers that detach and die meanwhile;
// meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/nq_mac_camera.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace mervo {
namespace {

namespace pv = platform::video;

// Consumers the test has destroyed, so a frame that reaches one is seen
// without touching freed memory.
class Graveyard {
 public:
  void bury(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    dead_.insert(id);
  }
  bool isDead(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dead_.count(id) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<int> dead_;
};

struct Consumer {
  explicit Consumer(int id) : id(id) {}
  void onFrame(pv::PixelBuffer* buffer) {
    if (!buffer) return;
    if (buffer->pixelFormatType() != pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange || buffer->lockCount() == 0)
      badFrames.fetch_add(1);
    frames.fetch_add(1);
  }
  const int id;
  std::atomic<int> frames{0};
  std::atomic<int> badFrames{0};
};

class CameraThreadsTest : public testing::VirtualCameraTest {
 protected:
  static constexpr int kRounds = 60;
  static constexpr int kYieldsPerRound = 2000;

  // Lets frames flow between two control steps.
  static void pace() {
    for (int i = 0; i < kYieldsPerRound; ++i) std::this_thread::yield();
  }
};

TEST_F(CameraThreadsTest, ControlAndChoiceAgainstDeliveryAndDetach) {
  const int savedLevel = logLevel();
  logSetLevel(kLogError);  // thousands of routine lines would only slow the run
  addCamera("cam-1", {{1280, 720}, {640, 480}});
  addCamera("cam-2", {{1280, 720}, {640, 480}});
  camera_->setFrame(kTestFrameRate);
  ASSERT_EQ(camera_->startRunning(), 0);

  std::atomic<bool> done{false};
  std::atomic<int> controlsDone{0};
  std::thread clock([&] {
    while (!done.load()) {
      clock_->advance(kTestFrameInterval);
      backend_->waitFramesIdle();
      std::this_thread::yield();
    }
  });
  std::thread state([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 7) {
        case 0: camera_->startRunning(); break;
        case 1: camera_->setPreset(round % 2 == 0 ? NqMacCameraSize{640, 480} : NqMacCameraSize{1280, 720}); break;
        case 2: camera_->pause(); break;
        case 3: camera_->resume(); break;
        case 4: camera_->setFrame(round % 30); break;
        case 5: camera_->exchangeDeviceRestart(); break;
        case 6: camera_->stopRunning(); break;
      }
      (void)camera_->captureSession();
      pace();
    }
    controlsDone.fetch_add(1);
  });
  std::thread choice([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 4) {
        case 0: NqMacCamera::setCaptureDeviceWithUniqueID("cam-2"); break;
        case 1: NqMacCamera::releaseDeviceAndRestart(); break;
        case 2: NqMacCamera::setCaptureDeviceWithUniqueID("cam-1"); break;
        case 3: NqMacCamera::setCaptureDeviceWithUniqueID(""); break;
      }
      (void)NqMacCamera::getCaptureDeviceUniqueID();
      pace();
    }
    controlsDone.fetch_add(1);
  });
  Graveyard graveyard;
  std::atomic<int> framesToDead{0};
  std::atomic<int> delivered{0};
  std::atomic<int> bad{0};
  std::thread consumers([&] {
    // Each consumer stays until it has had a frame (or the control is over),
    // so detaching races a delivery.
    for (int id = 0; controlsDone.load() < 2 || id < kRounds; ++id) {
      auto consumer = std::make_unique<Consumer>(id);
      Consumer* raw = consumer.get();
      camera_->setSampleBufferBlock([raw, id, &graveyard, &framesToDead](pv::PixelBuffer* buffer) {
        if (graveyard.isDead(id)) {
          framesToDead.fetch_add(1);
          return;
        }
        raw->onFrame(buffer);
      });
      while (consumer->frames.load() == 0 && controlsDone.load() < 2) std::this_thread::yield();
      camera_->setSampleBufferBlock(nullptr);
      delivered.fetch_add(consumer->frames.load());
      bad.fetch_add(consumer->badFrames.load());
      graveyard.bury(id);
      consumer.reset();
    }
  });
  state.join();
  choice.join();
  consumers.join();
  done.store(true);
  clock.join();
  camera_->stopRunning();
  drainCaptureQueue();
  logSetLevel(savedLevel);

  EXPECT_EQ(framesToDead.load(), 0) << "no frame reaches a consumer after it detached";
  EXPECT_EQ(bad.load(), 0) << "every frame is a locked '420f' buffer";
  ::testing::Test::RecordProperty("framesDelivered", delivered.load());
}

}  // namespace
}  // namespace mervo
