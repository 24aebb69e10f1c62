// The facade's handling of publication results, remote streams, remote
// audio mutes and the link's recovery with its replay of held requests.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_remote_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingRoomManager;
using Texts = std::vector<std::string>;

// The expected call texts below spell this room out as \"r1\", so a change here has to be made
// there as well.
constexpr const char* kRoom = "r1";

// The facade with a recording room manager, a conference over it and its
// protected state reachable. Tests make it on the heap: a stack slot reused
// by the next row would look to ThreadSanitizer like the same mutexes.
class RemoteFacade : public testing::LoopFacade {
 public:
  // The base is built before room_, so the lambda has copied the pointer by the time it is moved
  // into the member. Facade, conference and test all share this one recorder.
  explicit RemoteFacade(std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    setEntryIds("me", kRoom);
    roomInstance();
    // Built over the same recorder, so subscriptions made by the conference appear in one record
    // with the facade's own calls, in the order they were made.
    auto conference = std::make_shared<NqRTCConference>(room_, "me", "");
    conference->setCurrentRoomId(kRoom);
    setConferenceInstance(conference);
    // Without this state the handler frame would turn every handler away. Tests of other states
    // change it afterwards.
    setRoomState(kRoomStateInRoom);
  }

  using NqRTCCloudImpl::conferenceInstance;
  using NqRTCCloudImpl::coreCallback;
  using NqRTCCloudImpl::LocalPublication;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::networkOn;
  using NqRTCCloudImpl::mixedAudioSubscribed;
  using NqRTCCloudImpl::participantManager;
  using NqRTCCloudImpl::pendingMuteRequests;
  using NqRTCCloudImpl::pendingPublishRequests;
  using NqRTCCloudImpl::preProcessedMicCallback;
  using NqRTCCloudImpl::publicationIdOf;
  using NqRTCCloudImpl::setAutoReceive;
  using NqRTCCloudImpl::setConferenceInstance;

  RecordingRoomManager& room() { return *room_; }
  // For closures that outlive a statement, such as the held requests: they share ownership of the
  // recorder and need no reference to the facade.
  std::shared_ptr<RecordingRoomManager> roomShared() { return room_; }

 private:
  std::shared_ptr<RecordingRoomManager> room_;
};

// A consumer the facade only tests for presence and never calls.
template <typename Consumer>
std::shared_ptr<Consumer> presentConsumer() {
  // Only the address is used. Each consumer type gets its own token, as the static belongs to the
  // template instance.
  static char token;
  // The aliasing constructor with an empty owner gives a pointer that is not null but owns
  // nothing, so nothing is deleted at the end. Dereferencing it would touch a single char, hence
  // it may be used for null checks alone.
  return std::shared_ptr<Consumer>(std::shared_ptr<void>(), reinterpret_cast<Consumer*>(&token));
}

Texts messages() {
  Texts out;
  for (const auto& line : MediaLogCapture::lines()) out.push_back(line.message);
  return out;
}

// A substring match, so a short text is also found inside a longer line: \"publish audio success\"
// matches the line about muting again too. Rows that must tell such lines apart need another check
// as well.
bool logged(const std::string& text) {
  for (const std::string& line : messages())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Passes the filter of onRemoteStreamAvailable by its type and media information. It carries
// neither audio nor video until the test sets the flags, and a row that sets no video source
// relies on the default being the camera.
Stream forwardStream(const std::string& userId, const std::string& streamId) {
  Stream stream;
  stream.userId = userId;
  stream.streamId = streamId;
  stream.type = StreamType::kForward;
  stream.hasMediaInfo = true;
  return stream;
}

class NqRTCCloudImplRemoteTest : public testing::FacadeDevicesTest {};

// ---- Publication results.

TEST_F(NqRTCCloudImplRemoteTest, PublicationResultsConfirmReMuteOrWithdrawTheMatchingPublication) {
  using Self = NqRTCCloudImpl;
  // One publication with id 7 is set up, one result is delivered, and then the calls, the flag,
  // the id and the log are compared.
  struct Row {
    const char* name;
    int32_t kind;
    int32_t result;
    // The code under test sends an unpublish just for a value above kPublishNone. The rows use 1
    // for a publication not yet confirmed and 0 for none.
    int32_t publishedBefore;
    bool consumer;
    bool userMuted;
    int64_t resultId;  // the id the result names; the publication's own is 7
    // The complete list of calls expected, so an extra call fails the row as well as a missing
    // one.
    Texts roomCalls;
    int32_t publishedAfter;
    int64_t idAfter;
    const char* line;  // a line that must be written
    const char* muteSlot;  // the mute slot run again, or null
  };
  // In the first row result 0 moves the flag from 1 to 2, and since a consumer is present and the
  // user had muted, the slot sends the mute for id 7. The two rows without a consumer that fail
  // differ by kind: the screen sends nothing, while screen audio is still withdrawn.
  const Row rows[] = {
      {"camera confirmed: flag 2, the mute asked before applies", Self::kRequestVideo, 0, 1, true, true, 7,
       {"muteLocalVideo(\"r1\", 7, true)"}, 2, 7,
       "mervo_sdk: publish video success video consumer is  mute ", "muteLocalVideo In"},
      {"microphone confirmed while muted but without consumer: not muted again", Self::kRequestMicAudio, 0, 1, false,
       true, 7, {}, 2, 7, "mervo_sdk: publish audio success", nullptr},
      {"screen audio confirmed, not muted", Self::kRequestScreenAudio, 0, 1, true, false, 7, {}, 2, 7,
       "mervo_sdk: publish screen audio success", nullptr},
      {"camera failed: withdrawn and forgotten", Self::kRequestVideo, -1, 1, true, false, 7,
       {"unpublishVideo(\"r1\", 7)"}, 0, -1, "mervo_sdk: unpublish video failed", nullptr},
      {"camera failed with flag 0: nothing sent, still forgotten", Self::kRequestVideo, -1, 0, true, false, 7, {}, 0,
       -1, "mervo_sdk: unpublish video failed", nullptr},
      {"screen failed without consumer: nothing sent, forgotten", Self::kRequestScreen, -1, 1, false, false, 7, {}, 0,
       -1, "mervo_sdk: unpublish screen failed", nullptr},
      {"screen audio failed: withdrawn and forgotten", Self::kRequestScreenAudio, -1, 1, false, false, 7,
       {"unpublishAudio(\"r1\", 7)"}, 0, -1, "mervo_sdk: unpublish screen audio failed", nullptr},
      {"a result for another id changes nothing", Self::kRequestMicAudio, -1, 1, true, false, 8, {}, 1, 7,
       "mervo::NqRTCCloudImpl::onPublish Out", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<RemoteFacade>();
    RemoteFacade& facade = *owned;
    // Set directly, as though a publish had returned 7. The last row then reports 8, which matches
    // no kind.
    facade.publicationIdOf(row.kind) = 7;
    RemoteFacade::LocalPublication& publication = facade.localPublication(row.kind);
    publication.published = row.publishedBefore;
    publication.userMuted = row.userMuted;
    if (row.consumer) {
      // The microphone's stop at the facade's end calls its consumer.
      publication.audioConsumer = std::make_shared<MERVOAudioConsumer>(nullptr);
      publication.videoConsumer = presentConsumer<VideoConsumer>();
    }
    // Forgets the calls made while the facade was set up, so the record starts with the handler.
    facade.room().clear();
    // Started after the setup for the same reason: a line found later was written by the handler
    // or by what it called.
    MediaLogCapture capture(kLogInfo);
    // Run on the facade's loop, the thread on which the hub calls the handlers.
    facade.onLoop([&] { facade.onPublish(row.result, row.resultId); });
    EXPECT_EQ(facade.room().descriptions(), row.roomCalls);
    EXPECT_EQ(publication.published, row.publishedAfter);
    EXPECT_EQ(facade.publicationIdOf(row.kind), row.idAfter);
    EXPECT_TRUE(logged(row.line)) << row.line;
    // None of the four texts is contained in another, so a hit names exactly one slot. The check
    // covers both sides: the expected slot ran and the other three did not.
    for (const char* slot : {"muteLocalVideo In", "muteLocalAudio In", "muteScreenCapture In", "muteLocalScreenAudio In"}) {
      const bool expected = row.muteSlot != nullptr && std::string(row.muteSlot) == slot;
      EXPECT_EQ(logged(slot), expected) << slot;
    }
  }
}

TEST_F(NqRTCCloudImplRemoteTest, HandlersOutsideTheEnteredRoomWriteTheirStateErrorAndChangeNothing) {
  // The two states on either side of being in the room. Both must be refused, as the handlers
  // accept kRoomStateInRoom alone.
  for (auto state : {NqRTCCloudImpl::kRoomStateEntering, NqRTCCloudImpl::kRoomStateExiting}) {
    auto owned = std::make_unique<RemoteFacade>();
    RemoteFacade& facade = *owned;
    facade.setRoomState(state);
    // A failed result for this id would set it to -1 if the handler got past the state check. No
    // consumer is set, so no unpublish would go out in either case, and the unchanged id is the
    // telling sign.
    facade.publicationIdOf(NqRTCCloudImpl::kRequestVideo) = 7;
    facade.localPublication(NqRTCCloudImpl::kRequestVideo).published = 1;
    facade.room().clear();
    MediaLogCapture capture(kLogInfo);
    Stream stream = forwardStream("u2", "s1");
    stream.hasAudio = true;
    // Three handlers in one go: two that use the common frame and onConnectStatusChange, which has
    // a state check of its own.
    facade.onLoop([&] {
      facade.onPublish(-1, 7);
      facade.onRemoteStreamAvailable("u2", stream);
      facade.onConnectStatusChange(1);
    });
    EXPECT_TRUE(facade.room().descriptions().empty());
    EXPECT_EQ(facade.publicationIdOf(NqRTCCloudImpl::kRequestVideo), 7);
    EXPECT_TRUE(logged("enter mervo::NqRTCCloudImpl::onPublish state error "));
    EXPECT_TRUE(logged("enter mervo::NqRTCCloudImpl::onRemoteStreamAvailable state error "));
    EXPECT_TRUE(logged("enter mervo::NqRTCCloudImpl::onConnectStatusChange state error "));
    // The frame returns before the closing line, so its absence shows that the handler stopped
    // early.
    EXPECT_FALSE(logged("mervo::NqRTCCloudImpl::onPublish Out"));
  }
}

// ---- Remote streams.

TEST_F(NqRTCCloudImplRemoteTest, RemoteStreamsAreSubscribedInTheDefaultReceiveMode) {
  // Each row shapes a forward stream and names the subscriptions it must lead to, in order. Audio
  // comes before video because the handler decides it first.
  struct Row {
    const char* name;
    bool autoAudio;
    bool autoVideo;
    // Applied to a fresh stream that has no media flags set, so a row states just what matters to
    // it.
    std::function<void(Stream&)> shape;
    Texts operations;
  };
  // The last two rows keep audio on and automatic receive enabled, so the stream type or the
  // missing media information alone is what prevents the subscription.
  const Row rows[] = {
      {"audio and camera, both automatic: audio and the big layer", true, true,
       [](Stream& s) {
         s.hasAudio = true;
         s.hasVideo = true;
       },
       {"subscribeAudio", "subscribeVideo"}},
      {"audio and camera, audio only automatic: audio only", true, false,
       [](Stream& s) {
         s.hasAudio = true;
         s.hasVideo = true;
       },
       {"subscribeAudio"}},
      {"a screen share", true, true,
       [](Stream& s) {
         s.hasVideo = true;
         s.videoSource = VideoSourceType::kScreen;
       },
       {"subscribeScreen"}},
      {"a file video is recorded, not subscribed", true, true,
       [](Stream& s) {
         s.hasVideo = true;
         s.videoSource = VideoSourceType::kFile;
       },
       {}},
      {"a mixed stream is never subscribed", true, true,
       [](Stream& s) {
         s.hasAudio = true;
         s.type = StreamType::kMixed;
       },
       {}},
      {"a stream without media information is never subscribed", true, true,
       [](Stream& s) {
         s.hasAudio = true;
         s.hasMediaInfo = false;
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<RemoteFacade>();
    RemoteFacade& facade = *owned;
    // Set for each row on the loop, before the stream is announced. The handler reads both flags
    // at that moment, and nothing subscribes later on their account.
    facade.onLoop([&] { facade.setAutoReceive(row.autoAudio, row.autoVideo); });
    Stream stream = forwardStream("u2", "s1");
    row.shape(stream);
    facade.room().clear();
    facade.onLoop([&] { facade.onRemoteStreamAvailable("u2", stream); });
    // Compares names without arguments. Which layer the camera is asked for is checked in the hub
    // test further down.
    EXPECT_EQ(facade.room().operations(), row.operations);
  }
}

// ---- Remote audio follows the user's own mute.

TEST_F(NqRTCCloudImplRemoteTest, ARemoteUsersAudioMuteIsFollowedAndTheFirstUnmutedAudioMakesTheMixOnce) {
  // Each row sets the application's earlier choices, sends one or more statuses of the user u2,
  // and compares the subscriptions, the state of the mix and the log.
  struct Row {
    const char* name;
    bool autoAudio;
    bool applicationUnmutedBefore;
    // Sent in order, each as a status of its own. The row with two entries shows that the second
    // unmuted stream does not make the mix again.
    std::vector<std::pair<std::string, bool>> statuses;  // stream id, audio muted
    Texts operations;
    // Checked in two ways: the facade's flag and the number of log lines, which must be one or
    // none.
    bool mixMade;
    // Members with defaults stand last, so the short rows can leave them out. Values are given by
    // position, and a new member in the middle would shift the existing rows.
    bool micSubscribedBefore = false;
    bool statusHasAudio = true;  // the live status carries an audio part
    // The application's own choices before: a stream type it muted, one it
    // unmuted (0 none).
    int32_t applicationMuted = 0;
    int32_t applicationUnmuted = 0;
  };
  constexpr int32_t kMic = NqRCTParticipantManager::kMicAudio;
  constexpr int32_t kShare = NqRCTParticipantManager::kScreenAudio;
  // In the second row the microphone's status makes the mix, sets the flag and subscribes the
  // stream. The share's status finds the flag set and just subscribes. Rows in which an
  // application choice stops the handler expect no mix, since those checks come first.
  const Row rows[] = {
      {"muted microphone: its subscription withdrawn", true, false, {{"mic", true}}, {"unsubscribeAudio"}, false, true},
      {"unmuted with automatic receive: the mix once, then only the stream", true, false,
       {{"mic", false}, {"share", false}}, {"subscribeAudio", "subscribeAudio"}, true},
      {"unmuted without automatic receive and no earlier unmute: stays muted", false, false, {{"mic", false}}, {},
       false},
      {"unmuted without automatic receive after the application unmuted it once", false, true, {{"mic", false}},
       {"subscribeAudio"}, true},
      {"the camera stream's status changes no audio subscription", true, false, {{"cam", false}}, {}, false},
      {"a status without audio (a share paused) leaves the share's muted audio alone", true, false,
       {{"share", false}}, {}, false, false, false},
      {"the application's mute of the microphone holds when the user unmutes it", true, false, {{"mic", false}}, {},
       false, false, true, kMic},
      {"the application's mute of the microphone leaves the share's audio received", true, false,
       {{"share", false}}, {"subscribeAudio"}, true, false, true, kMic},
      {"without automatic receive, an unmute of the share's audio does not bring the microphone", false, false,
       {{"mic", false}}, {}, false, false, true, 0, kShare},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<RemoteFacade>();
    RemoteFacade& facade = *owned;
    facade.onLoop([&] { facade.setAutoReceive(row.autoAudio, true); });
    Stream mic = forwardStream("u2", "mic");
    mic.hasAudio = true;
    // The stream starts out muted unless the row wants a subscription to withdraw, so an unmute
    // has a change to make.
    mic.audioMuted = !row.micSubscribedBefore;
    Stream share = forwardStream("u2", "share");
    share.hasAudio = true;
    share.audioMuted = true;
    // The source is what makes this stream the user's screen audio, while the stream above counts
    // as the microphone.
    share.audioSource = AudioSourceType::kScreen;
    Stream cam = forwardStream("u2", "cam");
    cam.hasVideo = true;
    {
      auto conference = facade.conferenceInstance();
      // Put straight into the conference instead of through the facade's handler, which would
      // subscribe them automatically.
      conference->addOrUpdateParticipantStream(mic);
      conference->addOrUpdateParticipantStream(share);
      conference->addOrUpdateParticipantStream(cam);
    }
    // The application's choices are kept by user and audio type, not by stream id. A choice for
    // kShare therefore says nothing about the microphone.
    if (row.applicationUnmutedBefore) facade.participantManager()->setAudioUnmuted("u2", NqRCTParticipantManager::kMicAudio);
    if (row.applicationMuted != 0) facade.participantManager()->setAudioMuted("u2", row.applicationMuted, true);
    if (row.applicationUnmuted != 0) facade.participantManager()->setAudioUnmuted("u2", row.applicationUnmuted);
    // So that a mute has something to withdraw.
    if (row.micSubscribedBefore) facade.conferenceInstance()->subscribeAudio("u2", "mic");
    // The earlier subscription must not count as a result of the statuses, so the record is
    // emptied after it.
    facade.room().clear();
    MediaLogCapture capture(kLogInfo);
    for (const auto& entry : row.statuses) {
      const std::string& streamId = entry.first;
      const bool muted = entry.second;
      LiveStatus status;
      status.hasAudio = row.statusHasAudio;
      status.audioMuted = muted;
      // A status without an audio part gets a video part, like a paused share. Its audioMuted is
      // still false, so without the handler's hasAudio test it would bring the muted audio back.
      status.hasVideo = streamId == "cam" || !row.statusHasAudio;
      // Passed by reference because the handler hands it on to the conference. Its value is not
      // checked here.
      uint8_t changed = 0;
      facade.onLoop([&] { facade.onRemoteUserStatusChanged("u2", streamId, status, changed); });
    }
    Texts operations = facade.room().operations();
    // The conference may pull the mix's level; only the subscriptions count.
    std::erase_if(operations, [](const std::string& op) { return op.rfind("subscribe", 0) != 0 && op.rfind("unsubscribe", 0) != 0; });
    EXPECT_EQ(operations, row.operations);
    EXPECT_EQ(facade.mixedAudioSubscribed(), row.mixMade);
    size_t mixLines = 0;
    // The comparison adds 1 for each line that contains the text, so the sum is the number of
    // times the mix was made.
    for (const std::string& line : messages()) mixLines += line.find("mervo_sdk: SubcribeMixAudio") != std::string::npos;
    EXPECT_EQ(mixLines, row.mixMade ? 1u : 0u);
    // Every path that stops early still ends the handler's frame.
    size_t outLines = 0;
    // Compared as a whole line, one for each status sent. A return that left the handler itself,
    // and not just its inner lambda, would lower the count.
    for (const std::string& line : messages()) outLines += line == "mervo::NqRTCCloudImpl::onRemoteUserStatusChanged Out";
    EXPECT_EQ(outLines, row.statuses.size());
  }
}

// Three answers: the bits of a known stream, 0 for a stream id the user does not have, and 0 with
// an error line when no conference is set.
TEST_F(NqRTCCloudImplRemoteTest, TheMediaMaskComesFromTheConferenceAndIsZeroWithoutOne) {
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  Stream share = forwardStream("u2", "share");
  share.hasAudio = true;
  share.audioSource = AudioSourceType::kScreen;
  share.hasVideo = true;
  share.videoSource = VideoSourceType::kScreen;
  facade.conferenceInstance()->addOrUpdateParticipantStream(share);
  // The stream carries shared sound and shared picture, and each adds one bit: 2 and 4 together
  // make 6.
  EXPECT_EQ(facade.getRemoteStreamMediaMask("u2", "share"), 2u | 4u);
  EXPECT_EQ(facade.getRemoteStreamMediaMask("u2", "other"), 0u);
  // Taken away after the stream was added, so the 0 below comes from the missing conference and
  // not from a missing stream.
  facade.setConferenceInstance(nullptr);
  MediaLogCapture capture(kLogInfo);
  EXPECT_EQ(facade.getRemoteStreamMediaMask("u2", "share"), 0u);
  EXPECT_TRUE(logged("m_conferenceInstance is null."));
}

// ---- The link's recovery replays what was held back.

// Stored calls as the slots store them: the room manager with the
// arguments of the time.
std::function<int64_t()> publishVideoCall(RemoteFacade& facade) {
  // The closure holds the recorder itself, so it stays valid wherever the request is stored. It
  // returns the new id, which the replay keeps as the publication's id.
  auto room = facade.roomShared();
  return [room] { return room->publishVideo(kRoom, nullptr, VideoEncodeParam{}, false); };
}
// The same for the microphone, with its own source type. Null and default arguments are enough, as
// the tests compare a publish by name alone.
std::function<int64_t()> publishMicCall(RemoteFacade& facade) {
  auto room = facade.roomShared();
  return [room] {
    return room->publishAudio(kRoom, nullptr, AudioSourceType::kMic, AudioEncParam{}, false, AudioProcessConfig{});
  };
}
// The id is bound when the request is held, since an unpublish is meant for the publication that
// existed at that time.
std::function<void()> unpublishMicCall(RemoteFacade& facade, int64_t id) {
  auto room = facade.roomShared();
  return [room, id] { room->unpublishAudio(kRoom, id); };
}
// The mute flag is bound now but the id comes in at replay, which lets one stored mute act on a
// publication made later.
std::function<void(int64_t)> muteVideoCall(RemoteFacade& facade, bool mute) {
  auto room = facade.roomShared();
  return [room, mute](int64_t id) { room->muteLocalVideo(kRoom, id, mute); };
}
// The counterpart for the microphone. The replay drops it while that kind has no publication.
std::function<void(int64_t)> muteMicCall(RemoteFacade& facade, bool mute) {
  auto room = facade.roomShared();
  return [room, mute](int64_t id) { room->muteLocalAudio(kRoom, id, mute); };
}

TEST_F(NqRTCCloudImplRemoteTest, RecoveryReplaysTheHeldRequestsInKindOrderThenTheMutesWithTheIdsOfThatTime) {
  using Self = NqRTCCloudImpl;
  // A row says what was requested while the link was down, in which state the recovery comes, and
  // which calls must go out.
  struct Row {
    const char* name;
    // Set after the requests are held, so it governs the recovery and not the loss before it.
    NqRTCCloudImpl::RoomState state;
    std::function<void(RemoteFacade&)> whileDown;
    // The room manager's calls at recovery; "#" stands for the id the
    // replayed publish was given.
    std::function<Texts(int64_t)> expected;
    // One value stands for two results, because both happen behind the same state check: a refused
    // recovery keeps the requests and leaves the flag down.
    bool replayed;  // caches emptied and the link marked up
  };
  const Row rows[] = {
      {"start then stop while down sends nothing", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         f.holdPublish(Self::kRequestMicAudio, publishMicCall(f));
         // The held publish has no id yet, so the two cancel out. An entry with empty functions
         // remains in the map and is cleared by the recovery.
         f.holdUnpublish(Self::kRequestMicAudio, unpublishMicCall(f, -1));
       },
       [](int64_t) { return Texts{}; }, true},
      {"a confirmed publication stopped while down: one unpublish of the old id", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         f.publicationIdOf(Self::kRequestMicAudio) = 5;
         f.localPublication(Self::kRequestMicAudio).published = Self::kPublishConfirmed;
         // Nothing is held for this kind and an id exists, so the unpublish is stored and goes out
         // with 5.
         f.holdUnpublish(Self::kRequestMicAudio, unpublishMicCall(f, 5));
       },
       [](int64_t) { return Texts{"unpublishAudio(\"r1\", 5)"}; }, true},
      {"two mutes while down send the last with the current id", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         f.publicationIdOf(Self::kRequestVideo) = 9;
         f.holdMute(Self::kRequestVideo, muteVideoCall(f, true));
         // Replaces the mute held one line earlier. One call is expected, with false, and it
         // carries 9, the id at replay.
         f.holdMute(Self::kRequestVideo, muteVideoCall(f, false));
       },
       [](int64_t) { return Texts{"muteLocalVideo(\"r1\", 9, false)"}; }, true},
      {"a publish made at recovery, then the mute acts on its new id", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         // Held before the publish on purpose. The replay sends publishes first whatever the order
         // of the requests, so the mute still finds the new id.
         f.holdMute(Self::kRequestVideo, muteVideoCall(f, true));
         f.holdPublish(Self::kRequestVideo, publishVideoCall(f));
       },
       [](int64_t id) {
         return Texts{"publishVideo", "muteLocalVideo(\"r1\", " + std::to_string(id) + ", true)"};
       },
       true},
      {"a publication that still exists is not sent again; its unpublish still runs", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         f.publicationIdOf(Self::kRequestVideo) = 4;
         f.localPublication(Self::kRequestVideo).published = Self::kPublishConfirmed;
         // Written straight into the map to have both functions in one entry. With id 4 confirmed
         // the publish must be skipped, yet the unpublish beside it must still run.
         f.pendingPublishRequests()[Self::kRequestVideo].publish = publishVideoCall(f);
         auto room = f.roomShared();
         f.pendingPublishRequests()[Self::kRequestVideo].unpublish = [room] { room->unpublishVideo(kRoom, 4); };
       },
       [](int64_t) { return Texts{"unpublishVideo(\"r1\", 4)"}; }, true},
      {"an unknown kind is skipped and the rest replayed", Self::kRoomStateInRoom,
       [](RemoteFacade& f) {
         // A kind the replay does not know. It must not end the replay, since the mutes come after
         // all the publishes and would otherwise be lost.
         f.pendingPublishRequests()[16].publish = publishVideoCall(f);
         // This kind is the video's: its publish supplies the id under which the video mute below
         // is expected.
         f.pendingPublishRequests()[1].publish = publishVideoCall(f);
         f.holdMute(Self::kRequestVideo, muteVideoCall(f, true));
       },
       [](int64_t id) {
         return Texts{"publishVideo", "muteLocalVideo(\"r1\", " + std::to_string(id) + ", true)"};
       },
       true},
      {"a mute of a medium without publication is dropped", Self::kRoomStateInRoom,
       [](RemoteFacade& f) { f.holdMute(Self::kRequestMicAudio, muteMicCall(f, true)); }, [](int64_t) { return Texts{}; },
       true},
      {"recovery while exiting replays nothing", Self::kRoomStateExiting,
       [](RemoteFacade& f) {
         // Both maps get an entry, so the check at the end can see that neither was emptied.
         f.holdPublish(Self::kRequestMicAudio, publishMicCall(f));
         f.holdMute(Self::kRequestMicAudio, muteMicCall(f, true));
       },
       [](int64_t) { return Texts{}; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<RemoteFacade>();
    RemoteFacade& facade = *owned;
    // Sent while the facade is still in the room. In another state the loss would be ignored and
    // the flag would stay up.
    facade.onLoop([&] { facade.onConnectStatusChange(0); });
    ASSERT_FALSE(facade.networkOn());
    facade.onLoop([&] { row.whileDown(facade); });
    facade.setRoomState(row.state);
    // Calls made by the loss or while holding are dropped, so just the replay is compared.
    facade.room().clear();
    MediaLogCapture capture(kLogInfo);
    facade.onLoop([&] { facade.onConnectStatusChange(1); });
    Texts calls;
    int64_t newId = -1;
    for (const auto& call : facade.room().calls()) {
      // A publish is told by its name; its arguments are the test's own.
      if (call.operation.rfind("publish", 0) == 0) {
        calls.push_back(call.operation);
        // The recorder chose this id, so the expected text can be built only after the replay. It
        // stays -1 in rows without a publish, whose expectations ignore it.
        newId = call.result;
      } else {
        calls.push_back(call.describe());
      }
    }
    EXPECT_EQ(calls, row.expected(newId));
    EXPECT_EQ(facade.networkOn(), row.replayed);
    // True if both maps are empty. In the refused row each still has its entry, so the result is
    // false, as expected there.
    EXPECT_EQ(facade.pendingPublishRequests().empty() && facade.pendingMuteRequests().empty(), row.replayed);
  }
}

TEST_F(NqRTCCloudImplRemoteTest, ReplayLinesShowTheIdsAndThePreProcessedCallbackIsRegisteredAgain) {
  using Self = NqRTCCloudImpl;
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  // The sink does nothing, as no audio flows here. The replay just tests that the stored pointer
  // is not null.
  struct Sink : NqRTCAudioFramePlayCallback {
    void onAudioFrame(int32_t, MERVOAudioFrame*, const char*) override {}
  } sink;
  facade.onLoop([&] {
    facade.onConnectStatusChange(0);
    // Stored directly and not through the setter. The setter's \"In\" line found below can
    // therefore come from the replay alone.
    facade.preProcessedMicCallback().callback = &sink;
    facade.holdPublish(Self::kRequestMicAudio, publishMicCall(facade));
    facade.pendingPublishRequests()[16].publish = publishVideoCall(facade);
    // No video publication exists, so its id is -1 and the replay writes the \"invalid\" line
    // instead of sending the mute.
    facade.holdMute(Self::kRequestVideo, muteVideoCall(facade, true));
  });
  MediaLogCapture capture(kLogInfo);
  facade.onLoop([&] { facade.onConnectStatusChange(1); });
  const int64_t id = facade.publicationIdOf(Self::kRequestMicAudio);
  // The id returned by the held publish was stored as the microphone's, and the log line below
  // must show that same number.
  EXPECT_NE(id, -1);
  EXPECT_TRUE(logged("publish cache mic audio,pubid " + std::to_string(id)));
  EXPECT_TRUE(logged("setLocalPreProcessedMicAudioFrameCallback In"));
  EXPECT_TRUE(logged("onConnectStatusChange invalid media type 16"));
  EXPECT_TRUE(logged("invalid video pubid -1"));
  EXPECT_TRUE(logged("mervo::NqRTCCloudImpl::onConnectStatusChange Out"));
}

TEST_F(NqRTCCloudImplRemoteTest, ALossClearsTheLinkFlagAndTellsTheConferenceAndASecondLossChangesNothing) {
  using Self = NqRTCCloudImpl;
  // Two losses and one recovery in a row, with a publish held between the losses.
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  facade.onLoop([&] { facade.onConnectStatusChange(0); });
  EXPECT_FALSE(facade.networkOn());
  // The conference holds its own subscribe requests back meanwhile.
  EXPECT_FALSE(facade.conferenceInstance()->connected());
  facade.onLoop([&] {
    // Held before the second loss, so the size check below shows that a loss neither clears nor
    // sends what is waiting.
    facade.holdPublish(Self::kRequestVideo, publishVideoCall(facade));
    facade.onConnectStatusChange(0);
  });
  EXPECT_FALSE(facade.networkOn());
  EXPECT_EQ(facade.pendingPublishRequests().size(), 1u);
  facade.room().clear();
  // Any status with a low byte counts as back.
  facade.onLoop([&] { facade.onConnectStatusChange(0x101); });
  EXPECT_TRUE(facade.networkOn());
  EXPECT_TRUE(facade.conferenceInstance()->connected());
  // The held publish goes out once, although the link was reported lost twice.
  EXPECT_EQ(facade.room().operations(), (Texts{"publishVideo"}));
}

TEST_F(NqRTCCloudImplRemoteTest, TheFirstMediaConnectionOfAPublicationIsOnlyLogged) {
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  // Idle on purpose. The handlers with a state check would write an error here, while this one
  // writes its line in any state.
  facade.setRoomState(NqRTCCloudImpl::kRoomStateIdle);
  facade.room().clear();
  MediaLogCapture capture(kLogInfo);
  facade.onPubMediaFirstConnected(3);
  // Compares the whole log, so a second line of any kind would fail the test.
  EXPECT_EQ(messages(), (Texts{"mervo::NqRTCCloudImpl::onPubMediaFirstConnected In:3"}));
  EXPECT_TRUE(facade.room().descriptions().empty());
}

// ---- Through the facade's own hub.

TEST_F(NqRTCCloudImplRemoteTest, TheFacadesHubTellsTheFacadeThenTheApplication) {
  using Self = NqRTCCloudImpl;
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  // Collects what the application is told. waitFor counts the entries gathered so far and take
  // empties them, so calls from another thread can be awaited and compared as a list.
  testing::Journal seen;
  testing::RecordingAppCallback app(seen);
  facade.addCallback(&app);
  // The events below go in through the hub, which passes them to the facade and then to the
  // application, unlike the tests above that call the handlers directly.
  const std::shared_ptr<NqRTCCoreCallback> hub = facade.coreCallback();
  ASSERT_TRUE(hub);
  facade.setRoomState(Self::kRoomStateInRoom);
  facade.room().clear();

  Stream stream = forwardStream("u2", "s1");
  stream.hasAudio = true;
  stream.hasVideo = true;
  // Two layers are offered so that there is a choice to make; the subscription must ask for the
  // big one.
  stream.hasSimulcast = true;
  for (auto rid : {crovik::SimulcastRid::kHigh, crovik::SimulcastRid::kLow})
    stream.simulcastLayers.push_back(crovik::SimulcastLayer{rid, 640, 360});
  hub->onRemoteStreamAvailable("u2", stream);
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.take(), (Texts{"app:onUserAudioAvailable(u2,1,1)", "app:onUserVideoAvailable(u2,1)"}));
  // Subscribed automatically, the camera at its big layer.
  const auto subscriptions = facade.room().calls();
  ASSERT_EQ(facade.room().operations(), (Texts{"subscribeAudio", "subscribeVideo"}));
  // Position 0 makes this a prefix test: room, user, stream and the value 1 must match, while the
  // arguments after them are left open.
  EXPECT_EQ(subscriptions[1].describe().find("subscribeVideo(\"r1\", \"u2\", \"s1\", 1"), 0u)
      << subscriptions[1].describe();

  // Lost: the facade holds a mute back; recovered: it is sent with the id of then.
  hub->onConnectionLost();
  // The facade is told first, so once the application's notice has arrived the flag must already
  // be down. The entry is not taken out and counts towards the two awaited after the recovery.
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_FALSE(facade.networkOn());
  // Done on the loop, where the handlers use the same members. Id 9 stands for an existing video
  // publication.
  facade.onLoop([&] {
    facade.publicationIdOf(Self::kRequestVideo) = 9;
    facade.holdMute(Self::kRequestVideo, muteVideoCall(facade, true));
  });
  facade.room().clear();
  hub->onConnectionRecovery();
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.take(), (Texts{"app:onConnectionLost()", "app:onConnectionRecovery()"}));
  EXPECT_TRUE(facade.networkOn());
  EXPECT_EQ(facade.room().descriptions(), (Texts{"muteLocalVideo(\"r1\", 9, true)"}));

  // A refused audio subscription is withdrawn, then reported.
  int64_t audioSub = -1;
  // The hub reports a subscription result by its id, so the id of the audio subscription made
  // above has to be looked up in the conference.
  for (const auto& [id, info] : facade.conferenceInstance()->subscriptions())
    if (info.mediaType == NqRTCConference::kMediaAudio) audioSub = id;
  ASSERT_NE(audioSub, -1);
  facade.room().clear();
  // Status and subscription id are all it is given. The user named in the error text below has to
  // be found from the id.
  hub->onSubscribe(Status(-110040, "no"), audioSub);
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.take(),
            (Texts{"app:onError(-3420,subscribe audio fail, userid = u2Error happend, code: -110040, error info: no)"}));
  // The record was emptied before the refusal, so this withdrawal is the answer to it.
  EXPECT_EQ(facade.room().operations(), (Texts{"unsubscribeAudio"}));

  // The leaving user's audio and video are reported as gone before the departure itself, which
  // makes three notices in a fixed order.
  hub->onRemoteUserExitRoom("u2", ParticipantLeaveReason::kDissolved);
  ASSERT_TRUE(seen.waitFor(2));
  ASSERT_TRUE(seen.waitFor(3));
  EXPECT_EQ(seen.take(), (Texts{"app:onUserAudioAvailable(u2,1,0)", "app:onUserVideoAvailable(u2,0)",
                                "app:onRemoteUserLeaveRoom(u2,4)"}));
  // The conference has dropped the user's streams as well, so the lookup gives an empty optional.
  EXPECT_FALSE(facade.conferenceInstance()->participantStreamInfo("u2"));
  // The facade was given a plain pointer, and app is destroyed before the facade because it was
  // declared later. It has to be taken out first.
  facade.removeCallback(&app);
}

// The replay while remote users keep coming and going on other threads.
TEST_F(NqRTCCloudImplRemoteTest, HeldMutesAreReplayedOncePerRecoveryWhileOtherProducersReport) {
  using Self = NqRTCCloudImpl;
  // Producers report remote streams while one more thread switches the link. All of them go
  // through the same hub.
  constexpr int kProducers = 3;
  constexpr int kRounds = 20;
  constexpr int kLinkRounds = 10;
  auto owned = std::make_unique<RemoteFacade>();
  RemoteFacade& facade = *owned;
  testing::Journal seen;
  testing::RecordingAppCallback app(seen);
  facade.addCallback(&app);
  const std::shared_ptr<NqRTCCoreCallback> hub = facade.coreCallback();
  facade.setRoomState(Self::kRoomStateInRoom);
  // The id stays 9 for the whole test, so the expected mutes differ in their flag alone.
  facade.onLoop([&] { facade.publicationIdOf(Self::kRequestVideo) = 9; });
  facade.room().clear();
  MediaLogCapture quiet(kLogWarn);

  // A starting gate: the threads spin until all have been created, so their work overlaps instead
  // of running one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    // The index is captured by value because the loop goes on changing it while the thread starts.
    threads.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      // Each producer has its own user and stream, so the number of notices does not depend on how
      // the threads interleave.
      const std::string user = "u" + std::to_string(p);
      Stream stream = forwardStream(user, "s" + std::to_string(p));
      stream.hasAudio = true;
      stream.hasVideo = true;
      for (int round = 0; round < kRounds; ++round) {
        hub->onRemoteStreamAvailable(user, stream);
        hub->onRemoteStreamUnavailable(user, stream.streamId);
      }
    });
  }
  // A single thread drives the link, which fixes the order of loss, hold and recovery, and with it
  // the order of the expected mutes.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kLinkRounds; ++round) {
      hub->onConnectionLost();
      // Behind the loss on the loop: the link is down when it is held.
      facade.onLoop([&, round] {
        EXPECT_FALSE(facade.networkOn());
        // The flag alternates, starting with true in round 0. A mute that was lost, sent twice or
        // sent late would break the pattern.
        facade.holdMute(Self::kRequestVideo, muteVideoCall(facade, round % 2 == 0));
      });
      hub->onConnectionRecovery();
    }
  });
  go.store(true);
  // Joining ends the reports but not the deliveries, so the notices still have to be awaited
  // below.
  for (std::thread& thread : threads) thread.join();
  // Per producer round: audio and video announced, then withdrawn.
  ASSERT_TRUE(seen.waitFor(kProducers * kRounds * 4 + kLinkRounds * 2));
  // The last link event is a recovery, so the flag is up and no mute remains held.
  EXPECT_TRUE(facade.networkOn());
  EXPECT_TRUE(facade.pendingMuteRequests().empty());
  Texts mutes;
  // Filtered by name, since the producers' subscriptions are mixed into the same record.
  for (const auto& call : facade.room().calls("muteLocalVideo")) mutes.push_back(call.describe());
  Texts expected;
  for (int round = 0; round < kLinkRounds; ++round)
    expected.push_back(std::string("muteLocalVideo(\"r1\", 9, ") + (round % 2 == 0 ? "true" : "false") + ")");
  // Ten mutes for ten recoveries, all with id 9, as true, false, true and so on.
  EXPECT_EQ(mutes, expected);
  // Taken out before app and the journal it writes to are destroyed, both of which go before the
  // facade.
  facade.removeCallback(&app);
}

}  // namespace
}  // namespace mervo
