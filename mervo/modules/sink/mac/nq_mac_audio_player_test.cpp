/*
 * Runs the player against a virtual audio backend and checks its return codes, log lines, backend
 * calls and the samples that reach a device. The shared fixture installs the backend, records
 * announcements and destroys the player after each test, so that no unit outlives its backend.
 * Most tests add devices first, since the first sharedInstance call picks one and builds the unit,
 * and then advance playback with stepIo. Table-driven suites cover formats, failures, device
 * choice and render sizes. The last tests call the render path directly or from several threads,
 * to check that it neither allocates nor waits for control calls.
 */
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/mac_speaker_sink.h"
#include "platform/audio/virtual_backend.h"
#include "platform/foundation/notification_center.h"
#include "vesmo/testing/counting_new.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;

// A copy of the player's log prefix. Expected messages are built from it and compared in full.
constexpr const char* kTag = "[Mac] [AU] player";

class PlayerTest : public ::testing::Test {
 protected:
  // The backend has to be in place before a test asks for the player, because constructing the
  // player already talks to the audio layer. Test pacing leaves the cycles to stepIo, which makes
  // call and frame counts exact.
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    // The name is written out here instead of using the player's constant, so a change of the
    // published name shows up as missing posts.
    token_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        "MERVO_Mac_Audio_Active", [this](const platform::foundation::Notification& note) {
          std::lock_guard<std::mutex> lock(postsMutex_);
          posts_.push_back(note.userInfo);
        });
  }
  // The order matters: destroying the player frees its unit, which needs the backend still
  // installed. The observer captures this fixture, so it is removed before posts_ goes away.
  void TearDown() override {
    NqMacAudioPlayer::destroySharedIntance();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(token_);
    scoped_.reset();
  }

  // Adds a stereo output device. Without makeDefault it is merely listed, and the player finds it
  // through an explicit choice or as a replacement for an unsuitable default.
  pa::AudioObjectID addSpeaker(const std::string& uid, double rate = 48000,
                               pa::UInt32 transport = pa::kAudioDeviceTransportTypeBuiltIn, bool makeDefault = false) {
    const pa::AudioObjectID id =
        backend_->addDevice(pa::VirtualDeviceSpec::speaker(uid, uid + " name", 2, rate, transport));
    if (makeDefault) backend_->setDefaultDevice(false, id);
    return id;
  }
  // Uses the uid the loopback capture has for its virtual device by default, so a player on this
  // device starts without an announcement.
  pa::AudioObjectID addLoopback(bool makeDefault = false) {
    const pa::AudioObjectID id = backend_->addDevice(
        pa::VirtualDeviceSpec::loopbackDevice(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid, "Loopback 2ch"));
    if (makeDefault) backend_->setDefaultDevice(false, id);
    return id;
  }
  // Counts over the operations recorded so far; a test that wants just the later ones calls
  // clearOperations first.
  size_t countCalls(pa::HalCallKind kind) const {
    size_t n = 0;
    for (const pa::HalCall& call : backend_->operations()) {
      if (call.kind == kind) ++n;
    }
    return n;
  }
  // Returns a copy made under the lock, so a test can look at it while further posts arrive.
  std::vector<nlohmann::json> posts() {
    std::lock_guard<std::mutex> lock(postsMutex_);
    return posts_;
  }
  // Compares the whole message, not a part of it, so trailing and double blanks in the player's
  // log texts count.
  static bool logged(const std::string& text) {
    for (const auto& line : MediaLogCapture::lines()) {
      if (line.message == text) return true;
    }
    return false;
  }

  MediaLogCapture log_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  platform::foundation::ObserverToken token_;
  // Guards posts_, which the observer fills on whichever thread posts.
  std::mutex postsMutex_;
  std::vector<nlohmann::json> posts_;
};

// Writes a ramp the test can recognise: sample i of the cycle is i / 1000.
NqMacAudioPlayer::OutputBlock rampBlock(std::atomic<int>* calls) {
  // A failed ASSERT_EQ returns from the lambda before the counter is raised, so a cycle with wrong
  // arguments also shows up as a missing call.
  return [calls](pa::AudioBufferList* list, uint32_t frames, uint32_t rate, uint32_t channels) {
    ASSERT_EQ(frames, 480u);
    ASSERT_EQ(rate, 48000u);
    ASSERT_EQ(channels, 2u);
    auto* out = static_cast<float*>(list->mBuffers[0].mData);
    // 480 frames of two channels are 960 floats, so the ramp runs from 0 to 0.959 and starts again
    // with each cycle.
    for (uint32_t i = 0; i < frames * channels; ++i) out[i] = static_cast<float>(i) / 1000.0f;
    calls->fetch_add(1);
  };
}

// ---------------------------------------------------------------------------
// Client format, device buffer and which cycles are played.

struct FormatRow {
  // Becomes part of the test name, so it has to be unique in the suite and made of letters, digits
  // or underscores.
  const char* name;
  double rate;
  pa::UInt32 deviceBits;  // 0: the device's float format
  // Expected device buffer: the rate divided by 100 with the fraction dropped, so 44100 gives 441
  // and 22050 gives 220.
  pa::UInt32 bufferFrames;
  pa::UInt32 cycleFrames;  // client frames the unit asks for per cycle
  // True just where the cycle is 480 client frames, the one size the player hands to its handler.
  bool played;
};

// Joins the shared fixture with the table, so each row runs with a fresh backend and a fresh
// player.
class PlayerFormatTest : public PlayerTest, public ::testing::WithParamInterface<FormatRow> {};

// Follows one device format from the build to the played samples: the client format must be the
// same for each row, while the buffer size follows the device rate.
TEST_P(PlayerFormatTest, ClientFormatBufferAndCycles) {
  const FormatRow& row = GetParam();
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::speaker("spk", "Speaker", 2, row.rate);
  // Replaces the device's format with an integer one. For 16 bits that makes 16 / 8 * 2 = 4 bytes
  // per frame, where the client side must still have 8.
  if (row.deviceBits != 0) {
    pa::AudioStreamBasicDescription format;
    format.mSampleRate = row.rate;
    format.mFormatID = pa::kAudioFormatLinearPCM;
    format.mFormatFlags = pa::kAudioFormatFlagIsPacked;
    format.mBitsPerChannel = row.deviceBits;
    format.mChannelsPerFrame = 2;
    format.mBytesPerFrame = row.deviceBits / 8 * 2;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    spec.output.format = format;
  }
  const pa::AudioObjectID spk = backend_->addDevice(spec);
  backend_->setDefaultDevice(false, spk);
  auto player = NqMacAudioPlayer::sharedInstance();
  std::atomic<int> calls{0};
  player->setOutputBlock(rampBlock(&calls));

  const pa::AudioStreamBasicDescription asbd = player->asbdFormat();
  EXPECT_EQ(asbd.mSampleRate, 48000.0);
  EXPECT_EQ(asbd.mFormatID, pa::kAudioFormatLinearPCM);
  // The float flag (1) and the packed flag (8) together.
  EXPECT_EQ(asbd.mFormatFlags, 9u);
  EXPECT_EQ(asbd.mBitsPerChannel, 32u);
  EXPECT_EQ(asbd.mBytesPerFrame, 8u);
  EXPECT_EQ(asbd.mBytesPerPacket, 8u);
  EXPECT_EQ(asbd.mFramesPerPacket, 1u);
  EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
  EXPECT_EQ(backend_->bufferFrameSize(spk), std::optional<pa::UInt32>(row.bufferFrames));
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk);

  ASSERT_EQ(player->startAudioPlay(), 0);
  // Looks at the lines logged since the test began, so an error during the build fails the row
  // even though the start returned 0.
  for (const auto& line : MediaLogCapture::lines()) EXPECT_NE(line.level, kLogError) << line.message;
  backend_->stepIo(3);
  // The two blanks before mSampleRate belong to the player's message. The rate in it is the client
  // rate, which stays 48000 for the 22050 Hz device as well.
  const std::string rejected = "Player inNumberFrames:" + std::to_string(row.cycleFrames) + "  mSampleRate = 48000";
  if (row.played) {
    EXPECT_EQ(calls.load(), 3);
    const pa::VirtualRecording played = backend_->played(spk);
    // The recording is counted in client frames: the 44100 Hz row also expects 3 * 480 frames,
    // although its device buffer holds 441.
    ASSERT_EQ(played.frames(), 3u * 480u);
    for (size_t i = 0; i < played.samples.size(); ++i) {
      // Sample 960 is the first of the second cycle, so the ramp is expected to be back at 0
      // there.
      ASSERT_FLOAT_EQ(played.samples[i], static_cast<float>(i % 960) / 1000.0f) << i;
    }
    EXPECT_FALSE(logged(rejected));
  } else {
    EXPECT_EQ(calls.load(), 0);
    // One line for each of the three cycles, and no handler call.
    EXPECT_EQ(MediaLogCapture::matching(rejected).size(), 3u);
  }
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

// The client cycle is the device buffer scaled to 48000 Hz. 441 * 48000 / 44100 is exactly 480,
// which plays; 220 * 48000 / 22050 is about 478.9, so the unit asks for 479 frames and the player
// stays silent.
INSTANTIATE_TEST_SUITE_P(Rows, PlayerFormatTest,
                         ::testing::Values(FormatRow{"At48kPlays480FrameCycles", 48000, 0, 480, 480, true},
                                           FormatRow{"At44k1Gets441FramesAndPlays480ClientFrames", 44100, 0, 441, 480,
                                                     true},
                                           FormatRow{"At22k05OtherCycleSizeIsFlaggedSilent", 22050, 0, 220, 479, false},
                                           FormatRow{"SixteenBitDeviceStillGetsFloatFormat", 48000, 16, 480, 480, true}),
                         [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Start and stop codes.

TEST_F(PlayerTest, SecondStartIsRefusedAsRepeat) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_EQ(player->startAudioPlay(), 0);
  // running_ is still set from the first start, so the second call returns before it reaches the
  // unit; the count below confirms a single start.
  EXPECT_EQ(player->startAudioPlay(), -120050);
  EXPECT_TRUE(logged(std::string(kTag) + " start audio repeat"));
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStart), 1u);
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

// The unit exists but running_ is false, so the call is answered as a repeat and no stop reaches
// the backend.
TEST_F(PlayerTest, StopWithoutStartIsRefused) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_EQ(player->stopAudioPlay(), -120052);
  EXPECT_TRUE(logged(std::string(kTag) + " -[NqMacAudioPlayer stopAudioPlay] repeat"));
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStop), 0u);
}

// The muted code is a report and not a refusal: the handler is still called for each cycle, and
// the player has to be stopped as usual.
TEST_F(PlayerTest, MutedDeviceReportsMutedWhileTheUnitRuns) {
  const pa::AudioObjectID spk = addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  backend_->setMute(spk, pa::kAudioObjectPropertyScopeOutput, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  std::atomic<int> calls{0};
  player->setOutputBlock(rampBlock(&calls));
  EXPECT_EQ(player->startAudioPlay(), -120055);
  EXPECT_TRUE(logged(std::string(kTag) + " -[NqMacAudioPlayer startAudioPlay] deviceId:spk, be muted"));
  backend_->stepIo(2);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(player->running());
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

// ---------------------------------------------------------------------------
// Failures at each step of building and running the unit.

struct FailureRow {
  const char* name;
  pa::VirtualFailure failure;
  // The code startAudioPlay must return: -120051 when the build left no unit, -120050 when the
  // unit exists but would not start, and 0 when the failure is tolerated.
  int startCode;
  std::string line;  // a line after the tag
};

class PlayerFailureTest : public PlayerTest, public ::testing::WithParamInterface<FailureRow> {};

// The default status prints as the text "what" in the log, which exercises the printable branch of
// checkSpeakStatus. The property helpers below default to -10879, which takes the numeric branch.
pa::VirtualFailure unitFailure(pa::HalCallKind kind, pa::OSStatus status = pa::kAudioHardwareUnspecifiedError) {
  pa::VirtualFailure f;
  f.kind = kind;
  f.status = status;
  return f;
}
// Narrows the failure to one property, scope and element. The player sets the stream format twice,
// on output scope element 1 and on input scope element 0, and the rows need to fail one without
// the other.
pa::VirtualFailure setPropertyFailure(pa::AudioUnitPropertyID id, pa::AudioUnitScope scope, pa::AudioUnitElement el,
                                      pa::OSStatus status = pa::kAudioUnitErr_InvalidProperty) {
  pa::VirtualFailure f = unitFailure(pa::HalCallKind::AudioUnitSetProperty, status);
  f.unitProperty = id;
  f.unitScope = scope;
  f.unitElement = el;
  return f;
}
// The same narrowing for a read, so a set of that property still succeeds and just the read-back
// fails.
pa::VirtualFailure getPropertyFailure(pa::AudioUnitPropertyID id, pa::AudioUnitScope scope, pa::AudioUnitElement el,
                                      pa::OSStatus status = pa::kAudioUnitErr_InvalidProperty) {
  pa::VirtualFailure f = setPropertyFailure(id, scope, el, status);
  f.kind = pa::HalCallKind::AudioUnitGetProperty;
  return f;
}
// The player reads the device format from the device object and not from the unit, so this failure
// is matched by selector and scope instead of unit fields.
pa::VirtualFailure deviceFormatFailure() {
  pa::VirtualFailure f;
  f.kind = pa::HalCallKind::AudioObjectGetPropertyData;
  f.selector = pa::kAudioDevicePropertyStreamFormat;
  f.scope = pa::kAudioDevicePropertyScopeOutput;
  f.status = pa::kAudioHardwareUnspecifiedError;
  return f;
}

// Breaks one step, checks the code and the log line, then removes the fault and expects a rebuild
// to bring playout back.
TEST_P(PlayerFailureTest, FailingStepIsLoggedAndLeavesTheRightCode) {
  const FailureRow& row = GetParam();
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  // Injected before the first sharedInstance call, since the constructor is what builds the unit.
  backend_->injectFailure(row.failure);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_EQ(player->startAudioPlay(), row.startCode);
  EXPECT_TRUE(logged(std::string(kTag) + " " + row.line)) << row.line;
  if (row.startCode == -120051) {
    EXPECT_TRUE(logged(std::string(kTag) + " -[NqMacAudioPlayer startAudioPlayInner:] without create audio unit"));
    EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStart), 0u);
    // Without a unit a stop is refused too, and playout stays wanted after
    // the next start.
    EXPECT_EQ(player->stopAudioPlay(), -120052);
    EXPECT_TRUE(logged(std::string(kTag) + " -[NqMacAudioPlayer stopAudioPlayInner] without create audio unit"));
    // The refused stop has still cleared running_, so this start is tried afresh and fails for
    // lack of a unit. Had running_ stayed set, the answer would be -120050.
    EXPECT_EQ(player->startAudioPlay(), -120051);
  }
  // A rebuild once the fault is gone plays again.
  backend_->clearFailures();
  // Counted after the fault is cleared, so that attempts made by the failing build do not matter.
  // The rebuild must create exactly one more unit.
  const size_t made = countCalls(pa::HalCallKind::AudioComponentInstanceNew);
  player->releaseDeviceAndRestart();
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), made + 1);
  // No further start call is needed: the last failed start left running_ set, and the rebuild acts
  // on it.
  EXPECT_TRUE(player->running());
  backend_->stepIo(1);
  // No cycle was stepped before the rebuild, so one step gives exactly one cycle of 480 frames.
  EXPECT_EQ(backend_->played(player->getUsingUintAudioDeviceId()).frames(), 480u);
}

// Its four bytes read "what", which is why the expected lines below have that word in front of the
// number.
const pa::OSStatus kWhat = pa::kAudioHardwareUnspecifiedError;

// The rows follow the order of the build, from finding the component to starting the unit. The
// read-back on the output side is the one failure that still ends in code 0, since the player does
// not check it. The 4 in the buffer size row is the byte size of the value read.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerFailureTest,
    ::testing::Values(
        FailureRow{"NoOutputComponent", unitFailure(pa::HalCallKind::AudioComponentFindNext), -120051,
                   "findnext inputComponent is null"},
        FailureRow{"CreateFailsPrintableStatus", unitFailure(pa::HalCallKind::AudioComponentInstanceNew), -120051,
                   "checkSpeakStatus create AudioUnit: what " + std::to_string(kWhat)},
        FailureRow{"CurrentDeviceFailsNumericStatus",
                   setPropertyFailure(pa::kAudioOutputUnitProperty_CurrentDevice, pa::kAudioUnitScope_Global, 0),
                   -120051, "checkSpeakStatus setProperty kAudioOutputUnitProperty_CurrentDevice: -10879"},
        FailureRow{"DeviceFormatFails", deviceFormatFailure(), -120051,
                   "-[NqMacAudioPlayer disposeAudioUnitWithReason:] dispose AudioUnit after set property fail"},
        FailureRow{"OutputSideFormatFails",
                   setPropertyFailure(pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, 1), -120051,
                   "checkSpeakStatus SetProperty Output asbdFormat: -10879"},
        FailureRow{"OutputSideReadBackIsIgnored",
                   getPropertyFailure(pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Output, 1), 0,
                   "createAudioUnit out success"},
        FailureRow{"BufferSizeFails",
                   setPropertyFailure(pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Input, 0), -120051,
                   "checkSpeakStatus SetProperty BufferFrameSize: -10879"},
        FailureRow{"BufferSizeReadBackFails",
                   getPropertyFailure(pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioUnitScope_Input, 0), -120051,
                   "checkSpeakStatus GetProperty BufferFrameSize 4: -10879"},
        FailureRow{"InputSideFormatFails",
                   setPropertyFailure(pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, 0), -120051,
                   "checkSpeakStatus Set input audioFormatPlay: -10879"},
        FailureRow{"InputSideReadBackFails",
                   getPropertyFailure(pa::kAudioUnitProperty_StreamFormat, pa::kAudioUnitScope_Input, 0), -120051,
                   "checkSpeakStatus Get Input audioFormatPlay: -10879"},
        FailureRow{"RenderCallbackFails",
                   setPropertyFailure(pa::kAudioUnitProperty_SetRenderCallback, pa::kAudioUnitScope_Global, 0),
                   -120051, "-[NqMacAudioPlayer disposeAudioUnitWithReason:] dispose AudioUnit after set callback fail"},
        FailureRow{"InitializeFails", unitFailure(pa::HalCallKind::AudioUnitInitialize), -120051,
                   "AudioUnitInitialize failed. we should freeAudioUnit "},
        FailureRow{"StartFails", unitFailure(pa::HalCallKind::AudioOutputUnitStart), -120050,
                   "-[NqMacAudioPlayer startAudioPlayInner:] out errror"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The player gives up its wish to play before it asks the unit to stop, so running is false even
// though the stop failed.
TEST_F(PlayerTest, FailedStopIsReported) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  backend_->injectFailure(unitFailure(pa::HalCallKind::AudioOutputUnitStop));
  EXPECT_EQ(player->stopAudioPlay(), -120052);
  EXPECT_TRUE(logged(std::string(kTag) + " -[NqMacAudioPlayer stopAudioPlayInner] out error"));
  EXPECT_FALSE(player->running());
}

// A failed uninitialise must not leak the old unit or block the rebuild: one dispose and two
// creations are expected, counting the first build.
TEST_F(PlayerTest, FailedUninitialiseStillDisposesTheUnit) {
  const pa::AudioObjectID spk = addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  backend_->injectFailure(unitFailure(pa::HalCallKind::AudioUnitUninitialize));
  player->releaseDeviceAndRestart();
  EXPECT_TRUE(logged(std::string(kTag) + " checkSpeakStatus AudioUnitUninitialize: what " + std::to_string(kWhat)));
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceDispose), 1u);
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), 2u);
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(spk).frames(), 480u);
}

// A unit that fails to initialise is gone, yet the device it was made for is
// recorded and watched.
TEST_F(PlayerTest, FailedInitialisationStillRecordsAndWatchesTheDevice) {
  const pa::AudioObjectID spk = addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  std::vector<std::pair<uint32_t, int32_t>> calls;
  // Set after the first build, so that build made no listener call; the record starts with the
  // rebuild.
  player->setSampleRateListener([&calls](uint32_t device, int32_t flag) { calls.emplace_back(device, flag); });
  backend_->injectFailure(unitFailure(pa::HalCallKind::AudioUnitInitialize));
  player->releaseDeviceAndRestart();
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk);
  EXPECT_TRUE(player->sampleRateListenerIsRegister());
  // The rebuild frees the old unit, giving {spk, 1}, and that clears the device id. The failed
  // initialisation frees the new unit while the id is still 0, giving {0, 1}. The device is then
  // recorded and watched, giving {spk, 0}.
  const std::vector<std::pair<uint32_t, int32_t>> expected{{spk, 1}, {0, 1}, {spk, 0}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(player->startAudioPlay(), -120051);
  // The listener refers to the local vector, while the player lives on until TearDown and would
  // call it when freeing a unit.
  player->setSampleRateListener(nullptr);
}

// ---------------------------------------------------------------------------
// Device choice.

TEST_F(PlayerTest, VirtualDefaultIsReplacedByAnExternalDevice) {
  // The loopback device is the system default, and both a built-in and a USB device are there to
  // replace it; the USB one must win.
  addLoopback(true);
  addSpeaker("BuiltInSpeakerDevice");
  const pa::AudioObjectID usb = addSpeaker("usb-headset", 48000, pa::kAudioDeviceTransportTypeUSB);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_EQ(player->getAudioDeviceId(), "usb-headset");
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), usb);
  EXPECT_TRUE(logged(std::string(kTag) + " getAudioDeviceId is TypeVirtual " +
                     std::to_string(static_cast<int>(pa::kAudioDeviceTransportTypeVirtual))));
}

struct DefaultRow {
  const char* name;
  // The transport of the system default is the one input that varies; the two other devices are
  // the same in each row.
  pa::UInt32 defaultTransport;
  // The uid the player must end up on, which also selects the device whose recording is checked.
  const char* chosen;
  bool replaced;  // the "is TypeVirtual" line with the default's transport
};

class PlayerDefaultTest : public PlayerTest, public ::testing::WithParamInterface<DefaultRow> {};

// Goes beyond the reported uid and plays one cycle, so that the choice is checked against the
// device the samples really arrive on.
TEST_P(PlayerDefaultTest, AutomaticChoiceSkipsVirtualDisplayAndUnknownDefaults) {
  const DefaultRow& row = GetParam();
  std::map<std::string, pa::AudioObjectID> ids;
  ids["default-out"] = addSpeaker("default-out", 48000, row.defaultTransport, true);
  ids["BuiltInSpeakerDevice"] = addSpeaker("BuiltInSpeakerDevice");
  ids["usb-headset"] = addSpeaker("usb-headset", 48000, pa::kAudioDeviceTransportTypeUSB);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_EQ(player->getAudioDeviceId(), row.chosen);
  const std::string line =
      std::string(kTag) + " getAudioDeviceId is TypeVirtual " + std::to_string(static_cast<int>(row.defaultTransport));
  EXPECT_EQ(logged(line), row.replaced);
  EXPECT_EQ(player->startAudioPlay(), 0);
  backend_->stepIo(1);
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), ids[row.chosen]);
  EXPECT_EQ(backend_->played(ids[row.chosen]).frames(), 480u);
}

// DisplayPort and unknown transports are replaced, as a virtual one is. HDMI is not on the
// player's list of replaced transports, so such a default stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerDefaultTest,
    ::testing::Values(DefaultRow{"DisplayPortDefaultGivesWayToExternal", pa::kAudioDeviceTransportTypeDisplayPort,
                                 "usb-headset", true},
                      DefaultRow{"UnknownTransportDefaultGivesWayToExternal", pa::kAudioDeviceTransportTypeUnknown,
                                 "usb-headset", true},
                      DefaultRow{"BuiltInDefaultIsKept", pa::kAudioDeviceTransportTypeBuiltIn, "default-out", false},
                      DefaultRow{"HdmiDefaultIsKept", pa::kAudioDeviceTransportTypeHDMI, "default-out", false}),
    [](const ::testing::TestParamInfo<DefaultRow>& info) { return std::string(info.param.name); });

struct ChoiceRow {
  const char* name;
  const char* uid;
  // Starts with a blank because the test joins it to the tag without adding one.
  const char* line;
  // An empty uid is logged as an error, while an unchanged or unlisted one is an ordinary info
  // line.
  bool error;
};

class PlayerChoiceTest : public PlayerTest, public ::testing::WithParamInterface<ChoiceRow> {};

// Covers the early returns of setAudioDeviceId: playout has to go on undisturbed on the device
// already in use.
TEST_P(PlayerChoiceTest, IgnoredChoiceKeepsTheUnit) {
  const ChoiceRow& row = GetParam();
  const pa::AudioObjectID spk = addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  addSpeaker("other");
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  // Drops the calls made by the first build and start, so the counts below cover setAudioDeviceId
  // alone.
  backend_->clearOperations();
  player->setAudioDeviceId(row.uid);
  bool found = false;
  for (const auto& line : MediaLogCapture::lines()) {
    if (line.message == std::string(kTag) + row.line) {
      found = true;
      EXPECT_EQ(line.level, row.error ? kLogError : kLogInfo);
    }
  }
  EXPECT_TRUE(found) << row.line;
  EXPECT_TRUE(backend_->operations().empty() || countCalls(pa::HalCallKind::AudioComponentInstanceNew) == 0);
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStop), 0u);
  EXPECT_EQ(player->getAudioDeviceId(), "spk");
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerChoiceTest,
                         ::testing::Values(ChoiceRow{"SameUid", "spk", " setAudioDeviceId the same Id out ", false},
                                           ChoiceRow{"UnknownUid", "nowhere", " setAudioDeviceId out not mate", false},
                                           ChoiceRow{"EmptyUid", "", " setAudioDeviceId: nil", true}),
                         [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

// Switches devices during playout. No second start call is made, so the cycle recorded on the new
// device shows that the rebuild restarted the unit itself.
TEST_F(PlayerTest, ChosenDeviceIsRebuiltAndKeepsPlaying) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  const pa::AudioObjectID other = addSpeaker("other", 48000, pa::kAudioDeviceTransportTypeUSB);
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  player->setAudioDeviceId("other");
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), other);
  EXPECT_TRUE(logged(std::string(kTag) + " setAudioDeviceId out"));
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(other).frames(), 480u);
}

// The player keeps its choice by uid, while the audio layer addresses devices by id. A device that
// leaves and returns has the same uid with another id, and the unit must be rebuilt for it.
TEST_F(PlayerTest, RelistedDeviceIsRebuiltUnderItsNewId) {
  const pa::AudioObjectID first = addSpeaker("usb-spk", 48000, pa::kAudioDeviceTransportTypeUSB, true);
  addSpeaker("BuiltInSpeakerDevice");
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  player->checkDeviceIdChange();  // same id: nothing
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), 1u);

  backend_->removeDevice(first);
  // Not made the default again: the player has to find it in the device list by its uid.
  const pa::AudioObjectID again = addSpeaker("usb-spk", 48000, pa::kAudioDeviceTransportTypeUSB);
  ASSERT_NE(again, first);
  player->checkDeviceIdChange();
  bool warned = false;
  for (const auto& line : MediaLogCapture::lines()) {
    // The message is logged before the stored id is overwritten, so it still names the old one.
    if (line.message == std::string(kTag) + " usb-spk device id change from " + std::to_string(first) + " to " +
                            std::to_string(again) + ", we restart capture") {
      warned = line.level == kLogWarn;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), again);
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(again).frames(), 480u);
}

// ---------------------------------------------------------------------------
// The device announcement.

TEST_F(PlayerTest, AnnouncesEachNewRealDeviceOnce) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  addLoopback();
  auto player = NqMacAudioPlayer::sharedInstance();
  // Playout begins on the virtual device, which is not announced but is remembered as the last
  // device.
  player->setAudioDeviceId(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
  ASSERT_EQ(player->startAudioPlay(), 0);
  EXPECT_TRUE(posts().empty());

  player->setAudioDeviceId("spk");
  // The switch restarts the running unit, and the uid now differs from the remembered one, so
  // exactly one post follows.
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0], (nlohmann::json{{"audio_type", 1}, {"deviceId", "spk"}}));

  // A rebuild and a stop and start on the same device reach the announcement check again, but the
  // uid is unchanged and no second post is made.
  player->releaseDeviceAndRestart();
  EXPECT_EQ(player->stopAudioPlay(), 0);
  EXPECT_EQ(player->startAudioPlay(), 0);
  EXPECT_EQ(posts().size(), 1u);
}

// Choosing the system default for the loopback's playout tells a speaker
// still on the virtual device to move, and nobody else.
struct FollowRow {
  const char* name;
  // False leaves the process without a player, so the loopback's device query has no speaker to
  // report.
  bool makePlayer;
  bool playerOnVirtual;
  bool posted;
};

class PlayerFollowTest : public PlayerTest, public ::testing::WithParamInterface<FollowRow> {};

TEST_P(PlayerFollowTest, LoopbackDefaultChoiceMovesASpeakerOnTheVirtualDevice) {
  const FollowRow& row = GetParam();
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  addLoopback();
  MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();
  // The loopback capture is shared by the whole process, so it is reset before use and again at
  // the end to keep its choice out of other tests.
  loopback->ResetForTesting();
  loopback->SetPlayoutDefaultDeviceUid("spk");
  ASSERT_EQ(loopback->getSavedDefaultOutputUid(), "spk");
  if (row.makePlayer) {
    auto player = NqMacAudioPlayer::sharedInstance();
    // The player is never started in this test, so a post cannot come from its own start; it must
    // result from the loopback's choice below.
    if (row.playerOnVirtual) player->setAudioDeviceId(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
    EXPECT_EQ(player->getAudioDeviceId(),
              row.playerOnVirtual ? MacLoopbackAudioCapture::kDefaultVirtualDeviceUid : "spk");
  }
  std::string uid;
  EXPECT_EQ(loopback->SetPlayoutDeviceUid(uid), 0);
  // The chosen device is handed back through the argument.
  EXPECT_EQ(uid, "spk");
  if (row.posted) {
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0], (nlohmann::json{{"audio_type", 1}, {"deviceId", "spk"}}));
  } else {
    EXPECT_TRUE(posts().empty());
  }
  loopback->ResetForTesting();
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerFollowTest,
                         ::testing::Values(FollowRow{"SpeakerOnVirtual", true, true, true},
                                           FollowRow{"SpeakerOnRealDevice", true, false, false},
                                           FollowRow{"NoSpeaker", false, false, false}),
                         [](const ::testing::TestParamInfo<FollowRow>& info) { return std::string(info.param.name); });

// The loopback device is the one the loopback capture names at the time,
// also when its uid was replaced.
TEST_F(PlayerTest, ReplacedLoopbackUidIsNotAnnounced) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  backend_->addDevice(pa::VirtualDeviceSpec::loopbackDevice("other-loopback", "Other Loopback"));
  // Both rows play on the same device and differ just in which uid the loopback capture calls
  // virtual. When that is "other-loopback" there is no post; when it is the default uid, the
  // device counts as a real one and is announced.
  struct {
    const char* virtualUid;
    size_t posts;
  } const rows[] = {{"other-loopback", 0u}, {MacLoopbackAudioCapture::kDefaultVirtualDeviceUid, 1u}};
  // Puts the process-wide uid back when the test is left, however that happens.
  struct Restore {
    ~Restore() {
      MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
    }
  } restore;
  for (const auto& row : rows) {
    MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(row.virtualUid);
    auto player = NqMacAudioPlayer::sharedInstance();
    player->setAudioDeviceId("other-loopback");
    EXPECT_EQ(player->startAudioPlay(), 0);
    EXPECT_EQ(posts().size(), row.posts) << row.virtualUid;
    EXPECT_EQ(player->stopAudioPlay(), 0);
    // The next row needs a new player, because the old one remembers the last announced device and
    // would not announce it again.
    NqMacAudioPlayer::destroySharedIntance();
    std::lock_guard<std::mutex> lock(postsMutex_);
    posts_.clear();
  }
}

// ---------------------------------------------------------------------------
// The sample-rate listener follows the unit.

TEST_F(PlayerTest, ListenerWatchesTheDeviceOfTheLiveUnit) {
  // Checks that each start of a watch is matched by a stop for the same device id, across a switch
  // and the end of the player.
  const pa::AudioObjectID spk = addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  const pa::AudioObjectID other = addSpeaker("other", 48000, pa::kAudioDeviceTransportTypeUSB);
  std::vector<std::pair<uint32_t, int32_t>> calls;
  auto player = NqMacAudioPlayer::sharedInstance();
  player->setSampleRateListener([&calls](uint32_t device, int32_t flag) { calls.emplace_back(device, flag); });
  EXPECT_FALSE(player->sampleRateListenerIsRegister());
  ASSERT_EQ(player->startAudioPlay(), 0);  // first start registers
  EXPECT_TRUE(player->sampleRateListenerIsRegister());
  player->setAudioDeviceId("other");  // free, then create
  // The local pointer also keeps the player alive, so both references must go before the
  // destructor frees the unit and sends the last {other, 1}.
  NqMacAudioPlayer::destroySharedIntance();
  player.reset();
  // A switch stops the old device before it watches the new one. The restart inside the switch
  // adds no second {other, 0}, since the build has already set the registered flag.
  const std::vector<std::pair<uint32_t, int32_t>> expected{{spk, 0}, {spk, 1}, {other, 0}, {other, 1}};
  EXPECT_EQ(calls, expected);
}

// ---------------------------------------------------------------------------
// The render callback itself.

struct RenderRow {
  const char* name;
  // Frames in the cycle; the buffer holds two floats for each.
  uint32_t frames;
  uint32_t handlerFloats;  // floats the handler writes; -1u: no handler
  // Set for a cycle size the player refuses. A missing handler does not set it, although the
  // buffer is silent there too.
  bool silentFlag;
};

class PlayerRenderTest : public PlayerTest, public ::testing::WithParamInterface<RenderRow> {};

// Calls the callback directly on a unit that was never started, which allows buffer sizes and
// stale contents that the backend would not produce.
TEST_P(PlayerRenderTest, UnwrittenOutputIsZero) {
  const RenderRow& row = GetParam();
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  if (row.handlerFloats != static_cast<uint32_t>(-1)) {
    const uint32_t n = row.handlerFloats;
    player->setOutputBlock([n](pa::AudioBufferList* list, uint32_t, uint32_t, uint32_t) {
      auto* out = static_cast<float*>(list->mBuffers[0].mData);
      for (uint32_t i = 0; i < n; ++i) out[i] = 0.5f;
    });
  }
  std::vector<float> buffer(row.frames * 2, 7.0f);  // stale samples of an older cycle
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mDataByteSize = static_cast<pa::UInt32>(buffer.size() * sizeof(float));
  list.mBuffers[0].mData = buffer.data();
  pa::AudioUnitRenderActionFlags flags = 0;
  EXPECT_EQ(NqMacAudioPlayer::playerRenderCallback(player.get(), &flags, nullptr, 0, row.frames, &list), 0);
  EXPECT_EQ((flags & pa::kAudioUnitRenderAction_OutputIsSilence) != 0, row.silentFlag);
  // The number of leading floats that must come from the handler. In the short row that is 500, so
  // floats 500 to 959 must be zero; in the refused row the handler is not called and all 882 must
  // be zero.
  const uint32_t written = row.handlerFloats == static_cast<uint32_t>(-1) || row.silentFlag ? 0 : row.handlerFloats;
  for (size_t i = 0; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], i < written ? 0.5f : 0.0f) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerRenderTest,
                         ::testing::Values(RenderRow{"NoHandler", 480, static_cast<uint32_t>(-1), false},
                                           RenderRow{"ShortWrite", 480, 500, false},
                                           RenderRow{"FullWrite", 480, 960, false},
                                           RenderRow{"OtherSizeIsSilent", 441, 882, true}),
                         [](const ::testing::TestParamInfo<RenderRow>& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, RenderWithoutDataIsLoggedAndIgnored) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  pa::AudioUnitRenderActionFlags flags = 0;
  // The null list has to be caught before the callback clears the buffer, and it still returns 0.
  EXPECT_EQ(NqMacAudioPlayer::playerRenderCallback(player.get(), &flags, nullptr, 0, 480, nullptr), 0);
  EXPECT_TRUE(logged("!ioData || ioData.mNumberBuffers <= 0 || !ioData->mBuffers[0].mData"));
}

TEST_F(PlayerTest, RenderPathAllocatesNothing) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  std::atomic<int> calls{0};
  player->setOutputBlock(rampBlock(&calls));
  ASSERT_EQ(player->startAudioPlay(), 0);
  // One cycle through the backend first, so that anything set up on first use is not counted.
  backend_->stepIo(1);  // warm
  std::vector<float> buffer(960);
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mDataByteSize = static_cast<pa::UInt32>(buffer.size() * sizeof(float));
  list.mBuffers[0].mData = buffer.data();
  int64_t allocations = 0;
  {
    // Counts just within this block, so the buffer, the list and the start above are left out.
    vesmo::test::AllocationCount count;
    for (int i = 0; i < 100; ++i) {
      pa::AudioUnitRenderActionFlags flags = 0;
      NqMacAudioPlayer::playerRenderCallback(player.get(), &flags, nullptr, 0, 480, &list);
    }
    allocations = count.value();
  }
  EXPECT_EQ(allocations, 0);
  // The warm-up cycle plus the 100 direct calls, which shows that the handler really ran in each
  // of them.
  EXPECT_EQ(calls.load(), 101);
}

// The speaker sink's handler behind the player: pull, conversion and copy of
// every cycle, with a pull function that fills the frame in place.
TEST_F(PlayerTest, TheSpeakerSinksRenderStepAllocatesNothing) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  auto sink = std::make_shared<MacSpeakerSink>();
  int16_t value = 0;
  sink->SetPullDataCb([&value](AudioFrame* frame) {
    auto* samples = reinterpret_cast<int16_t*>(frame->data_);
    for (int i = 0; i < 960; ++i) samples[i] = value;
    // In bytes: 960 samples of two bytes, which is one cycle of 480 stereo frames.
    frame->length_ = 1920;
  });
  ASSERT_TRUE(sink->Start().ok());
  std::vector<float> buffer(960);
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mDataByteSize = static_cast<pa::UInt32>(buffer.size() * sizeof(float));
  list.mBuffers[0].mData = buffer.data();
  int64_t allocations = 0;
  int wrong = 0;
  {
    vesmo::test::AllocationCount count;
    for (int i = 0; i < 100; ++i) {
      // Runs from -15000 to 14700, inside the 16-bit range, and differs in each cycle, so output
      // left over from the previous cycle would be noticed.
      value = static_cast<int16_t>(i * 300 - 15000);
      pa::AudioUnitRenderActionFlags flags = 0;
      NqMacAudioPlayer::playerRenderCallback(player.get(), &flags, nullptr, 0, 480, &list);
      // The sink is expected to divide by 32767, so -15000 becomes about -0.458. Comparing the
      // first and last float checks both ends of the copy. Failures are counted, not reported, to
      // keep test output out of the measured block.
      if (buffer[0] != static_cast<float>(value / 32767.0) || buffer[959] != buffer[0]) ++wrong;
    }
    allocations = count.value();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(sink->Stop().ok());
  // The pull function refers to the local value, so it is taken out before that goes out of scope.
  sink->SetPullDataCb(nullptr);
}

// A cycle runs while a control operation holds the player: the listener
// called inside a rebuild keeps it held until the cycle is over.
TEST_F(PlayerTest, RenderCycleRunsWhileAControlOperationIsInside) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  auto player = NqMacAudioPlayer::sharedInstance();
  std::atomic<int> calls{0};
  player->setOutputBlock(rampBlock(&calls));
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Lets the listener block once. A second set_value on the same promise would throw, and later
  // frees call the listener with flag 1 again.
  bool first = true;
  player->setSampleRateListener([&](uint32_t, int32_t flag) {
    if (flag != 1 || !first) return;
    first = false;
    inside.set_value();
    released.wait();
  });
  // This thread holds stateMutex_ from the start of the rebuild, and it waits inside the listener
  // called by freeAudioUnit.
  std::thread control([&] { player->releaseDeviceAndRestart(); });
  inside.get_future().wait();
  std::vector<float> buffer(960, 7.0f);
  pa::AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mDataByteSize = static_cast<pa::UInt32>(buffer.size() * sizeof(float));
  list.mBuffers[0].mData = buffer.data();
  pa::AudioUnitRenderActionFlags flags = 0;
  // If the callback took stateMutex_, it would wait for the control thread, which is itself
  // waiting for the release below, and the test would hang.
  EXPECT_EQ(NqMacAudioPlayer::playerRenderCallback(player.get(), &flags, nullptr, 0, 480, &list), 0);
  release.set_value();
  control.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FLOAT_EQ(buffer[959], 0.959f);
  // TearDown frees the unit and would otherwise call a listener whose captured locals are gone.
  player->setSampleRateListener(nullptr);
}

// ---------------------------------------------------------------------------
// Threads: handler swaps and control calls while the unit cycles.

TEST_F(PlayerTest, HandlerSwapsAndControlCallsDuringCyclesAreSafe) {
  addSpeaker("spk", 48000, pa::kAudioDeviceTransportTypeBuiltIn, true);
  addSpeaker("other", 48000, pa::kAudioDeviceTransportTypeUSB);
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) {
      // Each third swap clears the handler, so cycles meet an empty slot as well as a handler that
      // is being replaced.
      if (i % 3 == 0) {
        player->setOutputBlock(nullptr);
      } else {
        player->setOutputBlock(rampBlock(&calls));
      }
    }
  });
  std::thread control([&] {
    for (int i = 0; i < 20; ++i) {
      // Each call names the other device, so it forces a full rebuild. The last pass has i = 19,
      // which is odd, so the player ends on "spk" as checked below.
      player->setAudioDeviceId(i % 2 == 0 ? "other" : "spk");
      player->checkDeviceIdChange();
      player->getAudioDeviceId();
    }
  });
  // The cycles are stepped on the test's own thread while the other two threads swap handlers and
  // rebuild the unit.
  for (int i = 0; i < 50; ++i) backend_->stepIo(1);
  control.join();
  // Raised after the control thread is done, so handler swaps go on throughout all the rebuilds.
  done = true;
  swapper.join();
  EXPECT_TRUE(player->running());
  EXPECT_EQ(player->getAudioDeviceId(), "spk");
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

}  // namespace
}  // namespace mervo
