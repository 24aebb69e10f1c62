/*
 * Drives a real NqRTCLogReport through its public calls and compares the JSON it produces with
 * literal texts, using in-memory recorders in place of the log provider, the log intake and the
 * identity handler. A fresh ReportFixture starts in the not-entered state, where records can only
 * be seen through queuedEvents() and queuedPointEvents(); enter() moves it to the entered state,
 * where they show up at the provider. Most tests are tables of named cases run in a loop with a
 * new fixture per case, so no queue or entry state carries over. The logger's writer and level are
 * process-wide, so the last test swaps them and puts them back.
 */
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

using json = nlohmann::json;
using Operation = std::function<void(NqRTCLogReport&)>;
using testing::LoggedEvent;

constexpr const char* kUser = "user-1";
constexpr const char* kRoom = "room-1";
// The expected texts spell this value out as "ruid-9" in the media records, so changing it here
// means changing those literals too.
constexpr const char* kRoomUniqueId = "ruid-9";

// The three values the room unique id handler receives, in its argument order. Equality is needed
// for comparing whole vectors of them, which checks the number of calls as well as their contents.
struct Identity {
  std::string userId, roomId, roomUniqueId;
  bool operator==(const Identity& o) const {
    return std::tie(userId, roomId, roomUniqueId) == std::tie(o.userId, o.roomId, o.roomUniqueId);
  }
};

// A report bound to a recording provider, with a recording log controller.
struct ReportFixture {
  // Leaves the report not entered, so a test that wants records at the provider must call enter()
  // first.
  ReportFixture() {
    report.setLogCallBackProvider(&provider);
    report.setLogIntake(&intake);
    // The handler captures the fixture's address, so the fixture has to stay where it was built.
    // The report's deleted copy operations already keep the fixture from being copied.
    report.setRoomUniqueIdHandler([this](const std::string& u, const std::string& r, const std::string& ruid) {
      identities.push_back({u, r, ruid});
    });
    // The room comes first here, while the handler above gets the user first. Both are strings, so
    // a swap compiles and shows up only in the identity checks.
    report.setRoomInfo(kRoom, kUser);
  }
  // An elapsed time of 0 or more means success. A successful entry hands over a record of its own,
  // code 1103 with "result:120" for the default, so the provider is not empty afterwards even when
  // nothing was queued.
  void enter(int32_t elapsed = 120) { report.onEnterRoom(elapsed, kRoomUniqueId, kRoom); }

  NqRTCLogReport report;
  testing::RecordingCoreLogCallback provider;
  testing::RecordingLogIntake intake;
  std::vector<Identity> identities;
};

// Comparing parsed values makes key order and spacing irrelevant but keeps types apart: the number
// -1337 does not equal the string "-1337". Malformed text throws, so a mistyped expectation can't
// pass as null.
json parse(const char* text) { return json::parse(text); }

// Takes plain integers so that a table row can also use values by their number. Rotation is an
// index, not degrees: the cases expect 1 to be written as 90 and 3 as 270.
MERVORenderParams renderParams(int32_t rotation, int32_t fillMode, int32_t mirrorType) {
  return MERVORenderParams{static_cast<MERVOVideoRotation>(rotation), fillMode, mirrorType, MERVOColorSpace_BT709_LIMITED};
}

// Each operation on an entered report must cause exactly one hand-over or none, however many
// elements the record array holds.
TEST(NqRTCLogReportTest, EventOperationsHandOverTheirRecordsOnceEntered) {
  struct Case {
    const char* name;
    Operation operation;
    // Differs from "[null]", which expects one hand-over whose array holds a null element, as for
    // a role or stream type that has no code.
    const char* record;  // nullptr: nothing is handed over
  };
  // The lambdas in the table capture these locals by reference, so they are declared before it and
  // must keep their values until the loop ends.
  MERVOParamsExt params;
  params.userId = "me";
  MERVOVideoEncParamExt encoder;  // 112, mode 0, 15 fps, 1000 and 500 kbit/s
  // Resolution 13 has no text, so its element is expected to keep code 1031 and lose only "v". The
  // mode of 1 turns "landscape" into "portrait", and the other three elements stay as for the
  // default parameters.
  MERVOVideoEncParamExt oddEncoder;
  oddEncoder.resolution = 13;
  oddEncoder.resMode = 1;
  MERVOAudioMusicParam music;
  music.id = 7;
  music.flag = true;
  // In the remote render rows each stream type has its own run of codes, starting at 1042 (big),
  // 1048 (small) and 1054 (screen) for rotation. Fill mode 0 adds 1, and modes 1 and 2 add 2;
  // mirror type 1 adds 3, type 2 adds 5 and type 0 gives null. So screen with (3, 0, 1) yields
  // 1054 with rotation 270, then 1055 and 1057. The interval 4000000000 is beyond the int32_t
  // range and so shows that it is written unsigned.
  const Case cases[] = {
      {"enter room names the user", [&](auto& r) { r.enterRoom(params); }, R"([{"c":1001,"v":"me"}])"},
      {"anchor role", [](auto& r) { r.switchRole(MERVORoleType_ANCHOR); }, R"([{"c":1003}])"},
      {"audience role", [](auto& r) { r.switchRole(MERVORoleType_AUDIENCE); }, R"([{"c":1004}])"},
      {"other role: one null element", [](auto& r) { r.switchRole(static_cast<MERVORoleType>(5)); }, "[null]"},
      {"mute local video", [](auto& r) { r.muteLocalVideo(true); }, R"([{"c":1008}])"},
      {"unmute local video", [](auto& r) { r.muteLocalVideo(false); }, R"([{"c":1009}])"},
      {"small remote view", [](auto& r) { r.startRemoteView("u", MERVOVideoStreamType_SMALL); },
       R"([{"c":1013,"v":"u"}])"},
      {"middle remote view: null element", [](auto& r) { r.startRemoteView("u", MERVOVideoStreamType_MIDDLE); },
       "[null]"},
      {"stop screen view", [](auto& r) { r.stopRemoteView("u", MERVOVideoStreamType_SUB); }, R"([{"c":1020,"v":"u"}])"},
      {"encoder parameters", [&](auto& r) { r.setVideoEncoderParam(encoder); },
       R"([{"c":1030,"v":"landscape"},{"c":1031,"v":"1280_720"},{"c":1032,"v":"15"},{"c":1033,"v":"1000"},{"c":1034,"v":"500"}])"},
      {"unknown resolution has no text", [&](auto& r) { r.setVideoEncoderParam(oddEncoder); },
       R"([{"c":1030,"v":"portrait"},{"c":1031},{"c":1032,"v":"15"},{"c":1033,"v":"1000"},{"c":1034,"v":"500"}])"},
      {"rotation 1 is 90 degrees", [](auto& r) { r.setVideoEncoderRotation(1); }, R"([{"c":1060,"v":"90"}])"},
      {"rotation 4 has no text", [](auto& r) { r.setVideoEncoderRotation(4); }, R"([{"c":1060}])"},
      {"local render parameters", [](auto& r) { r.setLocalRenderParams(renderParams(0, 0, 1)); },
       R"([{"c":1037},{"c":1038},{"c":1040}])"},
      {"screen render parameters", [](auto& r) { r.setRemoteRenderParams("u", MERVOVideoStreamType_SUB, renderParams(3, 0, 1)); },
       R"([{"c":1054,"v":"uid:u,rotation:270"},{"c":1055,"v":"u"},{"c":1057,"v":"u"}])"},
      {"camera render parameters, mirror type 0", [](auto& r) { r.setRemoteRenderParams("u", MERVOVideoStreamType_BIG, renderParams(1, 1, 0)); },
       R"([{"c":1042,"v":"uid:u,rotation:90"},{"c":1044,"v":"u"},null])"},
      {"small render parameters, mirror type 2", [](auto& r) { r.setRemoteRenderParams("u", MERVOVideoStreamType_SMALL, renderParams(0, 2, 2)); },
       R"([{"c":1048,"v":"uid:u,rotation:0"},{"c":1050,"v":"u"},{"c":1053,"v":"u"}])"},
      {"render parameters without user", [](auto& r) { r.setRemoteRenderParams(nullptr, MERVOVideoStreamType_BIG, renderParams(0, 0, 1)); },
       nullptr},
      {"render parameters of the middle stream", [](auto& r) { r.setRemoteRenderParams("u", MERVOVideoStreamType_MIDDLE, renderParams(0, 0, 1)); },
       nullptr},
      {"remote volume: user, then volume", [](auto& r) { r.setRemoteAudioVolume("u", 80); },
       R"([{"c":1081,"v":"u"},{"c":1081,"v":"80"}])"},
      {"capture volume", [](auto& r) { r.setAudioCaptureVolume(-5); }, R"([{"c":1082,"v":"-5"}])"},
      {"playout volume", [](auto& r) { r.setAudioPlayoutVolume(150); }, R"([{"c":1084,"v":"150"}])"},
      {"volume evaluation interval", [](auto& r) { r.enableAudioVolumeEvaluation(4000000000u); },
       R"([{"c":1086,"v":"4000000000"}])"},
      {"remote audio available", [](auto& r) { r.onUserAudioAvailable("u", 1); }, R"([{"c":1111,"v":"uid:u,available:1"}])"},
      {"remote audio of no user", [](auto& r) { r.onUserAudioAvailable(nullptr, 1); }, nullptr},
      {"remote user left", [](auto& r) { r.onRemoteUserLeaveRoom("u", 2); }, R"([{"c":1108,"v":"uid:u,reason:2"}])"},
      {"first screen frame", [](auto& r) { r.onFirstVideoFrame("u", MERVOVideoStreamType_SUB, 640, 360); },
       R"([{"c":1114,"v":"uid:u"}])"},
      {"role switch result", [](auto& r) { r.onSwitchRole(-3); }, R"([{"c":1106,"v":"errcode:-3"}])"},
      {"screen capture stopped records nothing", [](auto& r) { r.onScreenCaptureStoped(0); }, nullptr},
      {"error after entry has no special path", [](auto& r) { r.onError(-1337, "", nullptr); }, R"([{"c":8801,"v":-1337}])"},
      {"unlisted error code", [](auto& r) { r.onError(-1, "", nullptr); }, nullptr},
      {"code 0 with extra information", [](auto& r) { int extra = 0; r.onError(0, "", &extra); }, nullptr},
      {"music event 1132", [](auto& r) { r.reportMusicEvent1132(7); }, R"([{"c":1132,"v":"id:7"}])"},
      {"music started with the option set", [&](auto& r) { r.startPlayMusic(music); }, R"([{"c":1133,"v":"id:7"}])"},
      {"music volume", [](auto& r) { r.reportMusicVolume1140(7, 60); }, R"([{"c":1140,"v":"id:7,vol:60"}])"},
      {"all music volume", [](auto& r) { r.reportAllMusicVolume(30); }, R"([{"c":1138,"v":"vol:30"}])"},
      {"music position", [](auto& r) { r.reportMusicPosition(7, 1500); }, R"([{"c":1144,"v":"id:7,pts:1500"}])"},
      {"music switch without pointer", [](auto& r) { r.reportMusicSwitch(0); }, R"([{"c":1142}])"},
      {"music result failed", [](auto& r) { r.onMusicResult1145(7, -2); }, R"([{"c":1146,"v":"id:7"}])"},
      {"second music result succeeded", [](auto& r) { r.onMusicResult1147(7, 0); }, R"([{"c":1147,"v":"id:7"}])"},
      {"audio effect hooks record nothing", [](auto& r) { r.audioEffectHook(1); r.setVoiceCaptureVolume(3); r.onMusicProgress(7, 1, 2); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    f.enter();
    // Counted after enter(), because the entry's own record is already at the provider.
    const size_t before = f.provider.events().size();
    c.operation(f.report);
    const auto events = f.provider.events();
    if (!c.record) {
      // Only the count is compared here, since the last recorded event is still the entry's and
      // says nothing about the operation.
      EXPECT_EQ(events.size(), before);
      continue;
    }
    // Must hold before back() is examined, otherwise the entry record would be compared instead. A
    // failure ends the whole test, so later rows don't run.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().message, parse(c.record)) << events.back().message.dump();
    // Event records carry category "0"; media records carry "1", as the flush test below shows.
    EXPECT_EQ(events.back().category, "0");
    EXPECT_EQ(events.back().userId, kUser);
    EXPECT_EQ(events.back().roomId, kRoom);
  }
}

// The code field alone may mark an entry start or failure. Three rows carry 8001 or 8801 as digits
// inside a user id or a volume, where a search through the serialized text would match by mistake.
TEST(NqRTCLogReportTest, EntryRecordRestartsTheQueueByItsCode) {
  struct Case {
    const char* name;
    Operation operation;
    size_t queued;        // entries after the operation, behind three queued ones
    bool startsEntry;
  };
  const Case cases[] = {
      {"the enter-start record", [](auto& r) { r.onError(0, "", nullptr); }, 1, true},
      {"a user id containing 8001", [](auto& r) { r.startRemoteView("a8001b", MERVOVideoStreamType_SMALL); }, 4, false},
      {"a number containing 8001", [](auto& r) { r.setAudioCaptureVolume(18001); }, 4, false},
      {"a user id containing 8801", [](auto& r) { r.muteRemoteAudio("x8801", true); }, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    // Three ordinary records wait first. An entry start replaces them, leaving 1 entry; any other
    // record joins them, making 4.
    f.report.startLocalPreview();
    f.report.startLocalAudio();
    f.report.stopAllRemoteView();
    c.operation(f.report);
    const auto queued = f.report.queuedEvents();
    ASSERT_EQ(queued.size(), c.queued);
    EXPECT_TRUE(f.intake.events().empty()) << "nothing is written at once";
    EXPECT_TRUE(f.provider.events().empty());
    if (c.startsEntry) {
      EXPECT_EQ(queued[0], parse(R"([{"c":8001,"v":0}])"));
      EXPECT_EQ(f.report.enterEvent(), queued[0]);
    } else {
      // Code 1005 comes from startLocalPreview(), the first call, so finding it in front shows
      // that nothing older was discarded.
      EXPECT_EQ(queued[0], parse(R"([{"c":1005}])"));
      EXPECT_TRUE(f.report.enterEvent().is_null());
    }
  }
}

// Before entry an error can't wait for a room that may never be entered, so it goes to the intake
// as one combined array: the error elements first, then the kept 8001 record if an entry had
// started.
TEST(NqRTCLogReportTest, ErrorRecordBeforeEntryIsWrittenAtOnceWithTheEntryEvents) {
  struct Case {
    const char* name;
    bool entryStarted;
    int32_t code;
    const char* written;
  };
  // Codes -3001 and -3392 give both a 1104 and an 8801 element, while -1338 gives 8801 alone. The
  // values are numbers here, unlike the "result:..." text that onEnterRoom() records under 1104.
  const Case cases[] = {
      {"entry error with the kept entry", true, -3001,
       R"([{"c":1104,"v":-3001},{"c":8801,"v":-3001},{"c":8001,"v":0}])"},
      {"custom data error with the kept entry", true, -1338, R"([{"c":8801,"v":-1338},{"c":8001,"v":0}])"},
      {"entry error without an entry", false, -3392, R"([{"c":1104,"v":-3392},{"c":8801,"v":-3392}])"},
  };
  MERVOParamsExt params;
  params.userId = "me";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    // Has to precede enterRoom(), because an entry start discards what is queued and would take
    // the 1001 record with it.
    if (c.entryStarted) f.report.onError(0, "", nullptr);
    f.report.enterRoom(params);
    // Holds the 8001 and 1001 records when an entry was started, or 1001 alone. The written array
    // has no 1001 element, so the error takes along the kept entry record and not the whole queue.
    const auto queuedBefore = f.report.queuedEvents();
    f.report.onError(c.code, "message", nullptr);
    const auto written = f.intake.events();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].message, parse(c.written)) << written[0].message.dump();
    // Empty although the fixture has set both a room and a user: records written through the
    // intake carry no identity and no category.
    EXPECT_EQ(written[0].userId, "");
    EXPECT_EQ(written[0].roomId, "");
    EXPECT_EQ(written[0].category, "");
    EXPECT_EQ(f.report.queuedEvents(), queuedBefore) << "the event queue is unchanged";
    EXPECT_TRUE(f.provider.events().empty());
  }
}

// Expected order at the provider: queued events oldest first, then the entry's own result, then
// the queued media records.
TEST(NqRTCLogReportTest, SuccessfulEntryFlushesInQueueOrder) {
  ReportFixture f;
  f.report.onError(0, "", nullptr);
  f.report.startRemoteView("u", MERVOVideoStreamType_SMALL);
  f.report.pushEvent(json("not an array"));
  // One element has no "ruid" and the other a stale one. Both stay as they are while queued and
  // leave with the current id, so stamping happens at hand-over and overwrites.
  f.report.pushPointEvent(parse(R"([{"med_type":"sys"},{"med_type":"mic","ruid":"old"}])"));
  EXPECT_EQ(f.report.queuedPointEvents()[0], parse(R"([{"med_type":"sys"},{"med_type":"mic","ruid":"old"}])"))
      << "queued unchanged";
  f.enter(120);

  const auto events = f.provider.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, parse(R"([{"c":8001,"v":0}])"));
  EXPECT_EQ(events[1].message, parse(R"([{"c":1013,"v":"u"}])"));
  EXPECT_EQ(events[2].message, parse(R"([{"c":1103,"v":"result:120"}])")) << "the value that is no array is dropped";
  EXPECT_EQ(events[3].message, parse(R"([{"med_type":"sys","ruid":"ruid-9"},{"med_type":"mic","ruid":"ruid-9"}])"));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].category, i < 3 ? "0" : "1") << i;
    EXPECT_EQ(events[i].userId, kUser);
    EXPECT_EQ(events[i].roomId, kRoom);
  }
  // Exactly one call, although four records were handed over: the identity is announced per entry,
  // not per record.
  EXPECT_EQ(f.identities, (std::vector<Identity>{{kUser, kRoom, kRoomUniqueId}}));
  EXPECT_TRUE(f.report.isEntered());
  EXPECT_TRUE(f.report.queuedEvents().empty());
  EXPECT_TRUE(f.report.queuedPointEvents().empty());

  // Once entered, a media record bypasses the queue but is still stamped.
  f.report.pushPointEvent(parse(R"([{"med_type":"camera"}])"));
  EXPECT_EQ(f.provider.events().back().message, parse(R"([{"med_type":"camera","ruid":"ruid-9"}])"));
}

// Every row ends not entered; what differs is how many records reached the provider and which ones
// still wait.
TEST(NqRTCLogReportTest, FailedEntryAndExitReturnToQueueing) {
  struct Case {
    const char* name;
    std::vector<Operation> steps;
    size_t handedOver;
    std::vector<const char*> queued;
    bool entered;
  };
  // In the exit row the provider gets two records, 1103 from the entry and 1105 from the exit, and
  // the later startLocalAudio() is queued as 1071. So the exit record is handed over before the
  // report goes back to queueing. In the last row exitRoom() leaves no record of itself either.
  const Case cases[] = {
      {"failed entry waits in the queue", {[](auto& r) { r.onEnterRoom(-3308, "", kRoom); }}, 0,
       {R"([{"c":1104,"v":"result:-3308"}])"}, false},
      {"the next entry start discards the failed entry",
       {[](auto& r) { r.onEnterRoom(-3308, "", kRoom); }, [](auto& r) { r.onError(0, "", nullptr); }}, 0,
       {R"([{"c":8001,"v":0}])"}, false},
      {"exit while entered hands over its record, then queues",
       {[](auto& r) { r.onEnterRoom(5, kRoomUniqueId, kRoom); }, [](auto& r) { r.onExitRoom(0); },
        [](auto& r) { r.startLocalAudio(); }},
       2, {R"([{"c":1071}])"}, false},
      {"leaving before entry empties both queues",
       {[](auto& r) { r.startLocalAudio(); }, [](auto& r) { r.pushPointEvent(json::array({json::object()})); },
        [](auto& r) { r.exitRoom(); }},
       0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f;
    for (const Operation& step : c.steps) step(f.report);
    const auto events = f.provider.events();
    ASSERT_EQ(events.size(), c.handedOver);
    // Only the exit row expects two hand-overs; index 0 is the entry's result.
    if (c.handedOver == 2) {
      EXPECT_EQ(events[1].message, parse(R"([{"c":1105,"v":"reason:0"}])"));
    }
    std::vector<json> expected;
    for (const char* text : c.queued) expected.push_back(parse(text));
    EXPECT_EQ(f.report.queuedEvents(), expected);
    EXPECT_TRUE(f.report.queuedPointEvents().empty());
    EXPECT_EQ(f.report.isEntered(), c.entered);
  }
}

TEST(NqRTCLogReportTest, WithoutProviderRecordsAreDropped) {
  ReportFixture f;
  // Replaces the fixture's provider, which stays alive only to show that nothing reaches it any
  // more.
  f.report.setLogCallBackProvider(nullptr);
  f.enter();
  f.report.startLocalAudio();
  f.report.forwardPointEvent(json::array({json{{"c", 1}}}));
  EXPECT_TRUE(f.provider.events().empty());
  // Being entered decides the route, not having a provider: a record with nobody to take it is
  // dropped and does not return to the queue.
  EXPECT_TRUE(f.report.queuedEvents().empty());
  f.report.clearEvents();
  f.report.flushEvents();
  EXPECT_TRUE(f.provider.events().empty());
}

// Lines the logger writes while the test runs.
struct CapturedLog {
  // The logger takes a plain function pointer that can't capture anything, so the lines live in a
  // static. It outlasts the test and therefore has to be cleared before use.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> seen;
    return seen;
  }
  // Copies exactly length bytes and does not rely on a terminating zero. The list has no lock, so
  // lines must arrive from one thread at a time.
  static void writer(int, const char* data, int length) { lines().emplace_back(data, static_cast<size_t>(length)); }
};

TEST(NqRTCLogReportTest, QueuesBeforeEntryDropTheOldestAndSayHowManyOnce) {
  const XlogFunc previousWriter = logGetWriter();
  const int previousLevel = logLevel();
  CapturedLog::lines().clear();
  logSetWriter(&CapturedLog::writer);
  // Keeps less severe lines out, since the test counts every captured line.
  logSetLevel(kLogWarn);
  {
    // Lives in an inner block so that it is destroyed while the capturing writer is still
    // installed; a line logged during destruction would count too.
    ReportFixture f;
    const size_t extra = 2;
    // Pushes 1502 records with volumes 0 to 1501 into a queue bounded at 1500, so 0 and 1 are
    // dropped and "2" is in front.
    for (size_t i = 0; i < NqRTCLogReport::kMaxQueuedEvents + extra; ++i) f.report.setAudioCaptureVolume(static_cast<int32_t>(i));
    for (size_t i = 0; i < NqRTCLogReport::kMaxQueuedPointEvents + extra; ++i) {
      // The array is built explicitly because nlohmann::json may, depending on the compiler, copy
      // a single value in plain braces instead of wrapping it.
      f.report.pushPointEvent(json::array({json{{"n", i}}}));
    }
    const auto queued = f.report.queuedEvents();
    ASSERT_EQ(queued.size(), NqRTCLogReport::kMaxQueuedEvents);
    EXPECT_EQ(queued.front(), parse(R"([{"c":1082,"v":"2"}])")) << "the oldest two are gone";
    ASSERT_EQ(f.report.queuedPointEvents().size(), NqRTCLogReport::kMaxQueuedPointEvents);
    EXPECT_EQ(f.report.queuedPointEvents().front(), parse(R"([{"n":2}])"));
    EXPECT_TRUE(CapturedLog::lines().empty()) << "nothing is said per dropped record";
    // Entry empties both queues and is where the two drop lines are due. The exit and the clear
    // that follow must not repeat them.
    f.enter();
    f.report.onExitRoom(0);
    f.report.clearEvents();
    // 1500 events, 1500 media records, the entry's result and the exit's record make 3002. The
    // result record did not push out a third event, or the log would say 3.
    EXPECT_EQ(f.provider.events().size(), NqRTCLogReport::kMaxQueuedEvents + NqRTCLogReport::kMaxQueuedPointEvents + 2);
  }
  // The captured lines are examined only after the writer is put back, so later logging can't
  // change the count.
  logSetWriter(previousWriter);
  logSetLevel(previousLevel);
  ASSERT_EQ(CapturedLog::lines().size(), 2u);
  // Searches for a part of the line because the logger may add its own prefix. Events come before
  // media records, in the order the queues are flushed.
  EXPECT_NE(CapturedLog::lines()[0].find("log report dropped 2 events"), std::string::npos) << CapturedLog::lines()[0];
  EXPECT_NE(CapturedLog::lines()[1].find("log report dropped 2 media records"), std::string::npos)
      << CapturedLog::lines()[1];
}

}  // namespace
}  // namespace mervo
