/*
 * Checks the root controller's command handlers from the outside: a command is pushed in as if it
 * came from the socket, and the test then looks at the commands sent back, the calls the
 * controller recorded, the shared room and user state, or the log. Time moves only through
 * advance(), which makes the one-second media delay exact. Much of the state lives in shared
 * managers, so table tests put it back by hand at the start of each row. Whether a room state
 * counts as the first depends on the stored model, which tests set to null to begin again.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/window_chrome/qvim_header_view.h"

#include <chrono>

namespace root_socket_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;
using testsupport::occurrences;

class RootCommandsTest : public RootSocketTest {
 protected:
  // Without an argument the room state carries no fields at all, so the handler works with the
  // model's defaults.
  void roomState(const json& data = json::object()) { push("NOTIFY_MEETING_INFO", data); }
};

// Looks only at whether slots are filled, not at what the handlers do. The expectations are
// grouped by topic because one failed group does not tell which slot is empty.
TEST_F(RootCommandsTest, OnlyTheBuiltHandlersAreInstalledOnANewCommandLayer) {
  const auto& commands = *root()->socketCommandMgr();
  EXPECT_TRUE(commands.onMeetingStartInfo() && commands.onRspQueryMeetingTime() && commands.onMeetingInfo() &&
              commands.onAttendeeLeave() && commands.onNotifyLeave() && commands.onAttendeeJoin() &&
              commands.onRespSetMeetingAttendeeInfo() && commands.onQueryMeetingAttendeeInfo());
  EXPECT_TRUE(commands.onEndMeeting() && commands.onRemoteLogin() && commands.onForceOccupy() &&
              commands.onMeetingRoomRemainTime() && commands.onExtendMeetingTimeTip() &&
              commands.onRspExtendMeetingTime() && commands.onWarnFraud() && commands.onNtyEndMeetingInfo() &&
              commands.audioOffsetLimit() && commands.audioWaitTimeout())
      << "the commands that end or limit the stay";
  EXPECT_TRUE(commands.onMuteAll() && commands.onUnMuteAll() && commands.onRespKick() && commands.onRespChangeName() &&
              commands.onNotifyChangeName() && commands.onRespSetRole() && commands.onNotifyRoleChange() &&
              commands.onAskSoundSwitch() && commands.onAskCameraSwitch() && commands.onNotifyLock() &&
              commands.onCameraSwitchResult() && commands.onRespSetMuteWhenJoin() &&
              commands.onNotifySetMuteWhenJoin() && commands.onNotifySetShareRange())
      << "the moderation commands";
  EXPECT_TRUE(commands.onNotifyWaitRoomAttendeeJoin() && commands.onResponseStartWaitingRoom() &&
              commands.onResponseCloseWaitingRoom() && commands.onNotifyQuitWaitingRoom() &&
              commands.onResponseWaitingRoomEnterMeeting() && commands.onResponseRemoveWaitingRoom() &&
              commands.onResponseAllWaitingRoomEnterMeeting() && commands.onResponseAllRemoveWaitingRoom() &&
              commands.onResponseQueryWaitingRoom())
      << "the host's waiting-room commands";
  // Joined with "or" under EXPECT_FALSE, so a single filled slot among the four is enough to fail.
  EXPECT_FALSE(commands.onNotifyWaitRoomMeetingInfo() || commands.onNotifyStartWaitingRoom() ||
               commands.onNotifyCloseWaitingRoom() || commands.onResponseQuitWaitingRoom())
      << "the waiting client's own commands get no reaction from the meeting window";
  EXPECT_TRUE(commands.onChatMessage() && commands.onRespSetChatRange() && commands.onNotifySetChatRange() &&
              commands.onNotifyEstablishFocusVideo() && commands.onNotifyUndoFocusVideo() &&
              commands.onNotifyReplaceFocusVideo() && commands.onRespEstablishFocusVideo() &&
              commands.onRespUndoFocusVideo() && commands.onRespReplaceFocusVideo() &&
              commands.onNotifyAllSwitchWatermark() && commands.onRespSwitchWatermark() &&
              commands.onRspScreenWatermarkSwitch() && commands.onRspScreenWatermarkEffectiveUser())
      << "chat, focus video and watermark";
  EXPECT_TRUE(commands.onRespSwitchWhiteboardShare() && commands.onNotifySwitchWhiteboardShare() &&
              commands.onRespSwitchWhiteboardCollab() && commands.onNotifySwitchWhiteboardCollab() &&
              commands.onRespStartReport() && commands.onRespEndReport() && commands.onNotifyStartReport() &&
              commands.onNotifyEndReport() && commands.onRespSetReportLayout() && commands.onNotifySetReportLayout() &&
              commands.onRespAbsentAttendeeList() && commands.onNotifyAbsentAttendeeCallStatusChange() &&
              commands.onRespRemoveAbsentAttendees() && commands.onRespCall() && commands.onNotifyRespCall() &&
              commands.onNotifyRespRemoveAbsentAttendees() && commands.onNotifySetGlobalPerspectiveLayout() &&
              commands.onNotifySetSpecifyMemberPerspectiveLayout() &&
              commands.onNotifySetSingleGlobalPerspectiveLayout() && commands.onRespMeetingCustomLayout())
      << "whiteboard, cloud recording, call invitations and layout";
  // The copy keeps the old layer alive during the comparison. If it were freed first, the new
  // layer could land at the same address and look like the old one.
  const auto first = root()->socketCommandMgr();
  root()->connectWebSocket();
  EXPECT_NE(root()->socketCommandMgr(), first) << "each socket has a command layer of its own";
  EXPECT_TRUE(root()->socketCommandMgr()->onMeetingInfo());
}

// Each row sends a first room state and lists the media calls expected exactly one second later.
// The list is compared in order, so with both allowed the camera must come before the microphone,
// as the handler schedules them.
TEST_F(RootCommandsTest, TheFirstRoomStateStartsTheCameraAndTheMicrophoneOneSecondLaterUnlessForbidden) {
  struct Row {
    const char* proves;
    bool hasLaunchRecord;
    bool cameraForbid;
    bool soundForbid;
    bool allSoundOff;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"nothing forbidden, room not muted", true, false, false, false, {"camera", "micOn"}},
      {"an all-muted room keeps the microphone off", true, false, false, true, {"camera"}},
      {"a forbidden camera stays off", true, true, false, false, {"micOn"}},
      {"a forbidden microphone stays off", true, false, true, false, {"camera"}},
      {"both forbidden", true, true, true, false, {}},
      {"no launch record starts nothing", false, false, false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // With no stored model the next room state counts as the first again; otherwise only the first
    // row would start any media.
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
    QvMeetingCrtRoomInfoMgr::shared().setPreModel(row.hasLaunchRecord ? launchRecord(row.cameraForbid, row.soundForbid)
                                                                      : nullptr);
    root()->calls.clear();
    roomState({{"allSoundOff", row.allSoundOff}});
    // 999 ms must show nothing and the next millisecond everything, which pins the delay to 1000
    // ms from both sides.
    advance(999ms);
    EXPECT_EQ(root()->count("camera") + root()->count("micOn"), 0) << "not before the second";
    advance(1ms);
    std::vector<std::string> media;
    for (const auto& call : root()->calls)
      if (call == "camera" || call == "micOn") media.push_back(call);
    EXPECT_EQ(media, row.calls);
  }
}

// Each row sends a first state with mute-all at time 100, then a later one, and checks only what
// the second causes. closesMic depends on the time being newer than 100, resendsMic on the
// microphone being open, so the two columns vary independently.
TEST_F(RootCommandsTest, ALaterRoomStateReappliesMuteAllAndTheMicrophoneWithoutASecondSetUp) {
  struct Row {
    const char* proves;
    bool allSoundOff;
    int64_t allSoundOffTime;
    bool micOpen;
    bool closesMic;
    bool resendsMic;
  };
  const Row rows[] = {
      {"a newer mute-all closes the open microphone", true, 200, true, true, true},
      {"the mute-all already recorded changes nothing", true, 100, false, false, false},
      {"an older mute-all changes nothing", true, 50, false, false, false},
      {"no mute-all, open microphone: its state is sent again", false, 0, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    room.setMeetingInfoModel(nullptr);
    room.setPreModel(launchRecord(false, false));
    QvMeetingManager::shared().myself()->setAudioAvailable(false);
    roomState({{"allSoundOff", true}, {"allSoundOffTime", 100}});
    // Lets the first state's delayed camera start fire before the calls are cleared. Left pending,
    // it would be counted against the later room state.
    advance(1s);
    QvIMHeaderView* header = root()->headerView();
    root()->calls.clear();
    root()->link->sent.clear();
    // Set between the two room states, because the later one reads it to decide whether to send
    // the microphone state again.
    QvMeetingManager::shared().myself()->setAudioAvailable(row.micOpen);

    roomState({{"allSoundOff", row.allSoundOff}, {"allSoundOffTime", row.allSoundOffTime}});
    // Waits as long as a first state's media delay, so a camera or microphone start scheduled by
    // mistake would show up in the counts below.
    advance(1s);
    EXPECT_EQ(root()->count("micOff"), row.closesMic ? 1 : 0);
    const std::vector<json> micOn{json{{"switchStatus", "on"}}};
    EXPECT_EQ(sent("SOUND_SWITCH"), row.resendsMic ? micOn : std::vector<json>());
    EXPECT_EQ(root()->count("camera") + root()->count("micOn"), 0) << "a later room state switches nothing on";
    EXPECT_EQ(root()->count("queryMeetingMaxDuration"), 0);
    EXPECT_EQ(root()->headerView(), header);
    // The record follows the room even backwards: after 100, the rows with 50 and 0 leave 50 and
    // 0.
    EXPECT_EQ(room.allSoundOffTime(), row.allSoundOffTime) << "the room's time becomes the local record";
    EXPECT_EQ(sent("QUERY_MEETING_TIME").size(), 1u) << "every room state asks for the meeting time";
  }
}

// The first four lines check the mapping by itself, the table checks the whole choice. A stored
// speech language beats the system's: in the fourth row the system is "en-GB", but the stored "中文"
// makes it "cn".
TEST_F(RootCommandsTest, SubtitleLanguagesFollowTheStoredChoiceElseTheSystemLanguage) {
  EXPECT_EQ(QvMeetingRootViewCtl::subtitleLanguageForSystemLanguage("en-GB"), "en");
  EXPECT_EQ(QvMeetingRootViewCtl::subtitleLanguageForSystemLanguage("EN-us"), "en");
  EXPECT_EQ(QvMeetingRootViewCtl::subtitleLanguageForSystemLanguage("zh-Hans"), "cn");
  EXPECT_EQ(QvMeetingRootViewCtl::subtitleLanguageForSystemLanguage(""), "cn");

  struct Row {
    const char* proves;
    std::vector<std::string> system;
    std::optional<std::string> speak;
    std::optional<std::string> translate;
    std::string lang;
    std::optional<json> translation;  // none: not sent
    bool speakByUser;
  };
  const Row rows[] = {
      {"British English system", {"en-GB", "zh-Hans"}, std::nullopt, std::nullopt, "en", std::nullopt, true},
      {"Chinese system", {"zh-Hans-CN"}, std::nullopt, std::nullopt, "cn", std::nullopt, true},
      {"no system language at all", {}, std::nullopt, std::nullopt, "cn", std::nullopt, true},
      {"stored speech language, no translation", {"en-GB"}, "中文", "不翻译", "cn",
       json{{"translateLang", ""}, {"switchStatus", false}}, false},
      {"stored speech and translation languages", {"zh-Hans"}, "英文", "中文", "en",
       json{{"translateLang", "cn"}, {"switchStatus", true}}, false},
      {"a stored speech language without a translation one translates nothing", {"zh-Hans"}, "英文", std::nullopt,
       "en", json{{"translateLang", ""}, {"switchStatus", false}}, false},
  };
  auto& subtitles = QvIMSubtitleManager::shared();
  auto& defaults = platform::foundation::UserDefaults::standard();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The source captures the row's list by value, because it stays installed after this pass of
    // the loop has ended.
    QvMeetingRootViewCtl::setPreferredLanguagesForTesting([system = row.system] { return system; });
    // The stored choices outlive a row. Without removing both keys, a row that expects no stored
    // language would pick up that of the row before.
    defaults.removeObjectForKey(QvIMSubtitleManager::kSpeakLanguageKey);
    defaults.removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    if (row.speak) subtitles.setSubtitleSpeakLanguage(*row.speak);
    if (row.translate) subtitles.setSubtitleTransportLanguage(*row.translate);
    // The handler only ever raises this flag, so it has to be lowered here for the false rows to
    // prove anything.
    root()->setSetSpeakByUser(false);
    root()->link->sent.clear();
    roomState();
    const std::vector<json> lang{json{{"lang", row.lang}}};
    EXPECT_EQ(sent("SET_SUBTITLES_LANG"), lang);
    const auto translation = sent("SET_SUBTITLES_TRANSLATE_LANG");
    // An empty expectation means the translation command was not sent at all, which differs from
    // sending it with an empty language and the switch off.
    EXPECT_EQ(translation, row.translation ? std::vector<json>(1, *row.translation) : std::vector<json>());
    EXPECT_EQ(root()->setSpeakByUser(), row.speakByUser);
  }
}

// Covers the stored state, the role, the room's permission and an open window. The last row sets
// the order of the checks: a missing permission closes the subtitles even though the window is
// open.
TEST_F(RootCommandsTest, SubtitlesOnAtTheLastUseReopenOnlyWhereTheRoomAllowsThem) {
  struct Row {
    const char* proves;
    bool stored;
    bool host;
    bool attendeesAllowed;
    std::vector<json> switched;
    bool closeByInitial;
    // The default lets rows without an open window leave the last value out.
    bool windowOpen = false;
  };
  const std::vector<json> on{{{"switchStatus", true}}};
  const std::vector<json> off{{{"switchStatus", false}}};
  const Row rows[] = {
      {"host reopens", true, true, false, on, false},
      {"attendee allowed reopens", true, false, true, on, false},
      {"attendee not allowed closes, announced as the host's", true, false, false, off, true},
      {"subtitles off at the last use: nothing", false, true, true, {}, false},
      {"host with the subtitle window already open sends nothing", true, true, false, {}, false, true},
      {"attendee allowed, window already open: nothing", true, false, true, {}, false, true},
      {"attendee not allowed closes even with the window open", true, false, false, off, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    QvIMSubtitleManager::shared().setSubtitleStatus(row.stored);
    QvMeetingManager::shared().myself()->setRole(row.host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee);
    // Lowered for each row, since the handler raises it when closing and does not lower it.
    root()->setCloseByInitial(false);
    root()->subtitleWindow = row.windowOpen;
    root()->link->sent.clear();
    roomState({{"attendeeSubtitlesStatus", row.attendeesAllowed}});
    EXPECT_EQ(sent("SWITCH_SUBTITLES"), row.switched);
    EXPECT_EQ(root()->closeByInitial(), row.closeByInitial);
  }
}

// Follows one user through a change of role. As host, every state with the waiting room on sends a
// query, which makes two; the third has it off and adds none. As attendee, a state with the
// waiting room on still sends none and empties the list instead.
TEST_F(RootCommandsTest, AHostWithAWaitingRoomQueriesItOncePerRoomStateAndAnAttendeeDropsItsWaitingList) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  roomState({{"waitingRoom", true}});
  EXPECT_EQ(sent("QUERY_WAITING_ROOM").size(), 1u);
  roomState({{"waitingRoom", true}});
  EXPECT_EQ(sent("QUERY_WAITING_ROOM").size(), 2u);
  roomState({{"waitingRoom", false}});
  EXPECT_EQ(sent("QUERY_WAITING_ROOM").size(), 2u) << "no waiting room, no query";
  EXPECT_EQ(root()->count("hideExtendPrompts"), 0) << "the host keeps its prompts";

  // The local user is no longer host: the waiting room is not its business.
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
  auto waiting = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
  waiting->setAccountId("W1");
  room.waitRoomAddAttendee(waiting);
  room.setWaitRoomUnRead(1);
  // Cleared after the host's part, so the counts below belong to the attendee's room states alone.
  root()->calls.clear();
  roomState({{"waitingRoom", true}});
  EXPECT_EQ(sent("QUERY_WAITING_ROOM").size(), 2u);
  EXPECT_TRUE(room.waitRoomAttendeeList().empty());
  EXPECT_EQ(room.waitRoomUnRead(), 0);
  EXPECT_EQ(root()->count("badges:0"), 1);
  EXPECT_EQ(root()->count("waitRoomCountChange"), 1);
  EXPECT_EQ(root()->count("hideExtendPrompts"), 1);
  // The list is empty by now, so the clearing returns early and the count of change notices stays
  // at 1.
  roomState();
  EXPECT_EQ(root()->count("waitRoomCountChange"), 1) << "an empty list is left alone";
}

// Start information comes first and the room state second, the order in which the watermark value
// travels: it is kept by the controller and then written into the model.
TEST_F(RootCommandsTest, StartInfoSetsTheWatermarkEveryRoomStateShowsAndTheMeetingTimeIsStored) {
  push("MEETING_START_INFO", {{"screenWatermark", "true"}, {"isQuorvelUser", true}});
  EXPECT_TRUE(root()->waterMarkStatu());
  EXPECT_TRUE(root()->isQuorvelUser());
  // The state itself says false, so a true model afterwards can only come from the start
  // information.
  roomState({{"waterMark", false}});
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->waterMark()) << "the start information decides the watermark";
  EXPECT_EQ(root()->count("watermark:1"), 1);

  // Leaves isQuorvelUser out although it was true before, which shows that a missing field resets
  // the value instead of keeping it.
  push("MEETING_START_INFO", {{"screenWatermark", "0"}});
  EXPECT_FALSE(root()->waterMarkStatu());
  EXPECT_FALSE(root()->isQuorvelUser()) << "missing reads as no";

  FlowLogSince log;
  // The message counts in milliseconds: 65000 reaches the handler as 65 seconds, is logged as 65
  // and stored as 66.
  push("RSP_QUERY_MEETING_TIME", {{"time", 65000}});
  EXPECT_EQ(info->meetingEscapeTime(), 66);
  EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-websocket] 会议已经进行的时间：65(秒)"), 1);
}

// The first state finds a list and asks for nothing. After the list is removed, two states ask
// twice, because it is still missing when the second arrives.
TEST_F(RootCommandsTest, AMissingLanguageListIsFetchedAgainOnEveryRoomState) {
  root()->calls.clear();  // the view's load asks once by itself
  roomState();
  EXPECT_EQ(root()->count("queryAvailableLanguage"), 0);
  QvIMSubtitleManager::shared().setTranslateLangArray(std::nullopt);
  roomState();
  roomState();
  EXPECT_EQ(root()->count("queryAvailableLanguage"), 2);
}

TEST_F(RootCommandsTest, AJoiningAttendeeIsCachedUntilItsParticipantExistsAndAFocusOneTakesTheBigView) {
  // A stored room state is needed before the table, whose rows write the focus user into the model
  // without a null check.
  roomState();
  FlowLogSince log;
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "A1"}, {"name", "Ann"}, {"role", 8}});
  // A reference to the live dictionary, so the later checks see entries added by the rows and not
  // an old copy.
  const auto& cache = QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary();
  ASSERT_EQ(cache.count("A1"), 1u);
  EXPECT_EQ(cache.at("A1")->name(), "Ann");
  EXPECT_EQ(occurrences(log.text(), "[mac-rtc][mac-websocket] onAttendeeJoin 处理完成 <<<"), 0) << "no end line";

  // B1 and C1 are added before their join notices, so these take the path for known participants,
  // unlike A1 above.
  QvMeetingManager::shared().addUser("B1", R"({"userData":{"userName":"Bo","clientType":"11"}})");
  QvMeetingManager::shared().addUser("C1", R"({"userData":{"userName":"Cy","clientType":"11"}})");
  idle();
  struct Row {
    const char* proves;
    const char* accountId;
    bool focus;
    bool sharing;
    std::vector<std::string> bigView;
  };
  const Row rows[] = {
      {"a focus participant takes the big view", "B1", true, false, {"bigView:B1:1"}},
      {"not while somebody shares the screen", "C1", true, true, {}},
      {"no focus, no change", "C1", false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->sharing = row.sharing;
    root()->calls.clear();
    // Emptied for each row, so the id checked at the end was written by this row's notice and not
    // by an earlier one.
    QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setFocusUserId("");
    push("NOTIFY_ATTENDEE_JOIN", {{"accountId", row.accountId}, {"name", "Renamed"}, {"focusVideoStatus", row.focus}});
    const auto user = QvMeetingManager::shared().userForId(row.accountId);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->focusVideoStatus(), row.focus) << "the participant takes the attendee record";
    std::vector<std::string> bigView;
    for (const auto& call : root()->calls)
      if (call.rfind("bigView:", 0) == 0) bigView.push_back(call);
    EXPECT_EQ(bigView, row.bigView);
    // In the row with sharing the big view stays untouched, yet the focus user is still recorded.
    EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->focusUserId(), row.focus ? row.accountId : "");
    EXPECT_EQ(cache.count(row.accountId), 0u) << "a known participant is not cached";
  }
}

// Runs one fixed sequence and counts lines at the end. The first state arrives as attendee, the
// second as host with a newer mute-all and a waiting room, so branch lines appear once and lines
// common to both states twice. Of the three join notices, the one for Z9 finds no participant,
// hence three begin lines but two end lines.
TEST_F(RootCommandsTest, TheHandlersWriteTheirLogLines) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  room.setPreModel(launchRecord(false, false));
  // The list stays missing through both room states, which is why the line about fetching it again
  // is expected twice.
  QvIMSubtitleManager::shared().setTranslateLangArray(std::nullopt);
  QvIMSubtitleManager::shared().setSubtitleStatus(true);
  QvMeetingManager::shared().addUser("B1", R"({"userData":{"userName":"Bo","clientType":"11"}})");
  idle();
  FlowLogSince log;
  roomState({{"allSoundOff", true}, {"allSoundOffTime", 100}});
  // Changing the role between the two states makes the subtitles close in the first and open in
  // the second.
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  roomState({{"allSoundOff", true}, {"allSoundOffTime", 200}, {"waitingRoom", true}});
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "B1"}, {"name", "Bo"}, {"focusVideoStatus", true}});
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "B1"}, {"name", "Bo"}, {"focusVideoStatus", false}});
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "Z9"}, {"name", "Zed"}});
  push("NOTIFY_LEAVE", {{"reason", "1"}});
  const std::string text = log.text();
  for (const auto& [line, times] : std::vector<std::pair<std::string, size_t>>{
           {"[mac-rtc][mac-mervo] 可用语种接口调用失败，重新获取", 2},
           {"[mac-rtc] 会前模型 preModel处理", 1},
           {"[mac-rtc][mac-websocket] 本地记录 全员静音 操作时间：100", 1},
           {"[mac-rtc][mac-websocket] 会议信息 全员静音 操作时间：200", 1},
           {"[mac-rtc][mac-websocket] 系统当前语种为:zh-Hans-CN", 2},
           {"[mac-rtc][mac-websocket] 上次字幕打开", 2},
           {"[mac-rtc][mac-websocket] 当前不是主持人&&不允许成员开启字幕-走关闭字幕逻辑", 1},
           {"[mac-rtc][mac-websocket] 当前为主持人-走打开字幕逻辑", 1},
           {"[mac-rtc][mac-mervo] Kelvara入会成功，查询等候室数据", 1},
           {"[mac-rtc][mac-websocket] onAttendeeJoin 处理开始 >>>", 3},
           {"[mac-rtc][mac-websocket] onAttendeeJoin 处理完成 <<<", 2},
           {"[mac-rtc][mac-websocket] 当前入会成员是焦点", 1},
           {"[mac-rtc][mac-websocket] 当前入会成员不是焦点", 1},
           {"[mac-rtc][mac-websocket] 当前参会人不存在于Kelvara模型中 - return", 1},
           {"[mac-rtc][mac-websocket] onNotifyLeave 回调结束 isNotifyLeave:1", 1},
       }) {
    EXPECT_EQ(occurrences(text, line), times) << line;
  }
}

// S1 has a screen share and T1 has none. One notice for S1 must therefore redraw two marks, and
// one for T1 a single mark.
TEST_F(RootCommandsTest, AJoiningFocusParticipantRedrawsTheFocusMarkOfItsScreenShareToo) {
  roomState();
  auto& manager = QvMeetingManager::shared();
  manager.addUser("S1", R"({"userData":{"userName":"Sam","clientType":"11"}})");
  manager.addUser(std::string("S1") + QvMeetingManager::kSubStreamSuffix,
                  R"({"userData":{"userName":"Sam","clientType":"11"}})");
  manager.addUser("T1", R"({"userData":{"userName":"Tia","clientType":"11"}})");
  idle();
  FlowLogSince log;
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "S1"}, {"name", "Sam"}, {"focusVideoStatus", true}});
  push("NOTIFY_ATTENDEE_JOIN", {{"accountId", "T1"}, {"name", "Tia"}, {"focusVideoStatus", true}});
  const std::string text = log.text();
  const std::string mark = "[mac-rtc][mac-focus] reloadFocusStatu:";
  // The line break ends the match after the id. Without it, the line for the share would count
  // too, since its id begins with S1.
  EXPECT_EQ(occurrences(text, mark + "S1\n"), 1);
  EXPECT_EQ(occurrences(text, mark + "S1" + QvMeetingManager::kSubStreamSuffix), 1);
  EXPECT_EQ(occurrences(text, mark + "T1\n"), 1);
  EXPECT_EQ(occurrences(text, mark + "T1" + QvMeetingManager::kSubStreamSuffix), 0) << "no share, no second mark";
}

TEST_F(RootCommandsTest, TheLeaveNoticeStopsTheSocketsRepair) {
  EXPECT_FALSE(root()->qvimSocketShouldStopReconnect());
  push("NOTIFY_LEAVE", {{"reason", "1"}});
  EXPECT_TRUE(root()->isNotifyLeave());
  // Asked through the delegate as well, because that is the way the socket itself gets the answer.
  EXPECT_TRUE(root()->wsObj()->delegate()->qvimSocketShouldStopReconnect());
}

// The command layer and the socket's delegate are held on purpose beyond the controller's life and
// then driven by hand. Nothing may crash, and no message may change the room.
TEST_F(RootCommandsTest, AGoneControllerHearsNothingAndItsDelayedStartsFindNobody) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  room.setPreModel(launchRecord(false, false));
  roomState();
  // Neither pointer may keep the controller alive; the check for expiry below fails if one does.
  const auto commands = root()->socketCommandMgr();
  const auto delegate = root()->wsObj()->delegate();
  const std::weak_ptr<platform::ui::ViewController> gone = QvMeetingScreenShareState::rootViewController();
  // The configuration and the fixture each hold the window controller, so both must let go before
  // the root controller can be destroyed.
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  windowCtl_.reset();
  idle();
  ASSERT_TRUE(gone.expired());

  // Emptied after the controller is gone, so a room state that still reached a handler would show
  // as a stored model.
  room.setMeetingInfoModel(nullptr);
  commands->test_onSocketMsg({{"command", "NOTIFY_MEETING_INFO"}, {"data", json::object()}});
  commands->test_onSocketMsg({{"command", "NOTIFY_LEAVE"}, {"data", {{"reason", "1"}}}});
  delegate->qvimSocketReconnectStart();
  delegate->qvimSocketReconnectFail();
  // Goes well beyond the one-second media delay left over from the room state above, so those
  // timers do run and find no controller.
  advance(6s);
  EXPECT_EQ(room.meetingInfoModel(), nullptr) << "the room state reached nobody";
  EXPECT_TRUE(delegate->qvimSocketShouldStopReconnect()) << "a gone controller ends the socket's repair";
}

// Two states in a row: the begin and end lines come with both, the line for the first state and
// the start time only with the first, and the reconnect line only with the second.
TEST_F(RootCommandsTest, TheRoomStateWritesItsLogPairAndTheFirstOneItsStartLines) {
  FlowLogSince log;
  roomState({{"startTime", "2026-12-30 09:00:00"}});
  roomState();
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[mac-rtc][mac-websocket] 会议开始时间：2026-12-30 09:00:00"), 1)
      << "a written-out start time is logged as it is";
  EXPECT_EQ(occurrences(text, "[mac-rtc][mac-websocket] onMeetingInfo 处理开始 >>>"), 2);
  EXPECT_EQ(occurrences(text, "[mac-rtc][mac-websocket] onMeetingInfo 处理完成 <<<"), 2);
  EXPECT_EQ(occurrences(text, "[mac-rtc][mac-websocket] 首次获取meetingInfo "), 1);
  EXPECT_EQ(occurrences(text, "[mac-rtc][mac-websocket] 重连逻辑 "), 1);
}

}  // namespace
}  // namespace root_socket_test
