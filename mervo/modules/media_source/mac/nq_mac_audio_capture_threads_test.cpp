// Start, stop, rebuild and device selection from two threads while the
// unit's I/O thread delivers; meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/capture_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// Tells the test when a control thread has entered device selection, which
// then holds the capture's state until its rebuild has stopped the unit.
struct SelectionSeen {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& changed() {
    static std::condition_variable c;
    return c;
  }
  static bool& seen() {
    static bool value = false;
    return value;
  }
  static void writer(int, const char* data, int len) {
    const std::string text(data, static_cast<size_t>(len));
    if (text.find("setAudioDeviceId IN") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex());
    seen() = true;
    changed().notify_all();
  }
};

// The microphone source asks for the bound device from inside its data
// block; a selection on another thread that stops the unit meanwhile must
// not wait on that cycle forever.
TEST_F(CaptureThreadsTest, BoundDeviceIsReadableInsideACycleWhileAnotherThreadSelects) {
  const pa::AudioObjectID a = addMicrophone("mic-a", "Mic A", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  const pa::AudioObjectID b = addMicrophone("mic-b", "Mic B", 1, 48000, pa::kAudioDeviceTransportTypeUSB);
  auto shared = NqMacAudioCapture::sharedInstance();
  const XlogFunc savedWriter = logGetWriter();
  const int savedLevel = logLevel();
  SelectionSeen::seen() = false;
  logSetWriter(&SelectionSeen::writer);
  logSetLevel(kLogDebug);

  std::mutex mutex;
  std::condition_variable changed;
  bool inBlock = false;
  std::atomic<bool> first{true};
  std::atomic<uint32_t> readInside{0};
  shared->setAudioDataBlock([&](NqMacCaptureAudioData*) {
    if (!first.exchange(false)) return;
    {
      std::unique_lock<std::mutex> lock(mutex);
      inBlock = true;
      changed.notify_all();
    }
    {
      std::unique_lock<std::mutex> lock(SelectionSeen::mutex());
      SelectionSeen::changed().wait(lock, [] { return SelectionSeen::seen(); });
    }
    readInside.store(shared->getUsingUintAudioDeviceId());
  });
  ASSERT_EQ(shared->startAudioCapture(), 0);

  std::thread io([&] { backend_->stepIo(1); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inBlock; });
  }
  std::thread select([&] { shared->setAudioDeviceId("mic-b"); });
  select.join();
  io.join();
  logSetWriter(savedWriter);
  logSetLevel(savedLevel);

  EXPECT_EQ(readInside.load(), a);
  EXPECT_EQ(shared->getUsingUintAudioDeviceId(), b);
  EXPECT_TRUE(shared->running());
  shared->setAudioDataBlock(nullptr);
}

}  // namespace
}  // namespace mervo
