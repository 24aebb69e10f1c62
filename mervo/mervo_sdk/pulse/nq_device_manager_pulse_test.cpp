// The device manager over a PulseAudio daemon of the suite's own (one start
// for every check): a headset plugged and pulled reaches the hub, the speaker
// test plays on the speaker the manager selected, and mute reaches the device
// in use as pactl shows it.
#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"
#include "mervo/mervo_sdk/src/nq_device_manager_test_support.h"

#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/program.h"
#include "tests/support/pulseaudio_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;
using Texts = std::vector<std::string>;

// Sinks, microphones and recordings all use this rate. measure() takes it for granted too, so it
// gives the right tone level only for samples recorded at it.
constexpr int kRate = 48000;
constexpr double kToneHz = 1000;
// These PulseAudio names are also the ids the device layer reports under kDevicePIdKey. With
// ".monitor" appended, a speaker's name gives the source that carries what it plays.
constexpr const char* kDeskSpeaker = "desk_speaker";
constexpr const char* kUsbSpeaker = "usb_speaker";
constexpr const char* kDeskMic = "desk_mic";
constexpr const char* kUsbMic = "usb_mic";

using RecordingHub = testing::RecordingDeviceHub;
using testing::idsOf;

bool has(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The file is raw floats without a header. Part of a sample at the end, as a recording still being
// written may have, is dropped: 10 bytes give 2 samples. The bytes are copied because a string's
// buffer need not be aligned for floats.
std::vector<float> readFloats(const fs::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Full scale 1.0 gives 0 dB and 0.1 gives -20 dB. Silence is pinned to -200 because the logarithm
// of zero would be minus infinity.
double dbfs(double rms) { return rms > 0 ? 20.0 * std::log10(rms) : -200.0; }

// RMS of the whole block and of its component at `hz` alone (Goertzel; one
// second at the rate puts a whole-hertz tone exactly on its bin).
struct SecondMeasure {
  double rmsDb = -200;
  double toneDb = -200;
};

// Multiplying by a phasor turning at `hz` makes a sine of amplitude A add up to A * count / 2,
// hence the factor 2; dividing by the square root of 2 turns amplitude into RMS. A pure tone of
// amplitude 0.25 has an RMS of 0.177, so both results are about -15 dBFS and their gap is near 0.
// `count` must not be zero, as both results divide by it.
SecondMeasure measure(const float* samples, size_t count, double hz) {
  double energy = 0;
  std::complex<double> sum = 0;
  for (size_t i = 0; i < count; ++i) {
    energy += double(samples[i]) * samples[i];
    sum += double(samples[i]) * std::polar(1.0, -2.0 * M_PI * hz * double(i) / kRate);
  }
  const double amplitude = 2.0 * std::abs(sum) / double(count);
  return {dbfs(std::sqrt(energy / double(count))), dbfs(amplitude / std::sqrt(2.0))};
}

// The capture, player and adapter instances are shared by the whole process and outlive a fixture,
// so they are reset around each test. Otherwise a later test could meet objects tied to a daemon
// that is gone.
class NqDeviceManagerPulseTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A missing tool or a daemon that will not start skips the test instead of failing it.
    // TearDown still runs after a skip, so it has to cope with members that were never set.
    for (const char* tool : {"sox", "parec"}) {
      if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    std::string why;
    daemon_ = testsupport::PulseAudioDaemon::start(&why);
    if (!daemon_) GTEST_SKIP() << why;
    std::string error;
    // The load calls report failure with a negative number. On success they return the module
    // index, which plugAndPullAHeadset later hands to unloadModule.
    ASSERT_GE(daemon_->loadNullSink(kDeskSpeaker, {{"device.class", "sound"}, {"device.bus", "pci"}}, kRate, 2, &error),
              0)
        << error;
    ASSERT_GE(daemon_->loadNullSink(kUsbSpeaker, {{"device.class", "sound"}, {"device.bus", "usb"}}, kRate, 2, &error),
              0)
        << error;
    ASSERT_GE(daemon_->loadMicrophone(kDeskMic, {{"device.bus", "pci"}}, kRate, 1, nullptr, &error), 0) << error;
    ASSERT_GE(daemon_->loadMicrophone(kUsbMic, {{"device.bus", "usb"}}, kRate, 1, nullptr, &error), 0) << error;
    // The desk pair is the default and the later checks select the USB pair, so an action that
    // wrongly followed the default would show up on the desk devices.
    ASSERT_TRUE(daemon_->setDefaultSink(kDeskSpeaker));
    ASSERT_TRUE(daemon_->setDefaultSource(kDeskMic));
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
    scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
    // The device layer learns of the defaults with some delay. Waiting here means the manager is
    // created only once both desk devices are reported.
    ASSERT_TRUE(eventually([] {
      return NqMacAudioDeviceUtil::getDefaultUsingOutputDevice().value(kDevicePIdKey, "") == kDeskSpeaker &&
             NqMacAudioDeviceUtil::getDefaultUsingInputDevice().value(kDevicePIdKey, "") == kDeskMic;
    }));
    manager_ = std::make_unique<NqDeviceManagerImpl>();
    manager_->setDeviceCallback(hub_.get());
  }
  void TearDown() override {
    // The order matters: the manager goes first, then the shared instances, then the backend, and
    // the daemon last, so that the objects closing down still have a server to talk to.
    manager_.reset();
    NqMacAudioCapture::destroySharedIntance();
    NqMacAudioPlayer::destroySharedIntance();
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
    scoped_.reset();
    daemon_.reset();
  }

  // The checks of the one scenario, in its order.
  void plugAndPullAHeadset();
  void speakerTestOnTheSelectedSpeaker();
  void muteOfTheSelectedDevices();

  // Polls the daemon's effects; the round limit is only against a hang.
  static bool eventually(const std::function<bool()>& done) {
    // 3000 rounds of 10 ms allow at least 30 seconds. `done` is called once more for the return
    // value, so it must be cheap to repeat and still hold after its first success.
    for (int round = 0; round < 3000 && !done(); ++round) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  // `bytes` is a file size, not a sample count: a mono float recording grows by 4 bytes per
  // sample. A file the recorder has not created yet counts as not ready.
  static bool recordingHolds(const fs::path& file, uintmax_t bytes) {
    return eventually([&] {
      std::error_code ec;
      return fs::exists(file, ec) && fs::file_size(file, ec) >= bytes;
    });
  }
  // A failure comes back as text that equals none of the expected outputs, so the comparison fails
  // and prints the reason.
  std::string pactlOut(const std::vector<std::string>& arguments) const {
    const auto result = daemon_->pactl(arguments);
    return result.code == 0 ? result.out : "pactl failed: " + result.err;
  }

  std::unique_ptr<testsupport::PulseAudioDaemon> daemon_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  // Declared before manager_ and so destroyed after it, because the manager is handed hub_.get()
  // as its callback.
  RecordingHub hub_;
  std::unique_ptr<NqDeviceManagerImpl> manager_;
};

// A null-sink pair plugged and pulled reaches the hub as add and remove.
void NqDeviceManagerPulseTest::plugAndPullAHeadset() {
  std::string error;
  const int out = daemon_->loadNullSink(
      "usb_headset_out", {{"device.class", "sound"}, {"device.bus", "usb"}, {"device.description", "USB Headset"}},
      kRate, 2, &error);
  ASSERT_GE(out, 0) << error;
  // The microphone side is a remap of the new sink's monitor, so it depends on that sink: it is
  // loaded second and unloaded first.
  const int in = daemon_->loadRemappedSource("usb_headset_in", "usb_headset_out.monitor",
                                             {{"device.bus", "usb"}, {"device.description", "USB Headset Mic"}}, kRate,
                                             1, &error);
  ASSERT_GE(in, 0) << error;
  // In these texts the first number is the device type, 1 for a speaker and 0 for a microphone as
  // in getDevicesList. The second is 0 for a device added and 1 for one removed.
  EXPECT_TRUE(eventually([&] {
    const Texts seen = hub_.events.texts();
    return has(seen, "change usb_headset_out 1 0") && has(seen, "change usb_headset_in 0 0");
  })) << ::testing::PrintToString(hub_.events.texts());
  EXPECT_TRUE(has(idsOf(manager_->getDevicesList(1)), "usb_headset_out"));
  EXPECT_TRUE(has(idsOf(manager_->getDevicesList(0)), "usb_headset_in"));

  ASSERT_TRUE(daemon_->unloadModule(in));
  ASSERT_TRUE(daemon_->unloadModule(out));
  EXPECT_TRUE(eventually([&] {
    const Texts seen = hub_.events.texts();
    return has(seen, "change usb_headset_out 1 1") && has(seen, "change usb_headset_in 0 1");
  })) << ::testing::PrintToString(hub_.events.texts());
  EXPECT_FALSE(has(idsOf(manager_->getDevicesList(1)), "usb_headset_out"));
  EXPECT_FALSE(has(idsOf(manager_->getDevicesList(0)), "usb_headset_in"));
}

// The speaker test plays its tone on the speaker selected, not the default,
// and its levels reach the hub.
void NqDeviceManagerPulseTest::speakerTestOnTheSelectedSpeaker() {
  const fs::path dir = daemon_->dir();
  const fs::path tone = dir / "tone.wav";
  // The file lasts 3 seconds but the recording runs 3.5 seconds more, so playback has to loop to
  // fill it. Volume 0.25 puts the tone near -15 dBFS if nothing scales it, far above the -40 limit
  // used below.
  ASSERT_EQ(testsupport::runProgram({"sox", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", tone.string(),
                                     "synth", "3", "sine", std::to_string(int(kToneHz)), "vol", "0.25"},
                                    dir / "sox.log"),
            0)
      << testsupport::readFileBytes(dir / "sox.log");

  EXPECT_EQ(manager_->setCurrentDevice(1, kUsbSpeaker), 0);
  NqDeviceInfo* current = manager_->getCurrentDevice(1);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(std::string(current->getDevicePID()), kUsbSpeaker);
  // The caller has to release the device object it was given, and only after its id has been read.
  current->release();

  const fs::path selected = dir / "usb_monitor.f32";
  const fs::path other = dir / "desk_monitor.f32";
  // Both monitors are recorded, one to show that the tone arrives and the other to show that it
  // does not leak to the default speaker. The short latency makes the files grow in small steps,
  // so their size can serve as a clock.
  auto selectedRecorder =
      daemon_->startRecording(std::string(kUsbSpeaker) + ".monitor", selected, kRate, 1, {"--latency-msec=10"});
  auto otherRecorder =
      daemon_->startRecording(std::string(kDeskSpeaker) + ".monitor", other, kRate, 1, {"--latency-msec=10"});
  ASSERT_NE(selectedRecorder, nullptr);
  ASSERT_NE(otherRecorder, nullptr);
  // Both monitors record before the test starts, so the tone starts inside.
  ASSERT_TRUE(recordingHolds(selected, kRate / 2 * 4));
  // Half a second of mono floats: 24000 samples of 4 bytes, 96000 bytes.
  ASSERT_TRUE(recordingHolds(other, kRate / 2 * 4));
  // The wait below adds 7 * 48000 / 2 * 4 = 672000 bytes to this, which is 3.5 seconds of
  // recording.
  const uintmax_t startBytes = fs::file_size(selected);
  EXPECT_EQ(manager_->startSpeakerDeviceTest(tone.c_str()), 0);
  // Three and a half seconds of the endless loop, timed by the recording.
  const bool recorded = recordingHolds(selected, startBytes + uintmax_t{7} * kRate / 2 * 4);
  // Read before the test is stopped, so that the end of the recording is still tone. `recorded` is
  // asserted only after the stops, so a timeout does not leave the speaker test running.
  const std::vector<float> heard = readFloats(selected);
  const std::vector<float> elsewhere = readFloats(other);
  EXPECT_EQ(manager_->stopSpeakerDeviceTest(), 0);
  selectedRecorder->stop();
  otherRecorder->stop();
  ASSERT_TRUE(recorded) << "the monitor recording did not grow";

  // The last three whole seconds before the read, each on its own: a late
  // cycle on a loaded machine spoils one second, not the verdict.
  constexpr int kSeconds = 3;
  // Three seconds are measured, and one more covers the lead-in and the start of the tone. The
  // waits above add up to these four: 0.5 before the start and 3.5 after it.
  ASSERT_GE(heard.size(), size_t{kSeconds + 1} * kRate);
  int toneSeconds = 0;
  std::string perSecond;
  for (int s = 0; s < kSeconds; ++s) {
    // Counted back from the end: s = 0 starts 144000 samples before it and s = 2 starts 48000
    // before it.
    const float* second = heard.data() + heard.size() - size_t(kSeconds - s) * kRate;
    // The gap between the two levels is the share that is not tone. A gap of 0.5 dB means about 11
    // percent of the energy lies elsewhere.
    const SecondMeasure m = measure(second, kRate, kToneHz);
    char text[64];
    std::snprintf(text, sizeof(text), " %d: %.1f/%.1f dBFS", s, m.toneDb, m.rmsDb);
    perSecond += text;
    // Almost all of the second's energy is the tone (within 0.5 dB), and it is
    // well above silence.
    if (m.toneDb > -40 && m.rmsDb - m.toneDb < 0.5) ++toneSeconds;
  }
  // This recorder may lag behind the other, so the tail is clamped to what exists. The earlier
  // half-second wait keeps it from being empty.
  const size_t elsewhereTail = std::min(elsewhere.size(), size_t{kSeconds} * kRate);
  const SecondMeasure silent = measure(elsewhere.data() + elsewhere.size() - elsewhereTail, elsewhereTail, kToneHz);
  std::printf("selected speaker, 1 kHz / whole level per second:%s; the other speaker %.1f dBFS\n",
              perSecond.c_str(), silent.rmsDb);
  EXPECT_GE(toneSeconds, kSeconds - 1) << perSecond;
  EXPECT_LT(silent.rmsDb, -90) << "nothing plays on the speaker that was not selected";

  const std::vector<int> levels = hub_.speakerLevels();
  const auto sounding = std::count_if(levels.begin(), levels.end(), [](int level) { return level > 0; });
  std::printf("%zu speaker levels reached the hub, %ld above 0\n", levels.size(), long(sounding));
  // 3.5 seconds at 100 ms would give about 35 reports; 20 leaves room for a slow machine.
  EXPECT_GE(levels.size(), 20u) << "reports every 100 ms over three and a half seconds";
  // At least half must be above zero: of 35 levels, 18 pass and 17 do not.
  EXPECT_GE(sounding * 2, long(levels.size())) << "the tone's level, not silence";
}

// Mute reaches the microphone and speaker selected, as pactl shows.
void NqDeviceManagerPulseTest::muteOfTheSelectedDevices() {
  struct Row {
    const char* name;
    int32_t type;
    const char* selected;
    const char* other;
    const char* query;
  };
  const Row rows[] = {
      {"Microphone", 0, kUsbMic, kDeskMic, "get-source-mute"},
      {"Speaker", 1, kUsbSpeaker, kDeskSpeaker, "get-sink-mute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(manager_->setCurrentDevice(row.type, row.selected), 0);
    // The device must start unmuted, or the "yes" expected below would not prove that the manager
    // caused it.
    ASSERT_EQ(pactlOut({row.query, row.selected}), "Mute: no\n");
    EXPECT_EQ(manager_->setCurrentDeviceMute(row.type, true), 0);
    // The daemon applies the change a little later, so its state is polled. The manager's own
    // answer is polled separately, since it may catch up later than pactl does.
    EXPECT_TRUE(eventually([&] { return pactlOut({row.query, row.selected}) == "Mute: yes\n"; }))
        << pactlOut({row.query, row.selected});
    EXPECT_TRUE(eventually([&] { return manager_->getCurrentDeviceMute(row.type); }));
    EXPECT_EQ(pactlOut({row.query, row.other}), "Mute: no\n") << "the device not selected keeps its state";

    EXPECT_EQ(manager_->setCurrentDeviceMute(row.type, false), 0);
    EXPECT_TRUE(eventually([&] { return pactlOut({row.query, row.selected}) == "Mute: no\n"; }))
        << pactlOut({row.query, row.selected});
    EXPECT_FALSE(manager_->getCurrentDeviceMute(row.type));
  }
}

// One daemon start carries the whole scenario.
TEST_F(NqDeviceManagerPulseTest, PlugSpeakerTestAndMuteReachTheDevicesTheManagerSelected) {
  {
    // A failed ASSERT inside a helper leaves only that helper, so the later checks still run. The
    // trace tells which one failed.
    SCOPED_TRACE("plug and pull");
    plugAndPullAHeadset();
  }
  {
    SCOPED_TRACE("speaker test");
    speakerTestOnTheSelectedSpeaker();
  }
  {
    SCOPED_TRACE("mute");
    // This check selects its own devices first, so it does not rely on the speaker left selected
    // by the one before.
    muteOfTheSelectedDevices();
  }
}

}  // namespace
}  // namespace mervo
