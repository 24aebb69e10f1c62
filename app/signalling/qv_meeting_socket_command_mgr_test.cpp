/*
 * Runs the command manager against a fake link and checks four things: the message a sender
 * builds, what happens on a closed link, how payloads are unpacked, and which handler an incoming
 * command reaches. The larger tests are tables whose rows run in a loop, with recorded state
 * cleared or a new manager built per row. The fixture collects sent messages, toasts, warnings and
 * system log lines. Handlers and sends from other threads show up only after the main queue has
 * been drained with runMainQueueUntilIdle(). The room-state tests also change a shared room object
 * and reset it afterwards.
 */
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nlohmann::json;
using Mgr = QvMeetingSocketCommandMgr;
using commandtest::CommandMgrTest;
using commandtest::FakeLink;

// ---- senders ----

struct SenderCase {
  // Put into SCOPED_TRACE, so a failure inside the loop names its row.
  const char* name;
  // Makes one sender call on the manager it is given; the loop expects exactly one message from
  // it.
  std::function<void(Mgr&)> call;
  json expected;  // the whole message as handed to the connection
};

// Compares complete messages. A key too many, a data object where none belongs, or a number sent
// as text makes the row fail.
TEST_F(CommandMgrTest, EverySenderBuildsItsCommandWithTheWireValueForms) {
  // Role 9 has its lowest bit set. The setRoleKeepsCreatorBit row asks for role 4 and must get 5,
  // which shows that the bit is carried over from this object.
  QvMeetingSocketModel_Attendee creatorAttendee;
  creatorAttendee.setAccountId("acc-9");
  creatorAttendee.setRole(9);
  // Used by the effectiveUsersIsAnArray row, whose expected array lists p1 and p2 in this order.
  mgr_->setParticipantAccountIds([] { return Mgr::StringList{"p1", "p2"}; });
  // In nlohmann/json a braced list of pairs that each start with a string becomes an object, and
  // other lists become arrays. The expected values depend on that; json::array and json::object()
  // spell the type out where the braces alone would be less clear.
  const std::vector<SenderCase> cases = {
      {"renameTrimsBlanksAndTabs", [](Mgr& m) { m.changeName(" \tNew Name\t ", "Old", "a1"); },
       {{"command", "CHANGENAME"}, {"data", {{"accountId", "a1"}, {"name", "New Name"}}}}},
      {"micOn", [](Mgr& m) { m.soundSwitch(true); }, {{"command", "SOUND_SWITCH"}, {"data", {{"switchStatus", "on"}}}}},
      {"cameraOff", [](Mgr& m) { m.cameraSwitch(false); },
       {{"command", "CAMERA_SWITCH"}, {"data", {{"switchStatus", "off"}}}}},
      {"askSound", [](Mgr& m) { m.askSoundSwitch(true, "a2"); },
       {{"command", "ASK_SOUND_SWITCH"}, {"data", {{"targetAccountId", "a2"}, {"switchStatus", "on"}}}}},
      {"askCamera", [](Mgr& m) { m.askCameraSwitch(false, "a2"); },
       {{"command", "ASK_CAMERA_SWITCH"}, {"data", {{"targetAccountId", "a2"}, {"switchStatus", "off"}}}}},
      {"setRoleKeepsCreatorBit", [&](Mgr& m) { m.setRole(4, creatorAttendee); },
       {{"command", "SET_ROLE"}, {"data", {{"targetAccountId", "acc-9"}, {"targetRole", 5}}}}},
      {"muteAllTextBoolean", [](Mgr& m) { m.muteAllAllowAttendeeUnmute(true); },
       {{"command", "ALL_SOUND_MUTE"}, {"data", {{"allowSelfRelieve", "true"}}}}},
      {"unMuteAllNoData", [](Mgr& m) { m.unMuteAll(); }, {{"command", "CANCEL_ALL_SOUND_MUTE"}}},
      {"kickPublicUsesAccountId", [](Mgr& m) { m.kickAttendee("a3", false); },
       {{"command", "KICK"}, {"data", {{"accountId", "a3"}, {"notAllowJoin", "false"}}}}},
      {"chatToAllHasNoTarget", [](Mgr& m) { m.chatToAll("hi", ""); },
       {{"command", "BROADCAST_MESSAGE_ZD"}, {"data", {{"msg", "hi"}, {"msgType", 0}}}}},
      {"privateChatHasTarget", [](Mgr& m) { m.chatToAll("hi", "a4"); },
       {{"command", "BROADCAST_MESSAGE_ZD"}, {"data", {{"msg", "hi"}, {"msgType", 0}, {"targetAccountId", "a4"}}}}},
      {"lockPassesString", [](Mgr& m) { m.lockMeeting("on"); }, {{"command", "LOCK"}, {"data", {{"switchStatus", "on"}}}}},
      {"muteWhenJoin", [](Mgr& m) { m.muteWhenJoin(true); },
       {{"command", "SET_MUTE_WHEN_JOIN"}, {"data", {{"switchStatus", "on"}}}}},
      {"shareRangeDecimalText", [](Mgr& m) { m.setShareRange(2); },
       {{"command", "SET_SHARE_RANGE"}, {"data", {{"shareRange", "2"}}}}},
      {"chatRangeDecimalText", [](Mgr& m) { m.setChatRange(3); },
       {{"command", "SET_CHAT_RANGE"}, {"data", {{"chatRange", "3"}}}}},
      {"focus", [](Mgr& m) { m.setFocusVideo("u1"); },
       {{"command", "ESTABLISH_FOCUS_VIDEO"}, {"data", {{"focusUserId", "u1"}}}}},
      {"replaceFocus", [](Mgr& m) { m.replaceFocusVideo("u1"); },
       {{"command", "REPLACE_FOCUS_VIDEO"}, {"data", {{"focusUserId", "u1"}}}}},
      {"undoFocus", [](Mgr& m) { m.cancelFocusVideo("u1"); },
       {{"command", "UNDO_FOCUS_VIDEO"}, {"data", {{"focusUserId", "u1"}}}}},
      {"startRecord", [](Mgr& m) { m.startRecordWithStreamType(1, "u1"); },
       {{"command", "START_CLOUD_RECORD"}, {"data", {{"userId", "u1"}, {"streamType", "1"}}}}},
      {"endRecord", [](Mgr& m) { m.endRecord(); }, {{"command", "END_CLOUD_RECORD"}}},
      {"recordLayout", [](Mgr& m) { m.setRecordLayoutWithStreamType(0, "u1"); },
       {{"command", "SET_CLOUD_RECORD_LAYOUT"}, {"data", {{"userId", "u1"}, {"streamType", "0"}}}}},
      {"queryAbsent", [](Mgr& m) { m.queryAbsentAttendeeList(); }, {{"command", "MEETING_ATTENDEE_LIST_UNJOIN"}}},
      {"call", [](Mgr& m) { m.callAttendees({"u1", "u2"}, true, false); },
       {{"command", "CALL"}, {"data", {{"userIds", {"u1", "u2"}}}}}},
      {"startedTimeKeepsServiceSpelling", [](Mgr& m) { m.queryStartedMeetingTime(); },
       {{"command", "QUERY_STARED_MEETING_TIME"}}},
      {"operationInProgressTypeIsNumber", [](Mgr& m) { m.notifyServerOperationInProgress(2, "a1", "Ann"); },
       {{"command", "OPERATION_IN_PROGRESS"}, {"data", {{"aid", "a1"}, {"userName", "Ann"}, {"type", 2}}}}},
      {"endMeetingType1", [](Mgr& m) { m.endMeeting(); }, {{"command", "OVER"}, {"data", {{"type", "1"}}}}},
      {"publicLeaveType2WhateverArg", [](Mgr& m) { m.leaveMeeting(true); },
       {{"command", "OVER"}, {"data", {{"type", "2"}}}}},
      {"whiteboardShare", [](Mgr& m) { m.switchWhiteboardShare(true); },
       {{"command", "SWITCH_WHITEBOARD_SHARING"}, {"data", {{"status", "on"}}}}},
      {"whiteboardCollab", [](Mgr& m) { m.switchWhiteboardCollab(false); },
       {{"command", "SWITCH_WHITEBOARD_COLLABORATION"}, {"data", {{"status", "off"}}}}},
      {"watermarkStartStop", [](Mgr& m) { m.switchWatermark(true); },
       {{"command", "SWITCH_SCREEN_WATERMARK_STATUS"}, {"data", {{"switchStatus", "start"}}}}},
      {"watermarkQuery", [](Mgr& m) { m.queryScreenWaterMarkSwitch(); }, {{"command", "QUERY_SCREEN_WATERMARK_SWITCH"}}},
      {"effectiveUsersIsAnArray", [](Mgr& m) { m.queryScreenWaterMarkEffectiveUser(); },
       {{"command", "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER"},
        {"data", json::array({{{"aid", "p1"}}, {{"aid", "p2"}}})}}},
      {"queryExtendHasEmptyObject", [](Mgr& m) { m.queryExtendMeetingTime(); },
       {{"command", "QUERY_EXTEND_MEETING_TIME"}, {"data", json::object()}}},
      {"extend900", [](Mgr& m) { m.extendMeetingTime(900); },
       {{"command", "EXTEND_MEETING_TIME"}, {"data", {{"time", "900"}, {"extend", "1"}}}}},
      {"extend0", [](Mgr& m) { m.extendMeetingTime(0); },
       {{"command", "EXTEND_MEETING_TIME"}, {"data", {{"time", "0"}, {"extend", "0"}}}}},
      {"customLayout", [](Mgr& m) { m.queryMeetingCustomLayout(); }, {{"command", "QUERY_MEETING_CUSTOM_LAYOUT"}}},
      {"attendeeInfoIsTheDictionary", [](Mgr& m) { m.setMeetingAttendeeInfo({{"k", 1}}); },
       {{"command", "SET_MEETING_ATTENDEE_INFO"}, {"data", {{"k", 1}}}}},
      {"roomInfo", [](Mgr& m) { m.queryRoomTypeAndPermitInfo(); }, {{"command", "QUERY_MEETING_ROOM_INFO"}}},
      {"waitRoomStart", [](Mgr& m) { m.waitRoomStart(); }, {{"command", "START_WAITING_ROOM"}}},
      {"waitRoomCloseNumber", [](Mgr& m) { m.waitRoomClose(true); },
       {{"command", "CLOSE_WAITING_ROOM"}, {"data", {{"isAllAdmit", 1}}}}},
      {"waitRoomLeave", [](Mgr& m) { m.waitRoomLeave("1", "r"); },
       {{"command", "QUIT_WAITING_ROOM"}, {"data", {{"type", "1"}, {"reason", "r"}}}}},
      {"admitOne", [](Mgr& m) { m.waitRoomEnterMeeting("a5"); },
       {{"command", "WAITING_ROOM_ENTER_MEETING"}, {"data", {{"targetAccountId", "a5"}}}}},
      {"removeOne", [](Mgr& m) { m.waitRoomRemove("a5", false); },
       {{"command", "REMOVE_WAITING_ROOM"}, {"data", {{"targetAccountId", "a5"}, {"allowJoin", 0}}}}},
      {"admitAll", [](Mgr& m) { m.waitRoomAllEnter(); }, {{"command", "ALL_WAITING_ROOM_ENTER"}}},
      {"removeAll", [](Mgr& m) { m.waitRoomAllRemove(true); },
       {{"command", "ALL_REMOVE_WAITING_ROOM"}, {"data", {{"allowJoin", 1}}}}},
      {"waitRoomQueryScene", [](Mgr& m) { m.waitRoomQuery(); }, {{"command", "QUERY_WAITING_ROOM"}, {"data", {{"scene", 1}}}}},
      {"transcribeKey", [](Mgr& m) { m.transcribeSwitch(true); },
       {{"command", "SWITCH_TRANSCRIBE"}, {"data", {{"switchScribe", "on"}}}}},
      {"subtitleLang", [](Mgr& m) { m.setSubtitlesLanguage("zh"); },
       {{"command", "SET_SUBTITLES_LANG"}, {"data", {{"lang", "zh"}}}}},
      {"translateLangBoolean", [](Mgr& m) { m.setSubtitlesTranslateLanguage("en", true); },
       {{"command", "SET_SUBTITLES_TRANSLATE_LANG"}, {"data", {{"translateLang", "en"}, {"switchStatus", true}}}}},
      {"subtitlesBoolean", [](Mgr& m) { m.switchSubtitles(false); },
       {{"command", "SWITCH_SUBTITLES"}, {"data", {{"switchStatus", false}}}}},
      {"attendeeSubtitlesBoolean", [](Mgr& m) { m.switchAttendeeSubtitles(true); },
       {{"command", "SWITCH_ATTENDEE_SUBTITLES"}, {"data", {{"switchStatus", true}}}}},
      {"meetingTime", [](Mgr& m) { m.queryMeetingTime(); }, {{"command", "QUERY_MEETING_TIME"}}},
      {"rtcReconnected", [](Mgr& m) { m.mervoReconnectSuccess(); }, {{"command", "NOTIFY_ZD_RECONNECTED"}}},
      {"networkQualityNumber", [](Mgr& m) { m.uploadMERVONetworkQuality(3); },
       {{"command", "NETWORK_QUALITY"}, {"data", {{"networkQuality", 3}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager and link are shared by the rows, so messages of the previous row have to go
    // first.
    link_->sent.clear();
    c.call(*mgr_);
    // Catches a sender that sends nothing or twice. ASSERT is used because the next line reads
    // element 0, which must exist.
    ASSERT_EQ(link_->sent.size(), 1u);
    EXPECT_EQ(link_->sent[0], c.expected);  // json equality also compares value types
  }
  // The link stays open throughout, so no row may have raised a failure toast.
  EXPECT_TRUE(toasts_.empty());
}

// Five of these calls must send nothing and the last must send, so a single count at the end
// covers all six.
TEST_F(CommandMgrTest, SendersWithNothingToSendStayQuiet) {
  // An empty list wins over isAll being true.
  mgr_->callAttendees({}, true, true);
  mgr_->removeAbsentAttendees({"u1"}, true, true);
  // Each optional is left out in turn, since one missing value is enough to stop the command.
  mgr_->notifyServerOperationInProgress(1, std::nullopt, "n");
  mgr_->notifyServerOperationInProgress(1, "a", std::nullopt);
  // nullptr turns into a JSON null, which counts as no info.
  mgr_->setMeetingAttendeeInfo(nullptr);
  mgr_->queryScreenWaterMarkEffectiveUser();  // no participants: an empty array still goes
  // A message that slips out of one of the first five calls would raise this count to 2.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0]["data"], json::array());
}

// The two calls use different commands so that their order can be checked after the drain.
TEST_F(CommandMgrTest, SendsFromAnotherThreadGoOutOnTheMainQueueInOrder) {
  // join() returns before the first check. The empty list therefore proves that the sends were
  // queued, and does not depend on timing.
  std::thread([this] {
    mgr_->soundSwitch(true);
    mgr_->queryMeetingTime();
  }).join();
  EXPECT_TRUE(link_->sent.empty());
  // This thread plays the main thread and runs the queued sends.
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->sent[0]["command"], "SOUND_SWITCH");
  EXPECT_EQ(link_->sent[1]["command"], "QUERY_MEETING_TIME");
}

// ---- gate ----

TEST_F(CommandMgrTest, GatedCommandsToastWhileClosedByReachability) {
  link_->open = false;
  // A fixed count, so adding or removing a gated command has to be done here as well.
  ASSERT_EQ(Mgr::gatedCommands().size(), 29u);
  // Runs the list twice, 58 sends in all, because reachability decides the text of the toast.
  for (bool net : {true, false}) {
    link_->net = net;
    for (const auto& command : Mgr::gatedCommands()) {
      SCOPED_TRACE(command + (net ? " reachable" : " unreachable"));
      // Cleared per command so that the check below means one toast for this command, not one in
      // total.
      toasts_.clear();
      // Goes straight to sendCommand. The gate looks at the command name, so the same dummy data
      // serves all names in the list.
      mgr_->sendCommand({{"command", command}, {"data", {{"msg", "secret chat"}}}});
      ASSERT_EQ(toasts_.size(), 1u);
      // The texts are written out instead of using the constants, so an accidental change to a
      // constant fails here.
      EXPECT_EQ(toasts_[0], net ? "服务异常, 请稍后重试" : "网络异常, 请检查网络设置");
    }
  }
  // A gated command on a closed link is neither sent later nor logged; the toast is its only
  // trace.
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(CommandMgrTest, UngatedCommandsWhileClosedAreDroppedWithALogLineOfTheNameOnly) {
  link_->open = false;
  // The last entry, and CHANGE_NAME with its underscore, are near misses of the real CHANGENAME
  // command. They show that names are matched exactly, without folding case or ignoring
  // underscores.
  const std::vector<std::string> ungated = {"QUERY_MEETING_TIME", "OVER", "QUIT", "CHANGE_NAME", "NETWORK_QUALITY",
                                            "QUERY_EXTEND_MEETING_TIME", "changename"};
  for (const auto& command : ungated) {
    SCOPED_TRACE(command);
    warnings_.clear();
    mgr_->sendCommand({{"command", command}, {"data", {{"msg", "secret chat"}}}});
    ASSERT_EQ(warnings_.size(), 1u);
    // The log line must name the command, or a lost message could not be traced.
    EXPECT_NE(warnings_[0].find(command), std::string::npos);
    // The data must not appear in the log, because for chat commands it is the user's own text.
    EXPECT_EQ(warnings_[0].find("secret"), std::string::npos);
  }
  // An ungated loss stays invisible to the user.
  EXPECT_TRUE(toasts_.empty());
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(CommandMgrTest, OpenLinkSendsGatedCommandsStraightThrough) {
  mgr_->soundSwitch(true);
  // Asking the gate directly must answer false on an open link and must not send anything itself.
  EXPECT_FALSE(mgr_->tryShowReconnectingTip({{"command", "SOUND_SWITCH"}}));
  // The one message comes from soundSwitch; a larger count would mean that the gate check sends
  // too.
  EXPECT_EQ(link_->sent.size(), 1u);
  EXPECT_TRUE(toasts_.empty());
}

// Uses a plain TEST with a real socket object, because weak holding cannot be seen through the
// fixture's fake link.
TEST(CommandMgrSocketTest, AGoneOrClosedSocketCountsAsClosedAndUnreachable) {
  // The socket is created but not opened.
  auto socket = QvIMSocketConnectionObject::create();
  auto mgr = Mgr::initWithSocketObj(socket);
  std::vector<std::string> toasts;
  // Redirects the toast into a vector. The sink captures it by reference, so the vector has to
  // live through the sends below.
  mgr->setFailureToast([&](const std::string& t) { toasts.push_back(t); });
  mgr->setWarnLog([](const std::string&) {});
  EXPECT_EQ(mgr->socketObj(), socket);
  // Drops the test's strong reference. If the manager held one of its own, socketObj() would still
  // return the object on the next line.
  socket.reset();
  EXPECT_EQ(mgr->socketObj(), nullptr);  // held weakly
  // A gated command, called on the main thread, so its toast appears without draining the queue.
  mgr->soundSwitch(true);
  ASSERT_EQ(toasts.size(), 1u);
  // With no socket left to ask, the network counts as unreachable, which selects this text over
  // the service error.
  EXPECT_EQ(toasts[0], "网络异常, 请检查网络设置");
}

// ---- unpacking ----

TEST(CommandMgrParseTest, DataUnpacksByItsType) {
  struct Case {
    const char* name;
    json message;
    json expected;
  };
  // The expected nullptr entries become JSON null. In the array row {1, 2} is an array because its
  // elements are not key and value pairs. In the langOnly row x must be lost, which shows that the
  // message is not passed on whole.
  const std::vector<Case> cases = {
      {"object", {{"data", {{"a", 1}}}}, {{"a", 1}}},
      {"jsonTextOfObject", {{"data", "{\"a\": 1}"}}, {{"a", 1}}},
      {"array", {{"data", {1, 2}}}, nullptr},
      {"number", {{"data", 3}}, nullptr},
      {"langOnly", {{"lang", "en"}, {"x", 1}}, {{"lang", "en"}}},
      {"neither", {{"command", "X"}}, nullptr},
      {"nullMessage", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mgr::parseMessageData(c.message), c.expected);
  }
}

// ---- dispatch ----

std::string text(const std::string& v) { return v; }
// These overloads turn a handler argument into text according to its type, so a bool reads T or F
// and cannot be mistaken for 1 or 0. A plain int would fit several of them equally well and not
// compile; keep to the exact types of the handler signatures.
std::string text(bool v) { return v ? "T" : "F"; }
std::string text(uint64_t v) { return std::to_string(v); }
std::string text(int64_t v) { return std::to_string(v); }
// A stream drops trailing zeros, so 7.0 reads "7" and 12.0 reads "12". std::to_string would give
// "7.000000" and break the expected lines.
std::string text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}
// dump() writes compact text with sorted keys, since the default json object is a sorted map.
// Expected strings therefore need keys in alphabetical order.
std::string text(const json& v) { return v.dump(); }
// Prints four fields in one group, so a row can check the whole record at once. A null pointer is
// printed too and does not crash the test.
std::string text(const std::shared_ptr<QvMeetingSocketModel_Attendee>& a) {
  return a ? "attendee(" + a->accountId() + "," + a->userId() + "," + a->name() + "," + std::to_string(a->role()) + ")"
           : "null";
}

// One recorder for handlers of many signatures. It appends a line made of the tag and the
// arguments joined by "|", such as kick(k|T).
struct Rec {
  // Not owned. The vector must outlive the manager's use of the handler.
  std::vector<std::string>* out;
  std::string tag;
  // The argument types are deduced from the call, so each picks its own text() overload. The fold
  // over the comma operator runs from left to right and keeps the argument order. Without
  // arguments it expands to nothing, which leaves "limit()".
  template <class... A>
  void operator()(const A&... a) const {
    std::string line = tag + "(";
    bool first = true;
    ((line += (first ? "" : "|") + text(a), first = false), ...);
    out->push_back(line + ")");
  }
};

// Describes one incoming message, the handlers to watch and the calls it should cause.
struct DispatchCase {
  const char* name;
  json message;
  // Gets a new manager and the vector that its recorders write to.
  std::function<void(Mgr&, std::vector<std::string>*)> install;
  // Lines in call order. An empty list states that the message must call none of the watched
  // handlers.
  std::vector<std::string> expected;
};

// Makes an installer for a single handler. Rows that watch two handlers use the lambda named both
// in the test instead.
#define H(setter, tag) [](Mgr& m, std::vector<std::string>* o) { m.setter(Rec{o, tag}); }

// Adds nothing to the fixture; it gives the dispatch tests their own suite name.
class DispatchTest : public CommandMgrTest {};

TEST_F(DispatchTest, CommandsCallTheirHandlersWithTheirArguments) {
  // Taken from the meeting manager at run time, because the name-change rows depend on whether
  // modifierId is the local user.
  const std::string me = QvMeetingManager::shared().myself()->accountId();
  // Watches both handlers through one vector, so a row can show which of them ran and that resp
  // comes before notify.
  auto both = [](Mgr& m, std::vector<std::string>* o) {
    m.setOnRespChangeName(Rec{o, "resp"});
    m.setOnNotifyChangeName(Rec{o, "notify"});
  };
  // Missing fields arrive as "", 0 or false, but a missing showTips means true. Numbers may come
  // as text: targetRole "4" is read as 4. For RESPONSE_EXTEND_MEETING_TIME, extendResult 1 gives
  // success, 2 and 3 give failure, and 4 calls nothing. The available time is passed on only for
  // 2: with 9 available, result 2 records ext(F|9|5), while result 1 records ext(T|0|5).
  const std::vector<DispatchCase> cases = {
      {"overPassesOperator", {{"command", "NOTIFY_OVER"}, {"data", {{"operatorAid", "a1"}}}}, H(setOnEndMeeting, "end"),
       {"end(a1)"}},
      {"roleChangeFallsBackToModifierAndShowsTipsWhenMissing",
       {{"command", "NOTIFY_ROLE_CHANGE"}, {"data", {{"modifierId", "m"}, {"targetAccountId", "t"}, {"targetRole", "4"}}}},
       H(setOnNotifyRoleChange, "role"), {"role(T|t|4|m)"}},
      {"roleChangeShowTipsFalseText",
       {{"command", "NOTIFY_ROLE_CHANGE"}, {"data", {{"showTips", "false"}}}}, H(setOnNotifyRoleChange, "role"),
       {"role(F||0|)"}},
      {"dataAsJsonText", {{"command", "RESPONSE_KICK"}, {"data", "{\"targetAccountId\":\"k\",\"result\":\"true\"}"}},
       H(setOnRespKick, "kick"), {"kick(k|T)"}},
      {"askSoundForAll",
       {{"command", "NOTIFY_ASK_SOUND_SWITCH"},
        {"data", {{"askSwitchStatus", "on"}, {"askAccountId", "x"}, {"askName", "X"}, {"askRole", 2}, {"askType", "1"}}}},
       H(setOnAskSoundSwitch, "ask"), {"ask(T|x|X|2|T)"}},
      {"muteAllGetsItsCommandName",
       {{"command", "NOTIFY_ALL_SOUND_MUTE"}, {"data", {{"allowSelfRelieve", "true"}, {"operatorAid", "o"}}}},
       H(setOnMuteAll, "mute"), {"mute(T|o|NOTIFY_ALL_SOUND_MUTE|)"}},
      {"chatWithStatus0CallsNothing", {{"command", "NOTIFY_BROADCAST_MESSAGE_ZD"}, {"data", {{"msgStatus", 0}, {"msg", "m"}}}},
       H(setOnChatMessage, "chat"), {}},
      {"chatWithoutStatusCallsNothing", {{"command", "NOTIFY_BROADCAST_MESSAGE_ZD"}, {"data", {{"msg", "m"}}}},
       H(setOnChatMessage, "chat"), {}},
      {"chat",
       {{"command", "NOTIFY_BROADCAST_MESSAGE_ZD"},
        {"data", {{"msgStatus", "1"}, {"msg", "m"}, {"fromAccountId", "f"}, {"fromAccountName", "F"}, {"timeStamp", "12"}}}},
       H(setOnChatMessage, "chat"), {"chat(m|f||F|12)"}},
      {"lockNullWordIsEmpty", {{"command", "NOTIFY_LOCK"}, {"data", {{"operatorAid", "o"}, {"switchStatus", "null"}}}},
       H(setOnNotifyLock, "lock"), {"lock(o|)"}},
      {"extendResult1", {{"command", "RESPONSE_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 1}, {"time", 5}, {"availableTime", 9}}}},
       H(setOnRespExtendMeetingTime, "ext"), {"ext(T|0|5)"}},
      {"extendResult2PassesAvailable",
       {{"command", "RESPONSE_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 2}, {"time", 5}, {"availableTime", 9}}}},
       H(setOnRespExtendMeetingTime, "ext"), {"ext(F|9|5)"}},
      {"extendResult3", {{"command", "RESPONSE_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 3}, {"time", 5}}}},
       H(setOnRespExtendMeetingTime, "ext"), {"ext(F|0|5)"}},
      {"extendResult4CallsNothing", {{"command", "RESPONSE_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 4}}}},
       H(setOnRespExtendMeetingTime, "ext"), {}},
      {"rspExtendIsADifferentHandler", {{"command", "RSP_EXTEND_MEETING_TIME"}, {"data", {{"extendResult", 4}}}},
       H(setOnRspExtendMeetingTime, "rsp"), {"rsp(4)"}},
      {"meetingTimeMsToSeconds", {{"command", "RSP_QUERY_MEETING_TIME"}, {"data", {{"time", "61999"}}}},
       H(setOnRspQueryMeetingTime, "time"), {"time(61)"}},
      {"startedTimeAsDouble", {{"command", "RESPONSE_QUERY_STARED_MEETING_TIME"}, {"data", {{"time", 7}}}},
       H(setOnRespQueryStartedMeetingTime, "st"), {"st(7)"}},
      {"attendeeJoinFromWholeData",
       {{"command", "NOTIFY_ATTENDEE_JOIN"}, {"data", {{"accountId", "j"}, {"userId", "ju"}, {"name", "J"}, {"role", 8}}}},
       H(setOnAttendeeJoin, "join"), {"join(attendee(j,ju,J,8))"}},
      {"joinMeetingBuildsFromAid", {{"command", "JOIN_MEETING"}, {"data", {{"aid", "q"}, {"name", "Q"}, {"role", 8}}}},
       H(setOnAttendeeJoin, "join"), {"join(attendee(q,q,Q,8))"}},
      {"joinMeetingWithoutAidCallsNothing", {{"command", "JOIN_MEETING"}, {"data", {{"name", "Q"}}}},
       H(setOnAttendeeJoin, "join"), {}},
      {"dictionaryRow", {{"command", "WARN_FRAUD"}, {"data", {{"a", "b"}}}}, H(setOnWarnFraud, "fraud"),
       {"fraud({\"a\":\"b\"})"}},
      {"noArgumentRow", {{"command", "NTY_AUDIO_OFFSET_LIMIT"}}, H(setAudioOffsetLimit, "limit"), {"limit()"}},
      {"waitRoomQuit",
       {{"command", "NOTIFY_QUIT_WAITING_ROOM"},
        {"data", {{"meetingId", "mt"}, {"targetAccountId", "t"}, {"type", "1"}, {"reason", "r"}}}},
       H(setOnNotifyQuitWaitingRoom, "quit"), {"quit(mt|t|1|r)"}},
      {"subtitleLangFromTopLevelLang", {{"command", "RESPONSE_SET_SUBTITLES_LANG"}, {"lang", "en"}},
       H(setOnResponseSetSubtitlesLang, "lang"), {"lang(F|en|F)"}},
      {"changeNameByOtherFailedCallsNeither",
       {{"command", "CHANGENAME"}, {"data", {{"modifierId", "other"}, {"result", false}}}}, both, {}},
      {"changeNameByMeFailedCallsRespOnly",
       {{"command", "CHANGENAME"}, {"data", {{"accountId", me}, {"modifierId", me}, {"name", "N"}, {"result", false}}}},
       both, {"resp(" + me + "|" + me + "|N|N|F)"}},
      {"changeNameByMeOkCallsBoth",
       {{"command", "CHANGENAME"},
        {"data", {{"accountId", me}, {"modifierId", me}, {"name", "N"}, {"result", true}, {"examine", true}}}},
       both, {"resp(" + me + "|" + me + "|N|N|T)", "notify(" + me + "|" + me + "|N|N|T)"}},
      {"leaveIsIgnored", {{"command", "LEAVE"}, {"data", {{"reason", "r"}}}}, H(setOnNotifyLeave, "leave"), {}},
      {"unknownCommandIsIgnored", {{"command", "SOMETHING_NEW"}}, H(setOnNotifyLeave, "leave"), {}},
      {"messageGetsTheWholeMessage", {{"command", "MESSAGE"}, {"x", 1}}, H(setOnMessage, "msg"),
       {"msg({\"command\":\"MESSAGE\",\"x\":1})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per row, so handlers left from earlier rows cannot add calls. The manager
    // shares ownership of the fake link, which keeps the temporary alive.
    auto mgr = Mgr::initWithLink(std::make_shared<FakeLink>());
    std::vector<std::string> calls;
    // Handlers go in before the message, as they would in use.
    c.install(*mgr, &calls);
    mgr->test_onSocketMsg(c.message);
    EXPECT_TRUE(calls.empty()) << "handlers run on the main queue, not inline";
    platform::dispatch::runMainQueueUntilIdle();
    // Compares the whole vector, so an extra, missing or reordered call fails.
    EXPECT_EQ(calls, c.expected);
  }
}

// Follows the two per-command maps over several messages, including one for a command that has no
// handler.
TEST_F(DispatchTest, OperatorAndDataAreRecordedPerCommand) {
  mgr_->test_onSocketMsg({{"command", "NOTIFY_OVER"}, {"data", {{"operatorAid", "a1"}}}});
  mgr_->test_onSocketMsg({{"command", "NOTIFY_OVER"}, {"data", {{"x", 1}}}});  // no operator: a1 stays
  // No row exists for this command, but its operator is still recorded, here from accountId since
  // operatorAid is absent.
  mgr_->test_onSocketMsg({{"command", "UNLISTED"}, {"data", {{"accountId", "z"}}}});
  mgr_->test_onSocketMsg({{"command", "NO_DATA"}});
  // Read without draining the main queue: the maps are filled while the message is being received,
  // not in the posted handler.
  const auto ops = mgr_->operatorAidDic();
  EXPECT_EQ(ops.at("NOTIFY_OVER"), "a1");
  EXPECT_EQ(ops.at("UNLISTED"), "z");
  const auto resp = mgr_->cmdRespDic();
  // The second message replaced the first one's data completely, so operatorAid is gone here
  // although the operator map still has a1. The extra parentheses keep the commas in the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(resp.at("NOTIFY_OVER"), (json{{"x", 1}}));
  EXPECT_EQ(resp.count("NO_DATA"), 0u);
  mgr_->removeOperatorAid("NOTIFY_OVER");
  // Asks the manager again, because ops is a copy taken before the removal and would still hold
  // the entry.
  EXPECT_EQ(mgr_->operatorAidDic().count("NOTIFY_OVER"), 0u);
}

// Covers three ways for a message to end without a handler call: the ignore flag, a command that
// is not a string, and a handler removed in time.
TEST_F(DispatchTest, ScreeningBeforeDispatch) {
  std::vector<std::string> calls;
  mgr_->setOnMessage(Rec{&calls, "msg"});
  mgr_->setOnEndMeeting(Rec{&calls, "end"});

  mgr_->setIgnoreMessages(true);
  mgr_->test_onSocketMsg({{"command", "MESSAGE"}});
  // Switched off again so that the next message is stopped by the format check and not by the
  // flag.
  mgr_->setIgnoreMessages(false);
  // Carries a usable operator on purpose, to show below that a malformed message is rejected
  // before anything is recorded.
  mgr_->test_onSocketMsg({{"command", 5}, {"data", {{"operatorAid", "a"}}}});
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(calls.empty());
  // One line only: the malformed message is logged, the ignored one is not.
  EXPECT_EQ(systemLines_, std::vector<std::string>{"Socket消息格式异常，无法解析"});
  EXPECT_TRUE(mgr_->operatorAidDic().empty());

  // Well formed and queued while a handler is set, so the handler's removal on the next line is
  // what prevents the call.
  mgr_->test_onSocketMsg({{"command", "NOTIFY_OVER"}});
  mgr_->setOnEndMeeting(nullptr);  // removed before the main queue ran: not called
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(calls.empty());
}

// Uses the block that the manager gave to the link, the path real messages take, where other tests
// call the manager directly.
TEST_F(DispatchTest, MessagesFromTheConnectionReachOnlyALiveManager) {
  std::vector<std::string> calls;
  mgr_->setOnEndMeeting(Rec{&calls, "end"});
  link_->blk({{"command", "NOTIFY_OVER"}, {"data", {{"operatorAid", "a"}}}});
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"end(a)"});
  // Kept as a copy, as a connection might still hold the block after the manager has gone.
  auto blk = link_->blk;
  // This has to release the last strong reference. A block that captured a shared_ptr would keep
  // the manager alive, and the call below would add a second entry.
  mgr_.reset();
  blk({{"command", "NOTIFY_OVER"}});
  platform::dispatch::runMainQueueUntilIdle();
  // Still the one call from before the reset; the late message was dropped without touching the
  // destroyed manager.
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DispatchTest, SingleGlobalLayoutArmsTheNoticeAndQueriesTheLayoutWithOrWithoutAHandler) {
  // One message for both passes, so the presence of a handler is the only difference between them.
  const json message{{"command", "NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT"},
                     {"data", {{"status", "1"}, {"globalPerspectiveUserid", "g"}, {"operatorRole", 2}}}};
  mgr_->test_onSocketMsg(message);
  platform::dispatch::runMainQueueUntilIdle();
  // The flag and the query are effects of the message itself and do not wait for a handler.
  EXPECT_TRUE(mgr_->showSingleGlobalLayoutToast());
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], (json{{"command", "QUERY_MEETING_CUSTOM_LAYOUT"}}));

  std::vector<std::string> calls;
  mgr_->setOnNotifySetSingleGlobalPerspectiveLayout(Rec{&calls, "single"});
  mgr_->test_onSocketMsg(message);
  platform::dispatch::runMainQueueUntilIdle();
  // The status came as the text "1" and reaches the handler as a number, next to the numeric
  // operatorRole.
  EXPECT_EQ(calls, std::vector<std::string>{"single(1|g|2)"});
  // The second message sent its own layout query; having a handler does not replace it.
  EXPECT_EQ(link_->sent.size(), 2u);
}

// Prepares an earlier room state and stands in for the RTC participants, so the effects of one
// NOTIFY_MEETING_INFO can be followed.
class CommandMeetingInfoTest : public CommandMgrTest {
 protected:
  CommandMeetingInfoTest() {
    auto old = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    old->setFocusUserId("old-focus");
    room().setMeetingInfoModel(old);
    // Starts empty, so finding "old-focus" here later proves that the value was moved over from
    // the earlier model.
    room().setLastFocus("");
    // Accepts only in-rtc. Returning false tells the manager that there is no such participant,
    // which sends the attendee to the room dictionary.
    mgr_->setParticipantUpdate([this](const Mgr::AttendeePtr& a) {
      if (a->accountId() != "in-rtc") return false;
      updated_.push_back(a->accountId());
      return true;
    });
    mgr_->setParticipantsResort([this] { ++resorts_; });
  }
  // The room object is shared by the whole process, so attendees, model and focus left behind
  // would leak into later tests.
  ~CommandMeetingInfoTest() override {
    room().attendeeDictionary().clear();
    room().setMeetingInfoModel(nullptr);
    room().setLastFocus("");
  }
  static QvMeetingCrtRoomInfoMgr& room() { return QvMeetingCrtRoomInfoMgr::shared(); }
  // Sends a new focus user and two attendees, one for each path, and drains the queue so that the
  // effects are in place on return.
  void feed() {
    mgr_->test_onSocketMsg({{"command", "NOTIFY_MEETING_INFO"},
                            {"data",
                             {{"focusUserId", "new-focus"},
                              {"attendeeList", {{{"accountId", "in-rtc"}}, {{"accountId", "not-in-rtc"}}}}}}});
    platform::dispatch::runMainQueueUntilIdle();
  }
  std::vector<std::string> updated_;
  int resorts_ = 0;
};

TEST_F(CommandMeetingInfoTest, AttendeesGoToParticipantsOrTheDictionaryBeforeTheHandler) {
  std::shared_ptr<QvMeetingSocketModel_MeetingInfo> got;
  std::string lastFocusSeen;
  // Reads lastFocus inside the handler. Checking it after feed() would not show whether it was set
  // before the handler ran.
  mgr_->setOnMeetingInfo([&](const std::shared_ptr<QvMeetingSocketModel_MeetingInfo>& m) {
    got = m;
    lastFocusSeen = room().lastFocus();
  });
  feed();
  // The lines below dereference the model, so the test stops here if the handler did not run.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->focusUserId(), "new-focus");
  // The attendees have already been handed out, so the handler must not look for them in the
  // model.
  EXPECT_TRUE(got->attendeeList().empty());
  EXPECT_EQ(updated_, std::vector<std::string>{"in-rtc"});
  // The two dictionary checks belong together: an attendee goes to a participant or into the
  // dictionary, not both.
  EXPECT_EQ(room().attendeeDictionary().count("not-in-rtc"), 1u);
  EXPECT_EQ(room().attendeeDictionary().count("in-rtc"), 0u);
  // Two attendees but one sort, so the cost does not grow with a sort per attendee.
  EXPECT_EQ(resorts_, 1);
  EXPECT_EQ(lastFocusSeen, "old-focus");
}

// Shows that the handler is a condition for the whole update, not merely its last step: attendees,
// sorting and focus stay untouched.
TEST_F(CommandMeetingInfoTest, WithoutAHandlerNothingChanges) {
  feed();
  EXPECT_TRUE(updated_.empty());
  EXPECT_TRUE(room().attendeeDictionary().empty());
  EXPECT_EQ(resorts_, 0);
  // Still the empty value from the constructor, so "old-focus" was not moved over either.
  EXPECT_EQ(room().lastFocus(), "");
}

}  // namespace
