// The microphone source from many threads while the capture's I/O thread
// delivers; meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/mac_microphone_source.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/capture_test_fixture.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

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

namespace pa = platform::audio;

// Resets the process-wide device adapter on both sides of each test, so neither a device list nor
// a current device carries over from one test to the next.
class MacMicrophoneSourceThreadsTest : public testing::VirtualCaptureTest {
 protected:
  void SetUp() override {
    VirtualCaptureTest::SetUp();
    NqMacAudioDeviceAdapte::resetForTesting();
    savedLevel_ = logLevel();
    logSetLevel(kLogError);  // thousands of routine lines would only slow the run
  }
  // Undoes SetUp with the base fixture last, so the shared adapter and player are gone before the
  // capture environment is taken down.
  void TearDown() override {
    logSetLevel(savedLevel_);
    NqMacAudioDeviceAdapte::resetForTesting();
    NqMacAudioPlayer::destroySharedIntance();
    VirtualCaptureTest::TearDown();
  }

  int savedLevel_ = 0;
};

TEST_F(MacMicrophoneSourceThreadsTest, EightFirstRegistryCallsGiveOneSource) {
  addMicrophone("mic-a", "Mic A", 2, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  MacMicrophoneSource::RegisterFactory();
  constexpr int kThreads = 8;
  // The gate holds each thread until all are created, so the first registry calls fall close
  // together instead of one after another.
  std::mutex mutex;
  std::condition_variable go;
  bool open = false;
  // Sized up front: each thread writes only its own slot, so the slots need no lock, and the joins
  // make them visible to the checks.
  std::vector<std::shared_ptr<AudioSource>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return open; });
      }
      got[i] = MediaRegistry::GetInstance().getMicrophoneSource();
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();

  // One distinct pointer means all eight calls agree. Eight nulls would pass this too, hence the
  // null check that follows.
  EXPECT_EQ(std::set<std::shared_ptr<AudioSource>>(got.begin(), got.end()).size(), 1u);
  ASSERT_NE(got[0], nullptr);
  EXPECT_NE(dynamic_cast<MacMicrophoneSource*>(got[0].get()), nullptr);
  EXPECT_EQ(MediaRegistry::GetInstance().getMicrophoneSource(), got[0]);
}

TEST_F(MacMicrophoneSourceThreadsTest, CallbacksComeAndGoWhileTheIoThreadDeliversAndTheDeviceSwitches) {
  const pa::AudioObjectID a = addMicrophone("mic-a", "Mic A", 2, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  const pa::AudioObjectID b = addMicrophone("mic-b", "Mic B", 2, 48000, pa::kAudioDeviceTransportTypeUSB);
  backend_->setInputSine(a, 440, -12);
  backend_->setInputSine(b, 880, -12);
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  source.EnableAutoAdjustVolume(true);
  std::atomic<uint64_t> keeperCalls{0};
  source.SetPushMediaDataCb(
      [&](const AudioFrame* frame) {
        keeperCalls.fetch_add(1);
        // The value 200 handed back here is what mediaVolume() has to show at the end of the test.
        if (frame->callback_) frame->callback_(200);
      },
      "keeper");
  ASSERT_TRUE(source.Start().ok());

  constexpr int kDeliveries = 300;
  constexpr int kWorkers = 3;
  constexpr int kRounds = 150;
  std::atomic<bool> stop{false};
  std::thread io([&] {
    for (int i = 0; i < kDeliveries; ++i) backend_->stepIo(1);
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        // Each worker cycles through five names of its own: worker 1 uses w1-0 to w1-4 and takes
        // w1-0 again in round 5. A name can so be registered again while its earlier removal is
        // still deferred.
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(round % 5);
        source.SetPushMediaDataCb([](const AudioFrame* frame) { (void)frame->length_; }, name);
        (void)source.callbackCount();
        source.RemovePushMediaDataCb(name);
      }
    });
  }
  std::thread devices([&] {
    int round = 0;
    while (!stop.load()) {
      // Even rounds choose mic-b and odd rounds mic-a, so the device changes on each pass while
      // buffers are being delivered.
      source.SetCurrentDeviceId(round++ % 2 == 0 ? "mic-b" : "mic-a");
      (void)source.GetCurrentDeviceId();
      (void)source.GetCurrentDeviceName();
      std::this_thread::yield();
    }
  });
  // The workers and the I/O thread end after fixed counts. The device loop ends only on the flag,
  // so it is joined after the flag is set and keeps switching until the others are done.
  for (std::thread& t : workers) t.join();
  io.join();
  stop.store(true);
  devices.join();

  // One more buffer applies what was still deferred.
  backend_->stepIo(1);
  EXPECT_EQ(source.callbackCount(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_GT(keeperCalls.load(), 0u);
  // Equality shows that the keeper got each counted buffer exactly once, with none lost or doubled
  // by the device switches or by the other callbacks coming and going.
  EXPECT_EQ(keeperCalls.load(), source.bufferCount());
  EXPECT_EQ(source.mediaVolume(), 200u);
}

}  // namespace
}  // namespace mervo
