// Microphones that come and go on a PulseAudio daemon of the test's own: the
// observer's check, run when a manual clock moves one second, moves capture
// after them, and what the capture unit then delivers is what was played into
// the microphone it moved to.
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_auto_choice.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "platform/dispatch/clock.h"
#include "tests/support/pulse_speech_test.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pd = platform::dispatch;

constexpr int kRate = 48000;
constexpr double kMinPeak = 0.99;
constexpr double kMaxOtherPeak = 0.5;
constexpr int kMaxLagMs = 3000;
// Only against a hang: waits for the daemon's events and for audio.
constexpr int kSafetyRounds = 3000;
constexpr int kPollMs = 10;
constexpr size_t kRecordsBeforeFeed = 20;
constexpr size_t kFeedSamples = 4 * kRate;

using Report = std::tuple<int32_t, uint64_t, std::string>;  // state, type, id

bool pollUntil(const std::function<bool()>& done) {
  for (int round = 0; round < kSafetyRounds; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return done();
}

class NqMacAudioAutoChoicePulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  NqMacAudioAutoChoicePulseTest() : PulseSpeechTest("auto-choice-pulse") {}
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    const std::vector<int16_t>& speech = speech_->Speech(kRate);
    ASSERT_GE(speech.size(), kFeedSamples) << speech_->error();
    // A few seconds of it keep the three hearings short.
    speechA_.assign(speech.begin(), speech.begin() + kFeedSamples);
    // Another sound for the second microphone: the same speech backwards
    // does not correlate with it.
    speechB_.assign(speechA_.rbegin(), speechA_.rend());
    wavA_ = folder_.path() / "feed_a.wav";
    wavB_ = folder_.path() / "feed_b.wav";
    ASSERT_TRUE(vesmo::test::WriteWav(wavA_, speechA_, kRate, 1));
    ASSERT_TRUE(vesmo::test::WriteWav(wavB_, speechB_, kRate, 1));

    std::string error;
    ASSERT_GE(daemon_->loadNullSink("desk_speaker", {{"device.class", "sound"}, {"device.bus", "pci"}}, kRate, 2,
                                    &error),
              0)
        << error;
    ASSERT_TRUE(daemon_->setDefaultSink("desk_speaker"));
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
  }

  void TearDown() override {
    observer_.reset();
    testing::resetAudioUnits();
    scopedClock_.reset();
    PulseSpeechTest::TearDown();
  }

  int loadMic(const std::string& name, const std::string& bus) {
    std::string error;
    const int module = daemon_->loadMicrophone(name, {{"device.bus", bus}, {"device.description", name}}, kRate, 1,
                                               nullptr, &error);
    EXPECT_GE(module, 0) << error;
    return module;
  }
  // Plugged in again over the feed that stayed: a new source of the same name.
  int reloadMic(const std::string& name, const std::string& bus) {
    std::string error;
    const int module = daemon_->loadRemappedSource(name, name + "_feed.monitor",
                                                   {{"device.bus", bus}, {"device.description", name}}, kRate, 1,
                                                   &error);
    EXPECT_GE(module, 0) << error;
    return module;
  }

  // The backend, the clock, the units and the observer, whose reports are
  // kept; capture runs with every delivered sample kept.
  void startObserving() {
    scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
    clock_ = std::make_shared<pd::ManualClock>();
    scopedClock_ = std::make_unique<pd::ScopedClock>(clock_);
    auto capture = NqMacAudioCapture::sharedInstance();
    NqMacAudioPlayer::sharedInstance();
    observer_ = std::make_unique<NqMacAudioDeveiceObser>();
    observer_->setDeviceBlock([this](int32_t state, uint64_t type, const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(state, type, id);
    });
    observer_->setDefaultDeviceBlock([this](uint64_t type, const std::string& previous, const std::string& now) {
      std::lock_guard<std::mutex> lock(mutex_);
      defaults_.emplace_back(static_cast<int32_t>(type), type, previous + ">" + now);
    });
    capture->setAudioDataBlock([this](NqMacCaptureAudioData* data) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++records_;
      captured_.insert(captured_.end(), data->data, data->data + data->length / 2);
    });
  }

  bool observerLists(const std::string& uid) {
    std::shared_lock<std::shared_mutex> read(observer_->lock());
    const std::vector<std::string> ids = nqAudioRecordIds(observer_->inputDetectionArray());
    return std::find(ids.begin(), ids.end(), uid) != ids.end();
  }
  std::string observerDefaultInput() {
    std::shared_lock<std::shared_mutex> read(observer_->lock());
    return nqAudioRecordIdText(observer_->InputDefault());
  }

  void check() {
    clock_->advance(std::chrono::seconds(1));
    observer_->waitForMonitorIdle();
  }

  // Plays the feed into the microphone's sink while capture runs and
  // correlates what capture delivered from then on with it; the other
  // microphone's sound must not be in it.
  double heard(const std::string& mic, const std::filesystem::path& wav, const std::vector<int16_t>& sound,
               const std::vector<int16_t>& other) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      captured_.clear();
      records_ = 0;
    }
    EXPECT_TRUE(pollUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return records_ >= kRecordsBeforeFeed;
    })) << "capture delivers nothing on " << mic;
    EXPECT_TRUE(daemon_->play(mic + "_feed", wav));
    const size_t wanted = sound.size() + static_cast<size_t>(kRate);
    pollUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return captured_.size() >= wanted;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_GE(captured_.size(), wanted);
    const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(sound, captured_, kRate, kMaxLagMs);
    const vesmo::test::CorrelationPeak wrong = vesmo::test::PeakCorrelation(other, captured_, kRate, kMaxLagMs);
    EXPECT_LT(wrong.correlation, kMaxOtherPeak) << mic << " carries the other microphone's sound";
    std::printf("%s: %zu samples, peak %.4f at lag %d samples, other sound %.4f\n", mic.c_str(), captured_.size(),
                peak.correlation, peak.lag_samples, wrong.correlation);
    return peak.correlation;
  }

  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<Report> defaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return defaults_;
  }

  std::vector<int16_t> speechA_;
  std::vector<int16_t> speechB_;
  std::filesystem::path wavA_;
  std::filesystem::path wavB_;
  std::shared_ptr<pd::ManualClock> clock_;
  std::unique_ptr<pd::ScopedClock> scopedClock_;
  std::unique_ptr<NqMacAudioDeveiceObser> observer_;

  std::mutex mutex_;
  std::vector<Report> reports_;
  std::vector<Report> defaults_;
  std::vector<int16_t> captured_;
  size_t records_ = 0;
};

TEST_F(NqMacAudioAutoChoicePulseTest, UserSetMicrophoneUnpluggedMovesCaptureToTheOtherAndBack) {
  const int moduleA = loadMic("mic_a", "usb");
  ASSERT_GE(moduleA, 0);
  ASSERT_GE(loadMic("mic_b", "usb"), 0);
  ASSERT_TRUE(daemon_->setDefaultSource("mic_b"));
  startObserving();
  auto capture = NqMacAudioCapture::sharedInstance();

  NqMacAudioDeviceAdapte::setInputDeviceId(std::string("mic_a"));
  ASSERT_EQ(capture->getAudioDeviceId(), "mic_a");
  ASSERT_EQ(capture->startAudioCapture(), 0);
  EXPECT_GE(heard("mic_a", wavA_, speechA_, speechB_), kMinPeak);

  ASSERT_TRUE(daemon_->unloadModule(moduleA));
  ASSERT_TRUE(pollUntil([&] { return !observerLists("mic_a"); }));
  check();
  EXPECT_EQ(capture->getAudioDeviceId(), "mic_b");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), "mic_a");
  EXPECT_GE(heard("mic_b", wavB_, speechB_, speechA_), kMinPeak);

  ASSERT_GE(reloadMic("mic_a", "usb"), 0);
  ASSERT_TRUE(pollUntil([&] { return observerLists("mic_a"); }));
  check();
  EXPECT_EQ(capture->getAudioDeviceId(), "mic_a");
  EXPECT_GE(heard("mic_a", wavA_, speechA_, speechB_), kMinPeak);
  EXPECT_EQ(capture->stopAudioCapture(), 0);

  // Active, removed, active on the other, added, active again.
  const std::vector<Report> got = reports();
  const std::vector<Report> wanted{
      {2, 0, "mic_a"}, {1, 0, "mic_a"}, {2, 0, "mic_b"}, {0, 0, "mic_a"}, {2, 0, "mic_a"}};
  std::vector<Report> microphones;
  for (const Report& report : got) {
    if (std::get<1>(report) == 0) microphones.push_back(report);
  }
  EXPECT_EQ(microphones, wanted);
}

TEST_F(NqMacAudioAutoChoicePulseTest, SystemDefaultMicrophoneChangedIsFollowedWithinOneCheck) {
  ASSERT_GE(loadMic("mic_builtin", "pci"), 0);
  ASSERT_GE(loadMic("mic_usb", "usb"), 0);
  ASSERT_TRUE(daemon_->setDefaultSource("mic_builtin"));
  startObserving();
  auto capture = NqMacAudioCapture::sharedInstance();
  ASSERT_EQ(capture->getAudioDeviceId(), "mic_builtin");
  ASSERT_EQ(capture->startAudioCapture(), 0);

  ASSERT_TRUE(daemon_->setDefaultSource("mic_usb"));
  ASSERT_TRUE(pollUntil([&] { return observerDefaultInput() == "mic_usb"; }));
  check();
  EXPECT_EQ(capture->getAudioDeviceId(), "mic_usb");
  EXPECT_GE(heard("mic_usb", wavB_, speechB_, speechA_), kMinPeak);
  EXPECT_EQ(capture->stopAudioCapture(), 0);

  const std::vector<Report> wantedDefaults{{0, 0, "mic_builtin>mic_usb"}};
  EXPECT_EQ(defaults(), wantedDefaults);
  std::vector<Report> microphones;
  for (const Report& report : reports()) {
    if (std::get<1>(report) == 0) microphones.push_back(report);
  }
  const std::vector<Report> wanted{{2, 0, "mic_builtin"}, {2, 0, "mic_usb"}};
  EXPECT_EQ(microphones, wanted);
}

}  // namespace
}  // namespace mervo
