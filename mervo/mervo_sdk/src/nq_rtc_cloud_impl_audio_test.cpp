// The facade's microphone start, stop and mutes with the link up and down,
// the remote audio mutes, the volume scale, the evaluation thread on a test
// clock, the encoder bitrate and the microphone's processing rules.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/speaker_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingRoomManager;
using testing::RoomManagerCall;
using Texts = std::vector<std::string>;

// The entry ids and the conference's current room both take this name, so the facade and its
// conference agree on the room.
constexpr const char* kRoom = "r1";

// The facade over a recording room manager, entered (or not) with a
// conference, its protected state reachable. Tests keep it on the heap: the
// sanitizer does not see a std::mutex on the stack end, and would join the
// lock orders of facades that happen to share an address.
class AudioFacade : public testing::LoopFacade {
 public:
  // The room manager is shared three ways: the lambda handed to the base class keeps a copy, room_
  // keeps another, and the caller may hold one. Base classes are initialised before members, so
  // the lambda has copied the pointer before std::move empties the parameter. Whatever the facade
  // calls can therefore be read back through room().
  explicit AudioFacade(bool inRoom = true, std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    // The ids are set before the early return, so a facade built outside the room already has them
    // when enterNow() runs.
    setEntryIds("me", kRoom);
    // A source of this test's own: the registry's one keeps the capture of
    // the first test, which each test's end destroys.
    setMicSourceFactory([] { return std::make_shared<MacMicrophoneSource>(); });
    // Outside the room the facade gets its ids and microphone factory, but no conference and no
    // in-room state. A test brings it in later with enterNow(), which runs the entry's steps, or
    // enterAgain(), which skips them.
    if (!inRoom) return;
    roomInstance();
    auto conference = std::make_shared<NqRTCConference>(room_, "me", "");
    conference->setCurrentRoomId(kRoom);
    setConferenceInstance(conference);
    setRoomState(kRoomStateInRoom);
  }

  using NqRTCCloudImpl::aiProcessingEnabled;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::unpublishForAudience;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::audioMuteRequested;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::micApmConfig;
  using NqRTCCloudImpl::micSource;
  using NqRTCCloudImpl::mixedAudioSubscribed;
  using NqRTCCloudImpl::participantManager;
  using NqRTCCloudImpl::pendingMuteRequests;
  using NqRTCCloudImpl::pendingPublishRequests;
  using NqRTCCloudImpl::publicationIdOf;
  using NqRTCCloudImpl::roomInstance;
  using NqRTCCloudImpl::setApmServerRule;
  using NqRTCCloudImpl::setDeviceErrorTarget;
  using NqRTCCloudImpl::setLocalRecordingFlag;
  using NqRTCCloudImpl::setMusicConsumer;
  using NqRTCCloudImpl::setVolumeSleep;
  using NqRTCCloudImpl::volumeLoopsRunning;
  using NqRTCCloudImpl::volumeReportCount;

  RecordingRoomManager& room() { return *room_; }
  // Reads the id of the microphone's publication; the tests expect -1 once it has been withdrawn,
  // and otherwise the result the room gave for publishAudio.
  int64_t micId() { return publicationIdOf(kRequestMicAudio); }

  // The next room, entered without the entry's steps: the link flag stays
  // as the last room left it.
  void enterAgain() {
    // Repeats the constructor's entry but leaves the microphone source and its capture alone, so a
    // microphone started earlier is still captured and not yet published. A new conference
    // replaces the one of the last stay.
    setEntryIds("me", kRoom);
    roomInstance();
    auto conference = std::make_shared<NqRTCConference>(room_, "me", "");
    conference->setCurrentRoomId(kRoom);
    setConferenceInstance(conference);
    setRoomState(kRoomStateInRoom);
  }
  void enterNow() {
    // The state has to be entering before onEnterRoom(0) arrives. The handler itself runs on the
    // loop, and it is this step that publishes a microphone started before the entry.
    setRoomState(kRoomStateEntering);
    roomInstance();
    onLoop([this] { onEnterRoom(0); });
  }

 private:
  std::shared_ptr<RecordingRoomManager> room_;
};

Texts messages() {
  // MediaLogCapture::lines() is static, so this helper needs no handle on the capture object that
  // a test declares.
  Texts out;
  for (const auto& line : MediaLogCapture::lines()) out.push_back(line.message);
  return out;
}

// Looks for the text anywhere inside a line, so callers can pass a fragment without the prefix or
// the variable parts around it.
bool logged(const std::string& text) {
  for (const std::string& line : messages())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::vector<RoomManagerCall> callsOf(RecordingRoomManager& room, const std::string& operation) {
  // The calls are copied in the order they were made: back() is the latest one, and the copies
  // stay usable after room().clear().
  std::vector<RoomManagerCall> out;
  for (const RoomManagerCall& call : room.calls())
    if (call.operation == operation) out.push_back(call);
  return out;
}

// Filters the room's operations down to the names in kept, with order and repeats preserved. Two
// publications give two "publishAudio" entries, while an operation off the list cannot make a
// comparison fail.
Texts operationsOf(RecordingRoomManager& room, const Texts& kept) {
  Texts out;
  for (const std::string& op : room.operations())
    if (std::find(kept.begin(), kept.end(), op) != kept.end()) out.push_back(op);
  return out;
}

class NqRTCCloudImplAudioTest : public testing::FacadeDevicesTest {
 protected:
  // The process-wide capture stays: the registry's microphone source keeps
  // the one it was made with.
};

// ---- Microphone start and stop, link up and down.

enum class Step { Start, Stop, LinkDown, LinkUp, Enter, MuteOn, MuteOff, Exit, Ended, EnterAgain, Recording };

TEST_F(NqRTCCloudImplAudioTest, MicrophonePublishesOnceParksWhileDownAndSwapsTheConsumerOfAKeptPublication) {
  // No row expects "unpublishAudio", yet it is listed so that a stray withdrawal shows up as an
  // extra entry and fails the row. The same goes for a mute or mix in a row that does not name it.
  const Texts kept = {"publishAudio",   "unpublishAudio", "updateAudioConsumer", "mixSubAudio",
                      "muteLocalAudio", "enableAudioProcessedFrameAcquisition"};
  struct Row {
    const char* name;
    bool inRoom;
    bool music;
    std::vector<Step> steps;
    Texts calls;
    bool publishedAfter;
  };
  // Take the row that stops and starts again while down: the first start publishes, the stop only
  // parks an unpublish, and the second start cancels it. When the link returns the publication
  // still stands, so just its consumer is replaced. In the rows that change rooms, the two
  // "publishAudio" entries belong to the two stays.
  const Row rows[] = {
      {"started before entry: captured, published once at entry", false, false, {Step::Start, Step::Enter},
       {"publishAudio"}, true},
      {"started twice in the room: one publication", true, false, {Step::Start, Step::Start}, {"publishAudio"}, true},
      {"stopped while down, started again: the unpublish is cancelled and the consumer swapped", true, false,
       {Step::Start, Step::LinkDown, Step::Stop, Step::Start, Step::LinkUp},
       {"publishAudio", "updateAudioConsumer"}, true},
      {"started while down: parked, then published and mixed with the new id", true, true,
       {Step::LinkDown, Step::Start, Step::LinkUp}, {"publishAudio", "mixSubAudio"}, true},
      {"started while down during a local recording: the recording hears the new publication", true, false,
       {Step::Recording, Step::LinkDown, Step::Start, Step::LinkUp},
       {"publishAudio", "enableAudioProcessedFrameAcquisition"}, true},
      {"started and stopped while down: nothing reaches the server", true, false,
       {Step::LinkDown, Step::Start, Step::Stop, Step::LinkUp}, {}, false},
      {"two mutes while down: the last one is sent once, on the publication", true, false,
       {Step::Start, Step::LinkDown, Step::MuteOn, Step::MuteOff, Step::LinkUp}, {"publishAudio", "muteLocalAudio"},
       true},
      {"left while down: the old room's parked unpublish is not replayed in the next room", true, false,
       {Step::Start, Step::LinkDown, Step::Exit, Step::EnterAgain, Step::LinkUp, Step::Start},
       {"publishAudio", "publishAudio"}, true},
      {"left while down: a start in the next room publishes anew, the old mute stays behind", true, false,
       {Step::Start, Step::LinkDown, Step::MuteOn, Step::Exit, Step::EnterAgain, Step::LinkDown, Step::Start,
        Step::LinkUp},
       {"publishAudio", "publishAudio"}, true},
      {"a stay the server ended while down: its parked unpublish stays behind too", true, false,
       {Step::Start, Step::LinkDown, Step::Ended, Step::EnterAgain, Step::LinkUp, Step::Start},
       {"publishAudio", "publishAudio"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = std::make_unique<AudioFacade>(row.inRoom);
    AudioFacade& facade = *owner;
    // A consumer wrapping null is enough here: its presence is what makes the facade mix music
    // into the microphone's publication, and no audio has to flow. The one row with music is also
    // the one that expects "mixSubAudio".
    if (row.music) facade.setMusicConsumer(std::make_shared<MERVOAudioConsumer>(nullptr));
    MediaLogCapture capture(kLogInfo);
    for (Step step : row.steps) {
      switch (step) {
        case Step::Start: facade.startLocalAudio(MERVOAudioQuality(1)); break;
        case Step::Stop: facade.stopLocalAudio(); break;
        // Status 0 takes the link down and 1 brings it up. Both are delivered on the loop, as a
        // connection event, while start, stop and mute are called from the test's thread.
        case Step::LinkDown: facade.onLoop([&] { facade.onConnectStatusChange(0); }); break;
        case Step::LinkUp: facade.onLoop([&] { facade.onConnectStatusChange(1); }); break;
        case Step::Enter: facade.enterNow(); break;
        case Step::MuteOn: facade.muteLocalAudio(true); break;
        case Step::MuteOff: facade.muteLocalAudio(false); break;
        case Step::Exit: facade.exitRoom(); break;
        // The server's end of the stay comes in as the onExitRoom event, without the exitRoom()
        // call of the Exit step, so leaving by either path has to drop the parked requests.
        case Step::Ended: facade.onLoop([&] { facade.onExitRoom(1); }); break;
        case Step::EnterAgain: facade.enterAgain(); break;
        case Step::Recording: facade.setLocalRecordingFlag(true); break;
      }
      // Draining after each step lets its queued work finish before the next one, so a script such
      // as LinkDown, Start, LinkUp really runs in that order on the loop.
      facade.drain();
    }
    // The whole list is compared, so a missing call, a doubled call and a swapped order each fail
    // the row.
    EXPECT_EQ(operationsOf(facade.room(), kept), row.calls);
    EXPECT_EQ(facade.localPublication(NqRTCCloudImpl::kRequestMicAudio).published != 0, row.publishedAfter);
    const auto publishes = callsOf(facade.room(), "publishAudio");
    // The row that starts and stops while down never publishes, so there is no id to compare. In
    // the other rows the last publication counts: after a change of rooms the facade must hold the
    // second room's id, not the first one's.
    if (!publishes.empty()) {
      // The id the facade keeps is the one the room gave.
      EXPECT_EQ(facade.micId(), publishes.back().result);
      for (const auto& mix : callsOf(facade.room(), "mixSubAudio")) EXPECT_EQ(mix.numbers.at(0), publishes.back().result);
      for (const auto& acquisition : callsOf(facade.room(), "enableAudioProcessedFrameAcquisition"))
        EXPECT_EQ(acquisition.numbers.at(0), publishes.back().result);
      for (const auto& swap : callsOf(facade.room(), "updateAudioConsumer"))
        EXPECT_EQ(swap.numbers.at(0), publishes.back().result);
      for (const auto& mute : callsOf(facade.room(), "muteLocalAudio")) {
        // The first number of a mute is the publication's id and the second is the flag. Mute on
        // and then off while down must leave one call carrying 0.
        EXPECT_EQ(mute.numbers.at(0), publishes.back().result);
        EXPECT_EQ(mute.numbers.at(1), 0) << "the second request wins";
      }
    }
  }
}

TEST_F(NqRTCCloudImplAudioTest, StartingTwiceAsksTheRunningSourceAgainAndStopWithoutStartWithdrawsNothing) {
  {
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    MediaLogCapture capture(kLogInfo);
    facade.startLocalAudio(MERVOAudioQuality(1));
    // The second start asks for another quality but meets a running source: it is logged as
    // ignored and leads to no second publication.
    facade.startLocalAudio(MERVOAudioQuality(3));
    facade.drain();
    EXPECT_TRUE(logged("Mic Audio Source has started, ignore this operation"));
    EXPECT_EQ(callsOf(facade.room(), "publishAudio").size(), 1u);
  }
  {
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    // The recording flag is set because a stop during a local recording would otherwise have an
    // acquisition to release. With no start before it, the stop must still clear the pending mute
    // request and send the room nothing at all.
    facade.setLocalRecordingFlag(true);
    facade.muteLocalAudio(true);
    facade.stopLocalAudio();
    facade.drain();
    EXPECT_FALSE(facade.audioMuteRequested());
    // Nothing was published, so the recording holds no acquisition to release.
    EXPECT_EQ(facade.room().descriptions(), Texts());
  }
}

// ---- The role switch.

// A microphone captured while the user was in the audience goes out once the
// switch to the publishing role is confirmed, with the music mixed into its
// publication; a second run publishes nothing more.
TEST_F(NqRTCCloudImplAudioTest, TheSwitchToThePublishingRolePublishesTheCapturedMicrophoneAndMixesTheMusic) {
  auto owner = std::make_unique<AudioFacade>(false);
  AudioFacade& facade = *owner;
  facade.startLocalAudio(MERVOAudioQuality(1));
  facade.drain();
  facade.enterAgain();  // in the room as audience: nothing published
  facade.setMusicConsumer(std::make_shared<MERVOAudioConsumer>(nullptr));
  ASSERT_EQ(callsOf(facade.room(), "publishAudio").size(), 0u);
  MediaLogCapture capture(kLogInfo);
  // The role is set first and the publishing step then runs on the loop, the same order the next
  // test uses for its switch back.
  facade.setAnchor(true);
  facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
  const auto published = callsOf(facade.room(), "publishAudio");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(facade.micId(), published[0].result);
  const auto mixed = callsOf(facade.room(), "mixSubAudio");
  ASSERT_EQ(mixed.size(), 1u);
  // The music must be mixed into the publication just made, so the first number of the mix is
  // compared with the id that publishAudio returned.
  EXPECT_EQ(mixed[0].numbers.at(0), published[0].result);
  EXPECT_TRUE(logged("[request] call publishAudio func with local audio in switchRoleInLoop"));
  facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
  EXPECT_EQ(callsOf(facade.room(), "publishAudio").size(), 1u);
  facade.stopLocalAudio();
  facade.drain();
}

// The switch to the audience withdraws the published microphone and keeps
// its capture, so the switch back publishes it again.
TEST_F(NqRTCCloudImplAudioTest, TheAudienceStepWithdrawsTheMicrophoneAndTheSwitchBackPublishesItAgain) {
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  facade.startLocalAudio(MERVOAudioQuality(1));
  facade.drain();
  ASSERT_EQ(callsOf(facade.room(), "publishAudio").size(), 1u);
  // Kept now because the facade forgets the id when it withdraws the publication; the unpublish
  // below is checked against this copy.
  const int64_t first = facade.micId();
  ASSERT_NE(first, -1);
  facade.onLoop([&] { facade.unpublishForAudience(facade.room(), kRoom); });
  const auto withdrawn = callsOf(facade.room(), "unpublishAudio");
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].numbers.at(0), first);
  // The id falls back to -1, which is how the second audience step knows that there is nothing to
  // withdraw.
  EXPECT_EQ(facade.micId(), -1);
  // Nothing published is left to withdraw.
  facade.onLoop([&] { facade.unpublishForAudience(facade.room(), kRoom); });
  EXPECT_EQ(callsOf(facade.room(), "unpublishAudio").size(), 1u);
  facade.setAnchor(true);
  facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
  // The room's record was not cleared, so 2 is the first publication plus the one made by the
  // switch back. No new startLocalAudio was needed, since the capture went on through the audience
  // step.
  EXPECT_EQ(callsOf(facade.room(), "publishAudio").size(), 2u);
  EXPECT_NE(facade.micId(), -1);
  facade.stopLocalAudio();
  facade.drain();
}

// ---- A failed microphone start.

TEST_F(NqRTCCloudImplAudioTest, AFailedMicrophoneStartReachesTheDeviceErrorEntryOnce) {
  struct Row {
    const char* name;
    platform::audio::HalCallKind failing;
    std::vector<int32_t> codes;
  };
  const Row rows[] = {
      {"no unit at all: the capture's code, then the start's failure",
       platform::audio::HalCallKind::AudioComponentInstanceNew, {kNqCaptureNoUnit, kNqCaptureStartFailed}},
      {"the unit does not start: the capture's notice and its failure, not doubled",
       platform::audio::HalCallKind::AudioOutputUnitStart, {kNqCaptureStartNotice, kNqCaptureStartFailed}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The capture is shared by the whole process. Destroying it makes the next start build a new
    // one, so the injected failure meets a fresh unit and not one an earlier row has already set
    // up.
    NqMacAudioCapture::destroySharedIntance();
    platform::audio::VirtualFailure failure;
    failure.kind = row.failing;
    // The failure is good for one call, and it has to be in place before startLocalAudio runs.
    failure.count = 1;
    backend_->injectFailure(failure);
    if (row.failing == platform::audio::HalCallKind::AudioOutputUnitStart) {
      backend_->setDefaultDevice(true, addUsbMic("Jabra Speak 510 USB"));
    }
    auto errors = std::make_shared<testing::DeviceErrors>();
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    facade.setDeviceErrorTarget(errors);
    facade.startLocalAudio(MERVOAudioQuality(1));
    facade.drain();
    std::vector<int32_t> codes;
    // Each recorded error is a pair whose first part is the code. The codes are compared as an
    // ordered list, so a failure reported twice would make the list too long.
    for (const auto& error : errors->errors()) codes.push_back(error.first);
    EXPECT_EQ(codes, row.codes);
    facade.stopLocalAudio();
    facade.drain();
    // The backend outlives the row, so a failure that was not used up must not reach the next one.
    backend_->clearFailures();
  }
}

// ---- Remote audio.

TEST_F(NqRTCCloudImplAudioTest, RemoteAudioMutesMarkTheTableAndTheFirstUnmuteMakesTheMixedSinkOnce) {
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  // All rows share this table and the one facade, so they build on each other: the third row's
  // unmute undoes the mute of the first.
  auto table = facade.participantManager();
  table->addParticipant("u1");
  table->setMicAudioStreamId("u1", "s-mic");
  MediaLogCapture capture(kLogInfo);
  struct Row {
    const char* name;
    const char* user;
    MERVOAudioStreamType type;
    bool mute;
    bool all;
  };
  const Row rows[] = {
      {"mute of the main audio", "u1", MERVOAudioStreamType_MAIN, true, false},
      {"unmute of the screen audio", "u1", MERVOAudioStreamType_SUB, false, false},
      {"unmute of the main audio", "u1", MERVOAudioStreamType_MAIN, false, false},
      {"unmute of everyone", nullptr, MERVOAudioStreamType_MAIN, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.all) {
      facade.muteAllRemoteAudio(row.mute);
    } else {
      facade.muteRemoteAudio(row.user, row.type, row.mute);
    }
    facade.drain();
    // The row for everyone has a null user, so the queries about a single user are skipped for it.
    if (!row.all) {
      EXPECT_EQ(table->isAudioMuted(row.user, row.type), row.mute);
    }
    if (!row.all && !row.mute) {
      // An unmute is read through both getters: isAudioMuted must be false and isAudioUnmuted must
      // be true for the same user and type.
      EXPECT_TRUE(table->isAudioUnmuted(row.user, row.type));
    }
  }
  EXPECT_TRUE(facade.mixedAudioSubscribed());
  long made = 0;
  // A match adds 1 and any other line adds 0. The rows hold three unmutes, two for one user and
  // one for everyone, yet the mixed sink may be made just once.
  for (const std::string& line : messages()) made += line.find("mervo_sdk: SubcribeMixAudio") != std::string::npos;
  EXPECT_EQ(made, 1);
  // A null user is the empty user.
  facade.muteRemoteAudio(nullptr, MERVOAudioStreamType_MAIN, true);
  facade.drain();
  // The mute was given as MERVOAudioStreamType_MAIN and is read back as kMicAudio, under the empty
  // name that stands in for the null user.
  EXPECT_TRUE(table->isAudioMuted("", NqRCTParticipantManager::kMicAudio));
}

// ---- Volumes and the encoder bitrate.

TEST_F(NqRTCCloudImplAudioTest, VolumesBecomeGainsClampedToTheRoomsRangeAndGainsReadBackTruncated) {
  struct Row {
    int32_t volume;
    double gain;
  };
  // A volume is a percentage of the gain: 149 becomes 1.49 and 150 becomes 1.5. Above that the
  // gain stays at 1.5, as for 151 and 400, and a negative volume such as -5 gives 0.
  const Row rows[] = {{-5, 0.0}, {0, 0.0}, {1, 0.01}, {100, 1.0}, {149, 1.49}, {150, 1.5}, {151, 1.5}, {400, 1.5}};
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.volume);
    // Cleared for each row so that the size checks below count this row's two calls alone.
    facade.room().clear();
    facade.setAudioCaptureVolume(row.volume);
    facade.setAudioPlayoutVolume(row.volume);
    facade.drain();
    const auto capture = callsOf(facade.room(), "setLocalMainAudioVolume");
    const auto playout = callsOf(facade.room(), "setRemoteAudioMixedVolume");
    ASSERT_EQ(capture.size(), 1u);
    ASSERT_EQ(playout.size(), 1u);
    // Compared with a tolerance because gains such as 0.01 have no exact binary form.
    EXPECT_NEAR(capture[0].values.at(0), row.gain, 1e-6);
    EXPECT_NEAR(playout[0].values.at(0), row.gain, 1e-6);
  }
  // 0.345 times 100 is about 34.5, and the getter drops the fraction to give 34. The playout gain
  // of 1.5 gives exactly 150, so the two getters cannot be confused.
  facade.room().scriptLocalMainAudioVolume(0.345f);
  facade.room().scriptRemoteAudioMixedVolume(1.5f);
  EXPECT_EQ(facade.getAudioCaptureVolume(), 34);
  EXPECT_EQ(facade.getAudioPlayoutVolume(), 150);
  // The start value of -1 is not a volume the getter could return here, so the check also proves
  // that the call ran. On the loop's own thread the getter has to answer without waiting for the
  // loop to take another task.
  int32_t onLoop = -1;
  facade.onLoop([&] { onLoop = facade.getAudioPlayoutVolume(); });
  EXPECT_EQ(onLoop, 150) << "the playout getter on the loop reads the playout volume";
}

TEST_F(NqRTCCloudImplAudioTest, TwoThreadsReadingTheVolumesAtOnceEachGetTheirOwnFigure) {
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  facade.room().scriptLocalMainAudioVolume(0.42f);
  facade.room().scriptRemoteAudioMixedVolume(0.9f);
  // The delay stretches each answer, so the readers' calls overlap and do not simply follow one
  // another.
  facade.room().setAnswerDelay(std::chrono::microseconds(200));
  std::atomic<int> wrong{0};
  // Two threads read the capture volume and one the playout volume, which covers both the same
  // getter called twice at once and the two getters side by side. The figures differ, 42 and 90,
  // so an answer handed to the wrong kind of caller is counted.
  auto reader = [&](bool capture) {
    for (int i = 0; i < 200; ++i) {
      const int32_t value = capture ? facade.getAudioCaptureVolume() : facade.getAudioPlayoutVolume();
      if (value != (capture ? 42 : 90)) wrong.fetch_add(1);
    }
  };
  std::thread a(reader, true);
  std::thread b(reader, true);
  std::thread c(reader, false);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(NqRTCCloudImplAudioTest, TheEncoderBitrateIsHeldTo16000To64000ComparedUnsigned) {
  struct Row {
    int32_t given;
    int32_t kept;
  };
  // The last row shows the unsigned comparison: -1 read as a 32-bit unsigned number is 4294967295,
  // which is over the upper limit, so 64000 is kept. A signed comparison would have put it at
  // 16000.
  const Row rows[] = {{0, 16000},      {16000, 16000},  {16001, 16001}, {63999, 63999},
                      {64000, 64000},  {128000, 64000}, {-1, 64000}};
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    MERVOAudioEncParamExt params;
    params.codecType = 2;
    params.bitrate = row.given;
    params.codecParam = "useinbandfec=1";
    facade.setAudioEncoderParam(params);
    // The stop ends the previous row's publication, so the start that follows publishes anew with
    // the parameters just set. In the first row there is nothing to stop.
    facade.stopLocalAudio();
    facade.startLocalAudio(MERVOAudioQuality(1));
    facade.drain();
    const auto publishes = callsOf(facade.room(), "publishAudio");
    ASSERT_FALSE(publishes.empty());
    // The recorded arguments sit in a std::any, and the cast needs their exact tuple type; any
    // other type throws std::bad_any_cast. If the parameters of publishAudio change, this type and
    // the index 3 of the encoder parameters have to follow.
    const auto& args = std::any_cast<const std::tuple<std::string, std::shared_ptr<AudioConsumer>, AudioSourceType,
                                                      AudioEncParam, bool, AudioProcessConfig>&>(publishes.back().tuple);
    EXPECT_EQ(std::get<3>(args).encodeRate, row.kept);
    EXPECT_EQ(std::get<3>(args).fmtp, "useinbandfec=1");
    // Without this, an earlier row's publication would satisfy the check that something was
    // published.
    facade.room().clear();
  }
}

// ---- The volume-evaluation thread on a test clock.

// Sleeps advance a counted clock; the times of the reports are read from it.
struct VolumeClock {
  // Starts from the count at this moment, so reports made before the clock existed are not taken
  // for new ones.
  explicit VolumeClock(AudioFacade& facade) : seenReports(facade.volumeReportCount()) {}
  std::atomic<uint64_t> nowMs{0};
  std::mutex mutex;
  std::vector<uint64_t> reportTimes;
  uint64_t seenReports;
  // Stands in for the evaluation thread's sleep. A report is noticed at the next sleep by the
  // changed count and stamped with the time before this sleep is added; several reports between
  // two sleeps would give one stamp. After five stamps the counted time stands still.
  void sleep(AudioFacade& facade, uint32_t ms) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (reportTimes.size() >= 5) {
        // Enough seen: let real time pass so the loop does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      }
      const uint64_t reports = facade.volumeReportCount();
      if (reports != seenReports) {
        seenReports = reports;
        reportTimes.push_back(nowMs.load());
      }
    }
    nowMs.fetch_add(ms);
  }
  std::vector<uint64_t> periods() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t> out;
    // Starting at 1 pairs each time with the one before it: five times give four periods, and none
    // or one gives an empty list.
    for (size_t i = 1; i < reportTimes.size(); ++i) out.push_back(reportTimes[i] - reportTimes[i - 1]);
    return out;
  }
  bool enough() {
    std::lock_guard<std::mutex> lock(mutex);
    // This limit must not exceed the one in sleep(), which stops recording at five; with a higher
    // figure here the wait would run to its end every time.
    return reportTimes.size() >= 5;
  }
};

class NoCallback : public NqRTCCloudCallback {};

TEST_F(NqRTCCloudImplAudioTest, VolumeReportsComeEveryIntervalBelow100MsElseAtTheNextWhole100Ms) {
  struct Row {
    uint32_t interval;
    uint64_t period;
  };
  // From 100 ms up, time is counted in whole steps of 100 ms: 150 is first reached at 200 and 250
  // at 300, while 1000 is met exactly. Below 100 ms the interval itself is the step, so 50 stays
  // 50.
  const Row rows[] = {{50, 50}, {100, 100}, {150, 200}, {250, 300}, {1000, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interval);
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    NoCallback app;
    facade.addCallback(&app);  // makes the hub, and leaves the state idle
    // Set after addCallback, which leaves the state idle; the other way round the facade would not
    // be in the room when the evaluation starts.
    facade.setRoomState(NqRTCCloudImpl::kRoomStateInRoom);
    VolumeClock clock(facade);
    // Installed before the evaluation is enabled, so that the thread's sleeps go through the clock
    // from the first one.
    facade.setVolumeSleep([&](uint32_t ms) { clock.sleep(facade, ms); });
    facade.enableAudioVolumeEvaluation(row.interval);
    // Gives up after 20000 waits of at least 1 ms, so a thread that never reports ends in a failed
    // check and not in a hang.
    for (int i = 0; i < 20000 && !clock.enough(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An interval of 0 ends the evaluation. The clock is captured by reference and destroyed
    // before the facade, so the thread has to be gone before the row ends; the drain and the count
    // of running loops below make sure of that.
    facade.enableAudioVolumeEvaluation(0);
    facade.drain();
    EXPECT_EQ(facade.volumeLoopsRunning(), 0);
    for (uint64_t period : clock.periods()) EXPECT_EQ(period, row.period);
    // The loop above passes on an empty list, so the number of periods is checked as well.
    EXPECT_GE(clock.periods().size(), 4u);
    // The callback is declared after the facade and destroyed before it, so it must be taken out
    // while both exist.
    facade.removeCallback(&app);
  }
}

TEST_F(NqRTCCloudImplAudioTest, EnablingTheEvaluationAgainKeepsOneThreadOnTheNewInterval) {
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  NoCallback app;
  facade.addCallback(&app);
  facade.setRoomState(NqRTCCloudImpl::kRoomStateInRoom);
  VolumeClock first(facade);
  facade.setVolumeSleep([&](uint32_t ms) { first.sleep(facade, ms); });
  facade.enableAudioVolumeEvaluation(50);
  // The first evaluation must be running before the clock is exchanged, or there would be no old
  // thread to replace.
  facade.drain();
  std::unique_ptr<VolumeClock> secondClock;
  facade.onLoop([&] {
    // Built on the loop so that its starting count is taken right where the sleep function is
    // exchanged. The pointer itself lives outside the lambda because the test reads the clock
    // later.
    secondClock = std::make_unique<VolumeClock>(facade);
    VolumeClock* second = secondClock.get();
    // Swapped on the loop, where the restart joins the old thread first.
    facade.setVolumeSleep([second, &facade](uint32_t ms) { second->sleep(facade, ms); });
  });
  facade.enableAudioVolumeEvaluation(250);
  // Relies on onLoop returning only after its function has run; until then secondClock is null.
  VolumeClock& second = *secondClock;
  for (int i = 0; i < 20000 && !second.enough(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked while the evaluation is still on: 1 means that the restart replaced the old thread and
  // did not add a second.
  EXPECT_EQ(facade.volumeLoopsRunning(), 1);
  for (uint64_t period : second.periods()) EXPECT_EQ(period, 300u);
  EXPECT_GE(second.periods().size(), 3u);
  // Both clocks are captured by reference or pointer, so the thread must end before they go out of
  // scope.
  facade.enableAudioVolumeEvaluation(0);
  facade.drain();
  EXPECT_EQ(facade.volumeLoopsRunning(), 0);
  facade.removeCallback(&app);
}

// ---- Processing configuration.

MERVOAudioProcessConfigExt apm(bool ans, bool agc, bool aec, bool aiAns, bool aiAec) {
  MERVOAudioProcessConfigExt config;
  config.enableANS = ans;
  config.enableAGC = agc;
  config.enableAEC = aec;
  config.enableAIANS = aiAns;
  config.enableAIAECNS = aiAec;
  return config;
}

std::string flags(const MERVOAudioProcessConfigExt& c) {
  std::string out;
  for (bool flag : {c.enableANS, c.enableAGC, c.enableAEC, c.enableAIANS, c.enableAIAECNS}) out += flag ? '1' : '0';
  return out;
}

TEST_F(NqRTCCloudImplAudioTest, TheServersBanTurnsTheAiProcessorsOffAndTheClassicOnesOn) {
  struct Row {
    const char* name;
    bool ban;
    MERVOAudioProcessConfigExt asked;
    const char* kept;  // ANS AGC AEC AIANS AIAECNS
    bool ai;
  };
  // In the first row "01011" becomes "11100": both AI flags drop, the classic noise and echo flags
  // come on, and gain control stays as asked. The second row asks for no AI, so its noise flag
  // stays off in spite of the ban.
  const Row rows[] = {
      {"banned AI request: classic echo and noise on, AI off", true, apm(false, true, false, true, true), "11100", false},
      {"banned server, classic request: unchanged", true, apm(false, false, true, false, false), "00100", false},
      {"no ban: stored as asked, the AI canceller may run", false, apm(false, true, false, false, true), "01001", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    // The rule comes before the request, because the request is judged by the ban in force when it
    // is handled.
    facade.setApmServerRule(row.ban, {});
    facade.changeApmConfig(MERVOAudioType_MIC, row.asked);
    facade.drain();
    EXPECT_EQ(flags(facade.micApmConfig()), row.kept);
    EXPECT_EQ(facade.aiProcessingEnabled(), row.ai);
  }
  auto owner = std::make_unique<AudioFacade>();
  AudioFacade& facade = *owner;
  MediaLogCapture capture(kLogInfo);
  // Type 2 stands for anything but the microphone. The request is all zeros so that taking it by
  // mistake would show as "00000"; the fresh facade must keep its default of "11100".
  facade.changeApmConfig(static_cast<MERVOAudioType>(2), apm(false, false, false, false, false));
  facade.drain();
  EXPECT_TRUE(logged("Now not support non-mic apm config"));
  EXPECT_FALSE(logged("changeApmConfig Out"));
  EXPECT_EQ(flags(facade.micApmConfig()), "11100");
}

TEST_F(NqRTCCloudImplAudioTest, TheDeviceRuleKeepsTheAiCancellerOffOnListedMicrophonesOnly) {
  // The entries are in capitals and the device names below are not, so the match has to ignore
  // case. It works both ways round: either name may contain the other. An empty string is
  // contained in every text, which is why empty entries and an empty device name need rows of
  // their own.
  const std::vector<std::string> defaults = {"QUORVEL-M2", "JABRA SPEAK 510 USB", "USB AUDIO DONGLE"};
  struct Row {
    const char* name;
    const char* device;  // null: no microphone started
    std::vector<std::string> list;
    bool aiAfter;
  };
  const Row rows[] = {
      {"a listed device turns the AI canceller off", "Jabra Speak 510 USB", defaults, false},
      {"a device that is part of a listed name matches too", "USB Audio", defaults, false},
      {"a device whose name holds a listed one matches", "Office Jabra Speak 510 USB Hub", defaults, false},
      {"an unlisted device keeps it", "Studio Mic", defaults, true},
      {"an empty list never turns it off", "Jabra Speak 510 USB", {}, true},
      {"an empty entry matches nothing", "Studio Mic", {"", "QUORVEL-M2"}, true},
      {"no microphone: an empty name matches nothing", nullptr, defaults, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NqMacAudioCapture::destroySharedIntance();  // chooses its device anew
    if (row.device) backend_->setDefaultDevice(true, addUsbMic(row.device));
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    facade.setApmServerRule(false, row.list);
    // Published, so a change reaches the room.
    if (row.device) facade.startLocalAudio(MERVOAudioQuality(1));
    facade.changeApmConfig(MERVOAudioType_MIC, apm(false, true, false, false, true));
    facade.drain();
    // Even on a listed device the AI canceller is on at this point: changeApmConfig stores the
    // request, and the device list takes effect in UpdataAudioAPMConfig below.
    ASSERT_TRUE(facade.aiProcessingEnabled());
    // The record is cleared, and a new log capture opened, after the request above, which has
    // itself changed the configuration. What is counted below then comes from the update alone.
    facade.room().clear();
    MediaLogCapture capture(kLogInfo);
    facade.UpdataAudioAPMConfig(MERVOAudioType_MIC);
    facade.drain();
    const MERVOAudioProcessConfigExt& config = facade.micApmConfig();
    EXPECT_EQ(flags(config), row.aiAfter ? "01001" : "11100")
        << "gain control and AI noise never change; device " << (facade.micSource() ? facade.micSource()->GetCurrentDeviceName() : "none");
    const bool changed = !row.aiAfter;
    // An update that leaves the configuration as it was must neither call the room nor log its
    // end.
    EXPECT_EQ(callsOf(facade.room(), "changeApmConfig").size(), changed ? 1u : 0u);
    EXPECT_EQ(logged("UpdataAudioAPMConfigInLoop Out"), changed);
    if (changed) {
      // Moving to a device off the list brings the AI canceller back.
      facade.setApmServerRule(false, {"SOMETHING ELSE"});
      facade.UpdataAudioAPMConfig(MERVOAudioType_MIC);
      facade.drain();
      // The flags return to "01001", so the fallback "11100" did not overwrite what the
      // application had asked for.
      EXPECT_EQ(flags(facade.micApmConfig()), "01001");
    }
    facade.stopLocalAudio();
    facade.drain();
  }
}

// ---- The statistics step.

StreamStatistics block(int32_t rtt, float loss) {
  StreamStatistics out;
  out.rtt = rtt;
  out.loss = loss;
  out.inBitrate = 11;
  out.outBitrate = 44;
  out.outRate = 33;
  out.levels[2] = 130;
  out.levels[3] = 140;
  return out;
}

TEST_F(NqRTCCloudImplAudioTest, TheStatisticsStepFillsTheStoreTheRecordsPointInto) {
  struct Row {
    const char* name;
    NetQualityInfo local;
    std::vector<NetQualityInfo> remotes;
    uint32_t loss;
    uint32_t rtt;
    std::vector<std::pair<std::string, uint32_t>> qualities;
  };
  NetQualityInfo cameraAndMic;
  cameraAndMic.quality = 2;
  cameraAndMic.hasBigVideo = true;
  cameraAndMic.bigVideo = block(40, 0.129f);
  cameraAndMic.hasMainAudio = true;
  // The microphone's figures differ from the camera's on purpose. The overall statistics must show
  // the camera's round trip of 40 and its loss, not the 90 and 50 percent given here.
  cameraAndMic.mainAudio = block(90, 0.5f);
  NetQualityInfo screenAudioOnly;
  screenAudioOnly.hasSubAudio = true;
  // Loss is a fraction turned into a percentage with the remainder dropped: 0.031 is 3.1 percent
  // and is reported as 3.
  screenAudioOnly.subAudio = block(70, 0.031f);
  NetQualityInfo remote;
  remote.userId = "u2";
  remote.quality = 7;
  remote.hasMainAudio = true;
  remote.mainAudio = block(20, 0.25f);
  remote.hasScreen = true;
  remote.screen = block(25, 0.0f);
  const Row rows[] = {
      {"camera before microphone: loss 0.129 is 12 percent", cameraAndMic, {}, 12, 40, {}},
      {"only screen audio: its figures", screenAudioOnly, {}, 3, 70, {}},
      {"a remote quality of 7 is unknown", NetQualityInfo{}, {remote}, 0, 0, {{"u2", 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = std::make_unique<AudioFacade>();
    AudioFacade& facade = *owner;
    facade.room().scriptNetworkQuality(row.local, row.remotes);
    MERVOQualityInfo local;
    std::vector<std::pair<std::string, uint32_t>> qualities;
    MERVOStatistics statistics;
    // The records are reached through pointers into the facade's own store, so they are read while
    // the facade of this row is still alive.
    MERVOStreamStatistics streams;
    ASSERT_EQ(facade.collectStatistics(local, qualities, statistics, streams), 0);
    EXPECT_EQ(statistics.loss, row.loss);
    EXPECT_EQ(statistics.rtt, row.rtt);
    EXPECT_EQ(local.userId, nullptr);
    EXPECT_EQ(qualities, row.qualities);
    // Present blocks fill their entries, absent ones stay zero.
    EXPECT_EQ(streams.localCameraVideo->loss, row.local.hasBigVideo ? 12 : 0);
    // A null user id marks a record whose block was absent; with the block present it holds the
    // entry's user id.
    EXPECT_EQ(streams.localMicAudio->userId != nullptr, row.local.hasMainAudio);
    if (row.local.hasMainAudio) {
      EXPECT_STREQ(streams.localMicAudio->userId, "me");
      EXPECT_EQ(streams.localMicAudio->loss, 50);
      EXPECT_EQ(streams.localMicAudio->value, 44);
    }
    EXPECT_EQ(streams.remoteMicAudioCount, row.remotes.size());
    EXPECT_EQ(streams.remoteScreenVideoCount, row.remotes.size());
    // The remote user has microphone audio and a screen but no camera, so this count stays 0 while
    // the other two follow the number of remote users.
    EXPECT_EQ(streams.remoteCameraVideoCount, 0u);
    if (!row.remotes.empty()) {
      EXPECT_STREQ(streams.remoteMicAudio[0].userId, "u2");
      EXPECT_EQ(streams.remoteMicAudio[0].loss, 25);
      EXPECT_EQ(streams.remoteMicAudio[0].value, 11);
      EXPECT_EQ(streams.remoteScreenVideo[0].value2, 130);
      EXPECT_EQ(streams.remoteScreenVideo[0].value3, 140);
    }
  }
  auto outsideOwner = std::make_unique<AudioFacade>(false);
  AudioFacade& outside = *outsideOwner;
  MERVOQualityInfo local;
  std::vector<std::pair<std::string, uint32_t>> qualities;
  MERVOStatistics statistics;
  MERVOStreamStatistics streams;
  // Outside the room the step refuses with -1, where the rows above got 0.
  EXPECT_EQ(outside.collectStatistics(local, qualities, statistics, streams), -1);
}

}  // namespace
}  // namespace mervo
