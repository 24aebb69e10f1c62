// The facade's local recording slots on the recording room manager and a
// stand-in of the mixing recorder.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecorderCall;
using testing::RecorderLog;
using testing::RecordingRoomManager;
using Texts = std::vector<std::string>;

constexpr const char* kRoom = "r1";
// Set directly as publication ids by the tests. They differ from each other and from -1, which the
// facade takes as no publication.
constexpr int64_t kMicId = 7;
constexpr int64_t kScreenAudioId = 9;

// Kept on the heap by the tests (see the audio facade tests).
class RecordFacade : public testing::LoopFacade {
 public:
  // With inRoom false the facade has its ids but neither a room instance nor a conference, so
  // conference_ and log stay null.
  explicit RecordFacade(bool inRoom, std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    setEntryIds("me", kRoom);
    setMicSourceFactory([] { return std::make_shared<MacMicrophoneSource>(); });
    if (!inRoom) return;
    roomInstance();
    // Shares the recording room manager with the facade, so calls from either end up in the same
    // list.
    conference_ = std::make_shared<NqRTCConference>(room_, "me", "");
    conference_->setCurrentRoomId(kRoom);
    // Each recording the conference creates gets a fresh RecorderLog. The member log is null until
    // then and points to the newest one afterwards, so a test must call initLocalRecord before it
    // reads it.
    conference_->setLocalRecordFactory([this](const std::string& userId) {
      log = std::make_shared<RecorderLog>();
      return std::make_shared<NqRTCLocalRecord>(userId, testing::recordingFactory(log));
    });
    setConferenceInstance(conference_);
    setRoomState(kRoomStateInRoom);
  }

  using NqRTCCloudImpl::onConnectStatusChange;
  using NqRTCCloudImpl::onExitRoom;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::unpublishForAudience;
  using NqRTCCloudImpl::roomInstance;
  using NqRTCCloudImpl::setConferenceInstance;
  using NqRTCCloudImpl::setLocalAudioPublicationIds;
  using NqRTCCloudImpl::setLoopbackSourceFactory;

  // The acquisition switches, as "id on|off".
  Texts acquisitions() {
    // Returns the recorded argument texts unchanged and in call order, for example "r1", 7, true
    // with the quotes around the room id, so they compare directly with on() and off().
    Texts out;
    for (const auto& call : room_->calls())
      if (call.operation == "enableAudioProcessedFrameAcquisition") out.push_back(call.arguments);
    return out;
  }

  // Null when the facade was built outside a room; check inRoom before using it.
  std::shared_ptr<NqRTCConference> conference_;
  std::shared_ptr<RecorderLog> log;

 private:
  std::shared_ptr<RecordingRoomManager> room_;
};

class NqRTCCloudImplRecordTest : public testing::FacadeDevicesTest {};

// The escaped quotes belong to the expected text, because the room manager records a string
// argument in quotes. The ids are spelled out from kRoom, so a change there must be repeated here
// and in off().
std::string on(int64_t id) { return "\"r1\", " + std::to_string(id) + ", true"; }
std::string off(int64_t id) { return "\"r1\", " + std::to_string(id) + ", false"; }

TEST_F(NqRTCCloudImplRecordTest, AcquisitionIsSwitchedOnOncePerPublicationAndOffOnlyWhereItWasOn) {
  enum Step { kStart, kStop, kPublishScreenAudio, kInit3 };
  struct Row {
    const char* name;
    bool inRoom;
    int64_t mic;
    std::vector<Step> steps;
    Texts switches;
    bool activeAfter;
  };
  // In the publication row, the microphone is switched on at the start. Screen audio 9 arrives
  // later, its flag was never raised, and so the stop switches off 7 alone.
  const Row rows[] = {
      {"start without a room only sets the flag", false, kMicId, {kStart}, {}, true},
      {"start twice switches each publication on once", true, kMicId, {kStart, kStart},
       {on(kMicId)}, true},
      {"stop switches off what start switched on", true, kMicId, {kStart, kStop}, {on(kMicId), off(kMicId)},
       false},
      {"a publication made after start is not switched off by stop", true, kMicId,
       {kStart, kPublishScreenAudio, kStop}, {on(kMicId), off(kMicId)}, false},
      {"stop without start switches nothing", true, kMicId, {kStop}, {}, false},
      {"without a microphone publication nothing is switched", true, -1, {kStart, kStop}, {}, false},
      {"a refused record type still lets start switch and set the flag", true, kMicId, {kInit3, kStart},
       {on(kMicId)}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new facade for each row, so that no flag or recorded call is carried over.
    auto facade = std::make_unique<RecordFacade>(row.inRoom);
    // Puts the ids in place without publishing anything, so the switches depend only on the ids,
    // the flags and the room.
    facade->setLocalAudioPublicationIds(row.mic, -1);
    for (Step step : row.steps) {
      switch (step) {
        // Null params leave the recorder unstarted, yet the acquisition and the active flag still
        // change, which is all this table looks at.
        case kStart: facade->startLocalRecord(nullptr); break;
        case kStop: facade->stopLocalRecord(); break;
        case kPublishScreenAudio: facade->setLocalAudioPublicationIds(row.mic, kScreenAudioId); break;
        case kInit3: facade->initLocalRecord(3, "rec"); break;
      }
    }
    EXPECT_EQ(facade->acquisitions(), row.switches);
    EXPECT_EQ(facade->localRecordingActive(), row.activeAfter);
    if (row.inRoom) {
      // Holds for every row in a room: most never call initLocalRecord, and the one that does
      // passes type 3, which is refused.
      EXPECT_FALSE(facade->conference_->hasLocalRecord());
    }
  }
}

TEST_F(NqRTCCloudImplRecordTest, SlotsDriveTheRoomsRecording) {
  auto facade = std::make_unique<RecordFacade>(true);
  // After the facade, which installs its own writer.
  MediaLogCapture capture(kLogInfo);
  facade->initLocalRecord(4, nullptr);
  EXPECT_FALSE(facade->conference_->hasLocalRecord());
  EXPECT_EQ(MediaLogCapture::matching("userId is null.").size(), 1u);

  facade->initLocalRecord(4, "rec");
  ASSERT_TRUE(facade->conference_->hasLocalRecord());
  // The reference stays valid after destroyLocalRecord because the facade's own shared pointer
  // keeps the log alive.
  RecorderLog& log = *facade->log;
  // The mix under the recording's own id, the local user's microphone and
  // screen audio under the room's user id.
  Texts added;
  for (const RecorderCall& call : log.of("AddAudioUser")) added.push_back(call.userId + "/" + std::to_string(call.kind));
  EXPECT_EQ(added, (Texts{"rec/3", "me/0", "me/2"}));

  MERVOLocalRecordConfig config;
  config.width = 320;
  config.height = 240;
  facade->setLocalRecordConfig(&config);
  const MERVOLocalRecordMember members[] = {{"me", "Me", 0}};
  MERVOLocalRecordParams params;
  // params only points at the members array, which therefore has to live until the last call that
  // uses params.
  params.members = members;
  params.memberCount = 1;
  facade->startLocalRecord(&params);
  facade->pauseLocalRecord();
  facade->resumeLocalRecord();
  facade->updateLocalRecord(&params);
  // Both texts empty: only the first complaint.
  facade->setLocalRecordPlaceHolder("", "");
  facade->setLocalRecordPlaceHolder(nullptr, "me");
  facade->setLocalRecordPlaceHolder("/tmp/me.png", "me");
  // Three placeholder calls, one complaint of each kind: the first stops at the user id, the
  // second gets as far as the path, and the third passes.
  EXPECT_EQ(MediaLogCapture::matching("user id is null.").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("path is null.").size(), 1u);
  facade->stopLocalRecord();
  facade->destroyLocalRecord();
  EXPECT_FALSE(facade->conference_->hasLocalRecord());
  EXPECT_EQ(log.destroyed.load(), 1);
  // The whole order is fixed here. The three RemoveAudioUser entries balance the three
  // AddAudioUser ones, and the single SetPlaceHoldPath shows that the two refused placeholder
  // calls never reached the recorder.
  EXPECT_EQ(log.ops(), (Texts{"AddAudioUser", "AddAudioUser", "AddAudioUser", "InitMix", "Start", "Pause", "Resume",
                              "Update", "SetPlaceHoldPath", "Stop", "EnablePlaceHold", "EnablePlaceHold",
                              "RemoveAudioUser", "RemoveAudioUser", "RemoveAudioUser"}));
  EXPECT_EQ(log.of("SetPlaceHoldPath")[0].text, "/tmp/me.png");
  for (const char* line : {"record init.", "record destroy.", "record set config.", "record start.", "record update.",
                           "record pause.", "record resume.", "record stop.", "set record place hold."})
    EXPECT_FALSE(MediaLogCapture::matching(line).empty()) << line;
}

TEST_F(NqRTCCloudImplRecordTest, LeavingTheRoomStopsAndDestroysTheRecording) {
  auto facade = std::make_unique<RecordFacade>(true);
  facade->initLocalRecord(4, "rec");
  // A copy of the shared pointer, so the log can be read after the room and its recording are
  // gone.
  const std::shared_ptr<RecorderLog> log = facade->log;
  facade->onLoop([&] { facade->onExitRoom(2); });
  EXPECT_EQ(log->destroyed.load(), 1);
  const Texts ops = log->ops();
  ASSERT_FALSE(ops.empty());
  // Only the presence of a Stop is required, not its place among the other calls. The destroyed
  // count above covers the second half of the teardown.
  EXPECT_NE(std::find(ops.begin(), ops.end(), "Stop"), ops.end());
}

TEST_F(NqRTCCloudImplRecordTest, LeavingDuringARecordingLeavesNoRecordingFlagsForTheNextRoom) {
  auto facade = std::make_unique<RecordFacade>(true);
  facade->initLocalRecord(4, "rec");
  facade->setLocalAudioPublicationIds(kMicId, -1);
  // Raises both the active flag and the microphone's acquisition flag, the state that must not
  // survive the exit below.
  facade->startLocalRecord(nullptr);
  ASSERT_TRUE(facade->localRecordingActive());
  facade->onLoop([&] { facade->onExitRoom(2); });
  // No recording runs any more: new publications must not feed one.
  EXPECT_FALSE(facade->localRecordingActive());
  // A recording in the next room switches its microphone publication on.
  const int64_t nextMic = kMicId + 1;
  facade->roomInstance();
  // The new conference needs no room manager: the acquisition is switched through the facade's own
  // room instance, not through the conference.
  facade->setConferenceInstance(std::make_shared<NqRTCConference>(nullptr, "me", ""));
  facade->setLocalAudioPublicationIds(nextMic, -1);
  facade->startLocalRecord(nullptr);
  // The room id went with the room; the publication is what counts.
  const Texts switches = facade->acquisitions();
  const std::string nextOn = ", " + std::to_string(nextMic) + ", true";
  EXPECT_TRUE(std::any_of(switches.begin(), switches.end(), [&](const std::string& call) {
    // Compares the tail only, here ", 8, true", so whatever room id stands in front does not
    // matter. The size test comes first because the subtraction would wrap around on a shorter
    // text.
    return call.size() >= nextOn.size() && call.compare(call.size() - nextOn.size(), nextOn.size(), nextOn) == 0;
  })) << ::testing::PrintToString(switches);
}

// The acquisition the recording switched on is held on the publication it
// was switched on for: the microphone's and the loopback's stop release it,
// a publication made while recording takes it, and a withdrawn publication
// leaves nothing held for the next recording.
TEST_F(NqRTCCloudImplRecordTest, TheRecordingsAcquisitionFollowsTheAudioPublications) {
  // kAudience and kAnchor are the two halves of a role switch: the first withdraws the audio
  // publications, the second publishes again. kLinkDown and kLinkUp report connection status 0 and
  // 1.
  enum Step { kRecordStart, kRecordStop, kMicOn, kMicOff, kLoopOn, kLoopOff, kLinkDown, kLinkUp, kAudience, kAnchor };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Texts switches;  // "pN on|off" for the N-th publication, "-1 …" for none
  };
  // Take the microphone's role switch row. The record start switches p1 on. Going to the audience
  // withdraws p1, and no switch-off follows for it. Going back to anchor publishes p2, which is
  // switched on because the recording is still active, and the record stop then switches off p2
  // alone.
  const Row rows[] = {
      {"a microphone withdrawn while recording leaves the next recording its acquisition",
       {kMicOn, kRecordStart, kMicOff, kRecordStop, kMicOn, kRecordStart}, {"p1 on", "p2 on"}},
      {"a microphone published while recording is switched off by the recording's stop",
       {kRecordStart, kMicOn, kRecordStop}, {"p1 on", "p1 off"}},
      {"the microphone's stop while recording switches nothing for a publication it withdrew",
       {kMicOn, kRecordStart, kMicOff}, {"p1 on"}},
      {"a stop parked while the link is down and the recording's stop switch off once",
       {kMicOn, kRecordStart, kLinkDown, kMicOff, kRecordStop}, {"p1 on", "p1 off"}},
      {"a stop parked while the link is down, then a start keeping the publication: the recording takes it again",
       {kMicOn, kRecordStart, kLinkDown, kMicOff, kMicOn, kRecordStop}, {"p1 on", "p1 off", "p1 on", "p1 off"}},
      {"the microphone published again after a role switch is heard by the recording",
       {kMicOn, kRecordStart, kAudience, kAnchor, kRecordStop}, {"p1 on", "p2 on", "p2 off"}},
      {"the loopback published again after a role switch is heard by the recording",
       {kLoopOn, kRecordStart, kAudience, kAnchor, kRecordStop}, {"p1 on", "p2 on", "p2 off"}},
      {"the loopback withdrawn while recording leaves the next recording its acquisition",
       {kLoopOn, kRecordStart, kLoopOff, kRecordStop, kLoopOn, kRecordStart}, {"p1 on", "p2 on"}},
      {"the loopback published when the link comes back is heard by the recording",
       {kRecordStart, kLinkDown, kLoopOn, kLinkUp, kRecordStop}, {"p1 on", "p1 off"}},
      {"the loopback stopped and started while the link is down: the recording takes its publication again",
       {kLoopOn, kRecordStart, kLinkDown, kLoopOff, kLoopOn, kRecordStop}, {"p1 on", "p1 off", "p1 on", "p1 off"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto room = std::make_shared<RecordingRoomManager>();
    auto facade = std::make_unique<RecordFacade>(true, room);
    // Gives the loopback a source made by the test, so these rows do not depend on capturing the
    // machine's real sound.
    facade->setLoopbackSourceFactory([] { return std::make_shared<testing::PushAudioSource>(); });
    for (Step step : row.steps) {
      switch (step) {
        case kRecordStart: facade->startLocalRecord(nullptr); break;
        case kRecordStop: facade->stopLocalRecord(); break;
        case kMicOn: facade->startLocalAudio(MERVOAudioQuality(1)); break;
        case kMicOff: facade->stopLocalAudio(); break;
        case kLoopOn: facade->startSystemAudioLoopback(); break;
        case kLoopOff: facade->stopSystemAudioLoopback(); break;
        case kLinkDown: facade->onLoop([&] { facade->onConnectStatusChange(0); }); break;
        case kLinkUp: facade->onLoop([&] { facade->onConnectStatusChange(1); }); break;
        case kAudience: facade->onLoop([&] { facade->unpublishForAudience(*room, kRoom); }); break;
        case kAnchor:
          // The role is set before publishing again, so the publishing step on the loop already
          // finds the facade as anchor.
          facade->setAnchor(true);
          facade->onLoop([&] { facade->publishAfterSwitchRole(true); });
          break;
      }
      // An empty task after each step lets work that the step left on the loop run before the next
      // step starts; otherwise the order of the switches would depend on timing.
      facade->onLoop([] {});
    }
    // Ids in the order publishAudio returned them. The first becomes "p1", the second "p2", so the
    // table does not depend on the numbers the room manager hands out.
    std::vector<int64_t> published;
    Texts switches;
    for (const auto& call : room->calls()) {
      if (call.operation == "publishAudio") published.push_back(call.result);
      if (call.operation != "enableAudioProcessedFrameAcquisition") continue;
      const int64_t id = call.numbers.at(0);
      const auto found = std::find(published.begin(), published.end(), id);
      // An id that no publication returned is shown as its number. A switch sent for no
      // publication would thus appear as "-1 on" and fail the comparison.
      const std::string name = found == published.end() ? std::to_string(id)
                                                        : "p" + std::to_string(found - published.begin() + 1);
      switches.push_back(name + (call.numbers.at(1) != 0 ? " on" : " off"));
    }
    EXPECT_EQ(switches, row.switches);
    // Cleaning up comes after the switches have been collected, so the calls it causes are not
    // compared. Capture is stopped and the loop drained before the facade goes at the end of the
    // row.
    facade->stopLocalRecord();
    facade->stopLocalAudio();
    facade->stopSystemAudioLoopback();
    facade->onLoop([] {});
  }
}

// The application's error handler stops the recording: the bad path's error
// comes within the recorder's Start, inside slot 88, which must not still hold
// its locks when the handler runs.
class StoppingRecordCallback : public NqRTCLocalRecordCallback {
 public:
  explicit StoppingRecordCallback(NqRTCCloudImpl& facade) : facade_(facade) {}
  void onLocalRecordError(int32_t code, const char* /*message*/) override {
    // Noted before the slot is called. The handler may run on the thread that started the
    // recording, and the test reads codes only after that start has returned.
    codes.push_back(code);
    // Enters the facade again from within its own event. stopLocalRecord takes m_conferenceMutex,
    // a plain mutex, so this would hang if the start still held it.
    facade_.stopLocalRecord();
  }
  void onLocalRecordStarted(const char* /*path*/) override {}
  std::vector<int32_t> codes;

 private:
  NqRTCCloudImpl& facade_;
};

TEST_F(NqRTCCloudImplRecordTest, AnErrorHandlerMayStopTheRecordingFromWithinStart) {
  auto facade = std::make_unique<RecordFacade>(true);
  // The library's own recorder, which raises the bad path's error in Start.
  facade->conference_->setLocalRecordFactory({});
  facade->initLocalRecord(4, "rec");
  ASSERT_TRUE(facade->conference_->hasLocalRecord());
  MERVOLocalRecordConfig config{};
  config.record_path = "/tmp/bad|dir";
  config.width = 320;
  config.height = 240;
  config.bitrate = 500;
  facade->setLocalRecordConfig(&config);
  StoppingRecordCallback app(*facade);
  // app is declared after the facade and so is destroyed before it; the reset to null at the end
  // keeps the facade's recording from holding a dead pointer.
  facade->setLocalRecordCallback(&app);
  MERVOLocalRecordParams params{};
  // A deadlock watchdog only: the old code never returns from the start.
  auto started = std::async(std::launch::async, [&] { facade->startLocalRecord(&params); });
  // The start runs on another thread so that this one can stop waiting after 20 seconds.
  if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "startLocalRecord deadlocked in the error handler\n");
    // Ends the process at once instead of failing the test: the destructor of a future from
    // std::async waits for its task, so returning with the start stuck would hang here as well.
    std::_Exit(1);
  }
  // Exactly one entry, so the error must be reported once and not repeated by the stop the handler
  // makes.
  EXPECT_EQ(app.codes, std::vector<int32_t>{-10002});
  // startLocalRecord sets the flag to true near its end. It reads false here only if the handler's
  // stop ran after that, which is what delivering the event when the deferral ends brings about.
  EXPECT_FALSE(facade->localRecordingActive());
  facade->setLocalRecordCallback(nullptr);
}

// A running recording's error comes on the recorder's own thread, with the
// recorder's callback lock held; meanwhile another thread's slot may be
// inside the recorder, waiting for that lock. The handler calls a slot.
class PausingRecordCallback : public NqRTCLocalRecordCallback {
 public:
  explicit PausingRecordCallback(NqRTCCloudImpl& facade) : facade_(facade) {}
  void onLocalRecordError(int32_t code, const char* /*message*/) override {
    // Called before the promise is fulfilled, so a ready future proves that the slot returned and
    // not merely that the handler was entered.
    facade_.pauseLocalRecord();
    // A promise takes one value only; a second error in the same test would throw here.
    handled.set_value(code);
  }
  void onLocalRecordStarted(const char* /*path*/) override {}
  std::promise<int32_t> handled;

 private:
  NqRTCCloudImpl& facade_;
};

TEST_F(NqRTCCloudImplRecordTest, AHandlerOnTheRecordersThreadMayCallASlotWhileAnotherSlotStopsTheRecorder) {
  auto facade = std::make_unique<RecordFacade>(true);
  facade->initLocalRecord(4, "rec");
  // Taken after initLocalRecord, which creates the log; the hook and the timer thread below work
  // on this one.
  const std::shared_ptr<RecorderLog> log = facade->log;
  PausingRecordCallback app(*facade);
  facade->setLocalRecordCallback(&app);
  // The error is raised while the stop is inside the recorder and before it
  // takes the recorder's callback lock.
  std::promise<void> inStop;
  std::promise<void> raising;
  // Runs inside the recorder's stop. It reports that the stop has got this far, then holds it
  // there until the other thread has the callback lock.
  log->beforeStop = [&] {
    inStop.set_value();
    raising.get_future().wait();
  };
  // Plays the recorder's own thread.
  std::thread timer([&] {
    inStop.get_future().wait();
    // The lock is taken before raising is set, so the stop, once let go, finds it held. In the
    // other order the stop could slip through first and the collision would not be tested.
    std::lock_guard<std::recursive_mutex> lock(log->callbackMutex);
    raising.set_value();
    // Raised with the callback lock held. If the handler ran right here while the stop kept the
    // conference lock, pauseLocalRecord would wait for the stop and the stop for this thread, and
    // neither could go on.
    if (log->callback) log->callback->OnRecordError(-1, "disk full");
  });
  // Fetched before the stop begins, and only once, since a promise gives out its future a single
  // time.
  std::future<int32_t> handled = app.handled.get_future();
  // Deadlock watchdogs only: the old code never returns from either.
  auto stopped = std::async(std::launch::async, [&] { facade->stopLocalRecord(); });
  // Both sides must finish: the stop by returning, the handler by getting through
  // pauseLocalRecord. Each has its own 20 seconds.
  if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready ||
      handled.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "the record handler's slot and the stop waited for each other\n");
    // Leaves without running destructors, because the joinable timer thread and the pending async
    // future could not be torn down while they are stuck.
    std::_Exit(1);
  }
  // Joined before the locals it captured by reference, the two promises among them, go out of
  // scope.
  timer.join();
  EXPECT_EQ(handled.get(), -1);
  const Texts ops = log->ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "Stop"), 1);
  // The handler's pause has to reach the recorder, not just return. It can, because
  // stopLocalRecord stops the recording without destroying it.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "Pause"), 1);
  // Withdraws the handler while app still exists, as app is destroyed before the facade.
  facade->setLocalRecordCallback(nullptr);
}

}  // namespace
}  // namespace mervo
