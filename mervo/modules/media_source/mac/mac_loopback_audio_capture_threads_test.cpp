// Start and Stop from one control thread (as the share source calls them),
// device choices and the default guard from another, while both units' I/O
// threads run; meant for ThreadSanitizer.
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_audio_unit.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace mervo {
namespace {

namespace pa = platform::audio;

// The test passes when the control calls finish without a race report, the callback has seen
// blocks, and the capture ends stopped with a real default output.
TEST(LoopbackThreadsTest, ControlFromTwoThreadsWhileBothUnitsRun) {
  constexpr int kRounds = 40;
  const int savedLevel = logLevel();
  logSetLevel(kLogError);
  auto backend = pa::VirtualBackend::create();
  backend->setPacing(pa::VirtualBackend::Pacing::Test);
  // The virtual backend is in place before the capture is fetched and reset, so the capture begins
  // from a known state on these devices.
  pa::ScopedBackend scoped(backend);
  MacLoopbackAudioCapture* capture = MacLoopbackAudioCapture::GetInstance();
  capture->ResetForTesting();
  const pa::AudioObjectID spk = backend->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
  backend->addDevice(pa::VirtualDeviceSpec::speaker("other", "Other", 2, 44100, pa::kAudioDeviceTransportTypeUSB));
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::loopbackDevice("vloop", "Loopback", 2, 44100);
  spec.loopback = false;
  const pa::AudioObjectID virt = backend->addDevice(spec);
  backend->setInputSine(virt, 440, -12);
  backend->setDefaultDevice(false, spk);
  capture->setVirtualDeviceUid("vloop");
  std::atomic<int> blocks{0};
  // Blocks are counted while other threads are at work and the total is read later on the test
  // thread, so the counter is atomic.
  capture->SetAudioDataCallback([&](MacAudioData*) { blocks.fetch_add(1); });

  std::atomic<bool> done{false};
  std::thread io([&] {
    // Cycles keep coming during the Start, Stop and device calls, until the last Start below has
    // returned.
    while (!done.load()) {
      backend->stepIo(1);
      std::this_thread::yield();
    }
  });
  std::thread lifecycle([&] {
    for (int round = 0; round < kRounds; ++round) {
      capture->Start();
      std::this_thread::yield();
      capture->Stop();
    }
  });
  std::thread devices([&] {
    // 120 rounds give each of the four cases 30 turns. The uid alternates within a case: round 0
    // picks "other", round 4 the empty uid, round 1 "spk" and round 5 "vloop".
    for (int round = 0; round < kRounds * 3; ++round) {
      switch (round % 4) {
        case 0: {
          std::string uid = round % 8 == 0 ? "other" : "";
          capture->SetPlayoutDeviceUid(uid);
          break;
        }
        case 1: capture->SetPlayoutDefaultDeviceUid(round % 8 == 1 ? "spk" : "vloop"); break;
        case 2: capture->StopAbnormalPlayout(); break;
        case 3:
          (void)capture->getPlayoutDeviceUid();
          (void)capture->getSavedDefaultOutputUid();
          (void)capture->getVirtualDeviceUid();
          break;
      }
    }
  });
  lifecycle.join();
  devices.join();
  // A last run whose units certainly see cycles.
  ASSERT_EQ(capture->Start(), 0);
  done.store(true);
  io.join();
  // These cycles are asked for after the stepping thread has been joined, between the last Start
  // and its Stop.
  backend->stepIo(5);
  capture->Stop();
  logSetLevel(savedLevel);

  EXPECT_GT(blocks.load(), 0);
  EXPECT_FALSE(capture->running());
  EXPECT_NE(backend->defaultDevice(false), virt) << "a real device is default after the last Stop";
  capture->ResetForTesting();
  // The saved default output is kept in a file, which would otherwise outlast the test.
  std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
}

}  // namespace
}  // namespace mervo
