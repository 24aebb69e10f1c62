// The whole road of a device change at once: HAL notifications, the
// observer's per-second checks on a manual clock, adapter calls and the
// capture I/O thread delivering to the microphone source while its push
// callbacks come and go; meant for ThreadSanitizer.
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pd = platform::dispatch;

// The fixture sets up one built-in and one USB device for each direction, so defaults and user
// choices have somewhere to move. The source and the observer are members, which lets TearDown
// destroy them before the base fixture is torn down.
class DeviceRoadThreadsTest : public testing::AudioLayerTest {
 protected:
  // Rounds for the hal, seconds and adapter threads; each consumer thread runs three times as
  // many, 120.
  static constexpr int kRounds = 40;

  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);  // thousands of routine lines would only slow the run
    AudioLayerTest::SetUp();
    mic_ = backend_->addDevice(pa::VirtualDeviceSpec::microphone("builtin-mic", "Built-in Microphone"));
    usbMic_ = backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("usb-mic", "USB Microphone", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    spk_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("builtin-spk", "Built-in Speaker"));
    usbSpk_ = backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("usb-spk", "USB Speaker", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(true, mic_);
    backend_->setDefaultDevice(false, spk_);
    backend_->setInputSine(mic_, 440, -12);
    backend_->setInputSine(usbMic_, 880, -12);
    // This uid names a speaker that does not exist yet. The hal thread adds it in round 0 and then
    // removes and re-adds it, so the loopback's playout device itself comes and goes.
    loopback()->setPlayoutDeviceUid("hot-spk");
  }

  void TearDown() override {
    // The test body has normally reset the observer already, and a second reset of an empty
    // unique_ptr does nothing.
    observer_.reset();
    source_.reset();
    AudioLayerTest::TearDown();
    logSetLevel(savedLevel_);
  }

  int savedLevel_ = 0;
  pa::AudioObjectID mic_ = 0;
  pa::AudioObjectID usbMic_ = 0;
  pa::AudioObjectID spk_ = 0;
  pa::AudioObjectID usbSpk_ = 0;
  std::unique_ptr<MacMicrophoneSource> source_;
  std::unique_ptr<NqMacAudioDeveiceObser> observer_;
};

TEST_F(DeviceRoadThreadsTest, NotificationsChecksAdapterCallsAndDeliveriesTogether) {
  source_ = std::make_unique<MacMicrophoneSource>();
  std::atomic<uint64_t> keeperCalls{0};
  // The keeper is registered before Start and never removed during the run, so its count can be
  // compared with the source's own buffer count at the end.
  source_->SetPushMediaDataCb(
      [&](const AudioFrame* frame) {
        keeperCalls.fetch_add(1);
        if (frame->callback_) frame->callback_(200);
      },
      "keeper");
  ASSERT_TRUE(source_->Start().ok());
  ASSERT_EQ(NqMacAudioPlayer::sharedInstance()->startAudioPlay(), 0);

  observer_ = std::make_unique<NqMacAudioDeveiceObser>();
  std::atomic<uint64_t> reports{0};
  // The three blocks share one atomic counter, because reports can arrive while other threads run;
  // the test only asks how many came, not which kind.
  observer_->setDeviceBlock([&](int32_t, uint64_t, const std::string&) { reports.fetch_add(1); });
  observer_->setVolumeBlock([&](int32_t, uint64_t, uint32_t) { reports.fetch_add(1); });
  observer_->setDefaultDeviceBlock([&](uint64_t, const std::string&, const std::string&) { reports.fetch_add(1); });

  std::atomic<bool> done{false};
  // The capture (and playout) I/O thread.
  std::thread io([&] {
    // Delivery goes on until the other threads have been joined, so their changes happen while
    // buffers are moving.
    while (!done.load()) {
      backend_->stepIo(1);
      std::this_thread::yield();
    }
  });
  // Devices come and go, defaults, volumes and rates change: the HAL's
  // notification thread runs the observer's listeners.
  std::thread hal([&] {
    pa::AudioObjectID hotMic = 0;
    pa::AudioObjectID hotSpk = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Even rounds add the hot pair and odd rounds remove it. With 40 rounds, round 39 is a
      // removal, so neither hot device is left when the thread ends.
      if (hotMic != 0) {
        backend_->removeDevice(hotMic);
        backend_->removeDevice(hotSpk);
        hotMic = hotSpk = 0;
      } else {
        hotMic = backend_->addDevice(
            pa::VirtualDeviceSpec::microphone("hot-mic", "Hot Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
        hotSpk = backend_->addDevice(
            pa::VirtualDeviceSpec::speaker("hot-spk", "Hot Speaker", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
      }
      // The default input alternates by round, while the default output is the USB speaker in
      // every third round. Round 39 leaves both defaults on the USB devices.
      backend_->setDefaultDevice(true, round % 2 ? usbMic_ : mic_);
      backend_->setDefaultDevice(false, round % 3 ? spk_ : usbSpk_);
      backend_->setVolume(usbMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                          round % 2 ? 0.4f : 0.6f);
      backend_->setVolume(mic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                          round % 2 ? 0.6f : 0.4f);
      // Rates change in rounds 0, 5, 10 and so on up to 35. Stepping by five alternates parity, so
      // round 0 asks for 48000, round 5 for 44100 and round 10 for 48000 again.
      if (round % 5 == 0) {
        backend_->setNominalSampleRate(mic_, pa::kAudioObjectPropertyScopeGlobal, round % 2 ? 44100 : 48000);
        backend_->setNominalSampleRate(spk_, pa::kAudioObjectPropertyScopeGlobal, round % 2 ? 44100 : 48000);
      }
      std::this_thread::yield();
    }
  });
  // The monitor thread's seconds.
  std::thread seconds([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Advancing one interval and then waiting keeps the rounds apart, which the later check for
      // at least 40 checks relies on.
      clock_->advance(NqMacAudioDeveiceObser::kCheckInterval);
      observer_->waitForMonitorIdle();
    }
  });
  // The user's choices and the sink's restarts.
  std::thread adapter([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 4) {
        case 0: source_->SetCurrentDeviceId("usb-mic"); break;
        case 1: NqMacAudioDeviceAdapte::setOutputDeviceId(std::string("usb-spk")); break;
        case 2: source_->SetCurrentDeviceId(nullptr); break;
        case 3: NqMacAudioDeviceAdapte::setOutputDeviceId(std::nullopt); break;
      }
      // Rounds 0, 7, 14, 21, 28 and 35 add a playout restart right after a device choice.
      if (round % 7 == 0) NqMacAudioDeviceAdapte::restartPlayoutOnly();
      (void)source_->GetCurrentDeviceId();
      (void)source_->GetCurrentDeviceName();
    }
  });
  // Consumers come and go while frames are delivered; the engine switches
  // the gain loop on and off.
  std::vector<std::thread> consumers;
  for (int w = 0; w < 2; ++w) {
    consumers.emplace_back([&, w] {
      for (int round = 0; round < kRounds * 3; ++round) {
        // The worker number is part of the name, as in "c0-2" and "c1-2", so the threads never
        // remove each other's callback or the keeper.
        const std::string name = "c" + std::to_string(w) + "-" + std::to_string(round % 3);
        source_->SetPushMediaDataCb([](const AudioFrame* frame) { (void)frame->length_; }, name);
        // Both workers toggle this one setting against each other. Their last round is 119, so
        // each ends by switching it off.
        source_->EnableAutoAdjustVolume(round % 2 == 0);
        source_->RemovePushMediaDataCb(name);
        std::this_thread::yield();
      }
    });
  }

  // The threads making changes are joined before done is set, so the I/O thread is still
  // delivering during their last rounds.
  hal.join();
  seconds.join();
  adapter.join();
  for (std::thread& t : consumers) t.join();
  done.store(true);
  io.join();
  pa::AudioHardwareFlushListeners();

  // One more buffer applies what was still deferred.
  backend_->stepIo(1);
  // Consumers remove what they add, so only the keeper may remain.
  EXPECT_EQ(source_->callbackCount(), 1);
  EXPECT_EQ(source_->getState(), MediaState::Started);
  // Equality means no buffer skipped the keeper or reached it twice while other callbacks came and
  // went. The I/O thread must be joined first, or the two counts could be read on either side of a
  // delivery.
  EXPECT_EQ(keeperCalls.load(), source_->bufferCount());
  EXPECT_GT(keeperCalls.load(), 0u);
  EXPECT_GT(reports.load(), 0u);
  EXPECT_GE(observer_->checkCount(), static_cast<uint64_t>(kRounds));
  std::printf("%llu buffers, %llu observer reports and %llu checks while the road ran\n",
              static_cast<unsigned long long>(source_->bufferCount()), static_cast<unsigned long long>(reports.load()),
              static_cast<unsigned long long>(observer_->checkCount()));

  // The road still works afterwards: a user's choice moves capture there.
  source_->SetCurrentDeviceId("usb-mic");
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), usbMic_);
  const uint64_t before = keeperCalls.load();
  backend_->stepIo(2);
  EXPECT_EQ(keeperCalls.load(), before + 2);

  // No listener call and no check reaches the observer once it has gone.
  observer_.reset();
  // The baseline is taken after the reset, so a report that finishes during destruction is not
  // mistaken for a late one.
  const uint64_t reported = reports.load();
  // A volume change, a new device and an elapsed interval would each give a live observer
  // something to notice. 0.3 is neither of the levels the hal thread set. The flush then runs
  // pending listeners before the count is compared.
  backend_->setVolume(usbMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain, 0.3f);
  backend_->addDevice(pa::VirtualDeviceSpec::microphone("late-mic", "Late Mic"));
  clock_->advance(NqMacAudioDeveiceObser::kCheckInterval);
  pa::AudioHardwareFlushListeners();
  EXPECT_EQ(reports.load(), reported);
}

}  // namespace
}  // namespace mervo
