/*
 * Runs a capture and a playout unit on one virtual backend while a second thread steps the I/O
 * cycles and the test thread keeps switching devices, changing formats and restarting. Afterwards
 * the cycles are stepped by hand, to show that both units still work.
 */
#include "mervo/modules/media_source/mac/mac_audio_unit.h"

#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace mervo {
namespace {

namespace pa = platform::audio;

// Control calls on the test thread while both units' I/O threads run
// cycles; the proof is a clean run under ThreadSanitizer.
TEST(MacAudioUnitThreadsTest, ControlCallsWhileBothIoThreadsRun) {
  auto backend = pa::VirtualBackend::create();
  backend->setPacing(pa::VirtualBackend::Pacing::Test);
  pa::ScopedBackend scoped(backend);
  const pa::AudioObjectID loop = backend->addDevice(pa::VirtualDeviceSpec::loopbackDevice("loop-uid", "Loop", 2));
  const pa::AudioObjectID a = backend->addDevice(pa::VirtualDeviceSpec::speaker("a-uid", "A", 2));
  const pa::AudioObjectID b = backend->addDevice(pa::VirtualDeviceSpec::speaker("b-uid", "B", 2));
  backend->setDefaultDevice(false, a);
  backend->setInputSine(loop, 440, -12);

  // Atomic because the callbacks count on the I/O thread while the test thread reads.
  std::atomic<int> captured{0};
  std::atomic<int> pulled{0};
  MacAudioUnit capture(kMacAudioUnitCaptureMode, true);
  capture.SetAudioDataCallback([&](MacAudioData* data) {
    if (data->size > 0) captured.fetch_add(1);
  });
  capture.SetAudioDeviceUid("loop-uid");
  MacAudioUnit playout(kMacAudioUnitPlayoutMode, true);
  playout.SetAudioDataCallback([&](MacAudioData* data) {
    std::memset(data->data, 0, data->size);
    pulled.fetch_add(1);
  });
  playout.SetAudioDeviceUid("a-uid");
  // These assertions stand before the thread is created: returning early with a joinable
  // std::thread would terminate the process. Inside the loop only EXPECT is used for the same
  // reason.
  ASSERT_EQ(capture.Start(), 0);
  ASSERT_EQ(playout.Start(), 0);

  std::atomic<bool> done{false};
  std::thread io([&] {
    while (!done.load()) backend->stepIo(1);
  });
  for (int i = 0; i < 20; ++i) {
    // Starts with b, as a is already selected, so each round is a real switch. The last round, 19,
    // is odd and ends on a, the device checked below.
    playout.SetAudioDeviceUid(i % 2 == 0 ? "b-uid" : "a-uid");
    MacAudioFormat format;
    format.floatFlag = i % 2;
    capture.SetAudioFormat(format);
    EXPECT_EQ(capture.Stop(), 0);
    EXPECT_EQ(capture.Start(), 0);
  }
  done.store(true);
  io.join();
  // Both units still run on their last devices after all that.
  const int capturedBefore = captured.load();
  const int pulledBefore = pulled.load();
  backend->clearPlayed(a);
  backend->stepIo(2);
  // With the I/O thread joined the counts are exact: two steps give two more callbacks on each
  // side and 2 * 480 frames on a, whose earlier recording was cleared.
  EXPECT_EQ(captured.load(), capturedBefore + 2);
  EXPECT_EQ(pulled.load(), pulledBefore + 2);
  EXPECT_EQ(backend->played(a).frames(), 960u);
  EXPECT_EQ(capture.Stop(), 0);
  EXPECT_EQ(playout.Stop(), 0);
  (void)b;
}

}  // namespace
}  // namespace mervo
