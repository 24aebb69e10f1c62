// The conference's local recording on a stand-in of the mixing recorder.

#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::RecorderCall;
using testing::RecorderLog;

// Keeps the events as text in the order they arrive. The vector has no lock, and events come on
// another thread, so a test must wait for that thread to go idle before reading it.
class CapturingRecordCallback : public NqRTCLocalRecordCallback {
 public:
  void onLocalRecordError(int32_t code, const char* message) override {
    events.push_back("error " + std::to_string(code) + " " + message);
  }
  void onLocalRecordStarted(const char* path) override { events.push_back(std::string("started ") + path); }
  std::vector<std::string> events;
};

class ConferenceRecordTest : public testing::ConferenceFixture {
 protected:
  // The base goes first because it builds the conference that the next line dereferences.
  void SetUp() override {
    ConferenceFixture::SetUp();
    useStandIn(*conference);
  }
  void useStandIn(NqRTCConference& target) {
    // Each recording gets a log of its own: log always points to the newest, while logs keeps them
    // all, so its size tells how many recordings were made.
    target.setLocalRecordFactory([this](const std::string& userId) {
      log = std::make_shared<RecorderLog>();
      logs.push_back(log);
      return std::make_shared<NqRTCLocalRecord>(userId, testing::recordingFactory(log));
    });
  }
  // The result borrows the vector's storage, so the vector must outlive its use. An empty list
  // becomes a null pointer with a count of 0.
  static MERVOLocalRecordParams params(const std::vector<MERVOLocalRecordMember>& members, int32_t layout = 1) {
    MERVOLocalRecordParams p;
    p.members = members.empty() ? nullptr : members.data();
    p.memberCount = static_cast<uint32_t>(members.size());
    p.layout = layout;
    return p;
  }
  // Frames the recorder got, as "user/kind".
  std::vector<std::string> videoPushes() {
    std::vector<std::string> out;
    // Kind 0 is a camera frame and kind 1 a screen frame, so a camera frame of bob reads "bob/0".
    for (const RecorderCall& call : log->of("PushVideoFrame"))
      out.push_back(call.userId + "/" + std::to_string(call.kind));
    return out;
  }

  std::shared_ptr<RecorderLog> log;
  std::vector<std::shared_ptr<RecorderLog>> logs;
};

TEST_F(ConferenceRecordTest, OnlyTheMixedTypeMakesOneRecording) {
  struct Case {
    const char* name;
    std::vector<int32_t> types;
    bool exists;
    int audioUsers;  // AddAudioUser calls of the mix
  };
  const Case cases[] = {
      {"type 1 is refused", {1}, false, 0},
      {"type 3 is refused", {3}, false, 0},
      {"type 5 is refused", {5}, false, 0},
      {"type 4 makes the recording", {4}, true, 1},
      {"init twice keeps one recording, the mix added twice", {4, 4}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Cleared so that a refused type leaves it null, which the loop uses below to skip the
    // recorder checks when no recording was made.
    log.reset();
    logs.clear();
    for (int32_t type : c.types) conference->initLocalRecord(type, "rec");
    EXPECT_EQ(conference->hasLocalRecord(), c.exists);
    // The factory runs once per recording made. Initialising twice with type 4 must therefore
    // still give 1, although the mix is added twice.
    EXPECT_EQ(logs.size(), c.exists ? 1u : 0u);
    if (!log) continue;
    const auto added = log->of("AddAudioUser");
    ASSERT_EQ(added.size(), static_cast<size_t>(c.audioUsers));
    for (const RecorderCall& call : added) {
      EXPECT_EQ(call.userId, "rec");
      // The mix is added under the recording's own id with kind 3, not under the id of a
      // participant.
      EXPECT_EQ(call.kind, 3);
    }
  }
  // Without a recording start still empties the member list and does nothing
  // else.
  TearDown();
  SetUp();
  conference->initLocalRecord(1, "rec");
  const std::vector<MERVOLocalRecordMember> members = {{"me", "Me", 0}};
  conference->startLocalRecord(params(members));
  EXPECT_TRUE(conference->recordMembers().empty());
}

TEST_F(ConferenceRecordTest, ConfigurationReachesTheRecorder) {
  const MERVOLocalRecordFilterOption repeated[] = {{"logo", "first"}, {"logo", "second"}, {"time", "on"}};
  const MERVOLocalRecordFilterOption withNulls[] = {{"name", nullptr}, {nullptr, "x"}, {"time", "on"}};
  const MERVOLocalRecordFilterOption drawn[] = {{"text", "a:b=c'd\\e"}};
  struct Case {
    const char* name;
    const char* room;
    const char* path;
    const MERVOLocalRecordFilterOption* options;
    uint32_t count;
    // Room, path, size and bitrate joined by bars, as in "r|/tmp|640x360|900".
    std::string initMix;
    std::vector<std::string> setOptions;
  };
  const Case cases[] = {
      {"a null path is ./, a null room empty", nullptr, nullptr, nullptr, 0, "|./|640x360|900", {}},
      {"the first value of a repeated key wins", "r", "/tmp", repeated, 3, "r|/tmp|640x360|900",
       {"logo=first", "time=on"}},
      {"pairs with a null key or value are skipped", "r", "/tmp", withNulls, 3, "r|/tmp|640x360|900", {"time=on"}},
      {"options without a count are not passed", "r", "/tmp", repeated, 0, "r|/tmp|640x360|900", {}},
      {"a value with filter-graph characters stays one option as written", "r", "/tmp", drawn, 1,
       "r|/tmp|640x360|900", {"text=a:b=c'd\\e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first row there is nothing to destroy yet, and the call has to be harmless. In the
    // others it makes the next init start a fresh log, which is why one InitMix is expected per
    // row.
    conference->destroyLocalRecord();
    conference->initLocalRecord(4, "rec");
    MERVOLocalRecordConfig config;
    config.room = c.room;
    config.record_path = c.path;
    config.width = 640;
    config.height = 360;
    config.bitrate = 900;
    config.filterOptions = c.options;
    config.filterOptionCount = c.count;
    conference->setLocalRecordConfig(config);
    ASSERT_EQ(log->of("InitMix").size(), 1u);
    EXPECT_EQ(log->of("InitMix")[0].text, c.initMix);
    std::vector<std::string> options;
    for (const RecorderCall& call : log->of("SetFilterOption")) options.push_back(call.text);
    // Compares order as well as content: for the repeated key, "logo=first" stays ahead of
    // "time=on" and the second logo value never reaches the recorder.
    EXPECT_EQ(options, c.setOptions);
  }
}

// Binding is checked from both ends: the record says which remote users it holds, and pushing real
// frames shows whose pictures arrive at the recorder.
TEST_F(ConferenceRecordTest, StartBindsRemoteMembersAndUpdateReleasesDroppedOnes) {
  auto bob = offerCamera("bob", "s-bob");
  auto carol = offerScreen("carol", "s-carol");
  conference->initLocalRecord(4, "rec");
  // The last value chooses the stream: 0 the camera and 1 the screen, which the recorder's text
  // shows as "/screen" after the name.
  const std::vector<MERVOLocalRecordMember> members = {{"me", "Me", 0}, {"bob", "Bob", 0}, {"carol", "Carol", 1}};
  conference->startLocalRecord(params(members));

  ASSERT_EQ(log->of("Start").size(), 1u);
  EXPECT_EQ(log->of("Start")[0].kind, 2);
  EXPECT_EQ(log->of("Start")[0].text, "layout 1 align 0: me/Me bob/Bob carol/Carol/screen");
  std::vector<std::string> kept;
  for (const auto& member : conference->recordMembers()) kept.push_back(member.userId);
  EXPECT_EQ(kept, (std::vector<std::string>{"me", "bob", "carol"}));
  const auto record = conference->localRecord();
  // The local user is part of the layout but is not bound as a remote source.
  EXPECT_FALSE(record->hasRemoteUser("me"));
  pushI420(*bob);
  pushI420(*carol);
  EXPECT_EQ(videoPushes(), (std::vector<std::string>{"bob/0", "carol/1"}));

  const std::vector<MERVOLocalRecordMember> onlyBob = {{"me", "Me", 0}, {"bob", "Bob", 0}};
  conference->updateLocalRecord(params(onlyBob, 0));
  EXPECT_EQ(log->of("Update")[0].text, "layout 0 align 0: me/Me bob/Bob");
  EXPECT_FALSE(record->hasRemoteUser("carol"));
  pushI420(*bob);
  pushI420(*carol);
  // The log is cumulative. Both sources were pushed again, yet only "bob/0" was added, so the
  // dropped member's screen is no longer connected.
  EXPECT_EQ(videoPushes(), (std::vector<std::string>{"bob/0", "carol/1", "bob/0"}));

  // Unsubscribing the camera of a recorded member shows its place-holder.
  conference->recordUnbindRemoteVideoSource("bob");
  pushI420(*bob);
  EXPECT_EQ(videoPushes().size(), 3u);

  conference->stopLocalRecord();
  EXPECT_TRUE(conference->recordMembers().empty());
  EXPECT_FALSE(record->hasRemoteUser("bob"));
  // Stop is the recorder's last operation, so releasing the members must not send it anything
  // afterwards.
  EXPECT_EQ(log->ops().back(), "Stop");
}

TEST_F(ConferenceRecordTest, WithoutALocalUserNoMemberIsRemote) {
  auto manager = std::make_shared<testing::RecordingRoomManager>();
  // With an empty local user id, the conference cannot tell which members are remote. They still
  // appear in the layout, but none is bound to a source.
  auto anonymous = std::make_unique<NqRTCConference>(manager, "", "");
  useStandIn(*anonymous);
  anonymous->initLocalRecord(4, "rec");
  const std::vector<MERVOLocalRecordMember> members = {{"bob", "Bob", 0}, {nullptr, nullptr, 0}};
  anonymous->startLocalRecord(params(members));
  EXPECT_FALSE(anonymous->localRecord()->hasRemoteUser("bob"));
  // The member with a null id and a null name is kept, with both printed as empty, which leaves
  // only the "/" between them.
  EXPECT_EQ(log->of("Start")[0].text, "layout 1 align 0: bob/Bob /");
}

TEST_F(ConferenceRecordTest, CallbackHolderAndAFreshRecordingAfterDestroy) {
  CapturingRecordCallback app;
  conference->setLocalRecordCallback(&app);  // before init: not remembered
  conference->initLocalRecord(4, "rec");
  EXPECT_TRUE(log->of("SetEventCallback").empty());
  conference->setLocalRecordCallback(&app);
  // Passing the same callback again still counts as a replacement, which gives "set", "null",
  // "set" in the log.
  conference->setLocalRecordCallback(&app);
  std::vector<std::string> sets;
  for (const RecorderCall& call : log->of("SetEventCallback")) sets.push_back(call.text);
  // A replacement detaches the old holder first.
  EXPECT_EQ(sets, (std::vector<std::string>{"set", "null", "set"}));
  // Points to the holder the conference installed, not to the test's own callback, and may be used
  // only until the holder is replaced or removed below.
  brisko::AVRecordCallback* installed = log->callback;
  ASSERT_NE(installed, nullptr);
  // Raised outside a record slot, as the recorder's timers raise them: they
  // come on the holder's own thread, in order.
  installed->OnRecordError(-10002, "path check failed");
  installed->OnRecordStart("/tmp/r.mkv");
  // Events are handed to another thread, so without this wait the comparison could run before they
  // arrive, or while the vector is still being written.
  static_cast<RecordCallback*>(installed)->waitIdle();
  EXPECT_EQ(app.events, (std::vector<std::string>{"error -10002 path check failed", "started /tmp/r.mkv"}));
  conference->setLocalRecordCallback(nullptr);
  EXPECT_EQ(log->callback, nullptr);

  // The place-holder and the configuration are given to the first recording only, so that the last
  // check can show neither is replayed to the next one.
  conference->setLocalRecordPlaceHolder("me", "/tmp/me.png");
  MERVOLocalRecordConfig config;
  conference->setLocalRecordConfig(config);
  // Holds on to the first log, because the next init makes the factory overwrite the shared
  // variable.
  const auto first = log;
  conference->destroyLocalRecord();
  EXPECT_FALSE(conference->hasLocalRecord());
  EXPECT_EQ(first->destroyed.load(), 1);
  // The mix leaves under the id it was added with.
  ASSERT_EQ(first->of("RemoveAudioUser").size(), 1u);
  EXPECT_EQ(first->of("RemoveAudioUser")[0].userId, "rec");
  EXPECT_EQ(first->of("RemoveAudioUser")[0].kind, 3);

  conference->initLocalRecord(4, "rec");
  ASSERT_NE(log, first);
  // Counted per log, so 1 means that this second recording was created once.
  EXPECT_EQ(log->created.load(), 1);
  // Nothing of the previous recording is carried over.
  EXPECT_EQ(log->ops(), (std::vector<std::string>{"AddAudioUser"}));
}

// Sources of the local user are handed in directly instead of being looked up. The number of
// callbacks on each source shows whether the recording is attached to it.
TEST_F(ConferenceRecordTest, LocalCaptureEntryPoints) {
  auto camera = std::make_shared<testing::PushVideoSource>();
  auto screen = std::make_shared<testing::PushVideoSource>();
  auto mic = std::make_shared<testing::PushAudioSource>();
  // Before the recording exists nothing binds.
  conference->recordAddVideoUser("me", camera);
  EXPECT_EQ(camera->callbacks(), 0u);
  conference->initLocalRecord(4, "rec");
  // The attempt made before the recording existed was not remembered, so the camera has to be
  // added again.
  conference->recordAddVideoUser("me", camera);
  conference->recordSetScreenSource("me", screen);
  conference->recordSetMicAudioSource("me", mic);
  conference->recordAddAudioUser("me", 0);
  camera->deliverI420(32, 32, 15);
  screen->deliverI420(32, 32, 5);
  mic->deliver10ms();
  EXPECT_EQ(videoPushes(), (std::vector<std::string>{"me/0", "me/1"}));
  EXPECT_EQ(log->of("PushAudioFrame").size(), 1u);
  // Preview stop: the slot empties and the tile shows the place-holder.
  conference->recordAddVideoUser("me", nullptr);
  conference->recordRemoveVideoUser("me", 0);
  conference->recordRemoveAudioUser("me", 0);
  EXPECT_EQ(camera->callbacks(), 0u);
  EXPECT_EQ(log->of("EnablePlaceHold")[0].kind, 0);
  // The first removal is the microphone's user; the mix under "rec" leaves only when the recording
  // is destroyed.
  EXPECT_EQ(log->of("RemoveAudioUser")[0].userId, "me");
  conference->destroyLocalRecord();
  // The test still owns both sources, so a count of 0 means that destroying the recording detached
  // it from the screen and the microphone without being asked to for each.
  EXPECT_EQ(screen->callbacks(), 0u);
  EXPECT_EQ(mic->callbacks(), 0u);
}

}  // namespace
}  // namespace mervo
