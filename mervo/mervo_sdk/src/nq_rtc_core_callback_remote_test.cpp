// The hub's remote-user, stream, live-status, first-frame, publication,
// subscription and link events, driven as the room core drives them: an
// event script in, the exact facade and application calls out, in order.

#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_remote_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::Journal;
using testing::RecordingAppCallback;
using testing::RecordingHubFacade;
using testing::RecordingLogReport;
using Texts = std::vector<std::string>;

// The hub's log lines that contain a text.
class LineCapture {
 public:
  // The previous writer and level are read before they are replaced, so the destructor can put
  // them back. The buffer is emptied before the new writer goes in, so lines from an earlier
  // capture are not counted. The buffer is shared by all instances: a second capture made while
  // one is alive would wipe the first one's lines.
  LineCapture() : previousWriter_(logGetWriter()), previousLevel_(logLevel()) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    logSetWriter(capture);
    logSetLevel(kLogInfo);
  }
  ~LineCapture() {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
  }
  size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex());
    size_t n = 0;
    // The bool adds 0 or 1, so a line that holds the text twice still counts once.
    for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // Lines whose message is exactly the text.
  size_t exactly(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex());
    size_t n = 0;
    // Each line starts with a head of fixed width: the sender column and one character, then the
    // thread name column and two more. The message begins right after it.
    const size_t prefix = kLogSenderWidth + 1 + kLogThreadNameWidth + 2;
    // Copied by value, because the trailing newline is cut off before the comparison and the
    // stored line must stay as it was for later searches.
    for (std::string line : lines()) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      // The length check has to come first: compare throws std::out_of_range when the start lies
      // beyond the end of the line.
      n += line.size() >= prefix && line.compare(prefix, std::string::npos, text) == 0;
    }
    return n;
  }

 private:
  // Allocated once and never deleted, so the mutex and the line buffer below stay valid even if
  // another thread still logs while static objects are being destroyed at exit.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static Texts& lines() {
    static auto* l = new Texts;
    return *l;
  }
  // Static, so it can serve as the log writer without an object, which is why the buffer is static
  // too. It runs on whichever thread logs, hence the lock. The text is built from pointer and
  // length and does not rely on a terminating zero.
  static void capture(int /*level*/, const char* data, int length) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().emplace_back(data, static_cast<size_t>(length));
  }
  XlogFunc previousWriter_;
  int previousLevel_;
};

// Builds a forwarded stream that has media information but sets neither audio nor video; shape
// adds those. shape runs last, so it can also override what was set here, as the mixed-stream row
// does with the type.
Stream forward(const std::string& userId, const std::string& streamId, const std::function<void(Stream&)>& shape) {
  Stream stream;
  stream.userId = userId;
  stream.streamId = streamId;
  stream.type = StreamType::kForward;
  stream.hasMediaInfo = true;
  shape(stream);
  return stream;
}

// The audio and video sources keep their defaults, which the hub announces as audio type 1 and as
// main video, not as a sub stream.
Stream micAndCamera(const std::string& userId, const std::string& streamId) {
  return forward(userId, streamId, [](Stream& s) {
    s.hasAudio = true;
    s.hasVideo = true;
  });
}

// Both sources are the screen, so the audio is announced as type 3 and the video as the sub
// stream. Being paused does not hold back the announcement; the pause follows as a call of its
// own.
Stream pausedShareWithAudio(const std::string& userId, const std::string& streamId) {
  return forward(userId, streamId, [](Stream& s) {
    s.hasAudio = true;
    s.audioSource = AudioSourceType::kScreen;
    s.hasVideo = true;
    s.videoSource = VideoSourceType::kScreen;
    s.videoPaused = true;
  });
}

// Leaves hasVideo unset, so the status speaks for the audio half alone. Applied to a stream with
// microphone and camera, muting withdraws the audio and leaves the camera announced, which the
// test with several threads relies on.
LiveStatus audioStatus(bool muted) {
  LiveStatus status;
  status.hasAudio = true;
  status.audioMuted = muted;
  return status;
}

// The counterpart for video, with muted and paused apart: the share rows keep muted false and
// change paused alone, which gives paused and resumed calls without withdrawing the sub stream.
LiveStatus videoStatus(bool muted, bool paused) {
  LiveStatus status;
  status.hasVideo = true;
  status.videoMuted = muted;
  status.videoPaused = paused;
  return status;
}

// The facade and the application write to one journal, calls_, so their order relative to each
// other can be compared. The log report writes to reports_, so its entries do not mix into those
// lists. The journals are declared before the objects constructed from them.
class NqRTCCoreCallbackRemoteTest : public ::testing::Test {
 protected:
  using Step = std::function<void(NqRTCCoreCallback&)>;

  void SetUp() override {
    report_ = std::make_shared<RecordingLogReport>(reports_);
    hub_ = NqRTCCoreCallback::create(&facade_, report_, clock_);
    hub_->addCallBack(&app_);
    // The entry makes "me" the local user of the lines and of the checks.
    hub_->onEnterRoom(Status(), "", 0);
    // The entry's own calls must have run before the journals are emptied, or they would arrive
    // late and appear in the first list a test compares.
    facade_.settle();
    calls_.take();
    reports_.take();
  }
  // The hub was given pointers to facade_ and app_, so it is let go while both still exist.
  void TearDown() override { hub_.reset(); }

  // Each step is one producer call; what it brought about has run before
  // the next.
  Texts run(const std::vector<Step>& steps) {
    // Settling after each step makes the order of facade and application calls predictable across
    // steps. The calls are taken once at the end, so the result spans all steps. A run with one
    // step that does nothing serves to settle and collect what was queued outside run.
    for (const Step& step : steps) {
      step(*hub_);
      facade_.settle();
    }
    return calls_.take();
  }

  // Starts well away from zero; the case of a clock that reads zero has a test of its own.
  ManualClock clock_{1'000'000};
  Journal calls_;
  Journal reports_;
  RecordingHubFacade facade_{calls_};
  RecordingAppCallback app_{calls_};
  std::shared_ptr<RecordingLogReport> report_;
  std::shared_ptr<NqRTCCoreCallback> hub_;
};

// ---- Remote users and streams.

TEST_F(NqRTCCoreCallbackRemoteTest, RemoteUserAndStreamScriptsGiveTheFacadeAndTheApplicationTheirCallsInOrder) {
  // calls lists the facade and application calls of all steps in one sequence, reports what the
  // log report received over the same steps. An exit leaves its 1108 entry and no entries for the
  // audio and video it withdraws, whereas the row for an unavailable stream does report the
  // withdrawn audio, as "1111 u2 0".
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Texts calls;
    Texts reports;
  };
  const Row rows[] = {
      {"entry: the user data as text, empty when absent",
       {[](NqRTCCoreCallback& h) { h.onRemoteUserEnterRoom("u2", Participant{"u2", "", "{\"nick\":\"A\"}"}); },
        [](NqRTCCoreCallback& h) { h.onRemoteUserEnterRoom("u3", Participant{"u3", "", ""}); }},
       {"facade:onRemoteUserEnterRoom(u2)", "app:onRemoteUserEnterRoom(u2,{\"nick\":\"A\"})",
        "facade:onRemoteUserEnterRoom(u3)", "app:onRemoteUserEnterRoom(u3,)"},
       {"1107 u2", "1107 u3"}},
      {"exit withdraws microphone and video, then leaves",
       {[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", micAndCamera("u2", "s1")); },
        [](NqRTCCoreCallback& h) { h.onRemoteUserExitRoom("u2", ParticipantLeaveReason::kLeave); }},
       {"facade:onRemoteStreamAvailable(u2,s1)", "app:onUserAudioAvailable(u2,1,1)", "app:onUserVideoAvailable(u2,1)",
        "facade:onRemoteUserExitRoom(u2,0)", "app:onUserAudioAvailable(u2,1,0)", "app:onUserVideoAvailable(u2,0)",
        "app:onRemoteUserLeaveRoom(u2,0)"},
       {"1111 u2 1", "1109 u2 1", "1108 u2 0"}},
      {"the same exit twice: the second only leaves",
       {[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", micAndCamera("u2", "s1")); },
        [](NqRTCCoreCallback& h) { h.onRemoteUserExitRoom("u2", ParticipantLeaveReason::kTimeout); },
        [](NqRTCCoreCallback& h) { h.onRemoteUserExitRoom("u2", ParticipantLeaveReason::kTimeout); }},
       {"facade:onRemoteStreamAvailable(u2,s1)", "app:onUserAudioAvailable(u2,1,1)", "app:onUserVideoAvailable(u2,1)",
        "facade:onRemoteUserExitRoom(u2,1)", "app:onUserAudioAvailable(u2,1,0)", "app:onUserVideoAvailable(u2,0)",
        "app:onRemoteUserLeaveRoom(u2,1)", "facade:onRemoteUserExitRoom(u2,1)", "app:onRemoteUserLeaveRoom(u2,1)"},
       {"1111 u2 1", "1109 u2 1", "1108 u2 1", "1108 u2 1"}},
      {"a paused share with screen audio: audio 3, the sub stream, then the pause",
       {[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", pausedShareWithAudio("u2", "sh")); },
        [](NqRTCCoreCallback& h) { h.onRemoteUserExitRoom("u2", ParticipantLeaveReason::kKicked); }},
       {"facade:onRemoteStreamAvailable(u2,sh)", "app:onUserAudioAvailable(u2,3,1)",
        "app:onUserSubStreamAvailable(u2,1)", "app:onRemoteScreenCapturePaused(u2)", "facade:onRemoteUserExitRoom(u2,2)",
        "app:onUserAudioAvailable(u2,3,0)", "app:onUserSubStreamAvailable(u2,0)", "app:onRemoteUserLeaveRoom(u2,2)"},
       {"1111 u2 1", "1110 u2 1", "1108 u2 2"}},
      {"a muted microphone stream is announced later by its live status, once",
       {[](NqRTCCoreCallback& h) {
          // Muted on arrival, so the facade learns of the stream and the application does not. The
          // first unmuted status announces the audio, the repeated one reaches the facade alone
          // because nothing changed, and the muted one withdraws it.
          h.onRemoteStreamAvailable("u2", forward("u2", "m1", [](Stream& s) {
                                      s.hasAudio = true;
                                      s.audioMuted = true;
                                    }));
        },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "m1", audioStatus(false)); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "m1", audioStatus(false)); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "m1", audioStatus(true)); }},
       {"facade:onRemoteStreamAvailable(u2,m1)", "facade:onRemoteUserStatusChanged(u2,m1)",
        "app:onUserAudioAvailable(u2,1,1)", "facade:onRemoteUserStatusChanged(u2,m1)",
        "facade:onRemoteUserStatusChanged(u2,m1)", "app:onUserAudioAvailable(u2,1,0)"},
       {"1111 u2 1", "1111 u2 1", "1111 u2 0"}},
      {"a share paused and resumed by live status: both on the application, in order",
       {[](NqRTCCoreCallback& h) {
          // Not paused on arrival, so the sub stream comes without a pause. The paused status then
          // gives one paused call and the next status one resumed call; the last repeats the state
          // already known and stops at the facade.
          h.onRemoteStreamAvailable("u2", forward("u2", "sh", [](Stream& s) {
                                      s.hasVideo = true;
                                      s.videoSource = VideoSourceType::kScreen;
                                    }));
        },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "sh", videoStatus(false, true)); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "sh", videoStatus(false, false)); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamLiveStatusUpdate("u2", "sh", videoStatus(false, false)); }},
       {"facade:onRemoteStreamAvailable(u2,sh)", "app:onUserSubStreamAvailable(u2,1)",
        "facade:onRemoteUserStatusChanged(u2,sh)", "app:onRemoteScreenCapturePaused(u2)",
        "facade:onRemoteUserStatusChanged(u2,sh)", "app:onRemoteScreenCaptureResumed(u2)",
        "facade:onRemoteUserStatusChanged(u2,sh)"},
       {"1110 u2 1", "1110 u2 1", "1110 u2 1", "1110 u2 1"}},
      {"a stream of the local user: nothing for the facade or the application",
       {[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("me", micAndCamera("me", "own")); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamUnavailable("me", "own"); }},
       {},
       {}},
      {"a mixed stream: the facade only",
       {[](NqRTCCoreCallback& h) {
         h.onRemoteStreamAvailable("u2", forward("u2", "mix", [](Stream& s) {
                                     // Replaces the forwarded type set by the helper. The audio
                                     // would otherwise be announced to the application and
                                     // reported; for a mixed stream neither happens.
                                     s.type = StreamType::kMixed;
                                     s.hasAudio = true;
                                   }));
       }},
       {"facade:onRemoteStreamAvailable(u2,mix)"},
       {}},
      {"unavailable withdraws only what was announced, once",
       {[](NqRTCCoreCallback& h) {
          h.onRemoteStreamAvailable("u2", forward("u2", "s1", [](Stream& s) {
                                      s.hasAudio = true;
                                      s.hasVideo = true;
                                      // The muted camera is never announced, so there is nothing
                                      // of it to withdraw: the unavailable event takes back the
                                      // audio alone. The second unavailable event still reaches
                                      // the facade, now with 0 in place of 3, and the application
                                      // hears nothing.
                                      s.videoMuted = true;
                                    }));
        },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamUnavailable("u2", "s1"); },
        [](NqRTCCoreCallback& h) { h.onRemoteStreamUnavailable("u2", "s1"); }},
       {"facade:onRemoteStreamAvailable(u2,s1)", "app:onUserAudioAvailable(u2,1,1)",
        "facade:onRemoteStreamUnavailable(u2,s1,3)", "app:onUserAudioAvailable(u2,1,0)",
        "facade:onRemoteStreamUnavailable(u2,s1,0)"},
       {"1111 u2 1", "1109 u2 0", "1111 u2 0"}},
      {"a file video: no video event and no pause",
       {[](NqRTCCoreCallback& h) {
         h.onRemoteStreamAvailable("u2", forward("u2", "f", [](Stream& s) {
                                     s.hasVideo = true;
                                     // A file is neither main video nor sub stream for the
                                     // application, so the stream is not announced, and the paused
                                     // flag set below raises no paused call either.
                                     s.videoSource = VideoSourceType::kFile;
                                     s.videoPaused = true;
                                   }));
       }},
       {"facade:onRemoteStreamAvailable(u2,f)"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The steps run inside this comparison, so the reports can be taken only after it.
    EXPECT_EQ(run(row.steps), row.calls);
    EXPECT_EQ(reports_.take(), row.reports);
    // Each row starts from an empty room.
    facade_.participants().clear();
    // The rows reuse u2 and stream ids such as s1, and what was announced outlives a row.
    // Participants and streams are both cleared, since a leftover from one row could suppress or
    // add calls in the next.
    facade_.conference().removeAllStream();
  }
}

TEST_F(NqRTCCoreCallbackRemoteTest, EveryLeaveReasonIsPassedOnAndOnlyOnesAboveFourAreInvalid) {
  // u2 never entered and has no stream here, so an exit gives just the two leave calls and no
  // withdrawals. The values run one past the highest valid reason: 5 is logged as invalid and
  // still handed on unchanged.
  for (int reason = 0; reason <= 5; ++reason) {
    SCOPED_TRACE(reason);
    // Made anew in each round, so the count below covers one reason.
    LineCapture lines;
    const Texts calls = run({[reason](NqRTCCoreCallback& h) {
      h.onRemoteUserExitRoom("u2", static_cast<ParticipantLeaveReason>(reason));
    }});
    EXPECT_EQ(calls, (Texts{"facade:onRemoteUserExitRoom(u2," + std::to_string(reason) + ")",
                            "app:onRemoteUserLeaveRoom(u2," + std::to_string(reason) + ")"}));
    EXPECT_EQ(lines.count("invalid reason"), reason > 4 ? 1u : 0u);
  }
}

// ---- Publication and subscription results.

TEST_F(NqRTCCoreCallbackRemoteTest, AFailedPublicationReachesTheFacadeThenTheApplicationAsItsPublicCode) {
  struct Row {
    const char* name;
    int32_t internal;
    int64_t id;  // the facade's ids: microphone 11, camera 12, screen 13, screen audio 14
    int32_t code;
    const char* text;
  };
  // Two lookups that do not depend on each other: the internal code picks the public code, and the
  // publication id picks the text. So -110016 with id 11 gives -3412 and "publish audio fail",
  // while -130000 with id 99 falls through both and gives -3402 and "publish fail".
  const Row rows[] = {
      {"service refusal -60014 of the microphone", -110016, 11, -3412, "publish audio fail"},
      {"service refusal -60011 of the camera", -110015, 12, -3411, "publish video fail"},
      {"service refusal -60010 of the screen", -110014, 13, -3410, "publish screen fail"},
      {"no permission for screen audio", -110013, 14, -3401, "publish screen audio fail"},
      {"not entered", -110011, 11, -3402, "publish audio fail"},
      {"repeated", -110012, 11, -3402, "publish audio fail"},
      {"secure type refused", -110017, 11, -3402, "publish audio fail"},
      {"an answer it cannot use", 70004, 11, -3402, "publish audio fail"},
      {"any other code, an id of none of them", -130000, 99, -3402, "publish fail"},
  };
  // Without these ids the hub could not tell which medium a publication id belongs to. 99 is left
  // out on purpose of the last row, to reach the general text.
  facade_.setPublicationIds({11, 12, 13, 14});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status failure(row.internal, "refused");
    // The internal code and its text survive in the message, although the error number handed to
    // the application is the public one.
    const std::string message = std::string(row.text) + "Error happend, code: " + std::to_string(row.internal) +
                                ", error info: refused";
    // The facade gets a plain -1 for a failure, whatever the internal code was; the mapped code
    // goes to the application.
    EXPECT_EQ(run({[&](NqRTCCoreCallback& h) { h.onPublish(failure, row.id); }}),
              (Texts{"facade:onPublish(-1," + std::to_string(row.id) + ")",
                     "app:onError(" + std::to_string(row.code) + "," + message + ")"}));
  }
  // A success tells the facade only.
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onPublish(Status(), 11); }}), (Texts{"facade:onPublish(0,11)"}));
}

TEST_F(NqRTCCoreCallbackRemoteTest, AFailedSubscriptionIsWithdrawnFromTheConferenceBeforeAnyoneHearsOfIt) {
  struct Row {
    const char* name;
    int32_t mediaType;
    int32_t internal;
    int32_t code;
    const char* text;
    // Read from the room manager's record of operations after the event. It is empty for
    // screen-share audio, whose subscription is erased without a call to the room manager.
    Texts withdrawals;  // the room manager's calls of the withdrawal
  };
  // The media type picks the text and the withdrawal, the internal code the public code. Three
  // codes have a public code of their own; the rest become -3403. That includes -110013, which has
  // its own public code when a publication fails.
  const Row rows[] = {
      {"audio refused -60012", 2, -110040, -3420, "subscribe audio fail, userid = ", {"unsubscribeAudio"}},
      {"camera refused -60013", 1, -110041, -3421, "subscribe video fail, userid = ", {"unsubscribeVideo"}},
      {"screen refused -60015", 4, -110042, -3422, "subscribe screen fail, userid = ", {"unsubscribeScreen"}},
      {"not entered", 2, -110011, -3403, "subscribe audio fail, userid = ", {"unsubscribeAudio"}},
      {"repeated", 2, -110012, -3403, "subscribe audio fail, userid = ", {"unsubscribeAudio"}},
      {"no permission", 2, -110013, -3403, "subscribe audio fail, userid = ", {"unsubscribeAudio"}},
      {"secure type refused", 2, -110017, -3403, "subscribe audio fail, userid = ", {"unsubscribeAudio"}},
      {"an answer it cannot use", 1, 70004, -3403, "subscribe video fail, userid = ", {"unsubscribeVideo"}},
      {"screen-share audio: nothing to withdraw, the id still erased", 8, -110040, -3420,
       "subscribe share audio fail, userid = ", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the previous row's stream and subscriptions, so the search by media type further down
    // cannot find an old id.
    facade_.conference().removeAllStream();
    Stream stream = micAndCamera("u2", "s1");
    // The stream is cut down to the one medium under test: a screen share without audio for type
    // 4, screen audio without video for type 8. Types 1 and 2 keep both microphone and camera.
    if (row.mediaType == 4) {
      stream.hasAudio = false;
      stream.videoSource = VideoSourceType::kScreen;
    }
    if (row.mediaType == 8) {
      stream.hasVideo = false;
      stream.audioSource = AudioSourceType::kScreen;
    }
    // Makes the stream known to the conference before it is subscribed to. The calls this causes
    // are taken by run and dropped, so they stay out of the comparison below.
    run({[&](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", stream); }});
    if (row.mediaType == 2 || row.mediaType == 8) facade_.conference().subscribeAudio("u2", "s1");
    if (row.mediaType == 1) facade_.conference().subscribeVideo("u2", "h");
    if (row.mediaType == 4) facade_.conference().subscribeScreen("u2");
    int64_t subId = -1;
    // The conference hands out the ids, so the test looks its own up by media type.
    for (const auto& [id, info] : facade_.conference().subscriptions())
      if (info.mediaType == row.mediaType) subId = id;
    // Stops the test when no subscription was made. Otherwise the event would go out with id -1
    // and fail as an unknown subscription, which would hide the real cause.
    ASSERT_NE(subId, -1);
    // Clears what subscribing itself may have recorded, so the operations read afterwards are
    // those of the withdrawal.
    facade_.room().clear();
    const Status failure(row.internal, "refused");
    const Texts calls = run({[&](NqRTCCoreCallback& h) { h.onSubscribe(failure, subId); }});
    // onSubscribe is given a status and an id and nothing else; the user, stream and media type in
    // the facade's call come from the conference's entry. They have to be read before that entry
    // is erased.
    EXPECT_EQ(calls, (Texts{"facade:onSubscribe(-1,u2,s1," + std::to_string(row.mediaType) + ")",
                            "app:onError(" + std::to_string(row.code) + "," + row.text + "u2Error happend, code: " +
                                std::to_string(row.internal) + ", error info: refused)"}));
    Texts withdrawals = facade_.room().operations();
    EXPECT_EQ(withdrawals, row.withdrawals);
    // The id is gone in every row, including the one for screen-share audio, where the list of
    // withdrawals is empty.
    EXPECT_EQ(facade_.conference().subscriptions().count(subId), 0u);
    facade_.participants().clear();
  }
}

TEST_F(NqRTCCoreCallbackRemoteTest, SubscriptionResultsOfUnknownIdsOrWithoutConferenceReachNobody) {
  LineCapture lines;
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onSubscribe(Status(-110040, "refused"), 4242); }}), Texts{});
  EXPECT_EQ(lines.count("invalid subscriptionid 4242"), 1u);
  facade_.dropConference();
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onSubscribe(Status(-110040, "refused"), 4242); }}), Texts{});
  // The same capture is still in use, so a count that stays at 1 means the second event wrote no
  // such line: without a conference the hub stops before it looks the id up.
  EXPECT_EQ(lines.count("invalid subscriptionid 4242"), 1u);
}

TEST_F(NqRTCCoreCallbackRemoteTest, ASimulcastUpdateReachesTheFacadeOnly) {
  // The 2 given here comes back as the last value of the facade's line, which shows that the
  // layers arrive with the call.
  Simulcast layers(2);
  EXPECT_EQ(run({[&](NqRTCCoreCallback& h) { h.onRemoteStreamSimulcastUpdate("u2", "s1", layers); }}),
            (Texts{"facade:onStreamUpdate(u2,s1,2)"}));
}

// ---- First remote frames.

TEST_F(NqRTCCoreCallbackRemoteTest, FirstRemoteFramesNameTheSubscriptionsUserAndThePublicStreamType) {
  run({[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", micAndCamera("u2", "s1")); },
       [](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", pausedShareWithAudio("u2", "sh")); }});
  // Four subscriptions of one user across two streams: microphone, screen audio, camera and
  // screen. They tell apart the public type that depends on the source from the one that depends
  // on the layer.
  facade_.conference().subscribeAudio("u2", "s1");
  facade_.conference().subscribeAudio("u2", "sh");
  facade_.conference().subscribeVideo("u2", "h");
  facade_.conference().subscribeScreen("u2");
  // Keyed by media type followed by stream id, for example "1s1" for the camera of s1 and "8sh"
  // for the share's audio. A misspelt key would yield 0 through operator[], and the event would
  // then count as one of an unknown subscription.
  std::map<std::string, int64_t> ids;
  for (const auto& [id, info] : facade_.conference().subscriptions())
    ids[std::to_string(info.mediaType) + info.streamId] = id;
  // Drops the reports of the two arriving streams, so the final comparison sees first frames
  // alone.
  reports_.take();
  struct Row {
    const char* name;
    Step step;
    Texts calls;
  };
  // The user is not part of these events; it is found through the subscription id. For the camera
  // the layer decides the public type, 3 for middle and 1 for small; a screen frame is 2 without
  // any layer. The facade is told of none of them.
  const Row rows[] = {
      {"a middle layer is stream type 3",
       [&](NqRTCCoreCallback& h) { h.onFirstRemoteVideoFrame(ids["1s1"], SimulcastType::kMiddle, 640, 360); },
       {"app:onFirstVideoFrame(u2,3,640x360)"}},
      {"a small layer is stream type 1",
       [&](NqRTCCoreCallback& h) { h.onFirstRemoteVideoFrame(ids["1s1"], SimulcastType::kSmall, 320, 180); },
       {"app:onFirstVideoFrame(u2,1,320x180)"}},
      {"a screen frame is stream type 2",
       [&](NqRTCCoreCallback& h) { h.onFirstRemoteScreenFrame(ids["4sh"], 1920, 1080); },
       {"app:onFirstVideoFrame(u2,2,1920x1080)"}},
      {"microphone audio is type 1", [&](NqRTCCoreCallback& h) { h.onFirstRemoteAudioFrame(ids["2s1"]); },
       {"app:onFirstAudioFrame(u2,1)"}},
      {"screen-share audio is type 3", [&](NqRTCCoreCallback& h) { h.onFirstRemoteAudioFrame(ids["8sh"]); },
       {"app:onFirstAudioFrame(u2,3)"}},
      {"an unknown subscription reaches nobody", [](NqRTCCoreCallback& h) { h.onFirstRemoteAudioFrame(777); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run({row.step}), row.calls);
  }
  // Five entries for six rows: the unknown subscription is not reported either. The audio entries
  // do not carry the type, so the last two are alike.
  EXPECT_EQ(reports_.take(), (Texts{"first video u2 3", "first video u2 1", "first video u2 2", "first audio u2",
                                    "first audio u2"}));
}

// ---- The signalling link.

TEST_F(NqRTCCoreCallbackRemoteTest, SignallingEventsAreReportedAndTellTheFacadeBeforeTheApplication) {
  // A repeated retry is passed on again, not merged with the first. Retries go to the application
  // alone; the facade hears of the loss as 0 and of the recovery as 1.
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onConnectionLost(); },
                 [](NqRTCCoreCallback& h) { h.onConnectionRetry(); },
                 [](NqRTCCoreCallback& h) { h.onConnectionRetry(); },
                 [](NqRTCCoreCallback& h) { h.onConnectionRecovery(); }}),
            (Texts{"facade:onConnectStatusChange(0)", "app:onConnectionLost()", "app:onTryToReconnect()",
                   "app:onTryToReconnect()", "facade:onConnectStatusChange(1)", "app:onConnectionRecovery()"}));
  EXPECT_EQ(reports_.take(), (Texts{"1120", "1121", "1121", "1122"}));
  // Stopped while the loss waits on the loop: recorded, and nothing else.
  std::promise<void> release;
  std::promise<void> held;
  // Occupies the loop: held reports that the task is running, and the task then waits for release.
  // What is posted meanwhile queues up behind it.
  facade_.loop().postTask([&] {
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the loss could be handled before the loop is blocked, and the test would no
  // longer cover an event that is still queued.
  held.get_future().wait();
  hub_->onConnectionLost();
  hub_->StopCoreCallback(true);
  // Must come before run, which settles the facade and would otherwise wait behind the blocked
  // task.
  release.set_value();
  EXPECT_EQ(run({[](NqRTCCoreCallback&) {}}), Texts{});
  EXPECT_EQ(reports_.take(), (Texts{"1120"}));
}

// ---- Media links: one event of a kind per 10 s on the steady clock.

TEST_F(NqRTCCoreCallbackRemoteTest, MediaEventsPassAtMostOncePerKindPerTenSecondsOfTheSteadyClock) {
  struct Row {
    const char* name;
    // Times are relative to the row's start, so one row can be read without knowing what the clock
    // shows.
    std::vector<std::pair<int64_t, int>> events;  // ms after the start, kind 0 lost, 1 retry, 2 recovery
    Texts calls;
  };
  // A gap of exactly 10,000 ms passes and 9,999 is dropped. In the row with 6 s steps, 6000 is
  // dropped, 12000 passes because it is measured from 0 and not from the dropped event, 18000 is
  // dropped against 12000, and 24000 passes.
  const Row rows[] = {
      {"t, t + 3 s, t + 10 s: the first and the third",
       {{0, 0}, {3000, 0}, {10000, 0}},
       {"app:onMediaConnectionLost()", "app:onMediaConnectionLost()"}},
      {"9.999 s dropped, 10.000 s passed", {{0, 2}, {9999, 2}, {10000, 2}},
       {"app:onMediaConnectionRecovery()", "app:onMediaConnectionRecovery()"}},
      {"dropped events do not move the window: every 6 s passes every 12 s",
       {{0, 1}, {6000, 1}, {12000, 1}, {18000, 1}, {24000, 1}},
       {"app:onMediaTryToReconnect()", "app:onMediaTryToReconnect()", "app:onMediaTryToReconnect()"}},
      {"the kinds are independent", {{0, 0}, {1000, 1}, {2000, 2}},
       {"app:onMediaConnectionLost()", "app:onMediaTryToReconnect()", "app:onMediaConnectionRecovery()"}},
  };
  int64_t start = clock_.nowMs();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Far from every earlier stamp.
    start += 100'000;
    std::vector<Step> steps;
    for (const auto& [at, kind] : row.events) {
      // at and kind are copied under their own names because C++17 does not let a lambda capture
      // structured bindings directly. The clock is set inside the step, so time moves when the
      // step runs and not while the list is built.
      steps.push_back([this, start, at = at, kind = kind](NqRTCCoreCallback& h) {
        clock_.setNowMs(start + at);
        if (kind == 0) h.onMediaConnectionLost();
        if (kind == 1) h.onMediaConnectionRetry();
        if (kind == 2) h.onMediaConnectionRecovery();
      });
    }
    EXPECT_EQ(run(steps), row.calls);
  }
  // A passing event moves the stamp even while the hub is stopped.
  start += 100'000;
  clock_.setNowMs(start);
  // The event at start is not delivered, yet it opens the window. The one 5 s later comes after
  // the hub was resumed and is dropped because of that stamp, not because of the stop.
  hub_->StopCoreCallback(true);
  hub_->onMediaConnectionLost();
  hub_->StopCoreCallback(false);
  clock_.setNowMs(start + 5000);
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onMediaConnectionLost(); }}), Texts{});
  // Media link events leave no entry in the log report, unlike the signalling events, and this
  // holds for all the rows above.
  EXPECT_TRUE(reports_.take().empty());
}

// At clock 0 a stamp that merely started at 0 would give a gap of 0 ms and drop the first event.
// So "never passed before" has to be told apart from "passed at 0". A hub of its own guarantees
// that no event has passed yet.
TEST_F(NqRTCCoreCallbackRemoteTest, TheFirstMediaEventOfEachKindPassesWhateverTheClockReads) {
  ManualClock zero(0);
  Journal calls;
  RecordingHubFacade facade(calls);
  RecordingAppCallback app(calls);
  auto hub = NqRTCCoreCallback::create(&facade, nullptr, zero);
  hub->addCallBack(&app);
  hub->onMediaConnectionLost();
  hub->onMediaConnectionRetry();
  hub->onMediaConnectionRecovery();
  facade.settle();
  EXPECT_EQ(calls.take(), (Texts{"app:onMediaConnectionLost()", "app:onMediaTryToReconnect()",
                                 "app:onMediaConnectionRecovery()"}));
}

// ---- Publications' first media connection and remote encoders.

TEST_F(NqRTCCoreCallbackRemoteTest, TheFirstMediaConnectionTellsTheFacadeFirstThenTheApplicationByKind) {
  struct Row {
    int32_t kind;
    Texts calls;
  };
  // Kinds 0 and 2 have application calls of their own without an argument; 1 and 3 share the video
  // call, which carries the kind. 4 has none: the facade is still told, and the hub logs the type
  // as unsupported.
  const Row rows[] = {
      {0, {"facade:onPubMediaFirstConnected(0)", "app:onPubAudioMediaFirstConnected()"}},
      {1, {"facade:onPubMediaFirstConnected(1)", "app:onPubVideoMediaFirstConnected(1)"}},
      {2, {"facade:onPubMediaFirstConnected(2)", "app:onPubScreenAudioMediaFirstConnected()"}},
      {3, {"facade:onPubMediaFirstConnected(3)", "app:onPubVideoMediaFirstConnected(3)"}},
      {4, {"facade:onPubMediaFirstConnected(4)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    LineCapture lines;
    EXPECT_EQ(run({[&](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(static_cast<SourceType>(row.kind)); }}),
              row.calls);
    EXPECT_EQ(lines.count("onPubMediaFirstConnectedInUserLoop: unsupported type"), row.kind == 4 ? 1u : 0u);
  }
  // Stopped: the facade is not told either.
  hub_->StopCoreCallback(true);
  EXPECT_EQ(run({[](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kMicAudio); }}), Texts{});
}

TEST_F(NqRTCCoreCallbackRemoteTest, RemoteEncoderEventsPassTheirRangeChecks) {
  struct Row {
    const char* name;
    Step step;
    Texts calls;
    // Null for rows that pass; for those the application call alone is checked.
    const char* errorLine;
  };
  // Each limit is tried from both sides: audio codecs pass up to 4 and video codecs up to 3. The
  // casts produce values at and past the limit. The last row uses codec 0, so its refusal can come
  // from the source alone. The facade is not told in any of the cases.
  const Row rows[] = {
      {"audio codec 4 passes",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kScreen, static_cast<AudioCodecType>(4));
       },
       {"app:onRemoteUserAudioStreamEncoder(u2,3,4)"}, nullptr},
      {"audio codec 5 refused",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kMic, static_cast<AudioCodecType>(5));
       },
       {}, "unsupported codec type 5"},
      {"video camera codec 3 passes",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserVideoStreamEncoder("u2", VideoSourceType::kCamera, static_cast<VideoCodecMainType>(3));
       },
       {"app:onRemoteUserVideoStreamEncoder(u2,0,3)"}, nullptr},
      {"video codec 4 refused",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserVideoStreamEncoder("u2", VideoSourceType::kScreen, static_cast<VideoCodecMainType>(4));
       },
       {}, "onRemoteUserVideoStreamEncoderInUserLoop: unsupported codec type 4"},
      {"video source 2 refused",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserVideoStreamEncoder("u2", VideoSourceType::kFile, static_cast<VideoCodecMainType>(0));
       },
       {}, "onRemoteUserVideoStreamEncoderInUserLoop: unsupported source type 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LineCapture lines;
    EXPECT_EQ(run({row.step}), row.calls);
    if (row.errorLine != nullptr) {
      EXPECT_EQ(lines.count(row.errorLine), 1u);
    }
  }
}

// ---- A facade gone while events wait on the loop.

TEST_F(NqRTCCoreCallbackRemoteTest, EventsWaitingOnTheLoopWhenTheFacadeGoesReachNobody) {
  // Announces audio and video of u2 first, so the exit and the unavailable event below would have
  // something to withdraw if they were still carried out.
  run({[](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("u2", micAndCamera("u2", "s1")); }});
  std::promise<void> release;
  std::promise<void> held;
  // Blocks the loop as in the signalling test, so all events up to the detach are queued and none
  // has been handled.
  facade_.loop().postTask([&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  hub_->onPublish(Status(-110016, "no"), 11);
  hub_->onSubscribe(Status(-110040, "no"), 1);
  hub_->onRemoteUserExitRoom("u2", ParticipantLeaveReason::kLeave);
  hub_->onRemoteStreamUnavailable("u2", "s1");
  hub_->onRemoteStreamLiveStatusUpdate("u2", "s1", audioStatus(true));
  hub_->onRemoteStreamSimulcastUpdate("u2", "s1", Simulcast{});
  hub_->onFirstRemoteAudioFrame(1);
  hub_->onConnectionLost();
  // Detached after posting and before the release: the queued tasks meet a hub without a facade
  // when they run. Not even the application is called, although app_ is still registered.
  hub_->detachFacade();
  release.set_value();
  EXPECT_EQ(run({[](NqRTCCoreCallback&) {}}), Texts{});
}

// ---- The hops' own lines.

TEST_F(NqRTCCoreCallbackRemoteTest, HopsWriteTheirOwnLines) {
  struct Row {
    const char* name;
    Step step;
    Texts lines;
    // The default lets most rows leave the field out.
    Texts absent = {};  // closing lines a hop that ended early does not write
  };
  const Row rows[] = {
      {"a subscription result of an unknown id ends without the closing line",
       [](NqRTCCoreCallback& h) { h.onSubscribe(Status(), 5150); },
       {"[notification] onSubscribeInLoop,userid(me),subscription_id 5150", "invalid subscriptionid 5150"},
       {"onSubscribeInLoop Out,,userid(me),subscription_id 5150"}},
      {"a stream of the local user ends without the closing line",
       [](NqRTCCoreCallback& h) { h.onRemoteStreamAvailable("me", micAndCamera("me", "own")); },
       {"onRemoteStreamAvailable Out, userid(me)", "[notification] onRemoteStreamAvailableInLoop, userid(me)"},
       {"onRemoteStreamAvailableInLoop Out, userid(me)"}},
      {"publication result", [](NqRTCCoreCallback& h) { h.onPublish(Status(), 21); },
       {"onPublish In,userid(me),publication_id 21", "[notification] onPublish,userid(me),publication_id 21",
        "onPublish Out,userid(me),publication_id 21", "onPublishInLoop In,userid(me),publication_id 21",
        "[notification] onPublishInLoop,userid(me),publication_id 21",
        "onPublishInLoop Out,userid(me),publication_id 21"}},
      {"remote user entry", [](NqRTCCoreCallback& h) { h.onRemoteUserEnterRoom("u2", Participant{"u2", "", "{}"}); },
       {"onRemoteUserEnterRoom In,user_id (u2)", "onRemoteUserEnterRoomInLoop In, userid(u2)",
        "[notification] onRemoteUserEnterRoomInUserLoop,userid(u2),userData({})",
        "onRemoteUserEnterRoomInUserLoop Out, userid(u2)"}},
      {"stream unavailable", [](NqRTCCoreCallback& h) { h.onRemoteStreamUnavailable("u2", "s9"); },
       {"onRemoteStreamUnavailable In, userid(u2),stream_id s9",
        "[notification] onRemoteStreamUnavailableInLoop, userid(u2),stream_id s9"}},
      {"media retry", [](NqRTCCoreCallback& h) { h.onMediaConnectionRetry(); },
       {"onMediaConnectionRetry In", "[notification] onMediaConnectionRetry", "onMediaConnectionRetryInLoop",
        "onMediaConnectionRetryInLoop Out", "onMediaTryToReconnectInUserLoop In", "onMediaTryToReconnectInUserLoop Out"}},
      {"signalling loss", [](NqRTCCoreCallback& h) { h.onConnectionLost(); },
       {"onConnectionLost In,userid(me)", "onConnectionLostInLoop In,userid(me)",
        "[notification] onConnectionLostInUserLoop,userid(me)", "onConnectionLostInUserLoop Out,userid(me)"}},
      {"first media connection", [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kScreen); },
       {"onPubMediaFirstConnected In", "[in] onPubMediaFirstConnectedInUserLoop type: 3",
        "[notification] onPubFirstConnectedInUserLoop", "[out] onPubMediaFirstConnectedInUserLoop"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LineCapture lines;
    run({row.step});
    // Whole messages are compared because some lines contain others:
    // "onMediaConnectionRetryInLoop" is also the start of "onMediaConnectionRetryInLoop Out", so a
    // search by substring would find two. Exactly one also rules out a hop that writes its line
    // twice.
    for (const std::string& line : row.lines) EXPECT_EQ(lines.exactly(line), 1u) << line;
    for (const std::string& line : row.absent) EXPECT_EQ(lines.exactly(line), 0u) << line;
  }
}

// ---- Producers on several threads.

TEST_F(NqRTCCoreCallbackRemoteTest, ProducersOnSeveralThreadsEachGetTheirUsersCallsCompleteAndInOrder) {
  constexpr int kProducers = 4;
  constexpr int kRounds = 40;
  LineCapture quiet;  // keeps the lines off the console
  // Holds the threads back until all have been created, so their rounds overlap instead of the
  // first thread finishing before the last one starts.
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is copied because the loop changes it while the thread runs. go is taken by reference,
    // which works because the threads are joined before it goes out of scope.
    producers.emplace_back([this, p, &go] {
      while (!go.load()) std::this_thread::yield();
      // One user and one stream per thread, so the calls can be traced back to their producer
      // afterwards.
      const std::string user = "u" + std::to_string(p);
      const std::string stream = "s" + std::to_string(p);
      for (int round = 0; round < kRounds; ++round) {
        hub_->onRemoteUserEnterRoom(user, Participant{user, "", ""});
        hub_->onRemoteStreamAvailable(user, micAndCamera(user, stream));
        hub_->onRemoteStreamLiveStatusUpdate(user, stream, audioStatus(true));
        hub_->onRemoteStreamLiveStatusUpdate(user, stream, audioStatus(false));
        // Every producer reports media trouble: one call per kind passes
        // the window, whichever thread wins.
        hub_->onMediaConnectionLost();
        hub_->onMediaConnectionRetry();
        hub_->onRemoteStreamUnavailable(user, stream);
        hub_->onRemoteUserExitRoom(user, ParticipantLeaveReason::kLeave);
      }
    });
  }
  go.store(true);
  // Joined before settling, so nothing can be posted after the facade has settled and the list
  // taken next is complete.
  for (std::thread& producer : producers) producer.join();
  facade_.settle();
  const Texts calls = calls_.take();
  // The facade's calls and the application's each keep the producer's
  // order; the two threads interleave them freely.
  const Texts oneRound = {"facade:onRemoteUserEnterRoom(%U)",
                          "app:onRemoteUserEnterRoom(%U,)",
                          "facade:onRemoteStreamAvailable(%U,%S)",
                          "app:onUserAudioAvailable(%U,1,1)",
                          "app:onUserVideoAvailable(%U,1)",
                          "facade:onRemoteUserStatusChanged(%U,%S)",
                          "app:onUserAudioAvailable(%U,1,0)",
                          "facade:onRemoteUserStatusChanged(%U,%S)",
                          "app:onUserAudioAvailable(%U,1,1)",
                          "facade:onRemoteStreamUnavailable(%U,%S,3)",
                          "app:onUserVideoAvailable(%U,0)",
                          "app:onUserAudioAvailable(%U,1,0)",
                          "facade:onRemoteUserExitRoom(%U,0)",
                          "app:onRemoteUserLeaveRoom(%U,0)"};
  // Puts the user and stream into the placeholders. The loops end because the inserted names, such
  // as u0 and s0, contain no placeholder themselves.
  auto fill = [](std::string entry, const std::string& user, const std::string& stream) {
    for (size_t at; (at = entry.find("%U")) != std::string::npos;) entry.replace(at, 2, user);
    for (size_t at; (at = entry.find("%S")) != std::string::npos;) entry.replace(at, 2, stream);
    return entry;
  };
  for (int p = 0; p < kProducers; ++p) {
    SCOPED_TRACE(p);
    const std::string user = "u" + std::to_string(p);
    const std::string stream = "s" + std::to_string(p);
    // Compared side by side and not as one list, since only the order within a side is fixed. A
    // round has 6 facade and 8 application entries, so 40 rounds give 240 and 320 for each user.
    for (const std::string side : {"facade:", "app:"}) {
      Texts expected;
      for (int round = 0; round < kRounds; ++round)
        for (const std::string& entry : oneRound)
          if (entry.rfind(side, 0) == 0) expected.push_back(fill(entry, user, stream));
      Texts seen;
      for (const std::string& call : calls) {
        // The bracket and the comma or closing bracket make the user match as a whole name, so u1
        // would not match u10. Media link calls name no user and are left out here; they are
        // counted below.
        const bool mine = call.find("(" + user + ",") != std::string::npos || call.find("(" + user + ")") != std::string::npos;
        if (mine && call.rfind(side, 0) == 0) seen.push_back(call);
      }
      EXPECT_EQ(seen, expected) << side;
    }
  }
  // The clock stands still during the test, so of the 160 events of a kind, 4 threads with 40
  // rounds each, the first to arrive passes and the others fall within its window. Two calls would
  // mean that two threads had both found the window open.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "app:onMediaConnectionLost()"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "app:onMediaTryToReconnect()"), 1);
}

}  // namespace
}  // namespace mervo
