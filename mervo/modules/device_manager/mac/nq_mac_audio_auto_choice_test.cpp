// The automatic device choice: devices come and go and defaults change on the
// virtual backend, the observer's monitor thread runs its check when the
// manual clock moves one second, and each row looks at the devices the
// capture and playout units (and the system defaults) use afterwards.
#include "mervo/modules/device_manager/mac/nq_mac_audio_auto_choice.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pd = platform::dispatch;
using testing::MediaLogCapture;

// These uids serve both as the keys a row gives to the rig and as the strings it expects back, so
// an expectation compares a uid and not a numeric id.
constexpr const char* kBuiltInMic = "BuiltInMicrophoneDevice";
constexpr const char* kBuiltInSpeaker = "BuiltInSpeakerDevice";
// Taken from the loopback capture itself, so that the device added under this uid is the one the
// observer's log calls "our virtual".
constexpr const char* kVirtual = MacLoopbackAudioCapture::kDefaultVirtualDeviceUid;

// The machine, the units and the observer of one row.
class Rig {
 public:
  // The virtual backend and the manual clock are installed before the singletons are reset, so
  // whatever a reset touches belongs to this row's machine. The resets are needed because the
  // adapter's user choice and the loopback capture are process-wide: a microphone set by one row
  // would otherwise still be set in the next.
  Rig() : backend_(pa::VirtualBackend::create()), clock_(std::make_shared<pd::ManualClock>()) {
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scopedBackend_ = std::make_unique<pa::ScopedBackend>(backend_);
    scopedClock_ = std::make_unique<pd::ScopedClock>(clock_);
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
    NqMacAudioDeviceAdapte::resetForTesting();
  }
  // The observer goes first: its destructor removes its listeners and joins the monitor thread,
  // which needs the backend and the clock still in place. The units follow, and the two scopes are
  // undone in the reverse order of their installation.
  ~Rig() {
    observer_.reset();
    testing::resetAudioUnits();
    scopedClock_.reset();
    scopedBackend_.reset();
  }

  pa::AudioObjectID mic(const std::string& uid, pa::UInt32 transport = pa::kAudioDeviceTransportTypeUSB) {
    return add(pa::VirtualDeviceSpec::microphone(uid, uid + " Mic", 1, 48000, transport));
  }
  pa::AudioObjectID speaker(const std::string& uid, pa::UInt32 transport = pa::kAudioDeviceTransportTypeUSB) {
    return add(pa::VirtualDeviceSpec::speaker(uid, uid + " Speaker", 2, 48000, transport));
  }
  // The virtual loopback device, with both sides as the real one has.
  pa::AudioObjectID virtualDevice() { return add(pa::VirtualDeviceSpec::loopbackDevice(kVirtual, "Loopback 2ch")); }
  // Overwrites the numeric id known for the uid, so after a replug the old id no longer maps to a
  // name. The spec is kept so that replug() can bring the same device back.
  pa::AudioObjectID add(const pa::VirtualDeviceSpec& spec) {
    const pa::AudioObjectID id = backend_->addDevice(spec);
    ids_[spec.uid] = id;
    specs_[spec.uid] = spec;
    return id;
  }
  // The entry in ids_ stays, so a unit still holding the removed device is reported under its old
  // uid, not as "" or unknown. A uid that was never added makes at() throw.
  void unplug(const std::string& uid) { backend_->removeDevice(ids_.at(uid)); }
  // Back under the same uid and a new numeric id.
  void replug(const std::string& uid) { add(specs_.at(uid)); }
  void makeDefault(bool input, const std::string& uid) { backend_->setDefaultDevice(input, ids_.at(uid)); }
  std::string defaultDevice(bool input) const { return uidOf(backend_->defaultDevice(input)); }

  // Builds the units for the defaults and starts watching.
  void start() {
    // Both units exist before the observer, whose constructor asks them for the device they use in
    // order to place its first listeners.
    NqMacAudioCapture::sharedInstance();
    NqMacAudioPlayer::sharedInstance();
    observer_ = std::make_unique<NqMacAudioDeveiceObser>();
  }

  // The listeners have seen every change so far, then one second passes.
  void check() {
    // Without this flush the check could run before the observer has stored a new default or
    // device list, and the row would depend on thread timing.
    pa::AudioHardwareFlushListeners();
    clock_->advance(std::chrono::seconds(1));
    // Moving the clock only queues the timer's work on other threads; this returns once the check
    // it caused has finished.
    observer_->waitForMonitorIdle();
    // The check may itself change the machine, for example the default device; those listener
    // calls are also let through before the row looks.
    pa::AudioHardwareFlushListeners();
  }

  // The uid of the device the unit uses now; "" without a unit.
  std::string captureDevice() const { return uidOf(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId()); }
  std::string playoutDevice() const { return uidOf(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId()); }

  NqMacAudioDeveiceObser& observer() { return *observer_; }
  pa::VirtualBackend& backend() { return *backend_; }

 private:
  // Finds the uid by the current numeric id. A device replugged under a new id matches only by
  // that new one, so a unit left on the old id reads as "unknown device N" and fails a comparison
  // with the uid. That is how the rows tell a rebuilt unit from a stale one.
  std::string uidOf(pa::AudioObjectID id) const {
    if (id == 0) return "";
    for (const auto& [uid, known] : ids_) {
      if (known == id) return uid;
    }
    return "unknown device " + std::to_string(id);
  }

  std::shared_ptr<pa::VirtualBackend> backend_;
  std::shared_ptr<pd::ManualClock> clock_;
  std::unique_ptr<pa::ScopedBackend> scopedBackend_;
  std::unique_ptr<pd::ScopedClock> scopedClock_;
  // The latest numeric id of each uid added, including devices that have since been unplugged.
  std::map<std::string, pa::AudioObjectID> ids_;
  std::map<std::string, pa::VirtualDeviceSpec> specs_;
  std::unique_ptr<NqMacAudioDeveiceObser> observer_;
};

// Counts whole messages, not parts: a trailing space in the expected text matters, as in "so we
// select usb-mic-2 ".
size_t lines(const std::string& message) {
  size_t n = 0;
  for (const auto& line : MediaLogCapture::lines()) n += line.message == message;
  return n;
}

size_t linesContaining(const std::string& part) { return MediaLogCapture::matching(part).size(); }

// One row of the table. The steps run as arrange, start of the units and observer, change, one
// check, expect; a row that needs several checks runs the earlier ones inside change.
struct Scenario {
  // Also becomes the test's name, so it must be unique in the table and consist of letters and
  // digits.
  const char* name;
  // The machine before the observer starts.
  std::function<void(Rig&)> arrange;
  // After the start: what happens on the machine, with any earlier checks.
  std::function<void(Rig&)> change;
  // After the next check.
  std::function<void(Rig&)> expect;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing row would be printed
// as the raw bytes of the struct.
void PrintTo(const Scenario& row, std::ostream* out) { *out << row.name; }

class AutoChoiceScenarioTest : public ::testing::TestWithParam<Scenario> {
 protected:
  // As a fixture member it is built before the row's Rig and outlives it, so messages from the
  // start of the units and the observer are captured too. Rows that care about one check alone
  // clear it first.
  MediaLogCapture log_;
};

// A failed ASSERT inside arrange or change returns from that lambda alone; the check and the
// expectations still run, so one early failure may be followed by others that it caused.
TEST_P(AutoChoiceScenarioTest, DevicesAfterTheNextCheck) {
  const Scenario& row = GetParam();
  Rig rig;
  row.arrange(rig);
  rig.start();
  row.change(rig);
  rig.check();
  row.expect(rig);
  // The captured log is printed just for failing rows, where it shows which branch the check took.
  if (HasFailure()) {
    for (const auto& line : MediaLogCapture::lines()) std::printf("  log: %s\n", line.message.c_str());
  }
}

// Every row starts from a built-in microphone and speaker as the defaults.
void builtIns(Rig& rig) {
  rig.mic(kBuiltInMic, pa::kAudioDeviceTransportTypeBuiltIn);
  rig.speaker(kBuiltInSpeaker, pa::kAudioDeviceTransportTypeBuiltIn);
  rig.makeDefault(true, kBuiltInMic);
  rig.makeDefault(false, kBuiltInSpeaker);
}

// The defaults stay on the built-ins, so capture reaches a USB microphone in these rows by the
// user's choice or as the preferred replacement, not by following the default.
void twoUsbMicrophones(Rig& rig) {
  builtIns(rig);
  rig.mic("usb-mic-a");
  rig.mic("usb-mic-b");
}

// Beside the built-ins: USB devices of one side, the first the default, and
// then a DisplayPort monitor's ("monitor-mic" / "monitor-speaker"), which the
// rules treat as virtual/display.
void usbDefaultBesideAMonitor(Rig& rig, bool input, const std::vector<std::string>& usb) {
  // The list must not be empty, since its first entry becomes the default. That happens before the
  // observer starts, so the unit begins on the USB device and the monitor is merely present.
  builtIns(rig);
  const auto add = [&](const std::string& uid, pa::UInt32 transport) {
    return input ? rig.mic(uid, transport) : rig.speaker(uid, transport);
  };
  for (const std::string& uid : usb) add(uid, pa::kAudioDeviceTransportTypeUSB);
  add(input ? "monitor-mic" : "monitor-speaker", pa::kAudioDeviceTransportTypeDisplayPort);
  rig.makeDefault(input, usb.front());
}

const Scenario kScenarios[] = {
    {"UserSetMicrophoneUnpluggedMovesToThePreferredUsbOneAndBackWhenReplugged",
     twoUsbMicrophones,
     [](Rig& rig) {
       // The choice takes effect at once, without a check, as the following assertion shows. From
       // here on the row is in user-set mode.
       NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic-a"));
       ASSERT_EQ(rig.captureDevice(), "usb-mic-a");
       rig.unplug("usb-mic-a");
       rig.check();
       // With the user's device gone, the candidates are the built-in microphone and usb-mic-b;
       // the external one is preferred.
       EXPECT_EQ(rig.captureDevice(), "usb-mic-b");
       EXPECT_EQ(lines("[MAC] [AD] user set in-device:usb-mic-a not exsit, we use a preference nonBuildIn "
                       "in-device:usb-mic-b"),
                 1u);
       // The replacement must not overwrite the user's choice, or the return of usb-mic-a would go
       // unnoticed.
       EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), "usb-mic-a");
       // The device returns with a new numeric id, so the expectation below holds only if the unit
       // was really moved to it.
       rig.replug("usb-mic-a");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.captureDevice(), "usb-mic-a");
       EXPECT_EQ(lines("[MAC] [AD] user set in-device:usb-mic-a plugin, we use it"), 1u);
       EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), "usb-mic-a");
     }},

    {"UserSetMicrophoneGoneAndTheBuiltInInUseIsLeftAlone",
     [](Rig& rig) {
       builtIns(rig);
       rig.mic("usb-mic-a");
     },
     [](Rig& rig) {
       NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic-a"));
       rig.unplug("usb-mic-a");
       // This first check moves capture from the missing device to the built-in microphone, the
       // last one left. The row is about the check after it.
       rig.check();
       ASSERT_EQ(rig.captureDevice(), kBuiltInMic);
       // Operations and log are cleared so that the expectations see nothing but the second check.
       rig.backend().clearOperations();
       MediaLogCapture::clear();
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.captureDevice(), kBuiltInMic);
       EXPECT_EQ(linesContaining("not exsit"), 0u);
       // The user's device is still missing in this second, but capture already sits on the
       // replacement. No audio unit may be created or disposed, or recording would be interrupted
       // again every second.
       for (const pa::HalCall& call : rig.backend().operations()) {
         EXPECT_NE(call.kind, pa::HalCallKind::AudioComponentInstanceNew) << call.toString();
         EXPECT_NE(call.kind, pa::HalCallKind::AudioComponentInstanceDispose) << call.toString();
       }
     }},

    {"UserSetMicrophoneGoneWithNoMicrophoneLeftIsOnlyLogged",
     [](Rig& rig) {
       // No built-in microphone here: once usb-mic-a is unplugged, the input list is empty and
       // there is nothing to prefer.
       rig.speaker(kBuiltInSpeaker, pa::kAudioDeviceTransportTypeBuiltIn);
       rig.mic("usb-mic-a");
       rig.makeDefault(true, "usb-mic-a");
     },
     [](Rig& rig) {
       NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic-a"));
       rig.unplug("usb-mic-a");
       MediaLogCapture::clear();
     },
     [](Rig&) {
       EXPECT_EQ(lines("[MAC] [AD] user set in-device:usb-mic-a not exsit, and we can not find a preference "
                       "nonBuildIn device"),
                 1u);
       // Logging is all that happens; the capture unit is not told to change its device.
       EXPECT_EQ(linesContaining("[Mac] [AU] capture setAudioDeviceId"), 0u);
     }},

    {"DisplayPortDefaultMicrophoneIsNotFollowedWhileTheUsbOneInUseStays",
     [](Rig& rig) { usbDefaultBesideAMonitor(rig, true, {"usb-mic"}); },
     [](Rig& rig) {
       ASSERT_EQ(rig.captureDevice(), "usb-mic");
       // The default moves from a suitable device to a DisplayPort one while usb-mic stays plugged
       // in, which is the case where the unit keeps its device.
       rig.makeDefault(true, "monitor-mic");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.captureDevice(), "usb-mic");
       EXPECT_EQ(lines("[MAC] [AD] in sys default model, but the new default in-device:monitor-mic is "
                       "virtual/display, currentUsingInput is existed, so we do nothing"),
                 1u);
     }},

    {"UsbDefaultMicrophoneIsFollowed",
     [](Rig& rig) {
       builtIns(rig);
       rig.mic("usb-mic");
     },
     [](Rig& rig) {
       ASSERT_EQ(rig.captureDevice(), kBuiltInMic);
       // USB is a transport that may be followed, so the same kind of change as in the row before
       // now moves the unit.
       rig.makeDefault(true, "usb-mic");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.captureDevice(), "usb-mic");
       EXPECT_EQ(lines("[MAC] [AD] in sys default model, we use default in-device:usb-mic"), 1u);
     }},

    {"VirtualDefaultMicrophoneIsReplacedByThePreviousDefaultWhichTheNextRunFollows",
     [](Rig& rig) {
       builtIns(rig);
       rig.mic("usb-mic");
       rig.virtualDevice();
       rig.makeDefault(true, "usb-mic");
     },
     [](Rig& rig) {
       // The default goes from usb-mic to the virtual device. The check puts back the default that
       // the previous run remembered, so capture never has to leave usb-mic.
       rig.makeDefault(true, kVirtual);
       rig.check();
       EXPECT_EQ(rig.defaultDevice(true), "usb-mic");
       EXPECT_EQ(lines(std::string("[MAC] [AD] detect default input audio device is our virtual. we change it from ") +
                       kVirtual + " to usb-mic as default."),
                 1u);
       EXPECT_EQ(rig.captureDevice(), "usb-mic");
     },
     [](Rig& rig) {
       // Putting usb-mic back is itself a change of default, which the second check follows. The
       // line must have appeared exactly once over both checks.
       EXPECT_EQ(lines("[MAC] [AD] in sys default model, we use default in-device:usb-mic"), 1u);
       EXPECT_EQ(rig.defaultDevice(true), "usb-mic");
       EXPECT_EQ(rig.captureDevice(), "usb-mic");
     }},

    {"VirtualDefaultMicrophoneWithoutAPreviousOneIsReplacedByThePreferred",
     [](Rig& rig) {
       builtIns(rig);
       rig.mic("usb-mic");
       rig.virtualDevice();
       // The virtual device is the default before the observer exists, so the "last default" it
       // remembers at construction is the virtual one and cannot serve as a replacement. The
       // preferred device is taken instead: usb-mic, ahead of the built-in one.
       rig.makeDefault(true, kVirtual);
     },
     [](Rig&) {},
     [](Rig& rig) {
       EXPECT_EQ(rig.defaultDevice(true), "usb-mic");
       EXPECT_EQ(lines(std::string("[MAC] [AD] detect default input audio device is our virtual. we change it from ") +
                       kVirtual + " to usb-mic as default."),
                 1u);
     }},

    {"BothSampleRatesChangedRestartCaptureThenPlayoutOnce",
     [](Rig& rig) { builtIns(rig); },
     [](Rig& rig) {
       // Playout watches its device's rate from its next unit on.
       NqMacAudioDeviceAdapte::restartPlayoutOnly();
       // The listener changes of the playout restart are let through and its log lines dropped, so
       // that the restarts counted below come from the check alone.
       pa::AudioHardwareFlushListeners();
       MediaLogCapture::clear();
       rig.backend().setNominalSampleRate(rig.backend().deviceId(kBuiltInMic), pa::kAudioObjectPropertyScopeGlobal,
                                          44100);
       rig.backend().setNominalSampleRate(rig.backend().deviceId(kBuiltInSpeaker),
                                          pa::kAudioObjectPropertyScopeGlobal, 44100);
       // Delivers both rate changes from 48000 to 44100 while the clock stands still. The flags
       // can therefore be seen raised, before a check takes them down.
       pa::AudioHardwareFlushListeners();
       ASSERT_TRUE(rig.observer().inputDeviceSampleRateChangedFlag());
       ASSERT_TRUE(rig.observer().outputDeviceSampleRateChangedFlag());
     },
     [](Rig& rig) {
       EXPECT_EQ(lines(std::string("[MAC] [AD] input device samplerate changed! dev:") + kBuiltInMic + " "), 1u);
       // Both flags were up, yet the output change gets no line of its own: the one pass for the
       // input side restarts both units and lowers both flags.
       EXPECT_EQ(linesContaining("output device samplerate changed!"), 0u);
       EXPECT_FALSE(rig.observer().inputDeviceSampleRateChangedFlag());
       EXPECT_FALSE(rig.observer().outputDeviceSampleRateChangedFlag());
       // The two messages are collected in log order, so the comparison below covers the order,
       // capture before playout, as well as the count of one each.
       std::vector<std::string> restarts;
       for (const auto& line : MediaLogCapture::lines()) {
         if (line.message == "[Mac] [AU] capture releaseDeviceAndRestart in" ||
             line.message == "[Mac] [AU] player releaseDeviceAndRestart IN") {
           restarts.push_back(line.message);
         }
       }
       EXPECT_EQ(restarts, (std::vector<std::string>{"[Mac] [AU] capture releaseDeviceAndRestart in",
                                                     "[Mac] [AU] player releaseDeviceAndRestart IN"}));
       MediaLogCapture::clear();
       // A further second without a rate change must restart nothing, which proves that the flags
       // were really consumed.
       rig.check();
       EXPECT_EQ(linesContaining("releaseDeviceAndRestart"), 0u);
       EXPECT_EQ(rig.captureDevice(), kBuiltInMic);
       EXPECT_EQ(rig.playoutDevice(), kBuiltInSpeaker);
     }},

    // The user plays on the built-in speaker, the loopback capture on a USB
    // one, and the system into the virtual device while the capture runs.
    {"LoopbackSpeakerUnpluggedWhileTheVirtualDeviceIsTheDefaultGetsThePreferredOneAsDefault",
     [](Rig& rig) {
       builtIns(rig);
       rig.speaker("usb-speaker");
       rig.virtualDevice();
     },
     [](Rig& rig) {
       // A user-set output keeps the playout unit on the built-in speaker, apart from what the
       // system default does during the loopback capture.
       NqMacAudioDeviceAdapte::setOutputDeviceId(std::string(kBuiltInSpeaker));
       MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();
       loopback->setPlayoutDeviceUid("usb-speaker");
       ASSERT_EQ(loopback->Start(), 0);
       // Lets a check run in the undisturbed state first: the default may stay on the virtual
       // device while the loopback capture is running.
       rig.check();
       ASSERT_EQ(rig.defaultDevice(false), kVirtual);
       ASSERT_EQ(loopback->getPlayoutDeviceUid(), "usb-speaker");
       // The device that the loopback capture plays on goes away. With the default on the virtual
       // device, the user would hear nothing unless both were moved.
       rig.unplug("usb-speaker");
     },
     [](Rig& rig) {
       MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();
       EXPECT_EQ(loopback->getPlayoutDeviceUid(), kBuiltInSpeaker);
       EXPECT_EQ(rig.defaultDevice(false), kBuiltInSpeaker);
       EXPECT_EQ(lines(std::string("[MAC] [AD] loopback player device:usb-speaker is plugout, and sysdefault is "
                                   "virtual:") +
                       kVirtual + ", so we select other device as default:" + kBuiltInSpeaker),
                 1u);
       EXPECT_EQ(rig.playoutDevice(), kBuiltInSpeaker);
       // The loopback capture is a process-wide object, so the row stops what it started before
       // the rig takes the machine down.
       loopback->Stop();
     }},

    // The microphone in use goes away in a second in which the default (a
    // monitor's, kept away from) did not change: capture must not stay on it.
    {"SystemDefaultMicrophoneInUseGoneWithoutADefaultChangeMovesCapture",
     [](Rig& rig) { usbDefaultBesideAMonitor(rig, true, {"usb-mic", "usb-mic-2"}); },
     [](Rig& rig) {
       rig.makeDefault(true, "monitor-mic");
       // This check already takes in monitor-mic as the new default, so for the next one the
       // default is unchanged and the loss of usb-mic is the sole event.
       rig.check();
       ASSERT_EQ(rig.captureDevice(), "usb-mic");
       rig.unplug("usb-mic");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.defaultDevice(true), "monitor-mic");
       // Of the built-in microphone, the monitor's and usb-mic-2, the remaining USB one is chosen.
       EXPECT_EQ(rig.captureDevice(), "usb-mic-2");
       EXPECT_EQ(lines("[MAC] [AD] in sys default model, but the new default in-device:monitor-mic is "
                       "virtual/display, currentUsingInput is not existed, so we select usb-mic-2 "),
                 1u);
     }},

    {"SystemDefaultSpeakerInUseGoneWithoutADefaultChangeMovesPlayout",
     [](Rig& rig) { usbDefaultBesideAMonitor(rig, false, {"usb-speaker"}); },
     [](Rig& rig) {
       ASSERT_EQ(rig.playoutDevice(), "usb-speaker");
       rig.makeDefault(false, "monitor-speaker");
       rig.check();
       ASSERT_EQ(rig.playoutDevice(), "usb-speaker");
       // Leaves the built-in speaker and the monitor's. The monitor's is the default, but its
       // transport rules it out, so the built-in one is expected.
       rig.unplug("usb-speaker");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.playoutDevice(), kBuiltInSpeaker);
       // The loopback capture has to play on the same device as the playout unit, so its uid moves
       // along.
       EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->getPlayoutDeviceUid(), kBuiltInSpeaker);
       EXPECT_EQ(lines(std::string("[MAC] [AD] in sys default model, but the new default out-device:monitor-speaker "
                                   "is virtual/display, currentUsingOutput is not existed, so we select ") +
                       kBuiltInSpeaker + " "),
                 1u);
     }},

    // Nothing to move to: the unit is left alone rather than rebuilt every
    // second.
    {"MicrophoneInUseGoneWithNoneLeftRebuildsNothingInTheSecondsAfter",
     [](Rig& rig) {
       rig.speaker(kBuiltInSpeaker, pa::kAudioDeviceTransportTypeBuiltIn);
       rig.mic("usb-mic");
       rig.makeDefault(true, "usb-mic");
     },
     [](Rig& rig) {
       rig.unplug("usb-mic");
       // The first check after the loss may still react; its messages are dropped and the second
       // one is measured.
       rig.check();
       MediaLogCapture::clear();
       rig.check();
     },
     [](Rig& rig) {
       EXPECT_EQ(linesContaining("releaseDeviceAndRestart"), 0u);
       EXPECT_EQ(linesContaining("so we select"), 0u);
       EXPECT_EQ(rig.playoutDevice(), kBuiltInSpeaker);
     }},

    // The user's microphone comes back in the same second as another one,
    // listed before it: the user's device is a newcomer too.
    {"UserSetMicrophoneBackTogetherWithAnotherOneIsUsed",
     twoUsbMicrophones,
     [](Rig& rig) {
       NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic-a"));
       rig.unplug("usb-mic-a");
       // Without this check the observer would never have seen usb-mic-a missing, and its return
       // would not count as a plug-in.
       rig.check();
       ASSERT_EQ(rig.captureDevice(), "usb-mic-b");
       // Both devices arrive before the next check, so a single run sees two newcomers and must
       // look for the user's uid among all of them, not just at the first.
       rig.replug("usb-mic-a");
       rig.mic("usb-mic-c");
     },
     [](Rig& rig) {
       EXPECT_EQ(rig.captureDevice(), "usb-mic-a");
       EXPECT_EQ(lines("[MAC] [AD] user set in-device:usb-mic-a plugin, we use it"), 1u);
     }},
};

// Names each instance after its row in place of a running number, so a single row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, AutoChoiceScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
