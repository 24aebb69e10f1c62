// The room's handling of signalling notifications, driven end to end: the
// reference RTC signalling service pushes a notification to the room's
// link, the signalling client parses it and the room reports it on its
// "core_cb" worker. Every row ends with a sentinel notification, so a row
// that must report nothing is checked against what arrived before it.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/thread_pool_reaper.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/media_registry.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace room_notifications_test {

using Json = nlohmann::json;
using testing::RecordedCall;
using testing::EnteredRoom;
using testing::RecordingRoomCallback;
using testing::waitFor;

// Each push is addressed to this user, and it is also the name the room compares with a permission
// notification's user: equal means the room's own permission changes, different means the change
// is only reported.
constexpr const char* kUserId = "local-user";
constexpr const char* kAppId = "app-notifications";
constexpr const char* kSentinelUser = "sentinel";
// This must match, character for character, what the recording callback prints for
// leave(kSentinelUser, 0), because reports are compared as text. No row may use the user
// "sentinel" itself, or the wait would end too early.
constexpr const char* kSentinelReport = "onRemoteUserExitRoom(\"sentinel\", 0)";
// One notification as the service wraps it: {"method", "params"}.
struct Push {
  std::string method;
  Json params;
};

// Keys in `extra` are added to the base parameters and win over a base key of the same name.
// Without `extra` the optional keys are absent from the message rather than sent as empty texts.
Push join(const std::string& user, const Json& extra = Json::object()) {
  Json params = {{"type", "join"}, {"userId", user}};
  params.update(extra);
  return {"participant", params};
}
Push leave(const std::string& user, int reason) {
  return {"participant", {{"type", "leave"}, {"userId", user}, {"reason", reason}}};
}
// The media part describes audio only, with no video entry at all.
// ParticipantAndStreamRecordsReachTheCallbackWhole relies on this when it expects hasVideo to be
// false.
Push streamAdd(const std::string& user, const std::string& stream) {
  Json audio = {{"source", "mic"}, {"muted", false}, {"floor", false}};
  Json media = {{"info", {{"audio", audio}}}};
  Json data = {{"type", "forward"}, {"media", media}};
  return {"stream", {{"type", "add"}, {"userId", user}, {"streamId", stream}, {"data", data}}};
}
// `data` decides what the room reports: a "simulcast" entry gives one report, a "liveStatus" entry
// another, both give two, and an empty object gives none.
Push streamUpdate(const std::string& user, const std::string& stream, const Json& data) {
  return {"stream", {{"type", "update"}, {"userId", user}, {"streamId", stream}, {"data", data}}};
}
Push streamRemove(const std::string& user, const std::string& stream) {
  return {"stream", {{"type", "remove"}, {"userId", user}, {"streamId", stream}}};
}
// The caller supplies the whole parameter object, "userId" included. A group left out differs from
// a group of false flags: the room keeps its own values for the former and overwrites them for the
// latter, while the report shows false for both.
Push permission(const Json& params) { return {"permission", params}; }
Push drop(const std::string& cause) { return {"drop", {{"cause", cause}}}; }

// The expected report for these layers is [1:1280x720, 3:320x180], so rid "h" comes out as 1 and
// rid "l" as 3.
const Json kTwoLayers = Json::array({{{"rid", "h"}, {"maxWidth", 1280}, {"maxHeight", 720}},
                                     {{"rid", "l"}, {"maxWidth", 320}, {"maxHeight", 180}}});
const Json kAudioMuted = {{"audio", {{"muted", true}, {"floor", false}}}};

// Drives a real room through the service and checks it from the test's thread. Room state belongs
// to the room loop, so the tests read and change it inside onRoomLoop, which has finished by the
// time it returns. Reports arrive later on the pool's worker and must be waited for before they
// are compared.
class RoomNotificationsTest : public testing::ServiceRoomsTest {
 protected:
  RoomNotificationsTest() : ServiceRoomsTest(kAppId) {}

  RoomParams paramsFor(const std::string& roomId, const std::shared_ptr<RecordingRoomCallback>& callback) {
    RoomParams params;
    params.userId = kUserId;
    params.roomId = roomId;
    params.serverUrls = {testing::serviceUrl(*server_)};
    // With all five rights granted at the start, any right found missing later must have been
    // taken by a notification. The order is publish audio, publish video, subscribe audio,
    // subscribe video, control.
    params.permission = {true, true, true, true, true};
    params.sdkType = "native";
    params.sdkVersion = "2.0.1";
    params.osName = "Linux";
    params.osVersion = "6.1";
    params.netType = "wifi";
    params.secureType = "openssl";
    params.stackClient = client_;
    params.callback = callback;
    return params;
  }

  // Made and entered on the room loop; the enter and unique-id reports
  // are waited for and cleared. With `untilEntered` false the enter is only
  // started.
  EnteredRoom enterRoom(const std::string& roomId, bool untilEntered = true) {
    auto callback = std::make_shared<RecordingRoomCallback>();
    EnteredRoom entered = createRoom(roomId, callback, paramsFor(roomId, callback), true);
    if (untilEntered) {
      // onRoomUniqueId is the second of the two entering reports, so once it is there onEnterRoom
      // has been recorded too and the exact list can be compared.
      EXPECT_TRUE(waitFor([&] { return entered.callback->count("onRoomUniqueId") == 1; }))
          << ::testing::PrintToString(entered.callback->descriptions());
      EXPECT_EQ(entered.callback->operations(), (std::vector<std::string>{"onEnterRoom", "onRoomUniqueId"}));
      // Tests compare complete lists of reports, so the two from entering must be gone before the
      // first push.
      entered.callback->clear();
    }
    return entered;
  }

  // Does not wait for the room to handle the notification. A caller that looks at the outcome must
  // first wait, either for the sentinel or for a condition of its own.
  void push(const EnteredRoom& entered, const Push& notification) {
    server_->call("POST", "push",
                  {{"roomId", entered.roomId},
                   {"userId", kUserId},
                   {"method", notification.method},
                   {"params", notification.params}});
  }

  // Pushes the sentinel and waits for its report: whatever the earlier
  // pushes reported has arrived by then.
  std::vector<std::string> reportsUpToSentinel(const EnteredRoom& entered) {
    // The sentinel takes the same way as the pushes before it: the room's link, the room loop,
    // then the callback worker. Each step keeps the order, so its report comes last. The room
    // reports a leave for a user that has not joined, so no join is needed first.
    push(entered, leave(kSentinelUser, 0));
    // A row's own leaves raise the count as well, so the count alone does not end the wait;
    // sawSentinel decides. A sentinel left from an earlier call would end it at once, which is why
    // callers clear the callback between two uses.
    EXPECT_TRUE(waitFor([&] { return entered.callback->count("onRemoteUserExitRoom") > 0 && sawSentinel(entered); }))
        << ::testing::PrintToString(entered.callback->descriptions());
    // A timed-out wait is not fatal here: whatever has arrived is still returned, and the caller's
    // comparison then shows what was missing.
    return entered.callback->descriptions();
  }
  // Compares the whole report, so another user's exit with reason 0, such as carol's, is not
  // mistaken for the sentinel's.
  static bool sawSentinel(const EnteredRoom& entered) {
    for (const std::string& report : entered.callback->descriptions())
      if (report == kSentinelReport) return true;
    return false;
  }


  // Reads the service's record of messages, in which rooms of the same test are mixed, and picks
  // out the requests that concern the given room. Callers use it to show that a method was not
  // sent.
  std::vector<std::string> methodsSentBy(const std::string& roomId) {
    std::vector<std::string> methods;
    for (const Json& message : server_->call("GET", "messages")) {
      if (message.value("kind", "") != "request") continue;
      const Json& json = message["json"];
      // The default for a missing "roomId" is the room asked about, so only a request that names a
      // different room is left out. Requests without a room id, or without params, are kept for
      // whichever room is asked for, so a check for an absent method covers them too.
      if (json.contains("params") && json["params"].is_object() && json["params"].value("roomId", roomId) != roomId)
        continue;
      methods.push_back(message.value("method", ""));
    }
    return methods;
  }


  // Captured from info level up, because the room writes its stream lines as info and its refusals
  // as warnings. Lines pile up over the whole test, so a check for an exact number compares with a
  // count taken beforehand.
  net::loop_test::LogCapture logs_{kLogInfo};
};

// One case of the table: what is pushed, then what must and must not come of it. The sentinel's
// report is left out of `reports` because the loop over the rows appends it.
struct NotificationRow {
  const char* name;
  std::vector<Push> pushes;
  // Every report, in order, before the sentinel's.
  std::vector<std::string> reports;
  // Lines the room (or its report tasks) writes for the row; %R is the room id.
  std::vector<std::string> lines;
  // Texts whose count must not grow while the row runs. They are looked up as written, without
  // replacing %R, so they are kept short enough to stop before the room id.
  std::vector<std::string> absentLines;
};

// Replaces each %R, so "room(%R) user(dave)" with room id "r1" becomes "room(r1) user(dave)". The
// search starts again from the beginning after each replacement, so the room id must not contain
// %R itself.
std::string withRoomId(std::string text, const std::string& roomId) {
  for (size_t at = text.find("%R"); at != std::string::npos; at = text.find("%R"))
    text.replace(at, 2, roomId);
  return text;
}

// The rows share one entered room, and with it the signalling client's list of users and streams.
// Each row therefore uses a user name of its own, so that what one row leaves behind cannot change
// the reports of the next.
TEST_F(RoomNotificationsTest, EachKindIsReportedOnTheCallbackWorkerWithItsLines) {
  // Permissions print as five digits: publish audio, publish video, subscribe audio, subscribe
  // video, control. For "kim", publish audio and subscribe video are granted and nothing else is
  // given or true, hence 10010; "jon" is given only control, hence 00001.
  const std::vector<NotificationRow> rows = {
      {"join with previous room id and user data",
       {join("alice", {{"previousRoomId", "room-before"}, {"userData", {{"seat", 3}}}})},
       {R"(onRemoteUserEnterRoom("alice", {"alice", "room-before", "{"seat":3}"}))"},
       {R"(user:alice({"seat":3}) enter room(%R) in threadloop.)"},
       {}},
      {"join without previous room id or user data: empty texts, reported all the same",
       {join("bob")},
       {R"(onRemoteUserEnterRoom("bob", {"bob", "", ""}))"},
       {"user:bob() enter room(%R) in threadloop."},
       {}},
      {"leave reasons 0 to 4 are passed on unchanged",
       {leave("carol", 0), leave("carol", 1), leave("carol", 2), leave("carol", 3), leave("carol", 4)},
       {R"(onRemoteUserExitRoom("carol", 0))", R"(onRemoteUserExitRoom("carol", 1))",
        R"(onRemoteUserExitRoom("carol", 2))", R"(onRemoteUserExitRoom("carol", 3))",
        R"(onRemoteUserExitRoom("carol", 4))"},
       {"user:carol leave room(%R) in threadloop, reason: 4"},
       {}},
      {"stream add reports the whole stream",
       {join("dave"), streamAdd("dave", "dave-mic")},
       {R"(onRemoteUserEnterRoom("dave", {"dave", "", ""}))",
        R"(onRemoteStreamAvailable("dave", {"dave", "dave-mic"}))"},
       {"room(%R) user(dave) streamid(dave-mic) available", " user(dave) streamid(dave-mic) available in threadpool"},
       {}},
      {"update with simulcast",
       {join("erin"), streamAdd("erin", "erin-cam"), streamUpdate("erin", "erin-cam", {{"simulcast", kTwoLayers}})},
       {R"(onRemoteUserEnterRoom("erin", {"erin", "", ""}))",
        R"(onRemoteStreamAvailable("erin", {"erin", "erin-cam"}))",
        R"(onRemoteStreamSimulcastUpdate("erin", "erin-cam", [1:1280x720, 3:320x180]))"},
       {"user(erin) update stream, the stream id is erin-cam in the room(%R)",
        "user(erin) update stream, the stream id is erin-cam in threadpool"},
       {"user(erin) live status change"}},
      {"update with live status",
       {join("fay"), streamAdd("fay", "fay-mic"), streamUpdate("fay", "fay-mic", {{"liveStatus", kAudioMuted}})},
       {R"(onRemoteUserEnterRoom("fay", {"fay", "", ""}))", R"(onRemoteStreamAvailable("fay", {"fay", "fay-mic"}))",
        R"(onRemoteStreamLiveStatusUpdate("fay", "fay-mic", 11000000))"},
       {"user(fay) live status change, the stream id is fay-mic in the room(%R)",
        "user(fay) live status change, the stream id is fay-mic in threadpool"},
       {"user(fay) update stream"}},
      {"update with both: simulcast first, then live status",
       {join("gil"), streamAdd("gil", "gil-cam"),
        streamUpdate("gil", "gil-cam", {{"liveStatus", kAudioMuted}, {"simulcast", kTwoLayers}})},
       {R"(onRemoteUserEnterRoom("gil", {"gil", "", ""}))", R"(onRemoteStreamAvailable("gil", {"gil", "gil-cam"}))",
        R"(onRemoteStreamSimulcastUpdate("gil", "gil-cam", [1:1280x720, 3:320x180]))",
        R"(onRemoteStreamLiveStatusUpdate("gil", "gil-cam", 11000000))"},
       {"user(gil) update stream, the stream id is gil-cam in the room(%R)",
        "user(gil) live status change, the stream id is gil-cam in the room(%R)"},
       {}},
      {"update with neither: no report and no line",
       {join("hal"), streamAdd("hal", "hal-cam"), streamUpdate("hal", "hal-cam", Json::object())},
       {R"(onRemoteUserEnterRoom("hal", {"hal", "", ""}))", R"(onRemoteStreamAvailable("hal", {"hal", "hal-cam"}))"},
       {},
       {"user(hal) update stream", "user(hal) live status change"}},
      {"stream remove",
       {join("ivy"), streamAdd("ivy", "ivy-cam"), streamRemove("ivy", "ivy-cam")},
       {R"(onRemoteUserEnterRoom("ivy", {"ivy", "", ""}))", R"(onRemoteStreamAvailable("ivy", {"ivy", "ivy-cam"}))",
        R"(onRemoteStreamUnavailable("ivy", "ivy-cam"))"},
       {"user(ivy) remove stream, the stream id is ivy-cam in the room(%R)",
        "user(ivy) remove stream, the stream id is ivy-cam in threadloop"},
       {}},
      {"permission with only control: the four other flags false",
       {permission({{"userId", "jon"}, {"control", true}})},
       {R"(onUserPermissionUpdate("jon", 00001))"},
       {"user(jon) permission is changed in the room(%R)", "user(jon) permission is changed in threadpool"},
       {}},
      {"permission with publish and subscribe, no control",
       {permission({{"userId", "kim"},
                    {"publish", {{"audio", true}, {"video", false}}},
                    {"subscribe", {{"audio", false}, {"video", true}}}})},
       // A user not known before who may publish joins as the client announces it.
       {R"(onUserPermissionUpdate("kim", 10010))", R"(onRemoteUserEnterRoom("kim", {"kim", "", ""}))"},
       {},
       {}},
      {"permission taking a known user's publish rights: the client's leave follows",
       {join("lea"), permission({{"userId", "lea"}, {"publish", {{"audio", false}, {"video", false}}}})},
       {R"(onRemoteUserEnterRoom("lea", {"lea", "", ""}))", R"(onUserPermissionUpdate("lea", 00000))",
        R"(onRemoteUserExitRoom("lea", 0))"},
       {},
       {}},
  };

  const EnteredRoom entered = enterRoom("notifications-kinds");
  const std::thread::id worker = callbackWorker(entered);
  for (const NotificationRow& row : rows) {
    SCOPED_TRACE(row.name);
    entered.callback->clear();
    std::vector<size_t> absentBefore;
    // Taken before the pushes, so that only lines written during this row count against it.
    for (const std::string& line : row.absentLines) absentBefore.push_back(logs_.count(line));

    for (const Push& notification : row.pushes) push(entered, notification);
    std::vector<std::string> expected = row.reports;
    expected.push_back(kSentinelReport);
    EXPECT_EQ(reportsUpToSentinel(entered), expected);

    // The sentinel's report is checked here as well, so the worker must be the same one from the
    // row's first report to its last.
    for (const RecordedCall& call : entered.callback->calls()) EXPECT_EQ(call.thread, worker) << call;
    // The lines are there once the sentinel has been reported: the loop finished the row's
    // notifications before it took the sentinel, and the worker ran their report tasks before the
    // sentinel's.
    for (const std::string& line : row.lines)
      EXPECT_GE(logs_.count(withRoomId(line, entered.roomId)), 1u) << line;
    for (size_t i = 0; i < row.absentLines.size(); ++i)
      EXPECT_EQ(logs_.count(row.absentLines[i]), absentBefore[i]) << row.absentLines[i];
  }
  // Only a notification about the local user changes the room's permission.
  const Permission kept = permissionOf(entered);
  // The rows for "jon", "kim" and "lea" sent permissions with missing or false groups. Had one
  // been applied to the room, at least one of the flags granted by paramsFor would now be false.
  EXPECT_TRUE(kept.publishAudio && kept.publishVideo && kept.subscribeAudio && kept.subscribeVideo && kept.control);
}

// The printed reports show only part of a record, for a stream just its user and stream id, so
// this test looks at the fields of the recorded objects themselves.
TEST_F(RoomNotificationsTest, ParticipantAndStreamRecordsReachTheCallbackWhole) {
  const EnteredRoom entered = enterRoom("notifications-records");
  push(entered, join("mia", {{"previousRoomId", "lobby"}, {"userData", {{"name", "Mia"}}}}));
  push(entered, streamAdd("mia", "mia-mic"));
  // Called only to wait; the returned texts are not needed because the recorded calls are examined
  // below.
  reportsUpToSentinel(entered);

  const std::vector<RecordedCall> joins = entered.callback->calls("onRemoteUserEnterRoom");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].participant->previousRoomId, "lobby");
  // User data is sent as a JSON object and reaches the callback as its compact text, without
  // spaces.
  EXPECT_EQ(joins[0].participant->userData, R"({"name":"Mia"})");
  const std::vector<RecordedCall> streams = entered.callback->calls("onRemoteStreamAvailable");
  // Fatal on a mismatch, because the checks below index the first element.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].stream->type, StreamType::kForward);
  EXPECT_TRUE(streams[0].stream->hasAudio);
  EXPECT_EQ(streams[0].stream->audioSource, AudioSourceType::kMic);
  EXPECT_FALSE(streams[0].stream->hasVideo);
}

// The room makes two different results from one notification. The report starts from all false and
// fills in the groups given; the room's own permission starts from its last value and changes only
// those groups. Taking subscribe video, for example, is reported as 00100, while the room goes
// from {false, false, true, true, true} to {false, false, true, false, true}.
TEST_F(RoomNotificationsTest, PermissionForTheLocalUserUpdatesTheGroupsItGivesOnTheRoom) {
  struct Row {
    const char* name;
    Json groups;
    const char* reported;
    // The room's permission after this row, which is also where the next row starts, so the rows
    // cannot be reordered or removed on their own. In the last row subscribe audio is true only
    // because the second row left it so.
    Permission room;
  };
  // Each row starts from the room's last permission; the first from all true.
  const std::vector<Row> rows = {
      {"publish taken", {{"publish", {{"audio", false}, {"video", false}}}}, "00000", {false, false, true, true, true}},
      {"subscribe video taken, control kept",
       {{"subscribe", {{"audio", true}, {"video", false}}}},
       "00100",
       {false, false, true, false, true}},
      {"control taken, publish video given back",
       {{"control", false}, {"publish", {{"audio", false}, {"video", true}}}},
       "01000",
       {false, true, true, false, false}},
  };
  const EnteredRoom entered = enterRoom("notifications-own-permission");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entered.callback->clear();
    // Naming the local user is what sends the room into the branch that updates its own
    // permission.
    Json params = {{"userId", kUserId}};
    params.update(row.groups);
    push(entered, permission(params));
    EXPECT_EQ(reportsUpToSentinel(entered), (std::vector<std::string>{
                                                std::string("onUserPermissionUpdate(\"") + kUserId + "\", " +
                                                    row.reported + ")",
                                                kSentinelReport}));
    // The room updates its permission on the loop before it posts the report, so after the
    // sentinel the new values are in place.
    const Permission now = permissionOf(entered);
    EXPECT_EQ(now.publishAudio, row.room.publishAudio);
    EXPECT_EQ(now.publishVideo, row.room.publishVideo);
    EXPECT_EQ(now.subscribeAudio, row.room.subscribeAudio);
    EXPECT_EQ(now.subscribeVideo, row.room.subscribeVideo);
    EXPECT_EQ(now.control, row.room.control);
  }
}

// Shows that order survives when many notifications are under way at once. The number of reports
// is known beforehand, one for each push, so the test waits for that number and needs no sentinel.
TEST_F(RoomNotificationsTest, BurstOfOneHundredIsReportedInOrder) {
  constexpr int kBurst = 100;
  const EnteredRoom entered = enterRoom("notifications-burst");
  std::vector<std::string> expected;
  for (int i = 0; i < kBurst; ++i) {
    // Joins and leaves interleaved, so two kinds share the one order.
    const std::string user = "u" + std::to_string(i / 2);
    // Even steps join and odd steps remove the same user: step 0 joins u0, step 1 removes u0 with
    // reason 1, and step 99 removes u49 with reason 99 % 5 = 4. The changing reasons make a leave
    // that lost its place easier to spot.
    if (i % 2 == 0) {
      push(entered, join(user));
      expected.push_back("onRemoteUserEnterRoom(\"" + user + "\", {\"" + user + "\", \"\", \"\"})");
    } else {
      push(entered, leave(user, i % 5));
      expected.push_back("onRemoteUserExitRoom(\"" + user + "\", " + std::to_string(i % 5) + ")");
    }
  }
  ASSERT_TRUE(waitFor([&] { return entered.callback->size() >= static_cast<size_t>(kBurst); }))
      << entered.callback->size();
  // Comparing the full list catches a wrong order as well as a lost or doubled report among those
  // received.
  EXPECT_EQ(entered.callback->descriptions(), expected);
}

TEST_F(RoomNotificationsTest, RemovedStreamKeepsItsSubscription) {
  const EnteredRoom entered = enterRoom("notifications-remove");
  push(entered, join("nia"));
  push(entered, streamAdd("nia", "nia-mic"));
  reportsUpToSentinel(entered);

  // Built and added on the room loop, because the room's maps are changed only there and the room
  // reads them without a lock.
  onRoomLoop([&] {
    AudioSubscriberConfig config;
    config.roomId = entered.roomId;
    config.localUserId = kUserId;
    config.remoteUserId = "nia";
    config.streamId = "nia-mic";
    config.subscribeId = 9001;
    config.roomCallback = entered.callback;
    config.signallingClient = client_;
    config.mediaEngine = entered.room->mediaEngine();
    config.callbackPool = entered.room->callbackPool();
    // The key must be the config's subscribeId, 9001, so that the map entry and the subscriber
    // agree on the id.
    entered.room->addAudioSubscriptionForTesting(
        9001, std::make_shared<AudioSubscriber>(loop_, entered.room->nextIceLoop(), config));
  });
  entered.callback->clear();
  push(entered, streamRemove("nia", "nia-mic"));
  EXPECT_EQ(reportsUpToSentinel(entered),
            (std::vector<std::string>{R"(onRemoteStreamUnavailable("nia", "nia-mic"))", kSentinelReport}));
  std::vector<size_t> counts;
  onRoomLoop([&] { counts = entered.room->streamCountsForTesting(); });
  // The 1 in fourth place is the audio subscription added above; it is the only stream this room
  // was given, and it is still held after the stream's removal was reported.
  EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 0, 0}));
  for (const std::string& method : methodsSentBy(entered.roomId)) EXPECT_NE(method, "unsubscribe");
}

// The room's streams, put into its maps as its own publishing and
// subscribing would: two audio publications and an audio subscription.
struct HeldStreams {
  // Weak, so that holding them does not keep the streams alive: expired() turns true once the room
  // has let go of its references and no one else has any.
  std::weak_ptr<AudioPublisher> mic;
  std::weak_ptr<AudioPublisher> screenAudio;
  std::weak_ptr<AudioSubscriber> subscription;
};

TEST_F(RoomNotificationsTest, DropEndsTheRoomLocallyWithTheReasonOfItsCause) {
  struct Row {
    const char* cause;
    // The number the room writes in its "occurs drop, cause: " line. It is not the reason given to
    // the callback: a repeated login is cause 1 but reason 3.
    int32_t wireCause;
    ExitRoomReason reason;
  };
  const std::vector<Row> rows = {
      {"kicked", 0, 1},
      {"repeatlogin", 1, 3},
      {"disbanded", 2, 2},
      {"closed-by-operator", 0, 1},  // a cause with no name is a kick
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    // A drop leaves the room destroyed, so each cause needs a new one. The cause in the id also
    // keeps the rooms' log lines and requests apart.
    const EnteredRoom entered = enterRoom(std::string("notifications-drop-") + row.cause);
    const std::thread::id worker = callbackWorker(entered);
    // The remote audio source is registered by entering. Without this check, finding none after
    // the drop would not show that the tear-down removed it.
    EXPECT_NE(MediaRegistry::GetInstance().getRemoteAudioSource(entered.roomId), nullptr);

    HeldStreams held;
    onRoomLoop([&] {
      Room& room = *entered.room;
      AudioPublisherConfig publisher;
      publisher.roomId = entered.roomId;
      publisher.userId = kUserId;
      publisher.roomCallback = entered.callback;
      publisher.signallingClient = client_;
      publisher.mediaEngine = room.mediaEngine();
      publisher.callbackPool = room.callbackPool();
      publisher.publishId = 7001;
      auto mic = std::make_shared<AudioPublisher>(loop_, room.nextIceLoop(), publisher);
      // The second publication differs from the first only in its id and source, so the room holds
      // two entries in the same map and must release both.
      publisher.publishId = 7002;
      publisher.sourceType = AudioSourceType::kScreen;
      auto screenAudio = std::make_shared<AudioPublisher>(loop_, room.nextIceLoop(), publisher);
      AudioSubscriberConfig subscriber;
      subscriber.roomId = entered.roomId;
      subscriber.localUserId = kUserId;
      subscriber.remoteUserId = "olga";
      subscriber.streamId = "olga-mic";
      subscriber.subscribeId = 7003;
      subscriber.roomCallback = entered.callback;
      subscriber.signallingClient = client_;
      subscriber.mediaEngine = room.mediaEngine();
      subscriber.callbackPool = room.callbackPool();
      auto subscription = std::make_shared<AudioSubscriber>(loop_, room.nextIceLoop(), subscriber);
      // Only weak references leave this function. The shared ones end with it, so that afterwards
      // the room's maps are what keeps the three streams.
      held = {mic, screenAudio, subscription};
      room.addAudioPublicationForTesting(7001, mic);
      room.addAudioPublicationForTesting(7002, screenAudio);
      room.addAudioSubscriptionForTesting(7003, subscription);
    });

    // Counted for any cause; the check after the drop looks for the line with the expected number
    // and wants exactly one more.
    const size_t dropLines = logs_.count("room(" + entered.roomId + ") occurs drop, cause: ");
    push(entered, drop(row.cause));
    ASSERT_TRUE(waitFor([&] { return entered.callback->count("onExitRoom") == 1; }));
    // Whatever else the room posted for the drop has run by now.
    ASSERT_TRUE(testing::drainPool(*entered.room->callbackPool()));
    // The three streams held the same callback and pool. An exact list of one report shows that
    // their release told the callback nothing.
    EXPECT_EQ(entered.callback->descriptions(),
              (std::vector<std::string>{"onExitRoom(" + std::to_string(row.reason) + ")"}));
    EXPECT_EQ(entered.callback->calls()[0].thread, worker);

    // These start with values the checks below would refuse, so the test passes only if the loop
    // has really filled them in.
    bool dropped = false;
    RoomStateType state = RoomStates::Created;
    std::vector<size_t> counts;
    bool source = true;
    // onExitRoom is posted before the room is torn down, so its arrival does not mean the
    // tear-down is over. This function waits its turn on the loop behind the drop's handler and
    // therefore sees the state after release().
    onRoomLoop([&] {
      dropped = entered.room->isDropped();
      state = entered.room->state();
      counts = entered.room->streamCountsForTesting();
      source = entered.room->hasMixedAudioSourceForTesting();
    });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(state, RoomStates::kDestroyed);
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(held.mic.expired() && held.screenAudio.expired() && held.subscription.expired());
    EXPECT_FALSE(source);
    EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource(entered.roomId), nullptr);
    // The room writes this line last, after release(), so it can only be relied on once the loop
    // has been waited for.
    EXPECT_EQ(logs_.count("room(" + entered.roomId + ") occurs drop, cause: " + std::to_string(row.wireCause)),
              dropLines + 1);
    EXPECT_GE(logs_.count("exit room when receive drop notification in threadloop"), 1u);
    // Torn down locally: the service hears no logout, unpublish or unsubscribe.
    for (const std::string& method : methodsSentBy(entered.roomId)) {
      EXPECT_NE(method, "logout");
      EXPECT_NE(method, "unpublish");
      EXPECT_NE(method, "unsubscribe");
    }

    // Anything later finds the room out: "not in room", nothing reported.
    const size_t notInRoom = logs_.count("not in room");
    crovik::DropByServer again;
    again.cause = crovik::DropCause::kRepeatLogin;
    // Handed straight to the room from the test's thread, without going through the service; the
    // room passes it to its loop, where the state is checked.
    entered.room->onNotification(entered.roomId, crovik::NotificationType::kDrop, again);
    crovik::ParticipantLeave late;
    late.userId = "olga";
    entered.room->onNotification(entered.roomId, crovik::NotificationType::kParticipantLeave, late);
    // An empty function, run for its place in the queue: when it returns, the loop has dealt with
    // both notifications above.
    onRoomLoop([] {});
    ASSERT_TRUE(testing::drainPool(*entered.room->callbackPool()));
    // Both are refused on the room's state before their kinds are looked at, one line each. The
    // second drop therefore cannot report a second exit.
    EXPECT_EQ(logs_.count("not in room"), notInRoom + 2);
    EXPECT_EQ(entered.callback->size(), 1u);
  }
}

TEST_F(RoomNotificationsTest, DestroyingADroppedRoomOnlyLogsTheRefusedChange) {
  EnteredRoom entered = enterRoom("notifications-drop-destroy");
  push(entered, drop("kicked"));
  ASSERT_TRUE(waitFor([&] { return entered.callback->count("onExitRoom") == 1; }));
  // The drop has already put the room in kDestroyed, so the destructor's own change to that state
  // is refused and logged.
  const std::string refusedLine = "Room : INVALID state change from kDestroyed to kDestroyed";
  const size_t refused = logs_.count(refusedLine);
  // Weak, so that the test can see the pool go without keeping it alive.
  const std::weak_ptr<ThreadPool> pool = entered.room->callbackPool();
  // The fixture's list and `entered` both hold the room, so both references are dropped, in one
  // step on the loop.
  onRoomLoop([&] {
    rooms_.clear();
    entered.room.reset();
  });
  // The signalling thread may still hold the room while it returns from
  // handing over the drop; whoever lets go last, the room is destroyed on
  // its loop, and its destructor logs the refused change only after it has
  // handed its pool to the reaper.
  ASSERT_TRUE(waitFor([&] { return logs_.count(refusedLine) >= refused + 1; }));
  // The reaper stops the pool on its own thread; the pool is gone once
  // that is done.
  ThreadPoolReaper::instance().drain();
  ASSERT_TRUE(pool.expired());
  // The wait above accepts more than one line; here it must be exactly one, which also shows the
  // room was destroyed once.
  EXPECT_EQ(logs_.count(refusedLine), refused + 1);
  // The drop's own report and nothing from the destruction.
  EXPECT_EQ(entered.callback->descriptions(), (std::vector<std::string>{"onExitRoom(1)"}));
}

TEST_F(RoomNotificationsTest, NotificationBeforeTheRoomHasEnteredIsNotInRoom) {
  // The login gets no answer, so the room stays entering.
  server_->script({{"method", "login"}, {"silent", true}});
  // Waiting for the entering reports would only time out, as the unanswered login keeps them from
  // coming.
  const EnteredRoom entering = enterRoom("notifications-entering", /*untilEntered=*/false);
  // Once the service has a request from the room, entering is under way, and the state read next
  // is no longer the one from before it began.
  ASSERT_TRUE(waitFor([&] { return !methodsSentBy(entering.roomId).empty(); }));
  RoomStateType state = RoomStates::Created;
  onRoomLoop([&] { state = entering.room->state(); });
  // Fatal, because in another state the refusal below would not be about a room that is still
  // entering.
  ASSERT_EQ(state, RoomStates::Entering);

  const size_t notInRoom = logs_.count("not in room");
  // As the signalling thread would hand it over.
  crovik::ParticipantJoin early;
  // The record carries a participant, because the join handler quietly drops one without. With
  // that, an empty callback would say nothing about the state check.
  early.participant = std::make_shared<Participant>(Participant{"pat", "", ""});
  entering.room->onNotification(entering.roomId, crovik::NotificationType::kParticipantJoin, early);
  onRoomLoop([] {});
  ASSERT_TRUE(testing::drainPool(*entering.room->callbackPool()));
  EXPECT_EQ(logs_.count("not in room"), notInRoom + 1);
  EXPECT_EQ(entering.callback->size(), 0u);
}

// One leave record is used for both cases: first under a kind number with no case in the switch,
// then under kDrop, where the cast to the drop record gives null. Neither may report anything or
// end the room.
TEST_F(RoomNotificationsTest, UnknownKindOrAMismatchedRecordIsDiscarded) {
  const EnteredRoom entered = enterRoom("notifications-unknown");
  crovik::ParticipantLeave record;
  record.userId = "rae";
  // As the signalling thread would hand them over; they reach the loop
  // before the sentinel, which goes through the service afterwards.
  entered.room->onNotification(entered.roomId, static_cast<crovik::NotificationType>(7), record);
  entered.room->onNotification(entered.roomId, crovik::NotificationType::kDrop, record);
  EXPECT_EQ(reportsUpToSentinel(entered), (std::vector<std::string>{kSentinelReport}));
  // Starts as true, so that the check needs the loop to have set it to false.
  bool dropped = true;
  onRoomLoop([&] { dropped = entered.room->isDropped(); });
  EXPECT_FALSE(dropped);
}

TEST_F(RoomNotificationsTest, ReleasedCallbackDiscardsTheNotification) {
  EnteredRoom entered = enterRoom("notifications-released");
  // The worker holds the callback for each report it delivers; the enter's
  // reports have let go of it once the pool has drained.
  ASSERT_TRUE(testing::drainPool(*entered.room->callbackPool()));
  const std::weak_ptr<RecordingRoomCallback> watched = entered.callback;
  entered.callback.reset();
  // Fatal, because the room finds the callback through a weak reference; if anything still held
  // it, the pushes below would be reported as usual.
  ASSERT_TRUE(watched.expired());

  const size_t released = logs_.count("roomCallback is nullptr");
  const size_t joinLines = logs_.count("user:quinn() enter room(");
  push(entered, join("quinn"));
  push(entered, drop("kicked"));
  // One line for each push. Waiting for both means the drop has been handled too, so the state
  // read next is the one it left behind.
  EXPECT_TRUE(waitFor([&] { return logs_.count("roomCallback is nullptr") == released + 2; }));
  // Discarded before any kind is looked at: not even a drop ends the room.
  bool dropped = true;
  RoomStateType state = RoomStates::Created;
  onRoomLoop([&] {
    dropped = entered.room->isDropped();
    state = entered.room->state();
  });
  EXPECT_FALSE(dropped);
  // The same drop ends a room whose callback is alive. Here the room stays entered, because the
  // missing callback is noticed before the switch over the kinds.
  EXPECT_EQ(state, RoomStates::Entered);
  ASSERT_TRUE(testing::drainPool(*entered.room->callbackPool()));
  // The join's line belongs to its report; an unchanged count after the pool has drained shows
  // that no report was posted for it.
  EXPECT_EQ(logs_.count("user:quinn() enter room("), joinLines);
}

}  // namespace room_notifications_test
}  // namespace mervo
