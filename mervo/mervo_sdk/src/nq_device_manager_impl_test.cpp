/*
 * Runs the device manager against virtual audio devices, a virtual camera and a clock moved by
 * hand, and compares what it returns with what the backends and a recording hub saw. The fixture
 * installs the backends before the manager exists and drops the manager before them. Level and
 * frame tests repeat one order: produce input, advance the clock, then wait for the queue that
 * delivers the result. The deadlock tests park a device or frame callback on its thread, call the
 * manager from another, and let the callback call back in. There a missing answer within ten
 * seconds ends the process.
 */
#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_device_info_impl.h"
#include "mervo/mervo_sdk/src/nq_device_manager_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/microphone_test/microphone_test_fixture.h"
#include "mervo/modules/device_manager/mac/speaker_test.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/file/test_wav.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {

// Reaches the manager's private state as its declared friend. The two wait helpers copy the
// tester's shared_ptr under mutex_ and wait after letting the lock go, so a report or another
// thread that needs the manager is not held up, and the tester stays alive even if the manager
// drops it meanwhile.
struct NqDeviceManagerImplTestPeer {
  // The microphone test's reports already due have run.
  static void waitForMicLevels(NqDeviceManagerImpl& manager) {
    std::shared_ptr<MicrophoneTest> tester;
    {
      std::lock_guard<std::mutex> lock(manager.mutex_);
      tester = manager.microphoneTester_;
    }
    if (tester) tester->WaitForLevelReports();
  }
  // The speaker test's queue has run what was posted to it.
  static void syncSpeakerLevels(NqDeviceManagerImpl& manager) {
    std::shared_ptr<SpeakerTest> tester;
    {
      std::lock_guard<std::mutex> lock(manager.mutex_);
      tester = manager.speakerTester_;
    }
    // The empty block is a barrier: sync returns once it has run, and so after the work queued
    // ahead of it. With no tester, or none inside it yet, there is nothing to wait for.
    if (tester && tester->tester()) tester->tester()->taskQueue()->sync([] {});
  }
  // The frame-rate limit of the callback test's sink, none without one.
  static std::optional<int32_t> callbackTestFps(NqDeviceManagerImpl& manager) {
    std::lock_guard<std::mutex> lock(manager.mutex_);
    // No sink gives nullopt, which differs from a sink whose limit is 0. The callback tests need
    // both answers: 0 after a start without a limit, nullopt after the stop.
    if (!manager.renderCallbackSink_) return std::nullopt;
    return manager.renderCallbackSink_->fps();
  }
  // Another thread holds the manager's lock.
  static bool lockHeldElsewhere(NqDeviceManagerImpl& manager) {
    // A hint for the moment of the call: try_lock may also fail without a holder, and the holder
    // may let go right after. Callers therefore use it just to time a race, never as a result. The
    // calling thread must not hold mutex_ itself, since try_lock on a std::mutex one already owns
    // is undefined.
    if (!manager.mutex_.try_lock()) return true;
    manager.mutex_.unlock();
    return false;
  }
};

namespace {

namespace pa = platform::audio;
namespace pv = platform::video;
using Texts = std::vector<std::string>;

using RecordingHub = testing::RecordingDeviceHub;
using testing::namesOf;

// A copy of a device record that outlives it. isDefault starts at -1 to mark that the manager gave
// no record; an empty record that was returned reads 0 instead, so the two cases can be told
// apart.
struct Current {
  std::string name;
  std::string id;
  int32_t isDefault = -1;
};

Current currentOf(NqDeviceManager& manager, int32_t type) {
  Current current;
  NqDeviceInfo* info = manager.getCurrentDevice(type);
  if (info == nullptr) return current;
  // The texts are copied into strings before release, as the pointers belong to the record and may
  // not be read after it.
  current = {info->getDeviceName(), info->getDevicePID(), info->IsDefaultDevice()};
  info->release();
  return current;
}

// Tests that loop over rows call TearDown and SetUp themselves to get fresh backends and a fresh
// manager for a row; the framework's own TearDown then cleans up after the last one.
class NqDeviceManagerImplTest : public testing::AudioLayerTest {
 public:
  void SetUp() override {
    AudioLayerTest::SetUp();
    cameras_ = pv::VirtualCameraBackend::create();
    scopedCameras_ = std::make_unique<pv::ScopedBackend>(cameras_);
  }
  void TearDown() override {
    // The manager goes first, while the audio and camera backends that its sources and testers
    // work on are still installed. The scoped camera backend follows, and the audio layer comes
    // last.
    manager_.reset();
    scopedCameras_.reset();
    AudioLayerTest::TearDown();
  }
  NqDeviceManagerImpl& manager() {
    // Made on first use, so a test can add devices before the manager sees the system. After
    // manager_.reset() the next call makes a new one, and references to the old one are then
    // dangling.
    if (!manager_) manager_ = std::make_unique<NqDeviceManagerImpl>();
    return *manager_;
  }
  // Runs `cycle` in every cycle of the microphone (type 0: the registry's
  // source, hooked into this test's capture unit as it hooked itself into
  // the first one) or of the speaker (where the speaker sink renders).
  void startDeviceCycle(int32_t type, const std::function<void()>& cycle) {
    if (type == 0) {
      // The member keeps the source alive while the capture block below holds a bare pointer to
      // it. stopDeviceCycle clears that block before it lets the source go.
      cycleSource_ = MediaRegistry::GetInstance().getMicrophoneSource();
      auto* microphone = dynamic_cast<MacMicrophoneSource*>(cycleSource_.get());
      // A fatal assertion leaves this helper alone, not the test that called it, so callers check
      // HasFatalFailure() afterwards.
      ASSERT_NE(microphone, nullptr);
      cycleSource_->SetPushMediaDataCb([cycle](const AudioFrame*) { cycle(); }, "device_manager_test");
      capture()->setAudioDataBlock([microphone](NqMacCaptureAudioData* data) { microphone->OnCaptureData(data); });
      ASSERT_EQ(capture()->startAudioCapture(), 0);
    } else {
      player()->setOutputBlock([cycle](pa::AudioBufferList*, uint32_t, uint32_t, uint32_t) { cycle(); });
      ASSERT_EQ(player()->startAudioPlay(), 0);
    }
  }
  // Lets the virtual camera deliver `count` 10 ms steps through the capture queue.
  void stepCamera(NqMacCamera& camera, int count) {
    for (int i = 0; i < count; ++i) {
      // One step has three parts in a fixed order: the clock makes frames due, the backend
      // finishes handing them over, and the empty block on the capture queue returns after the
      // frames queued there were processed. A count read after the step is therefore settled. 100
      // steps move the clock by one second, however long they really take.
      clock_->advance(std::chrono::milliseconds(10));
      cameras_->waitFramesIdle();
      NqMacCameraTestPeer::captureQueue(camera)->sync([] {});
    }
  }
  void stopDeviceCycle(int32_t type) {
    if (type == 0) {
      // The unit is stopped first, then its block is removed, then the source the block points to
      // is released. In another order a late cycle could run into a source that is gone.
      capture()->stopAudioCapture();
      capture()->setAudioDataBlock(nullptr);
      if (cycleSource_) cycleSource_->RemovePushMediaDataCb("device_manager_test");
      cycleSource_.reset();
    } else {
      player()->stopAudioPlay();
      player()->setOutputBlock(nullptr);
    }
  }

  std::shared_ptr<pv::VirtualCameraBackend> cameras_;
  std::unique_ptr<pv::ScopedBackend> scopedCameras_;
  RecordingHub hub_;
  std::unique_ptr<NqDeviceManagerImpl> manager_;
  std::shared_ptr<AudioSource> cycleSource_;
};

TEST_F(NqDeviceManagerImplTest, ListsHoldTheDevicesOfEachTypeAndNothingForAnotherType) {
  addBuiltinDevices();
  addUsbMic("usb-mic");
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{1280, 720}}));
  struct Row {
    const char* name;
    int32_t type;
    Texts names;
  };
  // The lists are compared with their order: the built-in device comes before the one added later.
  // The USB microphone must appear under type 0 alone, so the speaker row still holds a single
  // name.
  const Row rows[] = {
      {"Microphones", 0, {"Built-in Microphone", "usb-mic"}},
      {"Speakers", 1, {"Built-in Speaker"}},
      {"Cameras", 2, {"Desk Camera"}},
  };
  for (const Row& row : rows) EXPECT_EQ(namesOf(manager().getDevicesList(row.type)), row.names) << row.name;
  // 3 and -1 lie just outside the valid types 0 to 2 on either side, and both give null instead of
  // an empty collection.
  EXPECT_EQ(manager().getDevicesList(3), nullptr);
  EXPECT_EQ(manager().getDevicesList(-1), nullptr);
  EXPECT_EQ(manager().getCurrentDevice(3), nullptr);
  EXPECT_EQ(manager().reservedOperation(), 1);
}

TEST_F(NqDeviceManagerImplTest, TheSelectedAudioDeviceIsTheOneInUse) {
  addBuiltinDevices();
  addUsbMic("usb-mic");
  addUsbSpeaker("usb-spk");
  struct Row {
    const char* name;
    int32_t type;
    const char* id;
    Current expected;
  };
  // The rows share one manager and run in order, so the second row is a real switch back from the
  // USB microphone. The last field is the default flag, which follows the system's default and not
  // the selection: usb-mic is in use and still reads 0.
  const Row rows[] = {
      {"MicrophoneSwitchedToUsb", 0, "usb-mic", {"usb-mic", "usb-mic", 0}},
      {"MicrophoneBackToTheDefault", 0, "builtin-mic", {"Built-in Microphone", "builtin-mic", 1}},
      {"SpeakerSwitchedToUsb", 1, "usb-spk", {"usb-spk", "usb-spk", 0}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(manager().setCurrentDevice(row.type, row.id), 0) << row.name;
    const Current current = currentOf(manager(), row.type);
    EXPECT_EQ(current.name, row.expected.name) << row.name;
    EXPECT_EQ(current.id, row.expected.id) << row.name;
    EXPECT_EQ(current.isDefault, row.expected.isDefault) << row.name;
  }
}

// The log writer is a plain function pointer and cannot carry state, so the lines are kept in
// globals. The mutex is there because a line may be logged from a thread other than the test's.
std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void captureLog(int, const char* data, int len) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  // The length given is used to build the string, so the data need not end in a zero byte.
  gLogLines.emplace_back(data, static_cast<size_t>(len));
}
// Lines written while it lives, at every level.
class ScopedLogLines {
 public:
  // Remembers the writer and level in force so that the destructor can put them back. Old lines
  // are cleared before the writer is installed, so a line logged from then on is not lost.
  // Instances share gLogLines: a second one made while the first lives would wipe the first one's
  // lines.
  ScopedLogLines() : writer_(logGetWriter()), level_(logLevel()) {
    {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLogLines.clear();
    }
    logSetWriter(&captureLog);
    logSetLevel(kLogDebug);
  }
  ~ScopedLogLines() {
    logSetWriter(writer_);
    logSetLevel(level_);
  }
  bool has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(gLogMutex);
    for (const std::string& line : gLogLines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  XlogFunc writer_;
  int level_;
};

TEST_F(NqDeviceManagerImplTest, TheDeviceInUseNotListedGivesAnEmptyRecordAndNoListGivesNull) {
  addBuiltinDevices();
  const pa::AudioObjectID mic = addUsbMic("usb-mic");
  ASSERT_EQ(manager().setCurrentDevice(0, "usb-mic"), 0);
  // Capture runs on the USB microphone when it is unplugged, so the manager still has usb-mic as
  // the device in use while the list no longer holds it.
  ASSERT_EQ(capture()->startAudioCapture(), 0);
  EXPECT_EQ(currentOf(manager(), 0).id, "usb-mic");
  backend_->removeDevice(mic);
  settle();
  ScopedLogLines lines;
  const Current current = currentOf(manager(), 0);
  EXPECT_EQ(current.name, "");
  EXPECT_EQ(current.id, "");
  // 0 and not -1 shows that a record was returned, with empty texts, instead of null. Type 7 below
  // has no list at all and gives null.
  EXPECT_EQ(current.isDefault, 0);
  // The search is for the literal text, so a change to the wording of the log line has to be made
  // here as well.
  EXPECT_TRUE(lines.has("current 0 deveiceId: usb-mic cannot connect"));
  EXPECT_EQ(manager().getCurrentDevice(7), nullptr);
  EXPECT_TRUE(lines.has("cannot get device collection"));
  capture()->stopAudioCapture();
}

TEST_F(NqDeviceManagerImplTest, VolumeIsTheDevicesOr10000WhenUnreadable) {
  struct Row {
    const char* name;
    bool microphone;
    bool speaker;
    int32_t type;
    int32_t expected;
  };
  // The setter returns 0 in all five rows, even without a device or for an unknown type, so a
  // failure shows only when reading. With no microphone the 40 goes nowhere and the read gives
  // 10000, which cannot be mistaken for a volume of 0; type 5 reads plain 0.
  const Row rows[] = {
      {"MicrophoneSetAndReadBack", true, true, 0, 40},
      {"SpeakerSetAndReadBack", true, true, 1, 40},
      {"NoMicrophoneIsUnreadable", false, true, 0, 10000},
      {"NoSpeakerIsUnreadable", true, false, 1, 10000},
      {"AnotherTypeReadsZero", true, true, 5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts the row with no devices and no manager, so that the row before cannot supply the
    // microphone or speaker this one is meant to lack.
    TearDown();
    SetUp();
    if (row.microphone) backend_->setDefaultDevice(true, addUsbMic("mic"));
    if (row.speaker) backend_->setDefaultDevice(false, addUsbSpeaker("spk"));
    EXPECT_EQ(manager().setCurrentDeviceVolume(row.type, 40), 0);
    EXPECT_EQ(manager().getCurrentDeviceVolume(row.type), row.expected);
  }
}

TEST_F(NqDeviceManagerImplTest, MuteGoesThroughTheDetectionObjectsOnceTheHubIsSet) {
  addBuiltinDevices();
  ASSERT_EQ(capture()->startAudioCapture(), 0);
  // Before the hub: no detection object, no effect.
  EXPECT_EQ(manager().setCurrentDeviceMute(0, true), 0);
  // The setter has just answered 0 although nothing was muted. The return value says nothing about
  // the effect, so the test asks both the manager and the backend device.
  EXPECT_FALSE(manager().getCurrentDeviceMute(0));
  EXPECT_EQ(backend_->mute(builtinMic_, pa::kAudioDevicePropertyScopeInput), false);

  manager().setDeviceCallback(nullptr);
  EXPECT_EQ(manager().setCurrentDeviceMute(0, true), 0);
  EXPECT_EQ(backend_->mute(builtinMic_, pa::kAudioDevicePropertyScopeInput), false) << "a null hub changes nothing";

  // The first hub that is not null creates the detection objects, and from here on the same mute
  // call reaches the device. It is then undone through the same path, to show that both directions
  // work.
  manager().setDeviceCallback(hub_.get());
  EXPECT_EQ(manager().setCurrentDeviceMute(0, true), 0);
  EXPECT_TRUE(manager().getCurrentDeviceMute(0));
  EXPECT_EQ(backend_->mute(builtinMic_, pa::kAudioDevicePropertyScopeInput), true);
  EXPECT_EQ(manager().setCurrentDeviceMute(0, false), 0);
  EXPECT_FALSE(manager().getCurrentDeviceMute(0));
  capture()->stopAudioCapture();
}

TEST_F(NqDeviceManagerImplTest, ASpeakerVolumeAboveZeroUnmutesTheSpeaker) {
  struct Row {
    const char* name;
    int32_t type;
    int32_t volume;
    bool speakerMutedAfter;
  };
  // The speaker is muted before each row's volume call. Type 1 with volume 30 clears the mute;
  // volume 0 on the same type keeps it, and so does volume 30 on types 0 and 2, so both the type
  // and a value above zero are needed.
  const Row rows[] = {
      {"VolumeZeroLeavesTheMute", 1, 0, true},
      {"Volume30ClearsTheMute", 1, 30, false},
      {"MicrophoneVolumeLeavesTheSpeaker", 0, 30, true},
      {"CameraVolumeDoesNothing", 2, 30, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    addBuiltinDevices();
    manager().setDeviceCallback(hub_.get());
    ASSERT_EQ(manager().setCurrentDeviceMute(1, true), 0);
    // A precondition: had the mute not taken hold, the row that expects the speaker unmuted would
    // pass without proving a thing.
    ASSERT_TRUE(backend_->mute(builtinSpk_, pa::kAudioDevicePropertyScopeOutput));
    EXPECT_EQ(manager().setCurrentDeviceVolume(row.type, row.volume), 0);
    EXPECT_EQ(backend_->mute(builtinSpk_, pa::kAudioDevicePropertyScopeOutput), row.speakerMutedAfter);
    EXPECT_EQ(manager().getCurrentDeviceMute(1), row.speakerMutedAfter);
  }
}

TEST_F(NqDeviceManagerImplTest, HotPlugReachesTheHub) {
  addBuiltinDevices();
  manager().setDeviceCallback(hub_.get());
  // Lets notifications from the setup arrive and then drops them, so that the list below holds the
  // plug and unplug of this test and nothing earlier.
  settle();
  hub_.events.clear();
  const pa::AudioObjectID mic = addUsbMic("usb-mic");
  settle();
  backend_->removeDevice(mic);
  settle();
  // A text holds the device id, the type and the change: the last number is 0 for the device added
  // and 1 for the one removed. The speaker further down gives type 1 in the same place.
  EXPECT_EQ(hub_.events.texts(), (Texts{"change usb-mic 0 0", "change usb-mic 0 1"}));

  // A second hub replaces the first in the detection objects.
  RecordingHub second;
  manager().setDeviceCallback(second.get());
  addUsbSpeaker("usb-spk");
  settle();
  EXPECT_EQ(second.events.texts(), Texts{"change usb-spk 1 0"});
  // The first hub still has its two events from before, so the speaker's arrival went to the
  // second hub instead of to both.
  EXPECT_EQ(hub_.events.count(), 2u);
  // The manager does not own its hub, and the second one is a local that dies at the end of this
  // body, before TearDown would drop the manager. The manager has to go first.
  manager_.reset();
}

TEST(NqDeviceInfoImplTest, LongTextsAreCutAtACharacterBoundaryAndTerminated) {
  const std::string e = "\xC3\xA9";          // two bytes
  const std::string euro = "\xE2\x82\xAC";   // three bytes
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A text field holds up to 255 bytes before its terminator. After 254 letters a two-byte
  // character would end at byte 256 and is dropped whole, leaving 254 bytes; after 253 it ends
  // exactly at 255 and stays. Of the three-byte characters 85 fit, as 85 times 3 is 255.
  const Row rows[] = {
      {"ShortTextWhole", "Desk Mic", "Desk Mic"},
      {"AsciiCutAt255", std::string(300, 'a'), std::string(255, 'a')},
      {"TwoByteCharacterAcrossTheEndIsLeftOut", std::string(254, 'a') + e + "tail", std::string(254, 'a')},
      {"TwoByteCharacterEndingAtTheEndIsKept", std::string(253, 'a') + e + "tail", std::string(253, 'a') + e},
      {"ThreeByteCharactersCutWhole", [&] { std::string s; for (int i = 0; i < 100; ++i) s += euro; return s; }(),
       [&] { std::string s; for (int i = 0; i < 85; ++i) s += euro; return s; }()},
  };
  for (const Row& row : rows) {
    auto* info = new NqDeviceInfoImpl();
    info->setDeviceName(row.text.c_str());
    info->setDevicePID(row.text.c_str());
    EXPECT_EQ(std::string(info->getDeviceName()), row.expected) << row.name;
    EXPECT_EQ(std::string(info->getDevicePID()), row.expected) << row.name;
    // Null must not clear the field: the text set before, already cut, is read back unchanged.
    info->setDeviceName(nullptr);
    EXPECT_EQ(std::string(info->getDeviceName()), row.expected) << row.name << ": null leaves it";
    info->release();
  }
}

TEST_F(NqDeviceManagerImplTest, ALongDeviceIdReachesTheRecordCutWhole) {
  // One byte, then three-byte characters: byte 255 falls inside the 85th.
  std::string uid = "a";
  for (int i = 0; i < 100; ++i) uid += "\xE2\x82\xAC";
  backend_->setDefaultDevice(true, backend_->addDevice(pa::VirtualDeviceSpec::microphone(uid, "Long Mic")));
  const Current current = currentOf(manager(), 0);
  EXPECT_EQ(current.name, "Long Mic");
  // The leading byte and 84 characters make 253 bytes. The 85th would take bytes 254 to 256, one
  // past the limit, so two bytes of room stay unused rather than hold part of a character.
  EXPECT_EQ(current.id, uid.substr(0, 1 + 84 * 3));
}

TEST_F(NqDeviceManagerImplTest, MicrophoneTestLevelsReachTheHubEvery100ms) {
  char pattern[] = "/tmp/device-manager-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path runtime = pattern;
  // Points the runtime directory at a fresh one of this test's own, so that other runs on the
  // machine do not share it. It is deleted at the end, after the manager is gone.
  testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.string());
  auto spec = pa::VirtualDeviceSpec::microphone("mic", "mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB);
  spec.bufferFrameSize = 480;  // 10 ms
  const pa::AudioObjectID mic = backend_->addDevice(spec);
  backend_->setDefaultDevice(true, mic);
  // The RMS of a sine lies 3.0103 dB below its peak, so with the amplitude given as a peak this
  // tone has an RMS level of -60 dB.
  backend_->setInputSine(mic, 1000, -60 + 3.0103);
  const auto levels = [&] { return hub_.micLevels(); };
  // The order matters: the audio is captured first, then the clock makes the report due, then the
  // wait lets it reach the hub. Ten cycles of 480 frames at 48000 Hz are 100 ms of sound, which
  // matches one report period.
  const auto step = [&](std::chrono::milliseconds period, int cycles) {
    backend_->stepIo(cycles);
    clock_->advance(period);
    NqDeviceManagerImplTestPeer::waitForMicLevels(manager());
  };

  manager().setDeviceCallback(hub_.get());
  EXPECT_EQ(manager().startMicDeviceTest(1), 0);
  step(std::chrono::milliseconds(0), 0);
  EXPECT_EQ(levels(), std::vector<int>{0}) << "the first report at once";
  for (int i = 0; i < 3; ++i) step(std::chrono::milliseconds(100), 10);
  EXPECT_EQ(levels(), (std::vector<int>{0, 42, 42, 42}));
  // One millisecond short of the next period, so the count must stay at the first report plus the
  // three that followed.
  step(std::chrono::milliseconds(99), 0);
  EXPECT_EQ(levels().size(), 4u) << "nothing between the periods";
  EXPECT_EQ(manager().startMicDeviceTest(1), 0) << "a second start is refused by the tester, still 0";

  // Selecting a microphone ends the test: no further levels.
  EXPECT_EQ(manager().setCurrentDevice(0, "mic"), 0);
  // A whole second would bring about ten more reports if the test were still running. The count of
  // four therefore shows that selecting the microphone ended it, even though the same device was
  // chosen.
  step(std::chrono::seconds(1), 100);
  EXPECT_EQ(levels().size(), 4u);
  EXPECT_EQ(manager().stopMicDeviceTest(), 0);
  // The manager and its tester go before their runtime directory is deleted.
  manager_.reset();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
}

TEST_F(NqDeviceManagerImplTest, SpeakerTestLevelsReachTheHubEvery100msUntilStopped) {
  auto spec = pa::VirtualDeviceSpec::speaker("spk", "Speaker");
  spec.output.mainVolume = 1.0f;
  const pa::AudioObjectID speaker = backend_->addDevice(spec);
  backend_->setDefaultDevice(false, speaker);
  // The process id in the name keeps test runs at the same time from writing to each other's file.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("device_manager_speaker_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path sine = dir / "sine.wav";
  ASSERT_TRUE(pa::testing::writeFloatWav(sine, pa::testing::sineSamples(1000, -20, 48000, 1, 48000), 1, 48000));
  const auto levels = [&] { return hub_.speakerLevels(); };

  manager().setDeviceCallback(hub_.get());
  EXPECT_EQ(manager().startSpeakerDeviceTest(sine.c_str()), 0);
  // The first report comes from the timer thread at once; only a hang guard.
  for (int i = 0; i < 30000 && levels().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(levels().size(), 1u);
  for (int i = 0; i < 3; ++i) {
    backend_->stepIo(10);
    clock_->advance(std::chrono::milliseconds(100));
    NqDeviceManagerImplTestPeer::syncSpeakerLevels(manager());
  }
  // One report at the start and one for each of the three periods. The levels gathered by the hub
  // are never cleared in this test, so later counts build on this four.
  ASSERT_EQ(levels().size(), 4u);
  EXPECT_EQ(levels().back(), 87);
  EXPECT_GT(backend_->played(speaker).frames(), 0u);

  EXPECT_EQ(manager().stopSpeakerDeviceTest(), 0);
  clock_->advance(std::chrono::seconds(1));
  NqDeviceManagerImplTestPeer::syncSpeakerLevels(manager());
  EXPECT_EQ(levels().size(), 4u);
  // The answer is 0 here too, so a caller cannot learn from it that no test started.
  EXPECT_EQ(manager().startSpeakerDeviceTest(""), 0) << "an empty path is refused by the tester, still 0";

  // Selecting a speaker ends a running test: no further levels.
  EXPECT_EQ(manager().startSpeakerDeviceTest(sine.c_str()), 0);
  for (int i = 0; i < 30000 && levels().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The count stood at four after the stop, so a fifth level can only come from the restarted
  // test. This makes sure it is running before the selection below is expected to end it.
  ASSERT_EQ(levels().size(), 5u) << "the restarted test's first report";
  EXPECT_EQ(manager().setCurrentDevice(1, "spk"), 0);
  for (int i = 0; i < 3; ++i) {
    backend_->stepIo(10);
    clock_->advance(std::chrono::milliseconds(100));
    NqDeviceManagerImplTestPeer::syncSpeakerLevels(manager());
  }
  EXPECT_EQ(levels().size(), 5u);
  manager_.reset();
  std::filesystem::remove_all(dir);
}

// A consumer of a device's cycles (the application's audio callback at the
// end of the chain) asks the manager for the device list while the application
// switches that device: neither may wait on the other.
TEST_F(NqDeviceManagerImplTest, AudioSwitchWhileADeviceCycleCallsTheManagerDoesNotDeadlock) {
  // The steps are forced in order: a cycle enters and parks, the main thread sees it and lets it
  // go on, then the switch starts on a third thread. The cycle next waits briefly for that switch
  // to hold the manager's lock and asks for the list. If the switch waited for the cycle with the
  // lock held, neither could finish.
  struct Row {
    const char* name;
    int32_t type;
    const char* id;
  };
  const Row rows[] = {
      {"Microphone", 0, "usb-mic"},
      {"Speaker", 1, "usb-spk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    addBuiltinDevices();
    addUsbMic("usb-mic");
    addUsbSpeaker("usb-spk");
    NqDeviceManagerImpl& devices = manager();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool switching = false;
    std::atomic<bool> first{true};
    std::atomic<int32_t> listed{-1};
    const auto cycle = [&] {
      // Just the first cycle takes part. Later ones, including those after the switch, return at
      // once and do not park or call the manager again.
      if (!first.exchange(false)) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return switching; });
      }
      // Give the switch the chance to take the manager's lock first.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      // Polls for at most 200 ms of real time. If the switch never holds the lock for long enough
      // to be seen, the cycle carries on, so a manager that keeps its locks short passes as well.
      while (!NqDeviceManagerImplTestPeer::lockHeldElsewhere(devices) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      if (NqDeviceCollection* list = devices.getDevicesList(row.type)) {
        listed = list->getCount();
        list->release();
      }
    };
    startDeviceCycle(row.type, cycle);
    if (HasFatalFailure()) return;
    const auto isInside = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return inside;
    };
    // Stepping has its own thread because the cycle it sets off stays parked until the main thread
    // answers. It stops once a cycle is inside, or after 1000 steps.
    std::thread stepper([&] {
      for (int i = 0; i < 1000 && !isInside(); ++i) backend_->stepIo(1);
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      const bool reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; });
      // Set even when no cycle arrived in time, so that one arriving late does not park for good
      // and the join below can finish.
      switching = true;
      changed.notify_all();
      if (!reached) {
        lock.unlock();
        stepper.join();
        FAIL() << "no device cycle ran";
      }
    }
    auto switched = std::async(std::launch::async, [&] { return devices.setCurrentDevice(row.type, row.id); });
    if (switched.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A failed assertion would not be enough here: the future's destructor waits for its thread,
      // which is stuck, so the test would hang instead of fail. _Exit ends the process without
      // running destructors, and stderr is flushed by hand because _Exit need not do it.
      std::fprintf(stderr, "%s: the switch deadlocked with a device cycle calling the manager\n", row.name);
      std::fflush(stderr);
      std::_Exit(1);
    }
    EXPECT_EQ(switched.get(), 0);
    stepper.join();
    // Two is the built-in device plus the USB one. The start value of -1 would mean that the cycle
    // never got a list.
    EXPECT_EQ(listed.load(), 2) << "the call from the cycle was answered";
    EXPECT_EQ(currentOf(devices, row.type).id, row.id);
    stopDeviceCycle(row.type);
  }
}

// The SDK restarts a device's unit on its own (a hot-plug) while a cycle's
// consumer calls the manager and the application asks for the device in use
// or starts a device test: neither may hold the manager's lock while it waits
// on the restarting unit.
TEST_F(NqDeviceManagerImplTest, DeviceCallsDuringARestartAndACycleCallingTheManagerDoNotDeadlock) {
  char pattern[] = "/tmp/device-manager-restart-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  testing::ScopedEnvironment environment("XDG_RUNTIME_DIR", dir.string());
  const std::filesystem::path sine = dir / "sine.wav";
  ASSERT_TRUE(pa::testing::writeFloatWav(sine, pa::testing::sineSamples(1000, -20, 48000, 1, 48000), 1, 48000));
  // Three threads meet here: the parked cycle, a restart of the unit that has to wait for that
  // cycle, and the row's call into the manager. If the call held the manager's lock while waiting
  // for the restarting unit, the cycle could not get its list, the restart could not end, and the
  // three would wait in a circle.
  struct Row {
    const char* name;
    int32_t type;
    const char* id;
    std::function<void(NqDeviceManagerImpl&)> call;
  };
  const Row rows[] = {
      {"ReadTheMicrophoneInUse", 0, "usb-mic", [](NqDeviceManagerImpl& m) { (void)currentOf(m, 0); }},
      {"ReadTheSpeakerInUse", 1, "usb-spk", [](NqDeviceManagerImpl& m) { (void)currentOf(m, 1); }},
      {"StartTheMicrophoneTest", 0, "usb-mic", [](NqDeviceManagerImpl& m) { (void)m.startMicDeviceTest(1); }},
      {"StartTheSpeakerTest", 1, "usb-spk",
       [&sine](NqDeviceManagerImpl& m) { (void)m.startSpeakerDeviceTest(sine.c_str()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    addBuiltinDevices();
    addUsbMic("usb-mic");
    addUsbSpeaker("usb-spk");
    NqDeviceManagerImpl& devices = manager();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<bool> first{true};
    const auto cycle = [&] {
      // Later cycles return before they touch the manager. That is needed at the end of the row,
      // where the manager is dropped while the cycle's block is still installed.
      if (!first.exchange(false)) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (!NqDeviceManagerImplTestPeer::lockHeldElsewhere(devices) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      if (NqDeviceCollection* list = devices.getDevicesList(row.type)) list->release();
    };
    startDeviceCycle(row.type, cycle);
    if (HasFatalFailure()) return;
    const auto isInside = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return inside;
    };
    std::thread stepper([&] {
      for (int i = 0; i < 1000 && !isInside(); ++i) backend_->stepIo(1);
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; })) {
        // The flag is enough without a notify: inside is still false under this lock, so no cycle
        // is waiting yet, and one that comes later finds the flag already set.
        release = true;
        lock.unlock();
        stepper.join();
        FAIL() << "no device cycle ran";
      }
    }
    // The restart waits for the cycle under way.
    std::thread restart([&] {
      // The restart goes straight to the shared unit and not through the manager, as a hot-plug
      // would. The id differs from the built-in default in use, so there is a real change of
      // device to carry out.
      if (row.type == 0) NqMacAudioCapture::sharedInstance()->setAudioDeviceId(row.id);
      else NqMacAudioPlayer::sharedInstance()->setAudioDeviceId(row.id);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the restart begin; no result hangs on it
    auto called = std::async(std::launch::async, [&] { row.call(devices); });
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The cycle is let go after the restart and the call were both launched, so that the three
      // overlap. Released earlier, it could be finished before there was anything to collide with.
      release = true;
      changed.notify_all();
    }
    if (called.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "%s deadlocked with the unit's restart and a cycle calling the manager\n", row.name);
      std::fflush(stderr);
      std::_Exit(1);
    }
    restart.join();
    stepper.join();
    // The manager was never told of this change; it must report the device that the unit itself
    // now uses.
    EXPECT_EQ(currentOf(devices, row.type).id, row.id);
    // Both tests are stopped whatever the row started, and stopping one that never ran also
    // returns 0.
    EXPECT_EQ(devices.stopMicDeviceTest(), 0);
    EXPECT_EQ(devices.stopSpeakerDeviceTest(), 0);
    manager_.reset();
    stopDeviceCycle(row.type);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Counts the frames and checks their format.
class CountingRenderCallback final : public NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    // A null frame is counted but leaves the last format and width alone. A null user id becomes a
    // text of its own, so it cannot pass for the empty id that the camera test is expected to
    // send.
    if (frame != nullptr) {
      lastFormat = frame->pixelFormat;
      lastWidth = frame->width;
    }
    lastUser = userId != nullptr ? userId : "(null)";
    lastStreamType = streamType;
  }
  std::mutex mutex;
  int frames = 0;
  int32_t lastFormat = MERVOVideoPixelFormat_UNKNOWN;
  int32_t lastWidth = 0;
  std::string lastUser;
  int32_t lastStreamType = -1;
};

// Frames arrive on another thread, so the count is read under the callback's lock. The caller must
// not hold it already, as the mutex is not recursive.
int frames(CountingRenderCallback& callback) {
  std::lock_guard<std::mutex> lock(callback.mutex);
  return callback.frames;
}

TEST_F(NqDeviceManagerImplTest, CameraTestFramesReachTheRenderCallbackUntilStopped) {
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{640, 480}}, 1, 30));
  // No reset of the shared camera: it would drop the block of the
  // registry's camera source, which outlives the test.
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  const auto step = [&](int count) { stepCamera(*camera, count); };

  CountingRenderCallback callback;
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  MERVOVideoRenderFormat format;
  format.pixelFormat = MERVOVideoPixelFormat_I420;
  EXPECT_EQ(manager().startCameraDeviceTest(&format, &callback), 0);
  step(100);
  // The last step drained the capture queue, so no frame is still on its way and this count can be
  // compared exactly after the stop.
  const int delivered = frames(callback);
  EXPECT_GT(delivered, 0);
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_EQ(callback.lastFormat, MERVOVideoPixelFormat_I420);
    EXPECT_EQ(callback.lastWidth, 640);
    EXPECT_EQ(callback.lastUser, "");
    EXPECT_EQ(callback.lastStreamType, 0);
  }
  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
  // The same second of camera time that delivered frames before now has to deliver none.
  step(100);
  EXPECT_EQ(frames(callback), delivered) << "nothing after the stop";
  // With a single argument this is the overload that takes a view. Without one it answers -1, and
  // the stop after it still returns 0 with nothing running.
  EXPECT_EQ(manager().startCameraDeviceTest(nullptr), -1) << "no view";
  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
  // The manager is dropped first, then the capture queue and the main queue are drained, so that
  // work left over from this test does not run in the next one or after the local callback is
  // gone.
  manager_.reset();
  NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
  platform::dispatch::runMainQueueUntilIdle();
}

TEST_F(NqDeviceManagerImplTest, ASecondCallbackStartKeepsTheFirstCallbackAndTakesItsRateLimit) {
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{640, 480}}, 1, 30));
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  const auto step = [&](int count) { stepCamera(*camera, count); };
  CountingRenderCallback first;
  CountingRenderCallback second;
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  MERVOVideoRenderFormat format;
  format.pixelFormat = MERVOVideoPixelFormat_I420;
  format.maxFps = 15;
  EXPECT_EQ(manager().startCameraDeviceTest(&format, &first), 0);
  EXPECT_EQ(NqDeviceManagerImplTestPeer::callbackTestFps(manager()), std::optional<int32_t>(15));
  step(20);
  const int before = frames(first);
  // More than zero is as much as can be asked. The sink measures its limit of 15 in real time
  // while the frames come at the speed of the stepped clock, so the exact number depends on the
  // machine.
  EXPECT_GT(before, 0);
  MERVOVideoRenderFormat other;
  other.pixelFormat = MERVOVideoPixelFormat_BGRA32;
  // Every frame from here on: the sink's limit runs on the real clock.
  other.maxFps = 0;
  EXPECT_EQ(manager().startCameraDeviceTest(&other, &second), 0);
  // The second start changed the limit of the existing sink from 15 to 0. The checks below show
  // that it took neither the new callback, which stays at zero frames, nor the BGRA format.
  EXPECT_EQ(NqDeviceManagerImplTestPeer::callbackTestFps(manager()), std::optional<int32_t>(0));
  step(20);
  EXPECT_GT(frames(first), before);
  EXPECT_EQ(frames(second), 0);
  {
    std::lock_guard<std::mutex> lock(first.mutex);
    EXPECT_EQ(first.lastFormat, MERVOVideoPixelFormat_I420) << "the first start's format stays";
  }
  EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
  EXPECT_EQ(NqDeviceManagerImplTestPeer::callbackTestFps(manager()), std::nullopt);
  manager_.reset();
  NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
  platform::dispatch::runMainQueueUntilIdle();
}

// On its first frame, waits until the test is being stopped and then asks
// the manager for the camera list, as a preview that labels itself would.
class ReenteringRenderCallback final : public NqRTCVideoRenderCallback {
 public:
  // Keeps a plain reference, so the manager must live for as long as frames can arrive. The test
  // drops the manager at the end of the row, after the stop, while this callback still exists.
  explicit ReenteringRenderCallback(NqDeviceManagerImpl& manager) : manager_(manager) {}
  void onRenderVideoFrame(const char*, int32_t, MERVOVideoFrame*) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // inside is never reset, so later frames return here and one frame alone parks and calls the
      // manager.
      if (inside) return;
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return stopping; });
    }
    // Give the stop the chance to take the manager's lock first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!NqDeviceManagerImplTestPeer::lockHeldElsewhere(manager_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    // The call that the test is about, made from within the frame and with the callback's own lock
    // already released. If another thread held the manager's lock while waiting for this frame to
    // end, it would never return.
    if (NqDeviceCollection* list = manager_.getDevicesList(2)) list->release();
  }
  NqDeviceManagerImpl& manager_;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool stopping = false;
};

// The application calls the camera test while a frame's callback calls the
// manager: neither may wait on the other.
TEST_F(NqDeviceManagerImplTest, CameraTestCallsWhileTheCallbackCallsTheManagerDoNotDeadlock) {
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{640, 480}}, 1, 30));
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-2", "Side Camera", {{640, 480}}, 1, 30));
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  struct Row {
    const char* name;
    // A plain function pointer will do because the lambdas capture nothing; the manager and the
    // callback come in as arguments. They return 0 on success, and the camera read turns a null
    // record into -1 to fit.
    int32_t (*call)(NqDeviceManagerImpl&, NqRTCVideoRenderCallback*);
  };
  const Row rows[] = {
      {"stop", [](NqDeviceManagerImpl& m, NqRTCVideoRenderCallback*) { return m.stopCameraDeviceTest(); }},
      {"second start",
       [](NqDeviceManagerImpl& m, NqRTCVideoRenderCallback* callback) {
         MERVOVideoRenderFormat format;
         format.maxFps = 15;
         return m.startCameraDeviceTest(&format, callback);
       }},
      {"camera switch", [](NqDeviceManagerImpl& m, NqRTCVideoRenderCallback*) { return m.setCurrentDevice(2, "cam-2"); }},
      {"camera read",
       [](NqDeviceManagerImpl& m, NqRTCVideoRenderCallback*) {
         NqDeviceInfo* info = m.getCurrentDevice(2);
         if (info == nullptr) return -1;
         info->release();
         return 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReenteringRenderCallback callback(manager());
    // Each row begins on cam-1, so that the switch to cam-2 has another camera to go to.
    EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
    MERVOVideoRenderFormat format;
    EXPECT_EQ(manager().startCameraDeviceTest(&format, &callback), 0);
    const auto isInside = [&] {
      std::lock_guard<std::mutex> lock(callback.mutex);
      return callback.inside;
    };
    std::thread stepper([&] {
      for (int i = 0; i < 1000 && !isInside(); ++i) {
        clock_->advance(std::chrono::milliseconds(10));
        cameras_->waitFramesIdle();
        NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
      }
    });
    {
      std::unique_lock<std::mutex> lock(callback.mutex);
      const bool inside = callback.changed.wait_for(lock, std::chrono::seconds(10), [&] { return callback.inside; });
      // Lets the parked frame go on just before the call is launched. The frame's own wait of up
      // to 200 ms then gives that call time to take the manager's lock.
      callback.stopping = true;
      callback.changed.notify_all();
      if (!inside) {
        lock.unlock();
        stepper.join();
        FAIL() << "no frame reached the callback";
      }
    }
    auto called = std::async(std::launch::async, [&] { return row.call(manager(), &callback); });
    if (called.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Both threads wait on each other for good: nothing left to unwind.
      std::fprintf(stderr, "%s of the camera test deadlocked with the render callback\n", row.name);
      std::fflush(stderr);
      std::_Exit(1);
    }
    EXPECT_EQ(called.get(), 0);
    // The stepper may be waiting on the capture queue behind the parked frame, so it can be joined
    // only now that the call has returned and the frame can finish.
    stepper.join();
    // In the first row this is a second stop in a row, which also has to return 0.
    EXPECT_EQ(manager().stopCameraDeviceTest(), 0);
    manager_.reset();
    NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
  }
  platform::dispatch::runMainQueueUntilIdle();
}


// Holds its first frame until the manager is gone or a bound passes, and
// notes which came first.
class HoldingRenderCallback final : public NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char*, int32_t, MERVOVideoFrame*) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++frames;
    // held stays true for good and limits the wait to the first frame, while inside goes back to
    // false when that frame leaves. The test needs both: one to hold once, one to see whether a
    // frame is in the callback right now.
    if (held) return;
    held = true;
    inside = true;
    changed.notify_all();
    // The bound only ends the wait when the destruction rightly waits here.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return destroyed; });
    // True means the wait was ended by the destruction, so the manager was gone with this frame
    // still inside. If the destructor waits as it must, the 500 ms run out first and this stays
    // false.
    destroyedWhileInside = destroyed;
    inside = false;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  bool held = false;
  bool inside = false;
  bool destroyed = false;
  bool destroyedWhileInside = false;
};

// An application that ends the SDK during its camera test and then frees its
// callback: once the manager is gone no frame is inside the callback or
// reaches it later.
TEST_F(NqDeviceManagerImplTest, DestroyingTheManagerDuringACameraTestWaitsForTheFrameInTheCallback) {
  cameras_->addCamera(pv::VirtualCameraSpec::camera("cam-1", "Desk Camera", {{640, 480}}, 1, 30));
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  HoldingRenderCallback callback;
  EXPECT_EQ(manager().setCurrentDevice(2, "cam-1"), 0);
  MERVOVideoRenderFormat format;
  EXPECT_EQ(manager().startCameraDeviceTest(&format, &callback), 0);
  std::atomic<bool> stepping{true};
  std::thread stepper([&] {
    for (int i = 0; i < 1000 && stepping.load(); ++i) {
      clock_->advance(std::chrono::milliseconds(10));
      cameras_->waitFramesIdle();
      NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
    }
  });
  {
    std::unique_lock<std::mutex> lock(callback.mutex);
    ASSERT_TRUE(callback.changed.wait_for(lock, std::chrono::seconds(10), [&] { return callback.inside; }))
        << "no frame reached the callback";
  }
  std::thread destroyer([&] {
    // The flag is set after the reset has returned, so it marks the moment from which an
    // application could free its callback. Taking the callback's lock here is possible while a
    // frame is held, because the frame's wait gives that lock up.
    manager_.reset();
    std::lock_guard<std::mutex> lock(callback.mutex);
    callback.destroyed = true;
    callback.changed.notify_all();
  });
  destroyer.join();
  int framesAtDestruction = 0;
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    // Both checks are needed. If the destructor returned too early, this thread may take the lock
    // before the held frame wakes, and then inside is still true; or after it has left, and then
    // destroyedWhileInside tells.
    EXPECT_FALSE(callback.inside);
    EXPECT_FALSE(callback.destroyedWhileInside) << "the manager was gone while a frame was inside the callback";
    // Taken under the same lock as the checks and while the stepper may still be producing frames,
    // so a frame that gets through from here on counts as one too many.
    framesAtDestruction = callback.frames;
  }
  stepping = false;
  stepper.join();
  // Another 200 ms of camera time after the stepper has ended, to give a consumer left attached
  // the chance to show itself.
  for (int i = 0; i < 20; ++i) {
    clock_->advance(std::chrono::milliseconds(10));
    cameras_->waitFramesIdle();
    NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
  }
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_EQ(callback.frames, framesAtDestruction) << "no frame after the manager is gone";
  }
  NqMacCameraTestPeer::captureQueue(*camera)->sync([] {});
  platform::dispatch::runMainQueueUntilIdle();
}


}  // namespace
}  // namespace mervo
