// The meeting manager's devices over the real SDK on a PulseAudio daemon of
// the test's own (no RTC service): the lists and which devices may be used,
// hot-plug reaching the client as one notification, the microphone test's
// levels, the speaker test's sound on the speaker and the microphone switch.

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/scoped_environment.h"
#include "vesmo/testing/audio_correlation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rtc_bridge_devices_pulse_test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

struct TestLevels : QvMeetingManager_meeting_state_delegete {
  std::mutex mutex;
  std::vector<std::pair<SteadyTime, uint32_t>> mic;
  void onRtcTestMicVolume(uint32_t volume) override {
    std::lock_guard<std::mutex> lock(mutex);
    mic.emplace_back(std::chrono::steady_clock::now(), volume);
  }
  uint32_t maxSince(SteadyTime from, SteadyTime to) {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t most = 0;
    size_t seen = 0;
    for (const auto& [at, level] : mic) {
      if (at < from || at >= to) continue;
      ++seen;
      most = std::max(most, level);
    }
    return seen == 0 ? UINT32_MAX : most;
  }
};

// Runs the main queue for a while (the manager's work and the notification live there).
void runMain(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    platform::dispatch::runMainQueueUntilIdle();
    std::this_thread::sleep_for(10ms);
  }
}

template <typename Done>
bool runMainUntil(Done done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    platform::dispatch::runMainQueueUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::shared_ptr<QvMDeviceModel> find(const QvMeetingManager::DeviceList& list, const std::string& pid) {
  for (const auto& device : list)
    if (device->pid() == pid) return device;
  return nullptr;
}

std::vector<int16_t> readFloatRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> out;
  float sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
    out.push_back(static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
  return out;
}

std::vector<int16_t> readS16Raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> out;
  int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) out.push_back(sample);
  return out;
}

// The PulseAudio index of the source named `name`, -1 when none.
long sourceIndex(const testsupport::PulseAudioDaemon& daemon, const std::string& name) {
  std::istringstream lines(daemon.pactl({"list", "short", "sources"}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long index = -1;
    std::string sourceName;
    if (fields >> index >> sourceName && sourceName == name) return index;
  }
  return -1;
}

// The sources that recording streams read from.
std::vector<long> recordedSources(const testsupport::PulseAudioDaemon& daemon) {
  std::istringstream lines(daemon.pactl({"list", "short", "source-outputs"}).out);
  std::vector<long> sources;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long output = -1;
    long source = -1;
    if (fields >> output >> source) sources.push_back(source);
  }
  return sources;
}

class RtcBridgeDevicesPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  RtcBridgeDevicesPulseTest() : PulseSpeechTest("bridge-devices") {}
};

TEST_F(RtcBridgeDevicesPulseTest, DevicesTestsAndHotPlugOnPulseAudio) {
  if (!ready()) return;
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  testsupport::PulseAudioDaemon& daemon = *daemon_;
  ASSERT_GE(daemon.loadNullSink("bridge_speaker", {{"device.description", "Bridge speaker"}}), 0);
  ASSERT_GE(
      daemon.loadMicrophone("usb_mic", {{"device.bus", "usb"}, {"device.description", "USB microphone"}}, 48000, 1), 0);
  ASSERT_TRUE(daemon.setDefaultSink("bridge_speaker"));
  ASSERT_TRUE(daemon.setDefaultSource("usb_mic"));
  scoped_ = std::make_unique<platform::audio::ScopedBackend>(platform::audio::createPulseAudioBackend());
  testsupport::ScopedEnvironment cache("XDG_CACHE_HOME", (folder_.path() / "cache").string());
  // The microphone test records into the runtime folder, which must be private.
  const std::filesystem::path runtime = daemon.dir() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  testsupport::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.string());

  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  WdSDKFlowLogManager::sharedInstance().flushForTesting();
  mervo::NqRTCCloud* sdk = mervo::NqRTCCloudImpl::getInstance();
  ASSERT_NE(sdk, nullptr);
  auto manager = QvMeetingManager::createForTesting();
  // The SDK goes first, while the manager it calls back and the daemon are there.
  struct SdkEnd {
    ~SdkEnd() { mervo::NqRTCCloudImpl::destroyInstance(); }
  } sdkEnd;
  auto levels = std::make_shared<TestLevels>();
  manager->initRtc(sdk);
  manager->setMeetingStateDelegate(levels);
  manager->setSpeakerTestResourceForTesting(CORANDEL_TEST_SOUND);

  // The lists: the usb-like microphone may be used, the null sink may not.
  ASSERT_TRUE(runMainUntil([&] { return find(manager->microphoneList(), "usb_mic") != nullptr; }));
  EXPECT_FALSE(find(manager->microphoneList(), "usb_mic")->canUse());
  ASSERT_TRUE(runMainUntil([&] { return find(manager->speakerList(), "bridge_speaker") != nullptr; }));
  EXPECT_TRUE(find(manager->speakerList(), "bridge_speaker")->canUse());

  // Hot-plug: a second usb-like microphone (its feed sink and its source) is one notification.
  std::mutex noteMutex;
  std::vector<SteadyTime> notes;
  const auto token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvMeetingManager::kMediaDeviceChangeNotification, [&](const platform::foundation::Notification&) {
        std::lock_guard<std::mutex> lock(noteMutex);
        notes.push_back(std::chrono::steady_clock::now());
      });
  runMain(500ms);
  const SteadyTime plugged = std::chrono::steady_clock::now();
  ASSERT_GE(
      daemon.loadMicrophone("usb_mic2", {{"device.bus", "usb"}, {"device.description", "USB microphone 2"}}, 48000, 1),
      0);
  runMain(3500ms);
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(token);
  {
    std::lock_guard<std::mutex> lock(noteMutex);
    ASSERT_EQ(notes.size(), 1u);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(notes[0] - plugged);
    std::printf("notification %lld ms after the plug\n", static_cast<long long>(after.count()));
    EXPECT_GE(after, 1250ms);
    EXPECT_LE(after, 2500ms);
  }
  EXPECT_NE(find(manager->microphoneList(), "usb_mic2"), nullptr);

  // The microphone test, on the microphone chosen: levels while speech plays
  // into it, near zero in silence.
  std::atomic<int> chosen{0};
  manager->setMicrophone("usb_mic", [&](bool ok) { chosen = ok ? 1 : -1; });
  ASSERT_TRUE(runMainUntil([&] { return chosen.load() != 0; }));
  EXPECT_EQ(chosen.load(), 1);
  manager->startMicrophoneTest();
  ASSERT_TRUE(runMainUntil([&] {
    const auto sources = recordedSources(daemon);
    return std::find(sources.begin(), sources.end(), sourceIndex(daemon, "usb_mic")) != sources.end();
  })) << daemon.pactl({"list", "short", "source-outputs"}).out
      << daemon.pactl({"list", "short", "sources"}).out << "current: " << manager->crtMicrophone()->pid()
      << " default: " << daemon.defaultSource();
  const std::filesystem::path speech = speech_->SpeechWav(48000, 1);
  ASSERT_FALSE(speech.empty()) << speech_->error();
  auto playback = daemon.startPlayback("usb_mic_feed", speech);
  ASSERT_NE(playback, nullptr);
  runMain(1000ms);
  const SteadyTime speaking = std::chrono::steady_clock::now();
  runMain(3000ms);
  const SteadyTime spoke = std::chrono::steady_clock::now();
  playback->stop();
  runMain(1000ms);
  const SteadyTime quiet = std::chrono::steady_clock::now();
  runMain(1500ms);
  const SteadyTime quieted = std::chrono::steady_clock::now();
  const uint32_t speechLevel = levels->maxSince(speaking, spoke);
  const uint32_t silenceLevel = levels->maxSince(quiet, quieted);
  std::printf("microphone test levels: speech max %u, silence max %u\n", speechLevel, silenceLevel);
  EXPECT_NE(speechLevel, UINT32_MAX) << "levels reported while speaking";
  EXPECT_GT(speechLevel, 0u);
  EXPECT_NE(silenceLevel, UINT32_MAX) << "levels reported in silence";
  EXPECT_LE(silenceLevel, 2u);

  // Switching the microphone moves the capture to the new source.
  std::atomic<int> switched{0};
  manager->setMicrophone("usb_mic2", [&](bool ok) { switched = ok ? 1 : -1; });
  ASSERT_TRUE(runMainUntil([&] { return switched.load() != 0; }));
  EXPECT_EQ(switched.load(), 1);
  manager->stopMicrophoneTest();
  manager->startMicrophoneTest();
  EXPECT_TRUE(runMainUntil([&] {
    const auto sources = recordedSources(daemon);
    return std::find(sources.begin(), sources.end(), sourceIndex(daemon, "usb_mic2")) != sources.end() &&
           std::find(sources.begin(), sources.end(), sourceIndex(daemon, "usb_mic")) == sources.end();
  })) << daemon.pactl({"list", "short", "source-outputs"}).out;
  manager->stopMicrophoneTest();

  // The speaker test's sound, recorded from the speaker's monitor.
  const std::filesystem::path recorded = folder_.path() / "speaker.raw";
  auto recording = daemon.startRecording("bridge_speaker.monitor", recorded, 48000, 1);
  ASSERT_NE(recording, nullptr);
  runMain(300ms);
  manager->startSpeakerTest();
  EXPECT_TRUE(manager->speakerTestStarted());
  runMain(3000ms);
  manager->stopSpeakerTest();
  recording->stop();
  const std::filesystem::path decoded = folder_.path() / "test.raw";
  const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -i '") + CORANDEL_TEST_SOUND +
                              "' -f s16le -ac 1 -ar 48000 '" + decoded.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<int16_t> source = readS16Raw(decoded);
  const std::vector<int16_t> heard = readFloatRaw(recorded);
  ASSERT_FALSE(source.empty());
  ASSERT_GT(heard.size(), source.size());
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(source, heard, 48000, 2500);
  // Judged in 100 ms windows: on a busy machine the server's capture cycle
  // can slip a block, which shifts the delay for the rest of the sound and
  // spoils a whole-sound correlation (0.73 seen) while the windows around
  // the slip are right.
  const std::vector<vesmo::test::WindowCorrelation> windows =
      vesmo::test::PerWindowCorrelation(source, heard, 48000, peak.lag_samples, 100);
  const double share = vesmo::test::ShareAtLeast(windows, 0.99);
  std::printf("speaker test correlation %.3f at %d ms, %.2f of %zu windows of 100 ms at 0.99 or more\n",
              peak.correlation, peak.lag_samples / 48, share, windows.size());
  ASSERT_GE(windows.size(), 10u);
  EXPECT_GE(share, 0.8);
  EXPECT_GE(peak.correlation, 0.5);

  manager->deviceQueue()->sync([] {});
  runMain(100ms);
}

}  // namespace
}  // namespace rtc_bridge_devices_pulse_test
