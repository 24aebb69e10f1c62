/*
 * Runs the adapter against a virtual audio backend and checks what it records, which device each
 * unit ends on and in which order units are torn down and rebuilt. The fixture creates two
 * speakers and two microphones, with "spk" and "mic" as defaults. Tests usually start the units,
 * call mark(), make one adapter call and compare unitSteps() with the expected life cycle.
 * Captured log lines show which branch was taken. The units, the recorded choices and the loopback
 * capture are process-wide, so SetUp and TearDown reset them around each fixture test.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/virtual_backend.h"
#include "platform/foundation/notification_center.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kActive = "MERVO_Mac_Audio_Active";

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    // The virtual backend is put in place before any test asks for a shared unit, so the units are
    // built on it.
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    spk_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
    other_ = backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("other", "Other", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(false, spk_);
    mic_ = backend_->addDevice(pa::VirtualDeviceSpec::microphone("mic", "Built-in Microphone"));
    usbMic_ = backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("usb-mic", "USB Microphone", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(true, mic_);
    // The loopback capture is a singleton that keeps its uid between tests. Clearing it lets a
    // test tell "never told" from "told the default".
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    NqMacAudioDeviceAdapte::resetForTesting();
    activeToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        kActive, [this](const platform::foundation::Notification& note) {
          // A notification without an audio_type reads as -1 and is not counted; only type 1
          // counts as playout.
          if (note.userInfo.value("audio_type", -1) == 1) ++playoutAnnounced_;
        });
  }
  void TearDown() override {
    // The callback captures this, so it is removed before the fixture goes away.
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(activeToken_);
    NqMacAudioDeviceAdapte::resetForTesting();
    // Both shared units are destroyed while the virtual backend is still installed, because they
    // were created on it.
    NqMacAudioCapture::destroySharedIntance();
    NqMacAudioPlayer::destroySharedIntance();
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    scoped_.reset();
  }
  static size_t lines(const std::string& text) {
    size_t n = 0;
    // Each comparison adds 0 or 1. The whole message must match, so a line that merely begins with
    // the text is not counted.
    for (const auto& line : MediaLogCapture::lines()) n += line.message == text;
    return n;
  }
  // Position of the first line with exactly this text, or npos.
  static size_t lineAt(const std::string& text) {
    // The log is copied once, so the index refers to a fixed list even if more lines arrive. Two
    // results can be compared for order as long as no lines are cleared in between.
    const auto all = MediaLogCapture::lines();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].message == text) return i;
    }
    return std::string::npos;
  }

  // Both units made, capture and (when asked) playout running.
  void startUnits(bool playout) {
    ASSERT_EQ(NqMacAudioCapture::sharedInstance()->startAudioCapture(), 0);
    auto player = NqMacAudioPlayer::sharedInstance();
    if (playout) { ASSERT_EQ(player->startAudioPlay(), 0); }
    // Starting playout may announce its device; zeroing the counter leaves only announcements
    // caused by the call under test.
    playoutAnnounced_ = 0;
  }
  // Stores the length of the operation log, so later calls start at this index; with 30 calls
  // logged, unitSteps() reports from index 30.
  void mark() { mark_ = backend_->operations().size(); }

  // The unit life-cycle calls since mark(), each as "<unit role> <call>",
  // a repeat of the same call counted once:
  // the capture unit is the one given an input callback, the playout unit
  // the one given a render callback.
  std::vector<std::string> unitSteps() const {
    const std::vector<pa::HalCall> ops = backend_->operations();
    std::map<pa::UInt32, std::string> role;
    // Roles are gathered from the whole log, not just from the mark. A unit already running at the
    // mark got its callback earlier, and a new unit gets its callback only after its "new" call,
    // so naming units in a single pass would miss both.
    for (const pa::HalCall& op : ops) {
      if (op.kind != pa::HalCallKind::AudioUnitSetProperty) continue;
      if (op.unitProperty == pa::kAudioOutputUnitProperty_SetInputCallback) role[op.unit] = "capture";
      if (op.unitProperty == pa::kAudioUnitProperty_SetRenderCallback) role[op.unit] = "playout";
    }
    static const std::map<pa::HalCallKind, std::string> kSteps = {
        {pa::HalCallKind::AudioComponentInstanceNew, "new"},
        {pa::HalCallKind::AudioUnitInitialize, "initialize"},
        {pa::HalCallKind::AudioOutputUnitStart, "start"},
        {pa::HalCallKind::AudioOutputUnitStop, "stop"},
        {pa::HalCallKind::AudioUnitUninitialize, "uninitialize"},
        {pa::HalCallKind::AudioComponentInstanceDispose, "dispose"},
    };
    std::vector<std::string> steps;
    for (size_t i = mark_; i < ops.size(); ++i) {
      auto step = kSteps.find(ops[i].kind);
      // Property calls and other operations that are not life-cycle steps are dropped.
      if (step == kSteps.end()) continue;
      auto who = role.find(ops[i].unit);
      // A unit that was never given either callback appears as "unit", which makes an unexpected
      // third unit visible in a failed comparison.
      std::string text = (who == role.end() ? std::string("unit") : who->second) + " " + step->second;
      // The capture unit initialises before and again after its set-up.
      if (!steps.empty() && steps.back() == text) continue;
      steps.push_back(std::move(text));
    }
    return steps;
  }

  // As the first member, the log capture exists before SetUp runs and outlives the members below
  // it.
  MediaLogCapture log_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID spk_ = 0;
  pa::AudioObjectID other_ = 0;
  pa::AudioObjectID mic_ = 0;
  pa::AudioObjectID usbMic_ = 0;
  size_t mark_ = 0;
  std::atomic<int> playoutAnnounced_{0};
  platform::foundation::ObserverToken activeToken_;
};

TEST_F(AdapterTest, ChoiceIsRecordedAndPassedToPlayerAndLoopback) {
  auto player = NqMacAudioPlayer::sharedInstance();
  // Playout was never started here, so this covers a switch on a player that is idle.
  NqMacAudioDeviceAdapte::setOutputDeviceId("other");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "other");
  EXPECT_EQ(lines("[Mac] [AD] user set output deviceid:other"), 1u);
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), other_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "other");
}

TEST_F(AdapterTest, EmptyChoiceFollowsTheSystemDefault) {
  auto player = NqMacAudioPlayer::sharedInstance();
  NqMacAudioDeviceAdapte::setOutputDeviceId("");
  // The player is already on "spk", the default, so the setter returns before the Inner form and
  // the loopback keeps the empty uid from SetUp.
  EXPECT_EQ(lines("[Mac] [AD] user set output nil and current devices is equal to system, so no need to set"), 1u);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "");

  NqMacAudioDeviceAdapte::setOutputDeviceId("other");
  // Now the player is on "other" while the default is "spk", so the switch is made. The choice is
  // still recorded as empty, but the loopback receives the resolved uid "spk".
  NqMacAudioDeviceAdapte::setOutputDeviceId("");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "");
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "spk");
}

TEST_F(AdapterTest, PlayoutRestartRebuildsTheUnit) {
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  NqMacAudioDeviceAdapte::restartPlayoutOnly();
  EXPECT_EQ(lines("[Mac] [AU] player releaseDeviceAndRestart OUT"), 1u);
  EXPECT_TRUE(player->running());
  backend_->stepIo(1);
  // No I/O was stepped before the restart, so these 480 frames all come from the rebuilt unit.
  EXPECT_EQ(backend_->played(spk_).frames(), 480u);
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

TEST_F(AdapterTest, InputSwitchWhilePlayoutRunsRebuildsPlayoutAroundTheCaptureSwitch) {
  startUnits(true);
  mark();
  NqMacAudioDeviceAdapte::setInputDeviceId("usb-mic");

  // Playout is disposed before capture stops, and comes back only once capture is running on the
  // new microphone. No playout unit exists during the capture switch.
  EXPECT_THAT(unitSteps(), ElementsAre("playout stop", "playout uninitialize", "playout dispose",  //
                                       "capture stop", "capture uninitialize", "capture dispose",  //
                                       "capture new", "capture initialize", "capture start",       //
                                       "playout new", "playout initialize", "playout start"));
  EXPECT_EQ(lines("[Mac] [AD] user set input deviceid:usb-mic"), 1u);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), "usb-mic");
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), usbMic_);
  auto player = NqMacAudioPlayer::sharedInstance();
  EXPECT_TRUE(player->running());
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk_);
  EXPECT_EQ(playoutAnnounced_.load(), 0) << "the restarted playout is not announced as newly active";
  // Earlier audio is cleared so the frame count proves that the rebuilt playout unit really plays.
  backend_->clearPlayed(spk_);
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(spk_).frames(), 480u);
}

// The player announces a device only when it differs from the one it last
// announced: after a failed start on "other" the restart would announce it.
TEST_F(AdapterTest, InputSwitchRestartsPlayoutWithoutAnnouncingIt) {
  startUnits(true);
  pa::VirtualFailure failedStart;
  failedStart.kind = pa::HalCallKind::AudioOutputUnitStart;
  // Only the next start fails. That is the playout start on "other", so the player moves there
  // without announcing it.
  failedStart.count = 1;
  backend_->injectFailure(failedStart);
  NqMacAudioDeviceAdapte::setOutputDeviceIdInner("other");
  ASSERT_EQ(playoutAnnounced_.load(), 0);

  NqMacAudioDeviceAdapte::setInputDeviceId("usb-mic");
  EXPECT_EQ(playoutAnnounced_.load(), 0);
  auto player = NqMacAudioPlayer::sharedInstance();
  // The input switch restarts playout only if the player reported running beforehand, so this also
  // relies on that state surviving the failed start.
  EXPECT_TRUE(player->running());
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), other_);
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(other_).frames(), 480u);
}

TEST_F(AdapterTest, InputSwitchWithPlayoutStoppedRebuildsButDoesNotStartPlayout) {
  startUnits(false);
  mark();
  NqMacAudioDeviceAdapte::setInputDeviceId("usb-mic");

  // There is no "playout stop" at the beginning and no "playout start" at the end, but the unit is
  // still freed and rebuilt around the capture switch.
  EXPECT_THAT(unitSteps(), ElementsAre("playout uninitialize", "playout dispose",                  //
                                       "capture stop", "capture uninitialize", "capture dispose",  //
                                       "capture new", "capture initialize", "capture start",       //
                                       "playout new", "playout initialize"));
  EXPECT_FALSE(NqMacAudioPlayer::sharedInstance()->running());
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), usbMic_);
}

// setInputDeviceId: what is recorded, where capture ends, and whether any
// unit is touched.
struct InputRow {
  const char* name;
  bool captureStartsOnUsb;  // moved there by the automatic (Inner) form
  std::optional<std::string> given;
  // The text after the colon in the log line. It is empty for both an absent and an empty uid, so
  // the log alone cannot tell them apart.
  const char* logged;
  bool noNeedToSet;  // the "no need to set" line, no unit touched
  bool endsOnUsb;
};

// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const InputRow& row, std::ostream* os) { *os << row.name; }

class AdapterInputTest : public AdapterTest, public ::testing::WithParamInterface<InputRow> {};

TEST_P(AdapterInputTest, RecordsTheChoiceUnchangedAndAppliesItOrTheDefault) {
  const InputRow& row = GetParam();
  startUnits(true);
  // The Inner form moves capture off the default without recording a choice, which sets up the
  // rows where following the default needs a real switch.
  if (row.captureStartsOnUsb) NqMacAudioDeviceAdapte::setInputDeviceIdInner("usb-mic");
  ASSERT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), std::nullopt) << "the Inner form records nothing";
  mark();

  NqMacAudioDeviceAdapte::setInputDeviceId(row.given);

  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), row.given);
  EXPECT_EQ(lines(std::string("[Mac] [AD] user set input deviceid:") + row.logged), 1u);
  // The line is counted in both cases, so a row that should switch also fails if the early return
  // was taken.
  EXPECT_EQ(lines("[Mac] [AD] user set input nil and current devices is equal to system, so no need to set"),
            row.noNeedToSet ? 1u : 0u);
  if (row.noNeedToSet) {
    EXPECT_THAT(unitSteps(), IsEmpty());
  } else {
    EXPECT_THAT(unitSteps(), ElementsAre("playout stop", "playout uninitialize", "playout dispose",  //
                                         "capture stop", "capture uninitialize", "capture dispose",  //
                                         "capture new", "capture initialize", "capture start",       //
                                         "playout new", "playout initialize", "playout start"));
  }
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), row.endsOnUsb ? usbMic_ : mic_);
  EXPECT_TRUE(NqMacAudioPlayer::sharedInstance()->running());
}

// The rows cross the kind of choice with where capture starts. Absent or empty on "mic" matches
// the default and touches nothing; the same choice with capture on "usb-mic" differs and goes
// through the full rebuild back to "mic". The last argument turns the row name into the test name,
// so names must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdapterInputTest,
    ::testing::Values(InputRow{"UidMovesCapture", false, std::string("usb-mic"), "usb-mic", false, true},
                      InputRow{"AbsentOnTheDefaultTouchesNoUnit", false, std::nullopt, "", true, false},
                      InputRow{"EmptyOnTheDefaultTouchesNoUnit", false, std::string(""), "", true, false},
                      InputRow{"AbsentElsewhereMovesCaptureToTheDefault", true, std::nullopt, "", false, false},
                      InputRow{"EmptyElsewhereMovesCaptureToTheDefault", true, std::string(""), "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, OutputSwitchTouchesOnlyPlayoutAndThenTheLoopbackCapture) {
  startUnits(true);
  mark();
  NqMacAudioDeviceAdapte::setOutputDeviceId("other");

  // No capture step may appear: unlike an input switch, an output switch leaves the other unit
  // running.
  EXPECT_THAT(unitSteps(), ElementsAre("playout stop", "playout uninitialize", "playout dispose",  //
                                       "playout new", "playout initialize", "playout start"));
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "other");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), std::nullopt);
  EXPECT_EQ(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId(), other_);
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), mic_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->getPlayoutDeviceUid(), "other");
  // The order is read from log positions, since the loopback call leaves no unit step. Both lines
  // must be found first, because npos would make the comparison meaningless.
  const size_t playerDone = lineAt("[Mac] [AU] player releaseDeviceAndRestart OUT");
  const size_t loopbackTold = lineAt("[MAC] [AU] Loopback set playout device to other");
  ASSERT_NE(playerDone, std::string::npos);
  ASSERT_NE(loopbackTold, std::string::npos);
  EXPECT_LT(playerDone, loopbackTold);
}

TEST_F(AdapterTest, AbsentOutputOnTheDefaultTouchesNoUnit) {
  startUnits(true);
  mark();
  NqMacAudioDeviceAdapte::setOutputDeviceId(std::nullopt);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), std::nullopt);
  // An absent choice logs the same text with nothing after the colon, and the exact match confirms
  // that.
  EXPECT_EQ(lines("[Mac] [AD] user set output deviceid:"), 1u);
  EXPECT_EQ(lines("[Mac] [AD] user set output nil and current devices is equal to system, so no need to set"), 1u);
  EXPECT_THAT(unitSteps(), IsEmpty());
}

TEST_F(AdapterTest, OutputInnerFormRecordsNothing) {
  // Playout is already on the default, so this call only records the empty choice. The Inner call
  // then moves the device, and the recorded value must not follow it.
  NqMacAudioDeviceAdapte::setOutputDeviceId("");
  NqMacAudioDeviceAdapte::setOutputDeviceIdInner("other");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "") << "stored unchanged: system-default mode";
  EXPECT_EQ(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId(), other_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->getPlayoutDeviceUid(), "other");
}

using Restart = void (*)();

struct RestartRow {
  const char* name;
  // A plain function pointer is enough because the adapter's methods are static.
  Restart restart;
};

void PrintTo(const RestartRow& row, std::ostream* os) { *os << row.name; }

class AdapterRestartTest : public AdapterTest, public ::testing::WithParamInterface<RestartRow> {};

TEST_P(AdapterRestartTest, RestartsCaptureBeforePlayoutOnTheirDevices) {
  startUnits(true);
  mark();
  GetParam().restart();
  // Capture is completely back before playout is stopped. This differs from an input switch, where
  // playout is taken down first and rebuilt last.
  EXPECT_THAT(unitSteps(), ElementsAre("capture stop", "capture uninitialize", "capture dispose",  //
                                       "capture new", "capture initialize", "capture start",       //
                                       "playout stop", "playout uninitialize", "playout dispose",  //
                                       "playout new", "playout initialize", "playout start"));
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), mic_);
  EXPECT_EQ(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId(), spk_);
  EXPECT_TRUE(NqMacAudioCapture::sharedInstance()->running());
  EXPECT_TRUE(NqMacAudioPlayer::sharedInstance()->running());
}

// Both functions must give the same sequence, so they share one test body.
INSTANTIATE_TEST_SUITE_P(Rows, AdapterRestartTest,
                         ::testing::Values(RestartRow{"RestartPlayoutAndCapture",
                                                      &NqMacAudioDeviceAdapte::restartPlayoutAndCapture},
                                           RestartRow{"ReStartInputFirst", &NqMacAudioDeviceAdapte::reStartInputFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, PlayoutOnlyRestartLeavesCaptureRunningUntouched) {
  startUnits(true);
  mark();
  NqMacAudioDeviceAdapte::restartPlayoutOnly();
  // The missing capture steps are the point here: capture must keep the same unit, not merely be
  // running again afterwards.
  EXPECT_THAT(unitSteps(), ElementsAre("playout stop", "playout uninitialize", "playout dispose",  //
                                       "playout new", "playout initialize", "playout start"));
  EXPECT_TRUE(NqMacAudioCapture::sharedInstance()->running());
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), mic_);
}

struct UserSetRow {
  const char* name;
  std::optional<std::string> given;
};

void PrintTo(const UserSetRow& row, std::ostream* os) { *os << row.name; }

class AdapterUserSetOutputTest : public AdapterTest, public ::testing::WithParamInterface<UserSetRow> {};

TEST_P(AdapterUserSetOutputTest, ReturnsTheIdAsGiven) {
  // Recording "other" first gives each row a value to replace, so a setter that ignored an absent
  // or empty choice would be caught.
  NqMacAudioDeviceAdapte::setOutputDeviceId("other");
  NqMacAudioDeviceAdapte::setOutputDeviceId(GetParam().given);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(Rows, AdapterUserSetOutputTest,
                         ::testing::Values(UserSetRow{"EmptyStaysEmpty", std::string("")},
                                           UserSetRow{"AbsentStaysAbsent", std::nullopt},
                                           UserSetRow{"UidStaysUid", std::string("spk")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture is not needed, as the test only reads and writes a stored uid and starts no unit.
TEST(LoopbackCaptureTest, VirtualDeviceUidDefaultsAndCanBeReplaced) {
  MacLoopbackAudioCapture* capture = MacLoopbackAudioCapture::GetInstance();
  EXPECT_EQ(capture->getVirtualDeviceUid(), "BlackHole2ch_UID_PELLISTER");
  capture->setVirtualDeviceUid("my-loopback");
  EXPECT_EQ(capture->getVirtualDeviceUid(), "my-loopback");
  // The singleton outlives this test, so the default is put back for whatever runs next in the
  // process.
  capture->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
}

}  // namespace
}  // namespace mervo
