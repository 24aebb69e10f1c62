// The camera source's state operations, parameters, callbacks and camera
// choice from several threads while frames reach it on the capture queue,
// sources destroyed while frames flow, and the registry's first calls from
// eight threads; meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/mac_camera_source.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/media_source/media_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;

class MacCameraSourceThreadsTest : public testing::VirtualCameraTest {
 protected:
  static constexpr int kRounds = 60;

  void SetUp() override {
    VirtualCameraTest::SetUp();
    savedLevel_ = logLevel();
    logSetLevel(kLogError);  // thousands of routine lines would only slow the run
    backend_->setAuthorizationStatus(pv::AuthorizationStatus::Authorized);
    addCamera("cam-1", {{1280, 720}, {640, 480}});
    addCamera("cam-2", {{1280, 720}, {640, 480}});
  }
  void TearDown() override {
    stopClock();
    VirtualCameraTest::TearDown();
    logSetLevel(savedLevel_);
  }

  // Frames fall due continuously until stopClock.
  void startClock() {
    clockThread_ = std::thread([this] {
      while (!clockDone_.load()) {
        clock_->advance(kTestFrameInterval);
        backend_->waitFramesIdle();
        std::this_thread::yield();
      }
    });
  }
  void stopClock() {
    clockDone_.store(true);
    if (clockThread_.joinable()) clockThread_.join();
  }

  int savedLevel_ = 0;
  std::atomic<bool> clockDone_{false};
  std::thread clockThread_;
};

// A frame whose fields disagree with its size.
bool malformed(const VideoFrame* frame) {
  return frame->format_ != kVideoFormatI420 || frame->data_ == nullptr || frame->width_ % 4 != 0 ||
         frame->height_ % 4 != 0 || frame->length_ != frame->width_ * frame->height_ * 3 / 2 ||
         frame->frame_rate_ != 20 || frame->user_frame_rate_ != 20;
}

TEST_F(MacCameraSourceThreadsTest, StateAndChoiceAgainstDelivery) {
  auto source = std::make_unique<MacCameraSource>();
  source->SetFrameRate(kTestFrameRate);
  std::atomic<int> frames{0};
  std::atomic<int> bad{0};
  auto count = [&](const VideoFrame* frame) {
    if (malformed(frame)) bad.fetch_add(1);
    // Reads the whole image, as a consumer copying it would.
    unsigned sum = 0;
    for (int32_t i = 0; i < frame->length_; i += 4096) sum += frame->data_[i];
    (void)sum;
    frames.fetch_add(1);
  };
  source->SetPushMediaDataCb(count, "keep", true);
  ASSERT_TRUE(source->Start().ok());
  startClock();

  std::thread state([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 8) {
        case 0: (void)source->Start(); break;
        case 1: (void)source->SetResolution(round % 2 ? 640 : 1280, round % 2 ? 480 : 720); break;
        case 2: (void)source->Pause(); break;
        case 3: (void)source->Resume(); break;
        case 4: (void)source->SetFrameRate(round % 30); break;
        case 5: (void)source->Stop(); break;
        case 6: (void)source->Start(); break;
        case 7: (void)source->getState(); break;
      }
    }
  });
  std::thread choice([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 4) {
        case 0: (void)source->SetCurrentDevice("cam-2"); break;
        case 1: (void)source->SetCurrentDevice(""); break;
        case 2: (void)source->SetCurrentDevice("cam-1"); break;
        case 3: (void)source->GetCurrentDeviceId(); break;
      }
    }
  });
  std::thread callbacks([&] {
    for (int round = 0; round < kRounds; ++round) {
      const std::string key = "k" + std::to_string(round % 3);
      source->SetPushMediaDataCb(count, key, false);
      std::this_thread::yield();
      source->RemovePushMediaDataCb(key);
    }
  });
  state.join();
  choice.join();
  callbacks.join();
  stopClock();
  source.reset();
  drainCaptureQueue();

  EXPECT_EQ(bad.load(), 0) << "every pushed frame is a whole I420 image";
  ::testing::Test::RecordProperty("framesPushed", frames.load());
}

TEST_F(MacCameraSourceThreadsTest, NoFrameReachesADestroyedSource) {
  std::mutex mutex;
  std::set<int> dead;
  std::atomic<int> framesToDead{0};
  std::atomic<int> frames{0};
  startClock();
  for (int id = 0; id < kRounds / 2; ++id) {
    auto source = std::make_unique<MacCameraSource>();
    source->SetFrameRate(kTestFrameRate);
    source->SetPushMediaDataCb(
        [&, id](const VideoFrame*) {
          std::lock_guard<std::mutex> lock(mutex);
          if (dead.count(id) != 0) framesToDead.fetch_add(1);
          frames.fetch_add(1);
        },
        "consumer", true);
    (void)source->Start();
    for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
    // Destroyed while the camera keeps delivering.
    source.reset();
    std::lock_guard<std::mutex> lock(mutex);
    dead.insert(id);
  }
  stopClock();
  drainCaptureQueue();
  EXPECT_EQ(framesToDead.load(), 0);
  ::testing::Test::RecordProperty("framesPushed", frames.load());
}

TEST(MacCameraSourceRegistryTest, EightFirstCallsFromEightThreadsGiveOneSource) {
  MacCameraSource::RegisterFactory();
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable go;
  bool released = false;
  int waiting = 0;
  std::vector<std::shared_ptr<VideoSource>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        go.notify_all();
        go.wait(lock, [&] { return released; });
      }
      got[i] = MediaRegistry::GetInstance().getCameraSource();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    go.wait(lock, [&] { return waiting == kThreads; });
    released = true;
  }
  go.notify_all();
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(got[0], nullptr);
  EXPECT_NE(dynamic_cast<MacCameraSource*>(got[0].get()), nullptr);
  for (const std::shared_ptr<VideoSource>& source : got) EXPECT_EQ(source, got[0]);
  EXPECT_EQ(MediaRegistry::GetInstance().getCameraSource(), got[0]);
}

}  // namespace
}  // namespace mervo
