// Start, stop, rebuild and device selection from two threads while the
// unit's I/O thread delivers; meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/capture_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

class CaptureThreadsTest : public testing::VirtualCaptureTest {
 protected:
  static constexpr int kRoundsPerThread = 60;
};

TEST_F(CaptureThreadsTest, ControlFromTwoThreadsWhileDelivering) {
  const int savedLevel = logLevel();
  logSetLevel(kLogError);  // thousands of routine lines would only slow the run
  const pa::AudioObjectID a = addMicrophone("mic-a", "Mic A", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  const pa::AudioObjectID b = addMicrophone("mic-b", "Mic B", 2, 48000, pa::kAudioDeviceTransportTypeUSB);
  backend_->setInputSine(a, 440, -12);
  backend_->setInputSine(b, 880, -12);
  auto shared = capture();

  std::atomic<int> errors{0};
  shared->setAudioErrorBlock([&](int code, const std::string&) {
    if (code != kNqCaptureStartNotice) errors.fetch_add(1);
  });
  std::atomic<int> listenerCalls{0};
  shared->setSampleRateListener([&](uint32_t, bool) { listenerCalls.fetch_add(1); });

  std::atomic<bool> done{false};
  std::thread io([&] {
    while (!done.load()) {
      backend_->stepIo(1);
      std::this_thread::yield();
    }
  });
  auto control = [&](int seed) {
    for (int round = 0; round < kRoundsPerThread; ++round) {
      switch ((round + seed) % 6) {
        case 0: shared->startAudioCapture(); break;
        case 1: shared->setAudioDeviceId((round / 6 + seed) % 2 == 0 ? "mic-b" : "mic-a"); break;
        case 2: shared->releaseDeviceAndRestart(); break;
        case 3: shared->setCaptureVolumeFromSystemApi(); break;
        case 4: shared->checkDeviceIdChange(); break;
        case 5: shared->stopAudioCapture(); break;
      }
      (void)shared->getUsingAudioDeviceCaptureVolume();
      (void)shared->getAudioDeviceId();
    }
  };
  std::thread first(control, 0);
  std::thread second(control, 3);
  first.join();
  second.join();
  done.store(true);
  io.join();
  logSetLevel(savedLevel);

  // Every record delivered on the way is a whole 10 ms buffer of one device.
  const auto records = records_.records();
  for (const auto& record : records) {
    ASSERT_EQ(record.frames, 480u);
    ASSERT_EQ(record.length, static_cast<int32_t>(record.frames * record.channels * 2));
  }
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(listenerCalls.load(), 0);
  std::printf("%zu records delivered while two threads drove the capture\n", records.size());

  // Still usable afterwards.
  shared->stopAudioCapture();
  records_.clear();
  ASSERT_EQ(shared->startAudioCapture(), 0);
  backend_->stepIo(2);
  EXPECT_EQ(records_.count(), 2u);
  shared->setAudioErrorBlock(nullptr);
  shared->setSampleRateListener(nullptr);
}

}  // namespace
}  // namespace mervo
