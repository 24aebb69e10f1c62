// The device utilities over a PulseAudio daemon of the test's own, with
// devices made by pactl.

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"

#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulseaudio_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace mervo {
namespace {

namespace pa = platform::audio;

// Only against a hang: the backend learns of pactl's changes from the
// server's events, a little after pactl returns.
constexpr int kSafetyRounds = 2000;
// Together with kSafetyRounds this bounds one wait: 2000 rounds of 5 ms are about ten seconds,
// plus the time the checks themselves take.
constexpr auto kPollPause = std::chrono::milliseconds(5);

// Runs the condition again and again, so it has to ask the backend afresh on each call; a value
// read beforehand and captured would never change.
bool eventually(const std::function<bool()>& done) {
  for (int round = 0; round < kSafetyRounds; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(kPollPause);
  }
  // One more check after the last pause, so a change that arrives during that pause still counts.
  return done();
}

// Hands back a copy, because input() and output() pass in a temporary list that is gone when they
// return.
std::optional<NqAudioDeviceRecord> find(const NqAudioDeviceRecordArray& records, const std::string& uid) {
  for (const NqAudioDeviceRecord& record : records) {
    if (record[kDevicePIdKey] == uid) return record;
  }
  return std::nullopt;
}

std::optional<NqAudioDeviceRecord> input(const std::string& uid) {
  return find(NqMacAudioDeviceUtil::getAllInputAudioDevices(), uid);
}
std::optional<NqAudioDeviceRecord> output(const std::string& uid) {
  return find(NqMacAudioDeviceUtil::getAllOutputAudioDevices(), uid);
}

class NqMacAudioDeviceUtilPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon_ = testsupport::PulseAudioDaemon::start(&why);
    // GTEST_SKIP leaves SetUp at once and the test body does not run; TearDown still does, with
    // both members empty, which the resets there tolerate.
    if (daemon_ == nullptr) GTEST_SKIP() << why;
    pa::PulseAudioBackendOptions options;
    options.server = daemon_->serverAddress();
    scoped_.emplace(pa::createPulseAudioBackend(options));
  }
  void TearDown() override {
    // The backend goes first, while the server it is connected to is still running.
    scoped_.reset();
    daemon_.reset();
  }

  // Loading a microphone takes two modules, the source and the feed behind it; a test that wants
  // to unplug the device needs both indices, the feed's through feedModule.
  int microphone(const std::string& name, const testsupport::PulseAudioDaemon::Properties& properties,
                 int* feedModule = nullptr) {
    std::string error;
    const int module = daemon_->loadMicrophone(name, properties, 48000, 2, feedModule, &error);
    // A check that returns early would not compile in a function with a result, so a failed load
    // is recorded here and the negative index is passed on.
    EXPECT_GE(module, 0) << error;
    return module;
  }

  std::unique_ptr<testsupport::PulseAudioDaemon> daemon_;
  std::optional<pa::ScopedBackend> scoped_;
};

TEST_F(NqMacAudioDeviceUtilPulseTest, SourceNamedWithSpeakerIsNoInput) {
  microphone("desk_Speaker_mic", {{"device.description", "Desk"}});
  microphone("desk_mic", {{"device.description", "Desk microphone"}});

  // Waits for the microphone loaded last, so that the absence checked next is the filter at work
  // and not the backend lagging behind the server.
  ASSERT_TRUE(eventually([] { return input("desk_mic").has_value(); }));
  EXPECT_FALSE(input("desk_Speaker_mic").has_value());
  // Its feed is a plain output.
  EXPECT_TRUE(output("desk_Speaker_mic_feed").has_value());
}

TEST_F(NqMacAudioDeviceUtilPulseTest, UsbPairListsWithUsbTransport) {
  std::string error;
  ASSERT_GE(
      daemon_->loadNullSink("usb_headset_out",
                            {{"device.bus", "usb"}, {"device.class", "sound"}, {"device.description", "USB Headset"}},
                            48000, 2, &error),
      0)
      << error;
  microphone("usb_headset_in", {{"device.bus", "usb"}, {"device.description", "USB Headset Microphone"}});

  ASSERT_TRUE(eventually([] { return input("usb_headset_in") && output("usb_headset_out"); }));
  const NqAudioDeviceRecord in = *input("usb_headset_in");
  const NqAudioDeviceRecord out = *output("usb_headset_out");
  EXPECT_EQ(in[kDeviceTransport], pa::kAudioDeviceTransportTypeUSB);
  EXPECT_EQ(out[kDeviceTransport], pa::kAudioDeviceTransportTypeUSB);
  EXPECT_EQ(in[kDeviceNameKey], "USB Headset Microphone");
  EXPECT_EQ(out[kDeviceNameKey], "USB Headset");
  // Sink and source are separate devices with an id of their own, unlike a headset that has both
  // directions under one id.
  EXPECT_NE(in[kDeviceIIdKey], out[kDeviceIIdKey]);
  // The usb pair is what the preferred-device pass picks over built-in ones.
  EXPECT_EQ((*NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(
                NqMacAudioDeviceUtil::getAllInputAudioDevices()))[kDevicePIdKey],
            "usb_headset_in");
}

TEST_F(NqMacAudioDeviceUtilPulseTest, DefaultFlagFollowsTheServersDefaultSource) {
  microphone("first_mic", {{"device.bus", "usb"}});
  microphone("second_mic", {{"device.bus", "usb"}});
  ASSERT_TRUE(eventually([] { return input("first_mic") && input("second_mic"); }));

  // Whichever source the server had chosen by itself, at least one of the two rounds has to see
  // the default move.
  for (const std::string name : {"second_mic", "first_mic"}) {
    ASSERT_TRUE(daemon_->setDefaultSource(name));
    const std::string other = name == "first_mic" ? "second_mic" : "first_mic";
    // The two lookups read two separate lists and may straddle the change; the next poll then
    // settles it.
    EXPECT_TRUE(eventually([&] {
      const auto chosen = input(name);
      const auto left = input(other);
      return chosen && left && (*chosen)[kDeviceIsDefault] == true && (*left)[kDeviceIsDefault] == false;
    })) << name;
    // The single-device read asks for the default by another path than the list flags, so it gets
    // a wait of its own.
    EXPECT_TRUE(eventually([&] { return NqMacAudioDeviceUtil::getDefaultUsingInputDevice()[kDevicePIdKey] == name; }))
        << name;
  }
}

TEST_F(NqMacAudioDeviceUtilPulseTest, VolumeSetWithPactlReadsBack) {
  microphone("level_mic", {{"device.bus", "usb"}});
  ASSERT_TRUE(eventually([] { return input("level_mic").has_value(); }));
  const uint32_t id = (*input("level_mic"))[kDeviceIIdKey].get<uint32_t>();

  ASSERT_TRUE(daemon_->setSourceVolume("level_mic", "40%"));
  EXPECT_TRUE(eventually([&] {
    const float volume = NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(id);
    return volume > 0.39f && volume < 0.41f;
  })) << NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(id);

  // And the other way: our write is what the server reports.
  NqMacAudioDeviceUtil::setInputDeviceVolume(0.5f, id);
  // PulseAudio counts 65536 as full volume, so 0.5 is 32768 raw, here with about one percent of
  // leeway. The 40% set before is about 26214 and lies outside, so a write that had no effect is
  // noticed.
  EXPECT_TRUE(eventually([&] {
    const long raw = daemon_->sourceVolume("level_mic");
    return raw > 32768 - 700 && raw < 32768 + 700;
  })) << daemon_->sourceVolume("level_mic");
}

TEST_F(NqMacAudioDeviceUtilPulseTest, ReloadedDeviceKeepsItsUidAndGetsANewId) {
  int feed = -1;
  const int module = microphone("replug_mic", {{"device.bus", "usb"}}, &feed);
  ASSERT_TRUE(eventually([] { return input("replug_mic").has_value(); }));
  const uint32_t before = (*input("replug_mic"))[kDeviceIIdKey].get<uint32_t>();

  ASSERT_TRUE(daemon_->unloadModule(module));
  ASSERT_TRUE(daemon_->unloadModule(feed));
  // The device must be seen to disappear first; otherwise the next wait could be met by the old
  // record, and both ids would be the same.
  ASSERT_TRUE(eventually([] { return !input("replug_mic").has_value(); }));
  microphone("replug_mic", {{"device.bus", "usb"}});
  ASSERT_TRUE(eventually([] { return input("replug_mic").has_value(); }));
  const uint32_t after = (*input("replug_mic"))[kDeviceIIdKey].get<uint32_t>();
  EXPECT_NE(after, before);
  // Id 0 stands for no device, so being different from the old id is not enough.
  EXPECT_NE(after, 0u);
}

}  // namespace
}  // namespace mervo
