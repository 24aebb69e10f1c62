/*
 * Checks which notices the command manager shows for layout changes and administrator actions, and
 * how it keeps the layout lists and absent-attendee rows. Most tests seed a shared meeting model
 * with the old state, pass in a message or call the manager directly, then compare the notices,
 * stored lists and sent messages. The local participant, the configuration and the room are
 * process-wide, so the fixture sets them up and puts them back. Delayed notices run on a manual
 * clock, which a test has to advance before draining the main queue.
 */
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using nlohmann::json;
using Mgr = QvMeetingSocketCommandMgr;
using StringList = Mgr::StringList;
namespace dispatch = platform::dispatch;

constexpr const char* kGlobal = "NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT";
constexpr const char* kSpecify = "NOTIFY_SET_SPECIFY_MEMBER_PERSPECTIVE_LAYOUT";
constexpr const char* kMyAccountId = "my-acc";

// Gives each test a known local account and a fresh meeting model in the shared room. The saved
// values exist because the local participant outlives the test.
class CommandNoticesTest : public commandtest::CommandMgrTest {
 protected:
  CommandNoticesTest() : me_(QvMeetingManager::shared().myself()) {
    savedRole_ = me_->role();
    savedVideo_ = me_->videoAvailable();
    // The local participant is made once per process from whatever
    // configuration came first: it and the configuration name the same
    // account here, whichever test ran before.
    savedAccountId_ = me_->accountId();
    savedConfigAccountId_ = QvMeetingSdkConfig::shared().accountId();
    me_->setAccountId(kMyAccountId);
    QvMeetingSdkConfig::shared().setAccountId(kMyAccountId);
    // The model names a host and one attendee, two accounts the administrator tests expect to be
    // refused as administrators; admin-1 matches neither.
    model_ = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    model_->setInitiator("host-acc");
    auto attendee = std::make_shared<QvMeetingSocketModel_Attendee>();
    attendee->setAccountId("attendee-acc");
    model_->setAttendeeList({attendee});
    room().setMeetingInfoModel(model_);
  }
  // Undoes every change to the shared objects, the configuration's account id included, so that
  // later tests in the process do not see this meeting or role.
  ~CommandNoticesTest() override {
    room().setMeetingInfoModel(nullptr);
    me_->setRole(savedRole_);
    me_->setVideoAvailable(savedVideo_);
    me_->setAccountId(savedAccountId_);
    QvMeetingSdkConfig::shared().setAccountId(savedConfigAccountId_);
  }
  static QvMeetingCrtRoomInfoMgr& room() { return QvMeetingCrtRoomInfoMgr::shared(); }
  std::string me() const { return me_->accountId(); }
  // Changes just the local participant's role; the model's initiator stays host-acc.
  void setHost(bool host) { me_->setRole(host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee); }
  // Sends a message down the socket path and drains the main queue, so that work posted there has
  // run when this returns. Work due later still waits for the clock.
  void feed(const json& message) {
    mgr_->test_onSocketMsg(message);
    dispatch::runMainQueueUntilIdle();
  }

  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  // Declared after clock_ because members are initialised in order and this one is built from it.
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<QvMUserModel> me_;
  uint64_t savedRole_ = 0;
  bool savedVideo_ = false;
  std::string savedAccountId_;
  std::string savedConfigAccountId_;
  std::shared_ptr<QvMeetingSocketModel_MeetingInfo> model_;
};

// ---- list change test ----

TEST(CommandListChangeTest, OrderAndLengthCountAndEmptyEqualsMissing) {
  // Each row gives the two lists and the answer; the rows with the same ids in another order and
  // with one id more guard against comparing as sets or by a common prefix.
  struct Case {
    const char* name;
    StringList from, to;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"bothEmpty", {}, {}, false},
      {"sameOrder", {"a", "b"}, {"a", "b"}, false},
      {"otherOrder", {"a", "b"}, {"b", "a"}, true},
      {"longer", {"a"}, {"a", "b"}, true},
      {"emptied", {"a"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mgr::hasChangeFromList(c.from, c.to), c.changed);
  }
}

// ---- perspective notices ----

struct PerspectiveCase {
  // One row: the lists held before the message, the message itself, and the notice that should
  // come out of comparing them.
  const char* name;
  const char* command;
  StringList oldGlobal, oldSpecify, oldScreen;
  json data;  // "me" in an id list stands for the local account
  bool host;
  std::string expected;  // empty: no notice
};

// Replaces the placeholder at any depth and leaves object keys alone, since the loop visits
// values. {"specifyMemberUserIds": ["a", "me"]} becomes the same object with "my-acc" as the
// second id.
json withMe(const json& value, const std::string& me) {
  if (value.is_string() && value == "me") return me;
  if (!value.is_structured()) return value;
  json copy = value;
  for (auto& item : copy) item = withMe(item, me);
  return copy;
}

// The same replacement for the old lists, so that both sides of the comparison name the same
// account.
StringList withMe(StringList list, const std::string& me) {
  for (auto& id : list) {
    if (id == "me") id = me;
  }
  return list;
}

// Covers the branches of the two wording functions through toastForCmd, including the subject put
// in front. The update of the model is not involved, so the old lists are exactly what each row
// states.
TEST_F(CommandNoticesTest, PerspectiveNoticesFollowWhereTheLocalUserWasAndIs) {
  // The role 10 is read as administrator, 2 or a missing role as host. In
  // specifyGainedNoScreenChange the old lists {a} and {b} both have entries, so the text speaks of
  // the user's own view; specifyGainedFromNothing starts from empty lists and gets the general
  // opening text.
  const std::vector<PerspectiveCase> cases = {
      {"globalOpenedOnMeByHost", kGlobal, {}, {}, {}, {{"globalPerspectiveUserIds", {"me"}}, {"operatorRole", 2}}, true,
       "主持人已开启全员视角，\n并将您设为全员视角窗口"},
      {"globalAdminWhileIAmHost", kGlobal, {}, {}, {}, {{"globalPerspectiveUserIds", {"me"}}, {"operatorRole", 10}},
       true, "系统管理员已开启全员视角，\n并将您设为全员视角窗口"},
      {"globalAdminWhileIAmNotHost", kGlobal, {}, {}, {}, {{"globalPerspectiveUserIds", {"me"}}, {"operatorRole", 10}},
       false, "主持人已开启全员视角，\n并将您设为全员视角窗口"},
      {"globalMeAddedToOthers", kGlobal, {"a"}, {}, {}, {{"globalPerspectiveUserIds", {"a", "me"}}}, false,
       "主持人已将您设为全员视角窗口"},
      {"globalMeRemovedAll", kGlobal, {"me"}, {}, {}, {{"globalPerspectiveUserIds", json::array()}}, false,
       "主持人已取消全员视角"},
      {"globalMeRemovedOthersStay", kGlobal, {"me", "a"}, {}, {}, {{"globalPerspectiveUserIds", {"a"}}}, false,
       "主持人已取消您的全员视角窗口"},
      {"globalOthersCancelled", kGlobal, {"a"}, {}, {}, json::object(), false, "主持人已取消全员视角"},
      {"globalOthersOpened", kGlobal, {}, {}, {}, {{"globalPerspectiveUserIds", {"a"}}}, false, "主持人已开启全员视角"},
      {"globalUnchanged", kGlobal, {"a"}, {}, {}, {{"globalPerspectiveUserIds", {"a"}}}, false, ""},
      {"specifyOpenedOnMe", kSpecify, {}, {}, {}, {{"specifyMemberUserIds", {"me"}}, {"videoScreenUserIds", {"me"}}},
       false, "主持人已开启指定成员视角，\n并将您设为指定成员视角窗口"},
      {"specifyScreenOnlyOnMe", kSpecify, {}, {"me"}, {}, {{"specifyMemberUserIds", {"me"}}, {"videoScreenUserIds", {"me"}}},
       false, "主持人已将您设为指定成员视角窗口"},
      {"specifyGainedWithScreen", kSpecify, {}, {"a"}, {"a"},
       {{"specifyMemberUserIds", {"a", "me"}}, {"videoScreenUserIds", {"a", "me"}}}, false,
       "主持人已开启您的指定成员视角，\n并将您设为指定成员视角窗口"},
      {"specifyLostGainedScreen", kSpecify, {}, {"me"}, {"a"},
       {{"specifyMemberUserIds", {"a"}}, {"videoScreenUserIds", {"a", "me"}}}, false,
       "主持人已取消您的指定成员视角，\n并将您设为指定成员视角窗口"},
      {"specifyLostBoth", kSpecify, {}, {"me"}, {"me"}, {{"specifyMemberUserIds", {"a"}}, {"videoScreenUserIds", {"a"}}},
       false, "主持人已取消您的指定成员视角，\n并取消您的指定成员视角窗口"},
      {"specifyScreenTakenAway", kSpecify, {}, {"a"}, {"me"}, {{"specifyMemberUserIds", {"a"}}, {"videoScreenUserIds", {"a"}}},
       false, "主持人已取消您的指定成员视角窗口"},
      {"specifyGainedNoScreenChange", kSpecify, {}, {"a"}, {"b"},
       {{"specifyMemberUserIds", {"a", "me"}}, {"videoScreenUserIds", {"b"}}}, false, "主持人已开启您的指定成员视角"},
      {"specifyGainedFromNothing", kSpecify, {}, {}, {}, {{"specifyMemberUserIds", {"me"}}, {"videoScreenUserIds", {"b"}}},
       false, "主持人已开启指定成员视角"},
      {"specifyOthersOnly", kSpecify, {}, {"a"}, {"b"}, {{"specifyMemberUserIds", {"c"}}, {"videoScreenUserIds", {"d"}}},
       false, ""},
      {"specifyCancelledWhileMeInScreen", kSpecify, {}, {"a"}, {"me"}, {{"specifyMemberUserIds", json::array()}}, false,
       "主持人已取消指定成员视角"},
      {"specifyAdminPrefixEvenForAttendee", kSpecify, {}, {"a"}, {"me"}, {{"operatorRole", 10}}, false,
       "系统管理员已取消指定成员视角"},
      {"specifyCancelledWithoutMe", kSpecify, {}, {"a"}, {"b"}, json::object(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHost(c.host);
    // All three lists are set for every row, even the ones its command ignores, so nothing is left
    // over from the row before.
    model_->setGlobalPerspectiveUserIds(withMe(c.oldGlobal, me()));
    model_->setSpecifyMemberUserIds(withMe(c.oldSpecify, me()));
    model_->setVideoScreenUserIds(withMe(c.oldScreen, me()));
    notices_.clear();
    mgr_->toastForCmd(c.command, withMe(c.data, me()));
    // An empty expected text stands for no notice at all, not for a notice with empty text.
    EXPECT_EQ(notices_, c.expected.empty() ? StringList{} : StringList{c.expected});
  }
}

// The flag is armed by hand here; the message that arms it is used in
// LayoutRowsNoticeStoreAndCallTheirHandlersInThatOrder.
TEST_F(CommandNoticesTest, TheSingleGlobalFlagMakesTheHostsNoticeAnAdministratorsOnce) {
  setHost(true);
  mgr_->setShowSingleGlobalLayoutToast(true);
  mgr_->toastForCmd(kGlobal, {{"globalPerspectiveUserIds", {"a"}}, {"operatorRole", 2}});
  EXPECT_FALSE(mgr_->showSingleGlobalLayoutToast());
  // toastForCmd did not store the first message, so the same opening is announced again. With the
  // flag spent, role 2 makes the subject the host.
  mgr_->toastForCmd(kGlobal, {{"globalPerspectiveUserIds", {"a"}}, {"operatorRole", 2}});
  EXPECT_EQ(notices_, (StringList{"系统管理员已开启全员视角", "主持人已开启全员视角"}));
  // A command that is neither layout command gives no notice, whatever lists it carries.
  mgr_->toastForCmd("NOTIFY_SOMETHING_ELSE", {{"globalPerspectiveUserIds", {"a"}}});
  EXPECT_EQ(notices_.size(), 2u);
}

// ---- storing the layout lists ----

TEST_F(CommandNoticesTest, LayoutListsAreStoredAsOrderedSetsAndAMissingKeyKeepsTheList) {
  // Seeded so that the first message, which lacks this key, has a stored list to keep.
  model_->setSpecifyMemberUserIds({"s"});
  // The repeated "b" is dropped and the first places are kept, so {b, a, b} is held as {b, a}.
  EXPECT_TRUE(mgr_->updateCrtRoomCustomLayoutInfo({{"globalPerspectiveUserIds", {"b", "a", "b"}}}));
  EXPECT_EQ(model_->globalPerspectiveUserIds(), (StringList{"b", "a"}));
  EXPECT_EQ(model_->specifyMemberUserIds(), StringList{"s"});  // missing: kept, but counted as a change
  EXPECT_TRUE(model_->layoutTypeChanged());

  // All three lists now match what is held: {b, a}, {s} and an empty screen list. The key that was
  // missing before is present, so it no longer counts as a change.
  EXPECT_FALSE(mgr_->updateCrtRoomCustomLayoutInfo(
      {{"globalPerspectiveUserIds", {"b", "a"}}, {"specifyMemberUserIds", {"s"}}, {"videoScreenUserIds", json::array()}}));
  // The mark is written anew on each update, so the true left by the first message does not
  // linger.
  EXPECT_FALSE(model_->layoutTypeChanged());

  // A change in the first list still stores the later ones.
  EXPECT_TRUE(mgr_->updateCrtRoomCustomLayoutInfo({{"globalPerspectiveUserIds", json::array()},
                                                   {"specifyMemberUserIds", {me()}},
                                                   {"videoScreenUserIds", {"v"}}}));
  EXPECT_EQ(model_->videoScreenUserIds(), StringList{"v"});
  // With the global list emptied and the other two filled, the layout type moves to the video
  // screen kind, which is why the changed mark is set again.
  EXPECT_EQ(room().videoLayoutType(), QvMeetingCrtRoomInfoMgr::kLayoutVideoScreen);
  EXPECT_TRUE(model_->layoutTypeChanged());
}

// Runs whole messages through the socket path. The order matters because a notice needs the old
// lists, while a handler expects to find the new ones.
TEST_F(CommandNoticesTest, LayoutRowsNoticeStoreAndCallTheirHandlersInThatOrder) {
  setHost(false);
  std::vector<std::string> calls;
  mgr_->setOnNotifySetGlobalPerspectiveLayout([&](int64_t role, bool changed) {
    calls.push_back("global " + std::to_string(role) + (changed ? " changed" : " same"));
    // Reading the model inside the handler shows that the list was stored before the call; a
    // handler called too early would record 0.
    calls.push_back("stored " + std::to_string(model_->globalPerspectiveUserIds().size()));
  });
  mgr_->setOnNotifySetSpecifyMemberPerspectiveLayout(
      [&](int64_t role, bool changed) { calls.push_back("specify " + std::to_string(role) + (changed ? " changed" : " same")); });
  mgr_->setOnRespMeetingCustomLayout([&](bool changed) { calls.push_back(changed ? "custom changed" : "custom same"); });

  // The role arrives as text and must still reach the handler as the number 2.
  feed({{"command", kGlobal}, {"data", {{"globalPerspectiveUserIds", {me()}}, {"operatorRole", "2"}}}});
  // Repeats the global list so that it stays as it was, and sends no role, which the handler
  // receives as 0. The local user is in neither member list, so no notice follows.
  feed({{"command", kSpecify},
        {"data", {{"globalPerspectiveUserIds", {me()}}, {"specifyMemberUserIds", {"x"}}, {"videoScreenUserIds", {"y"}}}}});
  // The single-global notification arms the notice that the custom-layout reply shows.
  feed({{"command", "NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT"}, {"data", {{"status", 1}}}});
  const json custom{{"globalPerspectiveUserIds", {"g"}}, {"specifyMemberUserIds", {"x"}}, {"videoScreenUserIds", {"y"}}};
  feed({{"command", "RESPONSE_QUERY_MEETING_CUSTOM_LAYOUT"}, {"data", custom}});
  // The same reply again: the lists equal the stored ones, so the handler hears no change, and the
  // flag was used up by the first reply.
  feed({{"command", "RESPONSE_QUERY_MEETING_CUSTOM_LAYOUT"}, {"data", custom}});

  EXPECT_EQ(calls, (StringList{"global 2 changed", "stored 1", "specify 0 changed", "custom changed", "custom same"}));
  // The second notice comes from the first custom reply: the global list went from the local user
  // to {g}, so the window was taken away while the view stays on. The subject is the host because
  // the local user is not one.
  EXPECT_EQ(notices_, (StringList{"主持人已开启全员视角，\n并将您设为全员视角窗口", "主持人已取消您的全员视角窗口"}));
  EXPECT_FALSE(mgr_->showSingleGlobalLayoutToast());
}

// ---- absent attendees ----

std::shared_ptr<QvIMAbsentAttendeeModel> absentRow(const char* aid) {
  // A null aid leaves the field unset, which is how a test makes a row that equals nothing.
  auto socketModel = std::make_shared<QvIMAbsentAttendeeSocketModel>();
  if (aid) socketModel->setAid(aid);
  auto row = std::make_shared<QvIMAbsentAttendeeModel>();
  row->setSocketModel(socketModel);
  return row;
}

TEST_F(CommandNoticesTest, AbsentListChangeComparesAidsInOrder) {
  model_->setAbsentAttendeeList({absentRow("a"), absentRow("b")});
  struct Case {
    const char* name;
    Mgr::AbsentList list;
    bool changed;
  };
  // The last row has the right length, so it gets past the size check and fails on its second
  // entry for want of an aid.
  const std::vector<Case> cases = {
      {"same", {absentRow("a"), absentRow("b")}, false},
      {"reordered", {absentRow("b"), absentRow("a")}, true},
      {"shorter", {absentRow("a")}, true},
      {"rowWithoutAid", {absentRow("a"), absentRow(nullptr)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mgr_->absentListHasChange(c.list), c.changed);
  }
  // With no model there is no stored list, and an empty one then counts as unchanged.
  room().setMeetingInfoModel(nullptr);
  EXPECT_FALSE(mgr_->absentListHasChange({}));
}

// Follows the rows from the reply to the messages their actions send, and ends with an action used
// after the manager is gone.
TEST_F(CommandNoticesTest, AbsentListRowsCarryActionsThatCallOrRemoveThatOnePerson) {
  model_->setAbsentAttendeeList({absentRow("a1")});
  Mgr::AbsentList got;
  std::vector<bool> changes;
  mgr_->setOnRespAbsentAttendeeList([&](const Mgr::AbsentList& list, bool changed) {
    got = list;
    changes.push_back(changed);
  });
  // Data that is not an array is ignored: the handler is not called, so the empty changes list
  // also shows that no empty result was reported.
  feed({{"command", "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN"}, {"data", {{"k", "not an array"}}}});
  EXPECT_TRUE(changes.empty());

  // The text element is dropped, leaving two rows. The model holds just a1, so the lengths 2 and 1
  // differ and the handler is told of a change.
  feed({{"command", "RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN"},
        {"data", json::array({{{"aid", "a1"}, {"userId", "u1"}, {"type", true}}, "skipped", {{"aid", "a2"}}})}});
  ASSERT_EQ(changes, std::vector<bool>{true});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->socketModel()->userId(), "u1");

  got[0]->action()(Mgr::kAbsentActionCall);
  got[0]->action()(Mgr::kAbsentActionRemove);  // removing is an empty operation
  // An action number that is neither call nor remove sends nothing.
  got[0]->action()(7);
  got[1]->action()(Mgr::kAbsentActionCall);  // no user id: nothing
  dispatch::runMainQueueUntilIdle();
  // Of the four actions run, the first alone produced a message.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], (json{{"command", "CALL"}, {"data", {{"userIds", {"u1"}}}}}));

  auto action = got[0]->action();
  mgr_.reset();
  action(Mgr::kAbsentActionCall);  // the row holds the manager weakly
  dispatch::runMainQueueUntilIdle();
  // Still the one message from before, so the late action sent nothing.
  EXPECT_EQ(link_->sent.size(), 1u);
}

// ---- administrator notices ----

struct AdminCase {
  // One administrator command: answer is what tryDisplayAdminMsgOnHostScreenForCmd returns, and
  // operatorKept whether the command's operator is still recorded afterwards. The two are
  // separate: roleAttendeeNoWord answers false and yet drops the operator.
  const char* name;
  const char* command;
  json data;           // carries the operator under "operatorAid"
  bool host;
  bool answer;
  std::string notice;  // empty: none
  bool operatorKept;
};

// Each row sends the command, asks for the host's notice, checks that nothing shows yet, then
// moves the clock on to the moment it is due.
TEST_F(CommandNoticesTest, AdministratorActionsAreToldToTheHost) {
  std::map<std::string, std::shared_ptr<QvMUserModel>> participants;
  auto ann = std::make_shared<QvMUserModel>();
  ann->setName("Ann");
  participants["ann"] = ann;
  participants["me"] = me_;
  // An id that is not in the map gives null, as roleUnknownPerson and focusOnNoParticipant need.
  mgr_->setParticipantForId([&](const std::string& id) {
    auto found = participants.find(id);
    return found == participants.end() ? nullptr : found->second;
  });
  // Makes askCameraOnWithoutCamera a handled command without text.
  me_->setVideoAvailable(false);
  const json admin = "admin-1";
  // The three kept rows near the top fail on the operator or on the local role, before any wording
  // is chosen. askSoundOneUser and shareOther are handled without a notice, while otherCommand is
  // neither handled nor kept.
  const std::vector<AdminCase> cases = {
      {"over", "NOTIFY_OVER", {{"operatorAid", admin}}, true, true, "系统管理员已结束本次会议", false},
      {"overFromAnAttendee", "NOTIFY_OVER", {{"operatorAid", "attendee-acc"}}, true, false, "", true},
      {"overFromTheHostAccount", "NOTIFY_OVER", {{"operatorAid", "host-acc"}}, true, false, "", true},
      {"overWhileNotHost", "NOTIFY_OVER", {{"operatorAid", admin}}, false, false, "", true},
      {"roleHost", "NOTIFY_ROLE_CHANGE", {{"operatorAid", admin}, {"targetAccountId", "ann"}, {"targetRole", 3}}, true,
       true, "系统管理员已将\"Ann\"设为主持人", false},
      {"roleCoHostMe", "NOTIFY_ROLE_CHANGE", {{"operatorAid", admin}, {"targetAccountId", "me"}, {"targetRole", "4"}},
       true, true, "系统管理员已将您设为联席主持人", false},
      {"roleAttendeeNoWord", "NOTIFY_ROLE_CHANGE", {{"operatorAid", admin}, {"targetAccountId", "ann"}, {"targetRole", 8}},
       true, false, "", false},
      {"roleUnknownPerson", "NOTIFY_ROLE_CHANGE", {{"operatorAid", admin}, {"targetAccountId", "nobody"}, {"targetRole", 2}},
       true, false, "", false},
      {"focus", "NOTIFY_ESTABLISH_FOCUS_VIDEO", {{"operatorAid", admin}, {"focusUserId", "ann"}, {"result", true}}, true,
       true, "系统管理员已将\"Ann\"设为全员焦点视频", false},
      {"focusFailed", "NOTIFY_ESTABLISH_FOCUS_VIDEO", {{"operatorAid", admin}, {"focusUserId", "ann"}, {"result", false}},
       true, false, "", false},
      {"focusOnNoParticipant", "NOTIFY_ESTABLISH_FOCUS_VIDEO", {{"operatorAid", admin}, {"focusUserId", "x"}}, true,
       false, "", true},
      {"undoFocus", "NOTIFY_UNDO_FOCUS_VIDEO", {{"operatorAid", admin}, {"result", "true"}}, true, true,
       "系统管理员已取消全员焦点视频", false},
      {"muteAll", "NOTIFY_ALL_SOUND_MUTE", {{"operatorAid", admin}}, true, true, "系统管理员已开启全员静音", false},
      {"unmuteAll", "NOTIFY_CANCEL_ALL_SOUND_MUTE", {{"operatorAid", admin}}, true, true, "系统管理员已解除全员静音",
       false},
      {"askCameraOnWithoutCamera", "NOTIFY_ASK_CAMERA_SWITCH",
       {{"operatorAid", admin}, {"askType", 1}, {"askSwitchStatus", "on"}}, true, true, "", false},
      {"askCameraOff", "NOTIFY_ASK_CAMERA_SWITCH", {{"operatorAid", admin}, {"askType", 1}, {"askSwitchStatus", "off"}},
       true, true, "全员的摄像头已被系统管理员关闭", false},
      {"askSoundOn", "NOTIFY_ASK_SOUND_SWITCH", {{"operatorAid", admin}, {"askType", "1"}, {"askSwitchStatus", true}},
       true, true, "系统管理员已请求全员开启麦克风", false},
      {"askSoundOneUser", "NOTIFY_ASK_SOUND_SWITCH", {{"operatorAid", admin}, {"askType", 0}}, true, true, "", false},
      {"renamedMe", "NOTIFY_CHANGE_NAME", {{"operatorAid", admin}, {"accountId", "me"}, {"newName", "Bo"}}, true, true,
       "您已被系统管理员改名为 \"Bo\"", false},
      {"renamedOther", "NOTIFY_CHANGE_NAME", {{"operatorAid", admin}, {"accountId", "ann"}}, true, false, "", false},
      {"shareEveryone", "NOTIFY_SET_SHARE_RANGE", {{"operatorAid", admin}, {"shareRange", 1}}, true, true,
       "系统管理员已设置共享权限为【全体成员可共享】", false},
      {"shareHosts", "NOTIFY_SET_SHARE_RANGE", {{"operatorAid", admin}, {"shareRange", "2"}}, true, true,
       "系统管理员已设置共享权限为【仅主持人/联席主持人可共享】", false},
      {"shareOther", "NOTIFY_SET_SHARE_RANGE", {{"operatorAid", admin}, {"shareRange", 3}}, true, true, "", false},
      {"recordStart", "NOTIFY_START_CLOUD_RECORD", {{"operatorAid", admin}}, true, true,
       "系统管理员已开启录制，将根据正在发言人动态切换录制画面", false},
      {"recordEndMine", "NOTIFY_END_CLOUD_RECORD", {{"operatorAid", admin}, {"originalCreatorId", "me"}}, true, true,
       "系统管理员已结束录制，可通过首页【历史会议】查看录制文件", false},
      {"recordEndOthers", "NOTIFY_END_CLOUD_RECORD",
       {{"operatorAid", admin}, {"originalCreatorId", "ann"}, {"originalCreatorName", "Ann %@"}}, true, true,
       "系统管理员已结束录制，可联系【Ann %@】获取录制查看链接", false},
      {"otherCommand", "NOTIFY_LOCK", {{"operatorAid", admin}}, true, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHost(c.host);
    participants.erase("me");
    // The lookup is by real account id, so the local participant is filed under that instead of
    // the placeholder.
    participants[me()] = me_;
    json data = c.data;
    // Just these id fields are replaced, so a "me" placed under another key, such as focusUserId,
    // would be passed on as it stands.
    for (const char* key : {"targetAccountId", "accountId", "originalCreatorId"}) {
      if (data.contains(key) && data[key] == "me") data[key] = me();
    }
    // This records the command's operator and data, which the call under test reads back by
    // command name.
    mgr_->test_onSocketMsg({{"command", c.command}, {"data", data}});
    dispatch::runMainQueueUntilIdle();
    // Handling the message may itself show notices or write log lines; they are discarded so that
    // the checks below see just what the direct call does.
    notices_.clear();
    systemLines_.clear();
    EXPECT_EQ(mgr_->tryDisplayAdminMsgOnHostScreenForCmd(c.command), c.answer);
    EXPECT_TRUE(notices_.empty());  // shown a quarter second later
    // The log line is written before the operator and host checks, so refused rows have one too.
    ASSERT_EQ(systemLines_.size(), 1u);
    const bool fromAdmin = data["operatorAid"] == admin;
    EXPECT_EQ(systemLines_[0], std::string(c.command) + "指令是否来自管理员：" + (fromAdmin ? "1" : "0") +
                                   ", 我是否是主持人：" + (c.host ? "1" : "0"));
    EXPECT_EQ(mgr_->operatorAidDic().count(c.command), c.operatorKept ? 1u : 0u);
    // Advancing by exactly the delay is enough to make the task due; it still has to be run by
    // draining the queue.
    clock_->advance(std::chrono::milliseconds(Mgr::kAdminNoticeDelayMs));
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(notices_, c.notice.empty() ? StringList{} : StringList{c.notice});
    // Rows that keep their operator would otherwise leave it recorded for a later row with the
    // same command.
    mgr_->removeOperatorAid(c.command);
  }
  // An empty command is refused at once, before any lookup or log line.
  EXPECT_FALSE(mgr_->tryDisplayAdminMsgOnHostScreenForCmd(""));
  EXPECT_FALSE(mgr_->isOperatorAdminForCmd(""));
}

}  // namespace
