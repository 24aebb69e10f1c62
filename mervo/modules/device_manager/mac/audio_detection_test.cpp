/*
 * Runs a real AudioDetection against a virtual audio backend and checks what comes out of it. Most
 * cases are table rows: a row may prepare devices, then the reporter starts, the row acts on the
 * backend, the units or the observer's blocks, and its last step compares the recorder's texts,
 * the log and the results. The log is cleared between start and action, so the expected line
 * counts cover only what the action caused. Cases about the reporter's own life stand as separate
 * tests, because they need control over when it is created, given a callback and destroyed.
 */
#include "mervo/modules/device_manager/mac/audio_detection.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {

// A friend of AudioDetection, so tests can reach the private observer and call its blocks with
// values no device change here produces.
struct AudioDetectionTestPeer {
  static NqMacAudioDeveiceObser& observer(AudioDetection& detection) { return *detection.observer_; }
};

namespace {

namespace pa = platform::audio;
using testing::DetectionRecorder;
using testing::LogLine;
using testing::MediaLogCapture;

using Texts = std::vector<std::string>;

// Lines whose message is exactly the text.
std::vector<LogLine> exactly(const std::string& text) {
  std::vector<LogLine> found;
  for (const LogLine& line : MediaLogCapture::lines()) {
    // Whole messages are compared, so the trailing space that some of the formats end with has to
    // appear in the expected text too.
    if (line.message == text) found.push_back(line);
  }
  return found;
}

// With a start position of 0, rfind tries only the beginning of the text, so this is a prefix test
// and not a search.
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Goes in by the notification the observer listens to, so the report passes through the observer
// before it reaches the handler.
void postActive(const nlohmann::json& userInfo) {
  platform::foundation::NotificationCenter::defaultCenter().post(kMervoMacAudioActiveNotification, userInfo);
}

class AudioDetectionTest : public testing::AudioLayerTest {
 public:
  void SetUp() override {
    AudioLayerTest::SetUp();
    // Added before any reporter exists, so the built-in devices do not show up as "Add" events in
    // the expected texts.
    addBuiltinDevices();
  }

  void TearDown() override {
    // The reporter goes first, while the fixture's audio layer is still up, because its destructor
    // still works with the observer.
    detection_.reset();
    AudioLayerTest::TearDown();
  }

  void startDetection() {
    detection_ = std::make_unique<AudioDetection>();
    detection_->SetDeviceCallback(&recorder_);
  }

  // Needs a reporter: detection_ is dereferenced without a check, so startDetection() must have
  // run.
  NqMacAudioDeveiceObser& observer() { return AudioDetectionTestPeer::observer(*detection_); }


  MediaLogCapture log_;
  // Each event is one text. "change usb-mic 0 0" is OnDeviceChange with id, type (microphone) and
  // state (added); "default builtin-spk usb-spk 1" is onDefaultDeviceChange with previous id, new
  // id and type (speaker).
  DetectionRecorder recorder_;
  // Declared after the recorder and so destroyed before it, as the callback must outlive the
  // reporter.
  std::unique_ptr<AudioDetection> detection_;
  // Free for a row's own use.
  pa::AudioObjectID deviceA_ = 0;
  // Holds the answers of both mute calls in call order; the query's bool is stored as 0 or 1.
  std::vector<int> results_;
};

struct AudioRow {
  const char* name;
  // Devices and units before the reporter starts.
  std::function<void(AudioDetectionTest&)> before;
  // The step under test. It runs after the start has settled and the log was cleared.
  std::function<void(AudioDetectionTest&)> act;
  std::function<void(AudioDetectionTest&)> expect;
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
void PrintTo(const AudioRow& row, std::ostream* os) { *os << row.name; }

class AudioDetectionTableTest : public AudioDetectionTest, public ::testing::WithParamInterface<AudioRow> {};

TEST_P(AudioDetectionTableTest, Row) {
  const AudioRow& row = GetParam();
  if (row.before) row.before(*this);
  startDetection();
  settle();
  // Cleared only after settling, so late lines from the start cannot count towards the row. The
  // recorder is not cleared: an event during the start would make the row fail.
  MediaLogCapture::clear();
  row.act(*this);
  settle();
  row.expect(*this);
}

// ---- reports -----------------------------------------------------------------

const AudioRow kReportRows[] = {
    {"MicrophonePluggedIsReportedAdded", nullptr, [](AudioDetectionTest& f) { f.addUsbMic("usb-mic"); },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change usb-mic 0 0"});
       EXPECT_EQ(exactly("[Mac] OnDeviceChange usb-mic Add Microphone ").size(), 1u);
       EXPECT_EQ(f.detection_->lastDeviceId(), "usb-mic");
     }},
    {"SpeakerUnpluggedIsReportedRemoved", [](AudioDetectionTest& f) { f.deviceA_ = f.addUsbSpeaker("usb-spk"); },
     [](AudioDetectionTest& f) { f.backend_->removeDevice(f.deviceA_); },
     [](AudioDetectionTest& f) {
       // Only the removal is expected: the speaker was added in the row's first step, before the
       // reporter started.
       EXPECT_EQ(f.recorder_.texts(), Texts{"change usb-spk 1 1"});
       EXPECT_EQ(exactly("[Mac] OnDeviceChange usb-spk Remove Speaker ").size(), 1u);
     }},
    {"MicrophoneBecomingActiveIsReportedActive", nullptr,
     [](AudioDetectionTest& f) {
       // Starting the capture is what makes the microphone active. The single text expected also
       // shows that stopping it reports nothing more.
       ASSERT_EQ(f.capture()->startAudioCapture(), 0);
       f.capture()->stopAudioCapture();
     },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change builtin-mic 0 2"});
       EXPECT_EQ(exactly("[Mac] OnDeviceChange builtin-mic Active Microphone ").size(), 1u);
     }},
    {"DefaultOutputChangeIsReportedWithBothIds", [](AudioDetectionTest& f) { f.deviceA_ = f.addUsbSpeaker("usb-spk"); },
     [](AudioDetectionTest& f) { f.backend_->setDefaultDevice(false, f.deviceA_); },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"default builtin-spk usb-spk 1"});
       EXPECT_EQ(exactly("[Mac] OnDefaultDeviceBlock 1 pre:builtin-spk cur:usb-spk").size(), 1u);
     }},
    {"DefaultInputChangeIsReportedAsMicrophone", [](AudioDetectionTest& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](AudioDetectionTest& f) { f.backend_->setDefaultDevice(true, f.deviceA_); },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"default builtin-mic usb-mic 0"});
       EXPECT_EQ(exactly("[Mac] OnDefaultDeviceBlock 0 pre:builtin-mic cur:usb-mic").size(), 1u);
     }},
    {"DefaultOutputMovedToTheVirtualDeviceIsNotReported", [](AudioDetectionTest& f) { f.deviceA_ = f.addVirtual(); },
     [](AudioDetectionTest& f) { f.backend_->setDefaultDevice(false, f.deviceA_); },
     [](AudioDetectionTest& f) {
       // AudioDetection has no filter for virtual devices. The missing log line shows that the
       // report never got to onDefaultReport, which logs a known type even without a callback.
       EXPECT_EQ(f.recorder_.texts(), Texts{});
       EXPECT_TRUE(MediaLogCapture::matching("OnDefaultDeviceBlock").empty());
     }},
    {"UnknownAudioTypeIsLoggedAndDropped", nullptr,
     [](AudioDetectionTest&) { postActive({{"audio_type", 7}, {"deviceId", "odd-device"}}); },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{});
       const auto lines = MediaLogCapture::matching("OnDeviceChange");
       // Fatal on purpose: the checks below index lines[0], which must exist.
       ASSERT_EQ(lines.size(), 1u);
       EXPECT_TRUE(startsWith(lines[0].message, "[Mac] OnDeviceChange Audio ")) << lines[0].message;
       EXPECT_NE(lines[0].message.find('7'), std::string::npos) << "names the type: " << lines[0].message;
       EXPECT_EQ(lines[0].level, kLogInfo);
       // The id is still empty because the unknown type returns before the id is stored.
       EXPECT_EQ(f.detection_->lastDeviceId(), "") << "a dropped report leaves the last id";
     }},
    {"UnknownDefaultTypeIsLoggedAndDropped", nullptr,
     [](AudioDetectionTest& f) { f.observer().DefaultDeviceBlock()(5, "spk-a", "spk-b"); },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{});
       const auto lines = MediaLogCapture::matching("DefaultDeviceBlock");
       ASSERT_EQ(lines.size(), 1u);
       EXPECT_TRUE(startsWith(lines[0].message, "[Mac] DefaultDeviceBlock Audio ")) << lines[0].message;
       EXPECT_NE(lines[0].message.find('5'), std::string::npos) << lines[0].message;
     }},
    {"UnknownStateIsPassedOnAndDescribedByTheNameAlone", nullptr,
     [](AudioDetectionTest& f) { f.observer().DeviceBlock()(4, 1, "usb-spk"); },
     [](AudioDetectionTest& f) {
       // State 4 matches no case of the switch, so the callback gets the raw 4 while the log line
       // says just "Speaker", with no verb before it.
       EXPECT_EQ(f.recorder_.texts(), Texts{"change usb-spk 1 4"});
       EXPECT_EQ(exactly("[Mac] OnDeviceChange usb-spk Speaker ").size(), 1u);
     }},
    {"EveryReportReplacesTheLastId", nullptr,
     [](AudioDetectionTest& f) {
       // One at a time: changes that meet in one listener call add up.
       f.deviceA_ = f.addUsbMic("usb-mic");
       AudioDetectionTest::settle();
       f.addUsbSpeaker("usb-spk");
       AudioDetectionTest::settle();
       f.backend_->removeDevice(f.deviceA_);
     },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), (Texts{"change usb-mic 0 0", "change usb-spk 1 0", "change usb-mic 0 1"}));
       // The microphone's id is back because a removal stores its id as well; after the second
       // step it was "usb-spk".
       EXPECT_EQ(f.detection_->lastDeviceId(), "usb-mic");
     }},
    {"InputVolumeChangeRefreshesTheCaptureLevelWithoutAnEvent", nullptr,
     [](AudioDetectionTest& f) {
       f.backend_->setVolume(f.builtinMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                             0.2f);
     },
     [](AudioDetectionTest& f) {
       // The system volume was set to 0.2, and 0.2 × 255 = 51. The level is the only visible sign
       // of the refresh, as the volume block never calls the callback.
       EXPECT_EQ(f.capture()->volume(), 51);
       EXPECT_EQ(f.recorder_.texts(), Texts{});
     }},
};

// GoogleTest builds the test names from the row names, so these must be unique within a table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Reports, AudioDetectionTableTest, ::testing::ValuesIn(kReportRows),
                         [](const ::testing::TestParamInfo<AudioRow>& info) { return info.param.name; });

// ---- mute of the device in use ----------------------------------------------------

const AudioRow kMuteRows[] = {
    {"MicrophoneMuteReturnsTheDeviceCallsResultAndMutesTheCaptureDevice", nullptr,
     [](AudioDetectionTest& f) {
       // The capture is not started first: its device id is already known here, so muting works
       // without a running unit.
       f.results_.push_back(f.detection_->setCurrentDeviceMute(0, true));
       f.results_.push_back(f.detection_->getCurrentDeviceMute(0));
     },
     [](AudioDetectionTest& f) {
       // The 0 is the set call's success, the 1 is the query's true.
       EXPECT_EQ(f.results_, (std::vector<int>{0, 1}));
       EXPECT_EQ(f.backend_->mute(f.builtinMic_, pa::kAudioDevicePropertyScopeInput), true);
       EXPECT_EQ(exactly("[Mac] AudioDetection::setCurrentDeviceMute type:0 result:0").size(), 1u);
       // The query logs twice: this line on entry, ending in a space, and the next one with the
       // answer.
       EXPECT_EQ(exactly("[Mac] AudioDetection::getCurrentDeviceMute type:0 ").size(), 1u);
       EXPECT_EQ(exactly("[Mac] AudioDetection::getCurrentDeviceMute type:0 mute:1").size(), 1u);
     }},
    {"MuteTheDeviceRefusesReturnsMinusOne", nullptr,
     [](AudioDetectionTest& f) {
       // Only setting the mute property is made to fail, so finding the device still works and the
       // -1 comes from the device call itself.
       pa::VirtualFailure failure;
       failure.kind = pa::HalCallKind::AudioObjectSetPropertyData;
       failure.selector = pa::kAudioDevicePropertyMute;
       f.backend_->injectFailure(failure);
       f.results_.push_back(f.detection_->setCurrentDeviceMute(0, true));
     },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.results_, std::vector<int>{-1});
       // The refused call must leave the device as it was, unmuted.
       EXPECT_EQ(f.backend_->mute(f.builtinMic_, pa::kAudioDevicePropertyScopeInput), false);
       EXPECT_EQ(exactly("[Mac] AudioDetection::setCurrentDeviceMute type:0 result:-1").size(), 1u);
     }},
    {"WithoutACaptureDeviceMuteIsMinusOneAndTheQueryFalse",
     [](AudioDetectionTest& f) { f.backend_->removeDevice(f.builtinMic_); },
     [](AudioDetectionTest& f) {
       // Checks the premise first. With any device left in use, the calls below would not take the
       // path for id 0.
       ASSERT_EQ(f.capture()->getUsingUintAudioDeviceId(), 0u);
       f.results_.push_back(f.detection_->setCurrentDeviceMute(0, true));
       f.results_.push_back(f.detection_->getCurrentDeviceMute(0));
     },
     [](AudioDetectionTest& f) {
       // The set call tells of the missing device with -1, while the query can only answer false,
       // stored as 0.
       EXPECT_EQ(f.results_, (std::vector<int>{-1, 0}));
       const auto set = exactly("[Mac] AudioDetection::setCurrentDeviceMute cannot get using (int)AudioDeviceId");
       ASSERT_EQ(set.size(), 1u);
       EXPECT_EQ(set[0].level, kLogError);
       EXPECT_EQ(exactly("[Mac] AudioDetection::getCurrentDeviceMute cannot get using (int)AudioDeviceId").size(), 1u);
     }},
    {"SpeakerMuteActsOnTheDeviceThePlayoutUnitUses", nullptr,
     [](AudioDetectionTest& f) {
       // Gives the playout unit a device to ask for; both mute calls are made before it is stopped
       // again.
       ASSERT_EQ(f.player()->startAudioPlay(), 0);
       f.results_.push_back(f.detection_->setCurrentDeviceMute(1, true));
       f.results_.push_back(f.detection_->getCurrentDeviceMute(1));
       f.player()->stopAudioPlay();
     },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.results_, (std::vector<int>{0, 1}));
       EXPECT_EQ(f.backend_->mute(f.builtinSpk_, pa::kAudioDevicePropertyScopeOutput), true);
       // The microphone must stay unmuted, which shows that type 1 was not sent on to the
       // capture's device.
       EXPECT_EQ(f.backend_->mute(f.builtinMic_, pa::kAudioDevicePropertyScopeInput), false);
     }},
    {"CameraTypeAnswersWithoutTouchingADevice", nullptr,
     [](AudioDetectionTest& f) {
       // Drops the operations of the start, so the empty list expected below speaks for the two
       // mute calls alone.
       f.backend_->clearOperations();
       f.results_.push_back(f.detection_->getCurrentDeviceMute(2));
       f.results_.push_back(f.detection_->setCurrentDeviceMute(2, true));
     },
     [](AudioDetectionTest& f) {
       EXPECT_EQ(f.results_, (std::vector<int>{0, 0}));
       EXPECT_EQ(f.backend_->operationLines(), std::vector<std::string>{});
       // The query logs its entry line before it checks the type; the set call checks first and
       // logs nothing for a camera.
       EXPECT_EQ(exactly("[Mac] AudioDetection::getCurrentDeviceMute type:2 ").size(), 1u);
       EXPECT_TRUE(MediaLogCapture::matching("cannot get using").empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Mute, AudioDetectionTableTest, ::testing::ValuesIn(kMuteRows),
                         [](const ::testing::TestParamInfo<AudioRow>& info) { return info.param.name; });

// ---- life ---------------------------------------------------------------------------

TEST_F(AudioDetectionTest, NothingIsReportedBeforeTheCallbackIsSetAndLifeIsLogged) {
  // Built by hand, because startDetection() would set the callback straight away.
  detection_ = std::make_unique<AudioDetection>();
  addUsbMic("usb-mic");
  settle();
  // The microphone's report has already settled by now, and setting a callback does not replay it.
  detection_->SetDeviceCallback(&recorder_);
  detection_.reset();
  EXPECT_EQ(recorder_.texts(), Texts{});
  EXPECT_EQ(exactly("[Mac] AudioDetection::AudioDetection").size(), 1u);
  EXPECT_EQ(exactly("[Mac] AudioDetection::SetDeviceCallback").size(), 1u);
  EXPECT_EQ(exactly("[Mac] AudioDetection::~AudioDetection").size(), 1u);
}

TEST_F(AudioDetectionTest, TheReportersLineComesBeforeWhatStartingTheObserverLogs) {
  pa::VirtualFailure failure;
  failure.selector = pa::kAudioHardwarePropertyDefaultOutputDevice;
  backend_->injectFailure(failure);
  // Leaves the constructor's output alone in the log, so lines[0] is the first thing it wrote.
  MediaLogCapture::clear();
  detection_ = std::make_unique<AudioDetection>();
  const std::vector<LogLine> lines = MediaLogCapture::lines();
  // With a single line the order would prove nothing, so the injected failure has to have produced
  // one as well.
  ASSERT_GE(lines.size(), 2u) << "the observer's default-output read fails and says so";
  EXPECT_EQ(lines[0].message, "[Mac] AudioDetection::AudioDetection");
}

TEST_F(AudioDetectionTest, SecondCallbackReplacesTheFirst) {
  startDetection();
  addUsbMic("usb-mic");
  settle();
  DetectionRecorder second;
  detection_->SetDeviceCallback(&second);
  addUsbSpeaker("usb-spk");
  settle();
  // The second recorder is a local and would be destroyed before the fixture's reporter, so the
  // reporter is ended here while its callback still exists.
  detection_.reset();
  EXPECT_EQ(recorder_.texts(), Texts{"change usb-mic 0 0"});
  EXPECT_EQ(second.texts(), Texts{"change usb-spk 1 0"});
}

TEST_F(AudioDetectionTest, BlocksKeptByTheObserverReachNothingOnceTheReporterIsGone) {
  startDetection();
  // Copies taken now survive the destructor's setting the observer's blocks to null.
  NqMacAudioDeveiceObser::DeviceBlockType device = observer().DeviceBlock();
  NqMacAudioDeveiceObser::DefaultDeviceBlockType defaults = observer().DefaultDeviceBlock();
  NqMacAudioDeveiceObser::VolumeBlockType volume = observer().VolumeBlock();
  // Empty blocks would leave the late calls below with nothing to prove.
  ASSERT_TRUE(device && defaults && volume);
  detection_.reset();
  MediaLogCapture::clear();
  // As a listener thread that had copied the blocks before the end would.
  device(0, 0, "late-mic");
  defaults(1, "spk-a", "spk-b");
  volume(3, 0, builtinMic_);
  EXPECT_EQ(recorder_.texts(), Texts{});
  // Both handlers log known types, so an empty log shows that no handler ran at all, not merely
  // that the callback was skipped.
  EXPECT_TRUE(MediaLogCapture::lines().empty());
}

}  // namespace
}  // namespace mervo
