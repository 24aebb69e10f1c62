// The attendee list's actions on participants and the waiting room, seen at
// the meeting service: which local checks hold a command back, which
// confirmations come first, and what each command carries.

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/dialogs/qvim_attendee_all_mute_alert_ctrl.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace root_attendee_actions_test {
namespace {

namespace dispatch = platform::dispatch;
using nlohmann::json;
using testsupport::FlowLogSince;

// Drives a real root view controller through its attendee-list handlers and reads the resulting
// commands back from a fake link as JSON. The fixture shows a meeting window whose root is a
// recording subclass, hands that root a command manager bound to the link, and replaces real time
// with a manual clock. Most tests walk a table of rows against this one root, so a row has to
// clear the link and set the roles or flags it depends on before it acts. Dialogs are fetched from
// the root, checked and pressed, and the event loop and main queue are drained before the result
// is read. Participants, meeting info and the waiting list live in shared singletons, which are
// reset around each test.
constexpr uint64_t kCreator = QvMUserModel::kRoleCreator;
constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
// Roles are bits that can be combined. The SET_ROLE expectations below fix their numbers on the
// wire: creator 1, host 2, co-host 4, attendee 8, so a host who created the meeting is 2 | 1 = 3.
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

// The own microphone and camera buttons are noted; the attendee button
// is noted and then works as usual.
class ActionsRoot final : public QvMeetingRootViewCtl {
 public:
  // Shared with the command manager installed in SetUp, so what the root sends can be read back
  // from link->sent.
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();
  // Button handlers in the order they ran. Tests that reuse the root for several rows clear it per
  // row.
  std::vector<std::string> calls;

  // The base handler is not called, so a request aimed at oneself shows up as a note here and
  // nothing else happens to the devices.
  void qvimFootMenuDidPressAudio() override { calls.push_back("ownMicrophone"); }
  void qvimFootMenuDidPressVideo() override { calls.push_back("ownCamera"); }
  void qvimFootMenuDidPressAttendee() override {
    calls.push_back("attendeeButton");
    QvMeetingRootViewCtl::qvimFootMenuDidPressAttendee();
  }
  // Built on the first request and returned again after that, so the panel the tests inspect is
  // the very one the root works with.
  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() override {
    if (!panel) panel = roottest::ChatRecordingPanel::makeFor(*this);
    return panel;
  }
  // Null until attendeeListVc() has run once.
  std::shared_ptr<roottest::ChatRecordingPanel> panel;

 protected:
  // Emptied together with enterRoomActionIfNeed(), so showing the window does not run the base
  // class's steps at these two points; the tests supply the meeting state themselves.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

// Makes the window build an ActionsRoot. The static_cast in the fixture's root() relies on this.
class ActionsWindowCtl final : public QvMeetingWindowCtl {
 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<ActionsRoot>(); }
};

// Gives each test a shown window with the local user "me" as host and creator, no focus video and
// the waiting room off. Tests that need another role or meeting state set it after SetUp.
class RootAttendeeActionsTest : public ::testing::Test {
 protected:
  // The shared state is filled before the window is shown, because the root may read it while it
  // is being built. The command manager can be replaced only afterwards, since the root does not
  // exist before show().
  void SetUp() override {
    roottest::resetMeetingState();
    setMeetingInfo(std::string(), false);
    manager().resetUsersForRoomEntry();
    manager().myself()->setAccountId("me");
    manager().myself()->setUserId("me");
    manager().myself()->setName("Me");
    manager().myself()->setRole(kHost | kCreator);
    windowCtl_ = std::make_shared<ActionsWindowCtl>();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    // A failure here ends SetUp, and gtest then skips the test body, which would dereference
    // root() without checking. TearDown still runs and does not touch root().
    ASSERT_NE(root(), nullptr);
    root()->setSocketCommandMgrForTesting(commandtest::quietCommandMgr(root()->link));
    idle();
  }

  // Lets go of the window first, then drains and advances the clock so that delayed work still
  // pending falls due here, and resets the shared singletons last, so that such late work cannot
  // write into state that was already cleaned for the next test.
  void TearDown() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    // The handler is static and would otherwise outlive the root of this test.
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    idle();
    // Time moves only when the tests move it, so work scheduled for later would stay pending
    // without this jump.
    clock_->advance(std::chrono::seconds(30));
    idle();
    manager().resetUsersForRoomEntry();
    manager().myself()->setRole(0);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  // Null without a window controller. The pointer is borrowed from the window and must not be kept
  // past windowCtl_.reset().
  ActionsRoot* root() const { return windowCtl_ ? static_cast<ActionsRoot*>(windowCtl_->rootViewCtl()) : nullptr; }

  // Runs Qt events and the main queue until the effects of a call have settled. Objects released
  // with deleteLater() need the explicit DeferredDelete pass, because processEvents() called
  // outside a running event loop does not delete them. Their destructors may queue further work,
  // hence the second run of the main queue.
  static void idle() {
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dispatch::runMainQueueUntilIdle();
  }

  static void setMyRole(uint64_t role) { manager().myself()->setRole(role); }
  // Installs a fresh model on each call, so both values are replaced together. An empty
  // focusUserId stands for no focus video, which is what makes the first focus request ask for
  // confirmation.
  static void setMeetingInfo(const std::string& focusUserId, bool waitingRoom) {
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setFocusUserId(focusUserId);
    info->setWaitingRoom(waitingRoom);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // A participant of the RTC room.
  static std::shared_ptr<QvMUserModel> rtcUser(const std::string& id, uint64_t role, const std::string& name = "") {
    // The user has to be added and the queues drained before the lookup. Role and name are then
    // written to the model the manager returned, so the root sees them when it looks the user up.
    manager().addUser(id, "{}");
    idle();
    auto user = manager().userForId(id);
    if (user) {
      user->setRole(role);
      user->setName(name.empty() ? id : name);
    }
    return user;
  }
  // Someone the list shows who is not (yet) in the RTC room.
  static std::shared_ptr<QvMUserModel> listOnlyUser(const std::string& id, uint64_t role, const std::string& name) {
    // Never handed to the manager, so a lookup by this id finds no microphone or camera state. The
    // device requests use this as their "not in the room" case.
    auto user = std::make_shared<QvMUserModel>();
    user->setAccountId(id);
    user->setUserId(id);
    user->setRole(role);
    user->setName(name);
    return user;
  }
  static std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee> waiting(const std::string& id,
                                                                          const std::string& name) {
    auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
    person->setAccountId(id);
    person->setRealName(name);
    return person;
  }
  // Replaces the whole list: 2 gives the ids w0 and w1, and 0 empties it. The notice on screen is
  // not touched; that takes updateWaitToastView().
  static void setWaitingCount(int count) {
    std::vector<QvMeetingCrtRoomInfoMgr::WaitRoomAttendeePtr> list;
    for (int i = 0; i < count; ++i) list.push_back(waiting("w" + std::to_string(i), "等候" + std::to_string(i)));
    QvMeetingCrtRoomInfoMgr::shared().setWaitRoomAttendeeList(list);
  }

  // Returns the data parts of one command in the order sent. A message without data yields a JSON
  // null, so tests of such commands compare the whole message in link->sent instead.
  std::vector<json> sent(const std::string& command) const {
    std::vector<json> found;
    for (const json& message : root()->link->sent)
      if (message.value("command", "") == command) found.push_back(message.value("data", json()));
    return found;
  }
  // Counts messages of every command. Refusals are checked with this, because sent() would miss a
  // wrong command going out.
  size_t sentCount() const { return root()->link->sent.size(); }
  // What the root presents as sheets, of one type.
  template <class T>
  std::vector<std::shared_ptr<T>> sheetsOf() const {
    // Matches by dynamic_cast, so subclasses of T count as well. A size of 1 after two presses is
    // how the tests show that the second press opened nothing.
    std::vector<std::shared_ptr<T>> found;
    for (const auto& shown : root()->presentedViewControllers())
      if (auto typed = std::dynamic_pointer_cast<T>(shown)) found.push_back(typed);
    return found;
  }
  // Second by second: the notice counts down in one-second ticks.
  void seconds(int count) {
    for (int i = 0; i < count; ++i) {
      // One step per second with a drain in between, so that what one tick triggers has run before
      // the next second passes.
      clock_->advance(std::chrono::seconds(1));
      idle();
    }
  }
  // Drains after the click, so both the command and the closing of the dialog are done when it
  // returns.
  static void press(platform::ui::Button* button) {
    button->performClick();
    idle();
  }

  // Has to stay above scopedClock_, whose initialiser takes it: members are initialised in the
  // order they are declared.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<ActionsWindowCtl> windowCtl_;
};

// --- Rename ---

TEST_F(RootAttendeeActionsTest, RenameIsRefusedSilentlyExceptForOneselfAndByHostsOfOthers) {
  // Permission depends on both roles: one's own name can be changed by an attendee too, while a
  // co-host may rename an attendee but not the host.
  struct Row {
    const char* proves;
    uint64_t myRole;
    bool targetIsMe;
    uint64_t targetRole;
    std::optional<json> data;  // none: nothing sent
  } rows[] = {
      {"an attendee renaming another sends nothing", kAttendee, false, kAttendee, std::nullopt},
      {"an attendee renaming themself sends the trimmed name", kAttendee, true, 0,
       json{{"accountId", "me"}, {"name", "新 名字"}}},
      {"the host renaming themself is sent", kHost | kCreator, true, 0, json{{"accountId", "me"}, {"name", "新 名字"}}},
      {"the host renaming an attendee is sent", kHost, false, kAttendee,
       json{{"accountId", "other"}, {"name", "新 名字"}}},
      {"a co-host renaming an attendee is sent", kCoHost, false, kAttendee,
       json{{"accountId", "other"}, {"name", "新 名字"}}},
      {"a co-host renaming the host sends nothing", kCoHost, false, kHost | kCreator, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The same root and link serve all rows, so messages from the previous row would be counted
    // again.
    root()->link->sent.clear();
    setMyRole(row.myRole);
    const auto target = row.targetIsMe ? manager().myself() : listOnlyUser("other", row.targetRole, "旧名");
    FlowLogSince log;
    // The blanks and the tab around the name must go while the inner space stays: "  新 名字 \t" is
    // sent as "新 名字".
    root()->qvInMeetingAttendeeChangeName("  新 名字 \t", target);
    // Expected for refused rows as well, so the handler has to write this line before it decides
    // whether to send.
    EXPECT_NE(log.text().find("[mac-rtc] 成员列表-改名"), std::string::npos);
    const auto names = sent("CHANGENAME");
    if (!row.data) {
      EXPECT_EQ(sentCount(), 0u);
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front(), *row.data);
  }
}

// --- Roles ---

TEST_F(RootAttendeeActionsTest, CoHostActionTogglesByTheTargetsRoleAndKeepsTheCreatorBit) {
  // The co-host and attendee bits are swapped and the creator bit is carried over: 8 becomes 4, 8
  // | 1 = 9 becomes 4 | 1 = 5, 4 becomes 8, and 4 | 1 = 5 becomes 9.
  struct Row {
    const char* proves;
    uint64_t targetRole;
    uint64_t sentRole;
  } rows[] = {
      {"an attendee becomes co-host", kAttendee, 4},
      {"the creator as attendee becomes co-host keeping the creator bit", kAttendee | kCreator, 5},
      {"a co-host goes back to attendee", kCoHost, 8},
      {"the creator as co-host goes back to attendee", kCoHost | kCreator, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    root()->qvInMeetingAttendeeSetCoinitiator(listOnlyUser("b", row.targetRole, "B"));
    EXPECT_EQ(sent("SET_ROLE"), (std::vector<json>{{{"targetAccountId", "b"}, {"targetRole", row.sentRole}}}));
    // Unlike the host transfer, this goes out without a confirmation.
    EXPECT_TRUE(root()->presentedViewControllers().empty());
  }
}

// The sender's role is looked at when the confirm button is pressed, not just when the sheet
// opens. The rows change it in between to prove this.
TEST_F(RootAttendeeActionsTest, HostTransferAsksFirstAndSendsOnlyWhileStillHost) {
  struct Row {
    const char* proves;
    bool confirm;
    uint64_t myRoleAtConfirm;
    bool sends;
  } rows[] = {
      {"confirmed by the host", true, kHost, true},
      {"cancelled", false, kHost, false},
      {"the host role was lost while the sheet showed", true, kCoHost, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // The previous row may have left another role behind, and the sheet is to be opened with full
    // rights.
    setMyRole(kHost | kCreator);
    root()->qvInMeetingAttendeeSetInitiator(listOnlyUser("b", kAttendee, "小B"));
    idle();
    const auto sheet = root()->crtSheetStyleVc();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLbl()->stringValue(), QStringLiteral("设为主持人"));
    EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("确认将主持人权限移交给 \"小B\" ?"));
    EXPECT_EQ(sheet->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("确定"));
    EXPECT_EQ(sentCount(), 0u);
    setMyRole(row.myRoleAtConfirm);
    press(row.confirm ? sheet->confirmBtn() : sheet->cancelBtn());
    if (row.sends) {
      // The target's attendee bit 8 is replaced by the host bit 2, and the sender's own creator
      // bit is not passed on.
      EXPECT_EQ(sent("SET_ROLE"), (std::vector<json>{{{"targetAccountId", "b"}, {"targetRole", 2}}}));
    } else {
      EXPECT_EQ(sentCount(), 0u);
    }
  }
}

// Both ways of claiming the host role for oneself send the same command without a sheet. The own
// role here is co-host and creator, so these paths do not require being host at that moment.
TEST_F(RootAttendeeActionsTest, HostRoleForOneselfAndTakingItBackGoStraightOut) {
  setMyRole(kCoHost | kCreator);
  root()->qvInMeetingAttendeeSetInitiator(manager().myself());
  root()->qvInMeetingAttendeeRegainInitiator();
  idle();
  EXPECT_EQ(root()->crtSheetStyleVc(), nullptr);
  // Co-host and creator, 4 | 1 = 5, becomes host and creator, 2 | 1 = 3: the creator bit survives
  // here too.
  const json mine{{"targetAccountId", "me"}, {"targetRole", 3}};
  EXPECT_EQ(sent("SET_ROLE"), (std::vector<json>{mine, mine}));
}

// --- Microphone and camera requests ---

TEST_F(RootAttendeeActionsTest, AskingToSwitchAskesTheOppositeOfWhatTheRoomShows) {
  // The wanted state is the reverse of what the RTC room's user shows. Someone who is not in the
  // room counts as off and is therefore asked to switch on.
  enum class Target { kMe, kOn, kOff, kNotInRoom };
  struct Row {
    const char* proves;
    bool camera;
    Target target;
    const char* command;  // none: the own button instead
    const char* status;
  } rows[] = {
      {"microphone on: asked off", false, Target::kOn, "ASK_SOUND_SWITCH", "off"},
      {"microphone off: asked on", false, Target::kOff, "ASK_SOUND_SWITCH", "on"},
      {"not in the RTC room: asked on", false, Target::kNotInRoom, "ASK_SOUND_SWITCH", "on"},
      {"oneself: the own microphone button", false, Target::kMe, nullptr, nullptr},
      {"camera on: asked off", true, Target::kOn, "ASK_CAMERA_SWITCH", "off"},
      {"camera off: asked on", true, Target::kOff, "ASK_CAMERA_SWITCH", "on"},
      {"camera of someone not in the room: asked on", true, Target::kNotInRoom, "ASK_CAMERA_SWITCH", "on"},
      {"oneself: the own camera button", true, Target::kMe, nullptr, nullptr},
  };
  // One participant with both devices available and one with neither set serve the microphone and
  // the camera rows alike.
  const auto on = rtcUser("on", kAttendee);
  on->setAudioAvailable(true);
  on->setVideoAvailable(true);
  const auto off = rtcUser("off", kAttendee);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    root()->calls.clear();
    std::shared_ptr<QvMUserModel> target = row.target == Target::kMe   ? manager().myself()
                                           : row.target == Target::kOn  ? on
                                           : row.target == Target::kOff ? off
                                                                        : listOnlyUser("away", kAttendee, "Away");
    FlowLogSince log;
    if (row.camera) {
      root()->qvInMeetingAttendeeAskCamera(target);
    } else {
      root()->qvInMeetingAttendeeAskMicrophone(target);
    }
    // The wording is the same whether the request is to switch on or off, and the line is written
    // for oneself too, so it does not tell which way the request went.
    const std::string line =
        std::string(row.camera ? "[mac-rtc] 成员列表-打开摄像头:" : "[mac-rtc] 成员列表-打开麦克风:") +
        target->accountId();
    EXPECT_NE(log.text().find(line), std::string::npos);
    if (!row.command) {
      EXPECT_EQ(sentCount(), 0u);
      // For oneself the request must turn into the own button's handler, exactly once, with
      // nothing sent.
      EXPECT_EQ(root()->calls, (std::vector<std::string>{row.camera ? "ownCamera" : "ownMicrophone"}));
      continue;
    }
    EXPECT_TRUE(root()->calls.empty());
    EXPECT_EQ(sent(row.command),
              (std::vector<json>{{{"targetAccountId", target->accountId()}, {"switchStatus", row.status}}}));
  }
}

// --- Removal ---

TEST_F(RootAttendeeActionsTest, RemovalConfirmedSendsKickWithTheBoxUnlessTheRolesForbidIt) {
  // The dialog opens even for a target who may not be removed. Whether KICK goes out is decided at
  // the confirm press from both roles at that time.
  struct Row {
    const char* proves;
    uint64_t myRoleAtConfirm;
    uint64_t targetRole;
    bool tick;
    bool confirm;
    std::optional<const char*> notAllowJoin;  // none: nothing sent
  } rows[] = {
      {"ticked: no rejoin", kHost, kAttendee, true, true, "true"},
      {"unticked: rejoin allowed", kHost, kAttendee, false, true, "false"},
      {"a co-host removes an attendee", kCoHost, kAttendee, true, true, "true"},
      {"cancel sends nothing", kHost, kAttendee, true, false, std::nullopt},
      {"nobody removes the host", kCoHost, kHost | kCreator, true, true, std::nullopt},
      {"an attendee by the time of confirm sends nothing", kAttendee, kAttendee, false, true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    setMyRole(kHost | kCreator);
    FlowLogSince log;
    root()->qvInMeetingAttendeeKick(listOnlyUser("c", row.targetRole, "小C"));
    idle();
    EXPECT_NE(log.text().find("[mac-rtc] 成员列表-移除参会人:c"), std::string::npos);
    auto alert = root()->deleteAttendeeAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(sheetsOf<QvIMDeleteAttendeeAlertCtrl>().size(), 1u);
    EXPECT_EQ(alert->titleStr(), QStringLiteral("移除参会人"));
    EXPECT_EQ(alert->contentLab()->stringValue(), QStringLiteral("确定将\"小C\"移出会议？"));
    // Starts unticked in each row, so an earlier tick is not remembered, and leaving the box alone
    // allows the person back in.
    EXPECT_FALSE(alert->checkbox()->isChecked());
    if (row.tick) alert->checkbox()->click();
    setMyRole(row.myRoleAtConfirm);
    press(row.confirm ? alert->confirmBtn() : alert->cancelBtn());
    // The local shared_ptr would keep the dialog alive. It has to be dropped before checking that
    // the root no longer has one.
    alert.reset();
    idle();
    EXPECT_EQ(root()->deleteAttendeeAlert(), nullptr);
    if (!row.notAllowJoin) {
      EXPECT_EQ(sentCount(), 0u);
      continue;
    }
    // notAllowJoin is the string "true" or "false" and follows the tick. The waiting-room removals
    // use allowJoin instead, an integer with the opposite sense, so the two must not be mixed up.
    EXPECT_EQ(sent("KICK"), (std::vector<json>{{{"accountId", "c"}, {"notAllowJoin", *row.notAllowJoin}}}));
  }
}

// The name has 25 letters, a to y, and is cut to the first 24 plus "...". The waiting-room dialogs
// cut at 20 instead. The request for "d" while the dialog is open is dropped, and the confirm
// still applies to "c".
TEST_F(RootAttendeeActionsTest, RemovalDialogCutsLongNamesAndOpensOnce) {
  root()->qvInMeetingAttendeeKick(listOnlyUser("c", kAttendee, "abcdefghijklmnopqrstuvwxy"));
  root()->qvInMeetingAttendeeKick(listOnlyUser("d", kAttendee, "D"));
  idle();
  ASSERT_EQ(sheetsOf<QvIMDeleteAttendeeAlertCtrl>().size(), 1u);
  const auto alert = root()->deleteAttendeeAlert();
  EXPECT_EQ(alert->contentLab()->stringValue(), QStringLiteral("确定将\"abcdefghijklmnopqrstuvwx...\"移出会议？"));
  press(alert->confirmBtn());
  EXPECT_EQ(sent("KICK"), (std::vector<json>{{{"accountId", "c"}, {"notAllowJoin", "false"}}}));
}

// --- The whole meeting ---

TEST_F(RootAttendeeActionsTest, MuteAllAsksOnceAndSendsTheUnmuteChoice) {
  // The box starts ticked, unlike the one in the removal dialog, so confirming without touching it
  // lets members unmute themselves. The choice travels as the string "true" or "false".
  struct Row {
    const char* proves;
    bool untick;
    bool confirm;
    uint64_t myRoleAtConfirm;
    std::optional<const char*> allow;
  } rows[] = {
      {"confirmed as shown: members may unmute", false, true, kHost, "true"},
      {"unticked: members may not unmute", true, true, kCoHost, "false"},
      {"cancelled: nothing", false, false, kHost, std::nullopt},
      {"an attendee by the time of confirm: nothing", false, true, kAttendee, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // Cleared first, so that the check after the press proves that this press set the flag.
    root()->setIgnoreMuteAll(false);
    setMyRole(kHost);
    root()->qvInMeetingAttendeeMuteAll();
    root()->qvInMeetingAttendeeMuteAll();
    idle();
    // Set on the press, whatever the dialog then does.
    EXPECT_TRUE(root()->ignoreMuteAll());
    const auto alert = root()->allMuteAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(sheetsOf<QvIMAttendeeAllMuteAlertCtrl>().size(), 1u);
    EXPECT_EQ(alert->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(alert->confirmBtn()->titleText(), QStringLiteral("全员静音"));
    if (row.untick) alert->checkbox()->click();
    setMyRole(row.myRoleAtConfirm);
    press(row.confirm ? alert->confirmBtn() : alert->cancelBtn());
    // Cancelling or losing the role does not take the flag back.
    EXPECT_TRUE(root()->ignoreMuteAll());
    if (!row.allow) {
      EXPECT_EQ(sentCount(), 0u);
      continue;
    }
    EXPECT_EQ(sent("ALL_SOUND_MUTE"), (std::vector<json>{{{"allowSelfRelieve", *row.allow}}}));
  }
}

// None of the three shows a dialog. The cancel command is compared as a whole message, which also
// proves that it carries no data.
TEST_F(RootAttendeeActionsTest, UnmuteAllAndMuteOnJoinGoStraightOut) {
  root()->qvInMeetingAttendeeUnmuteAll();
  root()->qvInMeetingAttendeeMuteWhenJoin(true);
  root()->qvInMeetingAttendeeMuteWhenJoin(false);
  idle();
  EXPECT_TRUE(root()->presentedViewControllers().empty());
  ASSERT_EQ(sentCount(), 3u);
  EXPECT_EQ(root()->link->sent[0], (json{{"command", "CANCEL_ALL_SOUND_MUTE"}}));
  EXPECT_EQ(sent("SET_MUTE_WHEN_JOIN"), (std::vector<json>{{{"switchStatus", "on"}}, {{"switchStatus", "off"}}}));
}

// Unlocking goes straight out, while locking asks because newcomers are then kept out. A second
// press while the sheet shows must not stack another one.
TEST_F(RootAttendeeActionsTest, UnlockNeverAsksLockAsksOnceEvenPressedTwice) {
  root()->qvInMeetingAttendeeLockMeeting(false);
  idle();
  EXPECT_TRUE(root()->presentedViewControllers().empty());
  EXPECT_EQ(sent("LOCK"), (std::vector<json>{{{"switchStatus", "off"}}}));

  root()->link->sent.clear();
  root()->qvInMeetingAttendeeLockMeeting(true);
  root()->qvInMeetingAttendeeLockMeeting(true);
  idle();
  ASSERT_EQ(sheetsOf<QvIMSheetStyleVC>().size(), 1u);
  const auto sheet = root()->lockMeetStyleVc();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLbl()->stringValue(), QStringLiteral("锁定会议"));
  EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("锁定会议后，新的参会人将无法进入会议"));
  EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("锁定会议"));
  EXPECT_EQ(sheet->confirmBtnBg(), QvIMColor::_1e64ff());
  EXPECT_EQ(sentCount(), 0u);
  press(sheet->confirmBtn());
  EXPECT_EQ(sent("LOCK"), (std::vector<json>{{{"switchStatus", "on"}}}));

  // Confirmed after losing the rights, or cancelled: nothing.
  for (bool cancel : {false, true}) {
    // The first pass loses the rights while the sheet is open and then confirms; the second keeps
    // them and cancels, so each pass has one reason for sending nothing.
    root()->link->sent.clear();
    // The first pass leaves the local user as attendee, so the role has to be restored before the
    // next request.
    setMyRole(kHost);
    root()->qvInMeetingAttendeeLockMeeting(true);
    idle();
    const auto again = root()->lockMeetStyleVc();
    ASSERT_NE(again, nullptr);
    if (!cancel) setMyRole(kAttendee);
    press(cancel ? again->cancelBtn() : again->confirmBtn());
    EXPECT_EQ(sentCount(), 0u);
  }
}

// --- Focus video ---

TEST_F(RootAttendeeActionsTest, FirstFocusAsksWhileReplacingAndCancellingGoStraightOut) {
  const auto b = listOnlyUser("b", kAttendee, "小B");
  root()->qvInMeetingAttendeeFocus(true, b);
  // The alert is there as soon as the call returns. The pointer is borrowed from the root and must
  // not be used after the answer, when focusAlert() goes back to null.
  QvIMCommonAlertView* alert = root()->focusAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("设为全员焦点视频"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("设置后，会中全员将聚焦\"小B\"的视频画面"));
  ASSERT_EQ(alert->alertButtons().size(), 2u);
  EXPECT_EQ(alert->alertButtons()[0]->text(), QStringLiteral("确定"));
  EXPECT_EQ(alert->alertButtons()[1]->text(), QStringLiteral("取消"));
  // A sheet of the meeting window.
  EXPECT_EQ(alert->parentWidget(), root()->mainWindow()->widget());
  // A second choice while it shows changes nothing.
  root()->qvInMeetingAttendeeFocus(true, listOnlyUser("c", kAttendee, "C"));
  // The same alert stays up and still refers to "b", as the command sent after the click shows.
  EXPECT_EQ(root()->focusAlert(), alert);
  EXPECT_EQ(sentCount(), 0u);
  alert->alertButtons()[0]->click();
  idle();
  EXPECT_EQ(sent("ESTABLISH_FOCUS_VIDEO"), (std::vector<json>{{{"focusUserId", "b"}}}));
  EXPECT_EQ(root()->focusAlert(), nullptr);

  // "取消" sends nothing.
  root()->link->sent.clear();
  // Confirming sent a command but did not change the meeting info, where the focus id is still
  // empty. The next request therefore counts as a first focus again and asks.
  root()->qvInMeetingAttendeeFocus(true, b);
  ASSERT_NE(root()->focusAlert(), nullptr);
  root()->focusAlert()->alertButtons()[1]->click();
  idle();
  EXPECT_EQ(sentCount(), 0u);

  // With a focus video set: replaced at once; switching off: undone.
  setMeetingInfo("b", false);
  // The meeting info now names "b", so choosing "c" sends REPLACE with the new id at once, and
  // switching off sends UNDO with the id of the person passed in.
  root()->qvInMeetingAttendeeFocus(true, listOnlyUser("c", kAttendee, "C"));
  root()->qvInMeetingAttendeeFocus(false, b);
  idle();
  EXPECT_EQ(root()->focusAlert(), nullptr);
  EXPECT_EQ(sent("REPLACE_FOCUS_VIDEO"), (std::vector<json>{{{"focusUserId", "c"}}}));
  EXPECT_EQ(sent("UNDO_FOCUS_VIDEO"), (std::vector<json>{{{"focusUserId", "b"}}}));
}

// During one's own screen sharing the alert has no parent widget and is modal, whereas otherwise
// it belongs to the meeting window.
TEST_F(RootAttendeeActionsTest, WhileSharingTheFocusAlertIsFreeStanding) {
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  bool parentless = false;
  // The answer is queued before the alert is requested. If the alert runs its own event loop, the
  // request returns only once it has been answered, and a click written after it would never be
  // reached. Should no alert exist, parentless stays false and the check below fails.
  QTimer::singleShot(0, [&] {
    QvIMCommonAlertView* alert = root()->focusAlert();
    ASSERT_NE(alert, nullptr);
    parentless = alert->parentWidget() == nullptr && alert->isModal();
    alert->alertButtons()[0]->click();
  });
  root()->qvInMeetingAttendeeFocus(true, listOnlyUser("b", kAttendee, "B"));
  idle();
  EXPECT_TRUE(parentless);
  EXPECT_EQ(sent("ESTABLISH_FOCUS_VIDEO"), (std::vector<json>{{{"focusUserId", "b"}}}));
}

// --- Private chat ---

TEST_F(RootAttendeeActionsTest, PrivateChatOpensTheChatAndHandsItTheTarget) {
  // Where the chat appears depends on sharing: in the side column normally, in a separate window
  // while sharing. In both cases the panel's chat receives one model naming the target.
  struct Row {
    const char* proves;
    bool sharing;
    bool chatAlreadyInColumn;
    bool expectColumnOnChat;
    bool expectChatWindow;
    bool collapseFirst = false;
  } rows[] = {
      {"closed: the column opens on the chat tab", false, false, true, false},
      {"open in the column: nothing moves", false, true, true, false},
      {"while sharing: the chat window", true, false, false, true},
      {"while sharing, the tab in a collapsed column goes with it", true, true, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Brings each row to the same start: no separate windows, the column collapsed and no chat tab
    // in it.
    root()->closeCommunityWindows();
    if (root()->attendeeVcItem()) root()->attendeeVcItem()->setCollapsed(true);
    // Dereferences the panel directly, so the root must have asked for its list by now.
    root()->panel->removeTopButtonWithType(QvIMRightCommunityViewController::kTypeChat);
    idle();
    if (row.chatAlreadyInColumn) {
      root()->toggleCommunityViewWithTopIndex(QvIMRightCommunityViewController::kTypeChat);
      idle();
      ASSERT_TRUE(root()->checkChatIsOpen());
      // Leaves the chat tab in place inside a collapsed column, which differs from having no chat
      // tab at all.
      if (row.collapseFirst) root()->attendeeVcItem()->setCollapsed(true);
    }
    QvMeetingScreenShareState::setAmiScreenSharing(row.sharing);
    // Cleared after the preparation, so that only what the request itself hands over is counted.
    root()->panel->chat->handed.clear();

    root()->qvInMeetingAttendeeChatWithAttendee(listOnlyUser("b", kAttendee, "小B"));
    idle();
    const auto& handed = root()->panel->chat->handed;
    ASSERT_EQ(handed.size(), 1u);
    // The model carries no text; it only tells the chat who is writing to whom.
    EXPECT_EQ(handed[0]->msg(), "");
    EXPECT_EQ(handed[0]->fromAccountId(), "me");
    EXPECT_EQ(handed[0]->targetAccountId(), "b");
    EXPECT_EQ(handed[0]->targetAccountName(), "小B");
    EXPECT_FALSE(handed[0]->isRead());
    EXPECT_EQ(handed[0]->type(), 1);
    EXPECT_EQ(root()->chatVcWindow() != nullptr, row.expectChatWindow);
    // Both parts are needed, since a collapsed column can still hold the chat tab.
    EXPECT_EQ(!root()->attendeeVcItem()->isCollapsed() && root()->panel->checkChatIsOpen(), row.expectColumnOnChat);
    if (row.expectChatWindow) EXPECT_FALSE(root()->panel->checkChatIsOpen()) << "no chat tab is left in the column";
    // The next row prepares its column, and may open the chat tab in it, with sharing off.
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }
}

// --- The waiting room ---

TEST_F(RootAttendeeActionsTest, WaitingRoomSwitchAsksOnlyWhenPeopleWait) {
  // Switching the room on needs no question, nor does switching it off while nobody waits. That
  // close still carries isAllAdmit, as 0.
  root()->qvInWaitingOpenWaitRoom(true);
  setWaitingCount(0);
  root()->qvInWaitingOpenWaitRoom(false);
  idle();
  EXPECT_EQ(root()->waitCloseAlert(), nullptr);
  ASSERT_EQ(sentCount(), 2u);
  EXPECT_EQ(root()->link->sent[0], (json{{"command", "START_WAITING_ROOM"}}));
  EXPECT_EQ(sent("CLOSE_WAITING_ROOM"), (std::vector<json>{{{"isAllAdmit", 0}}}));

  // With people waiting, closing must settle what happens to them: 1 admits them, 0 does not, and
  // cancelling sends nothing.
  enum class Choice { kAdmitAll, kRemoveAll, kCancel };
  struct Row {
    const char* proves;
    Choice choice;
    std::optional<int> isAllAdmit;
    bool allEnterWhenClose;
  } rows[] = {
      {"全部准入 admits everybody", Choice::kAdmitAll, 1, true},
      {"全部移除 closes without admitting", Choice::kRemoveAll, 0, false},
      {"取消 keeps the room on", Choice::kCancel, std::nullopt, false},
  };
  setWaitingCount(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // Starts at the opposite of the expected value for the two sending choices: false before
    // admitting, true before removing. The later check then proves that the choice wrote the flag.
    root()->setAllEnterWhenClose(row.choice == Choice::kRemoveAll);
    root()->qvInWaitingOpenWaitRoom(false);
    root()->qvInWaitingOpenWaitRoom(false);
    idle();
    const auto options = root()->waitCloseAlert();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(sheetsOf<QvIMWaitRoomCloseOptionVC>().size(), 1u);
    EXPECT_EQ(sentCount(), 0u);
    switch (row.choice) {
      case Choice::kAdmitAll: options->onActEnter(); break;
      case Choice::kRemoveAll: options->onActRemove(); break;
      case Choice::kCancel: options->onActCancel(); break;
    }
    idle();
    if (row.isAllAdmit) {
      EXPECT_EQ(sent("CLOSE_WAITING_ROOM"), (std::vector<json>{{{"isAllAdmit", *row.isAllAdmit}}}));
    } else {
      EXPECT_EQ(sentCount(), 0u);
    }
    // After a cancel the flag is left unchecked, so nothing is promised about it here.
    if (row.choice != Choice::kCancel) {
      EXPECT_EQ(root()->allEnterWhenClose(), row.allEnterWhenClose);
    }
  }
}

// Letting in a single person needs no confirmation, unlike admitting everybody.
TEST_F(RootAttendeeActionsTest, AdmittingOneGoesStraightOut) {
  root()->qvInWaitingCallAttendee(waiting("w1", "等候者"));
  idle();
  EXPECT_TRUE(root()->presentedViewControllers().empty());
  EXPECT_EQ(sent("WAITING_ROOM_ENTER_MEETING"), (std::vector<json>{{{"targetAccountId", "w1"}}}));
}

// Removing one person and removing everybody use the same dialog class but separate slots on the
// root and separate commands.
TEST_F(RootAttendeeActionsTest, RemovingWaitingPeopleAsksOnceAndSendsAllowJoinFromTheBox) {
  struct Row {
    const char* proves;
    bool everybody;
    std::string name;
    const char* detail;
    bool tick;
    bool confirm;
    // The reverse of the tick, as an integer: ticked sends 0, unticked sends 1. Nothing is set for
    // cancelled rows.
    std::optional<int> allowJoin;
  } rows[] = {
      {"one, ticked: no rejoin", false, "等候者", "确定将\"等候者\"移出等候室？", true, true, 0},
      {"one, unticked: rejoin allowed", false, "等候者", "确定将\"等候者\"移出等候室？", false, true, 1},
      {"a name of 21 is cut at 20", false, "abcdefghijklmnopqrstu", "确定将\"abcdefghijklmnopqrst...\"移出等候室？",
       false, false, std::nullopt},
      {"a name of 20 stays whole", false, "abcdefghijklmnopqrst", "确定将\"abcdefghijklmnopqrst\"移出等候室？", false,
       false, std::nullopt},
      {"everybody, ticked", true, "", "确定移除当前等候室全部成员？", true, true, 0},
      {"everybody, unticked", true, "", "确定移除当前等候室全部成员？", false, true, 1},
      {"everybody, cancelled", true, "", "确定移除当前等候室全部成员？", true, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // The second request arrives while the first dialog is open and must not add another sheet.
    for (int twice = 0; twice < 2; ++twice) {
      if (row.everybody) {
        root()->qvInWaitingAllRemove();
      } else {
        root()->qvInWaitingDeleteAttendee(waiting("w1", row.name));
      }
    }
    idle();
    ASSERT_EQ(sheetsOf<QvIMDeleteAttendeeAlertCtrl>().size(), 1u);
    const auto alert = row.everybody ? root()->waitRemoveAllAlert() : root()->waitRemoveAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleStr(), row.everybody ? QStringLiteral("全部移除") : QStringLiteral("移除"));
    EXPECT_EQ(alert->contentLab()->stringValue(), QString::fromStdString(row.detail));
    if (row.tick) alert->checkbox()->click();
    press(row.confirm ? alert->confirmBtn() : alert->cancelBtn());
    if (!row.allowJoin) {
      EXPECT_EQ(sentCount(), 0u);
      continue;
    }
    if (row.everybody) {
      EXPECT_EQ(sent("ALL_REMOVE_WAITING_ROOM"), (std::vector<json>{{{"allowJoin", *row.allowJoin}}}));
    } else {
      EXPECT_EQ(sent("REMOVE_WAITING_ROOM"),
                (std::vector<json>{{{"targetAccountId", "w1"}, {"allowJoin", *row.allowJoin}}}));
    }
  }
}

// The cancelled pass comes first, so the second pass also shows that cancelling does not block a
// later request.
TEST_F(RootAttendeeActionsTest, AdmittingEverybodyAsksOnce) {
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    root()->link->sent.clear();
    root()->qvInWaitingAllEnterMeeting();
    root()->qvInWaitingAllEnterMeeting();
    idle();
    ASSERT_EQ(sheetsOf<QvIMSheetStyleVC>().size(), 1u);
    const auto sheet = root()->waitEnterAllAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLbl()->stringValue(), QStringLiteral("全部准入"));
    EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("确定允许当前等候室全部成员进入会议？"));
    EXPECT_EQ(sheet->confirmBtnBg(), QvIMColor::_1e64ff());
    press(confirm ? sheet->confirmBtn() : sheet->cancelBtn());
    // The command name is the landed sender's.
    const std::vector<json> expected =
        confirm ? std::vector<json>{{{"command", "ALL_WAITING_ROOM_ENTER"}}} : std::vector<json>{};
    // Compares everything on the link, so a duplicate, an extra command or added data would fail
    // too.
    EXPECT_EQ(root()->link->sent, expected);
  }
}

// --- The waiting notice ---

TEST_F(RootAttendeeActionsTest, WaitingNoticeIsRefreshedWhileShownAndMadeAnewAfter) {
  // The first notice is made with 2 waiting, and its countdown runs for three seconds before the
  // number changes.
  setWaitingCount(2);
  root()->updateWaitToastView();
  QvIMWaittingRoomAlertView* notice = root()->waitToastAlert();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->currentCount(), 2);
  EXPECT_TRUE(notice->isVisible());
  seconds(3);
  setWaitingCount(3);
  root()->updateWaitToastView();
  // Pointer equality shows that the notice was updated in place and not replaced.
  EXPECT_EQ(root()->waitToastAlert(), notice);
  EXPECT_EQ(notice->currentCount(), 3);
  // The countdown started again with the new number.
  seconds(3);
  ASSERT_EQ(root()->waitToastAlert(), notice);
  // The steps bound the countdown: the notice is still there 3 seconds after the refresh, which is
  // 6 after it was made, and gone 6 seconds after the refresh. From here on the old pointer must
  // not be used.
  seconds(3);
  EXPECT_EQ(root()->waitToastAlert(), nullptr);

  // Three people are still waiting, so the same call makes a new notice now that the old one has
  // run out.
  root()->updateWaitToastView();
  EXPECT_NE(root()->waitToastAlert(), nullptr);
  // Down to nobody: the notice goes, and none is made for nobody.
  setWaitingCount(0);
  root()->updateWaitToastView();
  EXPECT_EQ(root()->waitToastAlert(), nullptr);
  // The first update removed the notice on screen; this one starts without any and must not create
  // one for an empty room.
  root()->updateWaitToastView();
  EXPECT_EQ(root()->waitToastAlert(), nullptr);
}

// The press checks the waiting room again at that moment: the list opens only if the room is on
// and somebody still waits.
TEST_F(RootAttendeeActionsTest, WaitingNoticeAnswers) {
  enum class Press { kShowWait, kNoMore, kClose };
  struct Row {
    const char* proves;
    bool waitingRoomOn;
    int waitingCount;
    Press press;
    bool listShowsWaitingRoom;
    bool noShowWaitRoom;
  } rows[] = {
      {"查看等候室 opens the list on the waiting room", true, 2, Press::kShowWait, true, false},
      {"查看等候室 with the room switched off: nothing", false, 2, Press::kShowWait, false, false},
      {"查看等候室 with nobody waiting: nothing", true, 0, Press::kShowWait, false, false},
      {"不再提醒 stops the notices", true, 2, Press::kNoMore, false, true},
      {"the close button: nothing", true, 2, Press::kClose, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->closeCommunityWindows();
    if (root()->attendeeVcItem()) root()->attendeeVcItem()->setCollapsed(true);
    // The 不再提醒 row leaves this flag set, while the row after it needs a notice of its own and
    // expects false.
    root()->setNoShowWaitRoom(false);
    root()->calls.clear();
    idle();
    setMeetingInfo(std::string(), row.waitingRoomOn);
    // Two people wait while the notice is made, because none appears for an empty room. The row's
    // own count is set afterwards without an update, so the notice stays up while the list behind
    // it changes.
    setWaitingCount(2);
    root()->updateWaitToastView();
    QvIMWaittingRoomAlertView* notice = root()->waitToastAlert();
    ASSERT_NE(notice, nullptr);
    setWaitingCount(row.waitingCount);
    switch (row.press) {
      case Press::kShowWait: notice->showWaitAction(); break;
      case Press::kNoMore: notice->noMoreRemaidAction(); break;
      case Press::kClose: notice->clickCloseAction(); break;
    }
    idle();
    EXPECT_EQ(root()->waitToastAlert(), nullptr);
    EXPECT_EQ(root()->noShowWaitRoom(), row.noShowWaitRoom);
    // The list is opened through the attendee button's handler, which the recording root notes
    // before passing it on.
    EXPECT_EQ(root()->calls, row.listShowsWaitingRoom ? std::vector<std::string>{"attendeeButton"}
                                                      : std::vector<std::string>{});
    EXPECT_EQ(root()->checkAttendeeIsOpen(), row.listShowsWaitingRoom);
    if (row.listShowsWaitingRoom) {
      EXPECT_TRUE(root()->panel->isShowWaitRoom());
    }
  }
}

// With the list already in its own window, the press must show the waiting room there and not go
// through the attendee button, which would have left a note in calls.
TEST_F(RootAttendeeActionsTest, ShowWaitBringsThePoppedOutListForward) {
  setMeetingInfo(std::string(), true);
  setWaitingCount(1);
  root()->showAttendeeListInWindow();
  idle();
  ASSERT_NE(root()->attendeeVcWindow(), nullptr);
  root()->updateWaitToastView();
  ASSERT_NE(root()->waitToastAlert(), nullptr);
  // Started after the notice is up, so the line found below comes from the press.
  FlowLogSince log;
  root()->waitToastAlert()->showWaitAction();
  idle();
  EXPECT_TRUE(root()->calls.empty());
  EXPECT_NE(log.text().find("[mac-rtc][mac-wait] 查询等候室-发现成员管理窗口形式打开"), std::string::npos);
  EXPECT_TRUE(root()->attendeeVcWindow()->isVisible());
  EXPECT_TRUE(root()->panel->isShowWaitRoom());
}

}  // namespace
}  // namespace root_attendee_actions_test
