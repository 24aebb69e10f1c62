// A PulseAudio daemon of the test's own as the machine's audio: a USB
// headset plugged in and pulled, the default output moved with pactl, and
// the microphone in use muted, as the device callback and pactl see them.
#include "mervo/modules/device_manager/mac/audio_detection.h"

#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/pulseaudio_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::DetectionRecorder;
using Texts = std::vector<std::string>;

bool listed(const NqAudioDeviceRecordArray& records, const std::string& uid) {
  return std::any_of(records.begin(), records.end(),
                     [&](const NqAudioDeviceRecord& record) { return record.value(kDevicePIdKey, "") == uid; });
}

bool has(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The device changes among the events, in order.
Texts changes(const DetectionRecorder& recorder) {
  Texts out;
  for (const std::string& text : recorder.texts()) {
    if (text.rfind("change ", 0) == 0) out.push_back(text);
  }
  return out;
}

class AudioDetectionPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    std::string error;
    ASSERT_GE(daemon_->loadNullSink("desk_speaker", {{"device.class", "sound"}, {"device.bus", "pci"}}, 48000, 2,
                                    &error),
              0)
        << error;
    ASSERT_GE(daemon_->loadMicrophone("desk_mic", {{"device.bus", "pci"}}, 48000, 1, nullptr, &error), 0) << error;
    ASSERT_TRUE(daemon_->setDefaultSink("desk_speaker"));
    ASSERT_TRUE(daemon_->setDefaultSource("desk_mic"));
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
    scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
    ASSERT_TRUE(eventually([] {
      return listed(NqMacAudioDeviceUtil::getAllInputAudioDevices(), "desk_mic") &&
             NqMacAudioDeviceUtil::getDefaultUsingOutputDevice().value(kDevicePIdKey, "") == "desk_speaker" &&
             NqMacAudioDeviceUtil::getDefaultUsingInputDevice().value(kDevicePIdKey, "") == "desk_mic";
    }));
    detection_ = std::make_unique<AudioDetection>();
    detection_->SetDeviceCallback(&recorder_);
  }

  void TearDown() override {
    detection_.reset();
    NqMacAudioCapture::destroySharedIntance();
    NqMacAudioPlayer::destroySharedIntance();
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
    PulseSpeechTest::TearDown();
  }

  // Waits for the daemon's events.
  static bool eventually(const std::function<bool()>& done) {
    waitFor(done);
    return done();
  }

  // The pair's two modules: the headphones, then the microphone.
  std::vector<int> plugHeadset() {
    std::string error;
    const int out = daemon_->loadNullSink(
        "usb_headset_out", {{"device.class", "sound"}, {"device.bus", "usb"}, {"device.description", "USB Headset"}},
        48000, 2, &error);
    EXPECT_GE(out, 0) << error;
    const int in = daemon_->loadRemappedSource("usb_headset_in", "usb_headset_out.monitor",
                                               {{"device.bus", "usb"}, {"device.description", "USB Headset Mic"}},
                                               48000, 1, &error);
    EXPECT_GE(in, 0) << error;
    return {out, in};
  }

  std::string sourceMute(const std::string& source) const {
    const auto result = daemon_->pactl({"get-source-mute", source});
    return result.code == 0 ? result.out : "pactl failed: " + result.err;
  }

  DetectionRecorder recorder_;
  std::unique_ptr<AudioDetection> detection_;
};

TEST_F(AudioDetectionPulseTest, UsbHeadsetPluggedAndPulledReachesTheCallback) {
  const std::vector<int> modules = plugHeadset();
  ASSERT_TRUE(eventually([&] {
    const Texts seen = changes(recorder_);
    return has(seen, "change usb_headset_out 1 0") && has(seen, "change usb_headset_in 0 0");
  })) << ::testing::PrintToString(recorder_.texts());
  Texts plugged = changes(recorder_);
  std::sort(plugged.begin(), plugged.end());
  EXPECT_EQ(plugged, (Texts{"change usb_headset_in 0 0", "change usb_headset_out 1 0"}));

  recorder_.clear();
  ASSERT_TRUE(daemon_->unloadModule(modules[1]));
  ASSERT_TRUE(daemon_->unloadModule(modules[0]));
  ASSERT_TRUE(eventually([&] {
    const Texts seen = changes(recorder_);
    return has(seen, "change usb_headset_out 1 1") && has(seen, "change usb_headset_in 0 1");
  })) << ::testing::PrintToString(recorder_.texts());
  Texts pulled = changes(recorder_);
  std::sort(pulled.begin(), pulled.end());
  EXPECT_EQ(pulled, (Texts{"change usb_headset_in 0 1", "change usb_headset_out 1 1"}));
}

TEST_F(AudioDetectionPulseTest, DefaultSinkSetWithPactlIsReportedWithThePreviousOne) {
  plugHeadset();
  ASSERT_TRUE(eventually([&] { return has(changes(recorder_), "change usb_headset_out 1 0"); }));
  ASSERT_EQ(daemon_->pactl({"set-default-sink", "usb_headset_out"}).code, 0);
  ASSERT_TRUE(eventually([&] { return has(recorder_.texts(), "default desk_speaker usb_headset_out 1"); }))
      << ::testing::PrintToString(recorder_.texts());
  for (const std::string& text : recorder_.texts()) {
    if (text.rfind("default ", 0) == 0) {
      EXPECT_EQ(text, "default desk_speaker usb_headset_out 1");
    }
  }
}

TEST_F(AudioDetectionPulseTest, MuteOfTheMicrophoneInUseIsWhatPactlShows) {
  ASSERT_NE(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), 0u);
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->getAudioDeviceId(), "desk_mic");
  ASSERT_EQ(sourceMute("desk_mic"), "Mute: no\n");

  EXPECT_EQ(detection_->setCurrentDeviceMute(0, true), 0);
  EXPECT_TRUE(eventually([&] { return sourceMute("desk_mic") == "Mute: yes\n"; })) << sourceMute("desk_mic");
  EXPECT_TRUE(eventually([&] { return detection_->getCurrentDeviceMute(0); }));

  EXPECT_EQ(detection_->setCurrentDeviceMute(0, false), 0);
  EXPECT_TRUE(eventually([&] { return sourceMute("desk_mic") == "Mute: no\n"; })) << sourceMute("desk_mic");
  // The speaker in use was not touched.
  EXPECT_EQ(daemon_->pactl({"get-sink-mute", "desk_speaker"}).out, "Mute: no\n");
}

}  // namespace
}  // namespace mervo
