/*
 * Drives the tile menu through its public entry point and checks what comes out: messages recorded
 * on a fake link, calls noted by a recording root controller, and the dialogs presented. The
 * fixture shows a meeting window whose factory builds that controller, connects its command layer
 * and makes the local user the host. Many tests are tables whose rows share one window, so a row
 * has to clear the recordings and set the roles it depends on before it picks a menu row. Meeting
 * state, participants and stored settings are process-wide, so they are reset both before and
 * after a test. The last tests skip the menu and feed the room's focus ids straight into the focus
 * update.
 */
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_input_sheet_vc.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_community_top_button.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/text_field.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace root_tile_menu_test {
namespace {

using nlohmann::json;
using testsupport::FlowLogSince;

// The root controller with its command layer over a recorded link; the foot
// menu's buttons, the focus layout and the panel's count note their calls.
class TileRoot final : public QvMeetingRootViewCtl {
 public:
  // Created with the object, so the link already exists when the command layer is built over it,
  // and tests can read its messages at any time.
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();
  // Kept in order of arrival, because the focus tests compare the sequence and not only the set of
  // calls.
  std::vector<std::string> calls;
  // Stands for anyone's share. The local user's own share is a separate state, set through
  // QvMeetingScreenShareState.
  bool sharing = false;

  std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr() override {
    return commandtest::quietCommandMgr(link);
  }
  void qvimFootMenuDidPressAudio() override { note("ownMicrophone"); }
  void qvimFootMenuDidPressVideo() override { note("ownCamera"); }
  bool someoneIsScreenSharing() const override { return sharing; }
  // Notes the user id, so a share's tile shows up with its suffix, as in mark:F1+sub, apart from
  // its owner's mark:F1.
  void reloadFocusStatu(const std::shared_ptr<QvMUserModel>& user) override { note("mark:" + user->userId()); }
  // The flag becomes part of the text: bigView:G1:1 for a focus newly set, bigView:G1:0 for one
  // that replaces another.
  void setFocusViewWithRightModel(const std::shared_ptr<QvMUserModel>& user, bool isSet) override {
    note("bigView:" + user->userId() + (isSet ? ":1" : ":0"));
  }
  void reloadFocusViewWithRightSelectModel(const std::shared_ptr<QvMUserModel>& user) override {
    note("pinView:" + user->userId());
  }
  void attendeeCountChangeAction() override { note("attendeeCount"); }
  // Made on first demand and then kept, so the controller and the test look at the same panel.
  // Before that first call the panel member is null.
  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() override {
    if (!panel) panel = roottest::ChatRecordingPanel::makeFor(*this);
    return panel;
  }
  std::shared_ptr<roottest::ChatRecordingPanel> panel;
  // Empty, so that these queries add nothing to the recorded messages and a test can compare the
  // whole list.
  void queryMeetingMaxDuration() override {}
  void queryAvailableLanguage() override {}

  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

 protected:
  // Also empty: the fixture calls connectWebSocket itself.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

// The factory is the one place where the recording controller gets into the window; the cast in
// the fixture's root() relies on it.
class TileWindowCtl final : public QvMeetingWindowCtl {
 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<TileRoot>(); }
};

// Roles are bits and creator is an extra one with the value 1. Combined by |, an attendee (8)
// becomes 9, a co-host (4) becomes 5 and a host (2) becomes 3.
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;
constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kCreator = QvMUserModel::kRoleCreator;

class RootTileMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roottest::resetMeetingState();
    // The focus helpers below dereference this model without a test, so it has to be in place
    // before any of them is used.
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(std::make_shared<QvMeetingSocketModel_MeetingInfo>());
    // The pin lives in the user defaults and would otherwise carry over from an earlier run.
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvMeetingSDK::kFixVideoStringKey);
    QvMeetingManager& manager = QvMeetingManager::shared();
    manager.resetUsersForRoomEntry();
    manager.myself()->setUserId("me");
    manager.myself()->setAccountId("me");
    manager.myself()->setName("Me");
    // Host by default, so the permission checks let the actions through unless a test lowers the
    // role.
    manager.myself()->setRole(kHost);
    windowCtl_ = std::make_shared<TileWindowCtl>();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    // Brings up the command layer over the fake link; without it the sending rows would do nothing
    // and the tests for silence would pass for the wrong reason.
    root()->connectWebSocket();
    ASSERT_NE(root()->socketCommandMgr(), nullptr);
    idle();
  }

  void TearDown() override {
    // The shared config gives up its reference first, so that the reset on the next line drops the
    // fixture's as well.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    idle();
    // Time stands still under the manual clock, so timers still pending are made due here and run
    // by the idle call below, instead of reaching into the next test.
    clock_->advance(std::chrono::seconds(30));
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    // A test may have left the local share switched on; the alerts of the next one would then
    // stand alone.
    QvMeetingScreenShareState::resetForTesting();
    idle();
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvMeetingSDK::kFixVideoStringKey);
    QvMeetingManager::shared().resetUsersForRoomEntry();
    QvMeetingManager::shared().myself()->setRole(kAttendee);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  // The static cast is valid because TileWindowCtl builds nothing but a TileRoot. Null once the
  // window controller is gone.
  TileRoot* root() const { return windowCtl_ ? static_cast<TileRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  std::shared_ptr<QvMUserModel> me() const { return QvMeetingManager::shared().myself(); }

  // Work can wait in two places, Qt's event queue and the main dispatch queue, so both are run
  // before anything is checked.
  static void idle() {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
  }

  // A remote participant in the RTC room; its account id differs from its
  // user id so that each command shows which of the two it carries.
  std::shared_ptr<QvMUserModel> join(const std::string& id, const std::string& name, uint64_t role = kAttendee) {
    QvMeetingManager::shared().addUser(id, json{{"userName", name}, {"clientType", "11"}}.dump());
    // The queues are run before the lookup, so that a participant added by queued work is found.
    idle();
    const auto user = QvMeetingManager::shared().userForId(id);
    if (user) {
      // For B1 this gives acc-B1, so a command that carried the wrong id would be seen at once.
      user->setAccountId("acc-" + id);
      user->setRole(role);
    }
    return user;
  }

  void pick(uint64_t type, const std::shared_ptr<QvMUserModel>& user) {
    // The handler reads only the type, so the title and the flag can be anything.
    const auto row = std::make_shared<QvDownTitleModel>(QStringLiteral("row"), false, type);
    root()->configDownTitleViewClickWithDownModel(row, user);
    idle();
  }

  // Copied into a vector so that a test can compare the full list; a surplus message then fails it
  // as well as a missing one.
  std::vector<json> sent() const {
    std::vector<json> all;
    for (const json& message : root()->link->sent) all.push_back(message);
    return all;
  }

  template <class Sheet>
  std::vector<std::shared_ptr<Sheet>> presented() const {
    // The result is a list of its own, so a caller can dismiss the sheets while walking it.
    std::vector<std::shared_ptr<Sheet>> found;
    for (const auto& vc : root()->presentedViewControllers())
      if (auto sheet = std::dynamic_pointer_cast<Sheet>(vc)) found.push_back(sheet);
    return found;
  }

  static void setRoomFocus(const std::string& id) {
    QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setFocusUserId(id);
  }
  static std::string roomFocus() { return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->focusUserId(); }
  // The question mark tells a missing key from an empty text, which is what unpinning stores.
  static std::string pin() {
    return platform::foundation::UserDefaults::standard().stringForKey(QvMeetingSDK::kFixVideoStringKey).value_or("?");
  }

  // Declared before the scoped clock, because members are built in this order and the next one
  // takes this pointer.
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<TileWindowCtl> windowCtl_;
};

// --- Rows that act at once ---

TEST_F(RootTileMenuTest, RowsThatActAtOnceSendTheirCommandOrToggleTheOwnDevice) {
  // The rows cover the menu types that answer without a dialog, plus two types that must do
  // nothing. An empty call text means that no controller method was noted.
  struct Row {
    const char* name;
    uint64_t type;
    bool ownTile;
    uint64_t targetRole;
    json expected;  // the one message sent, or null
    const char* call;
  } rows[] = {
      {"asking another to open the microphone", QvDownTitleModel::kMicrophoneOn, false, kAttendee,
       {{"command", "ASK_SOUND_SWITCH"}, {"data", {{"targetAccountId", "acc-B1"}, {"switchStatus", "on"}}}}, ""},
      {"asking another to close the microphone", QvDownTitleModel::kMicrophoneOff, false, kAttendee,
       {{"command", "ASK_SOUND_SWITCH"}, {"data", {{"targetAccountId", "acc-B1"}, {"switchStatus", "off"}}}}, ""},
      {"asking another to open the camera", QvDownTitleModel::kCameraOn, false, kAttendee,
       {{"command", "ASK_CAMERA_SWITCH"}, {"data", {{"targetAccountId", "acc-B1"}, {"switchStatus", "on"}}}}, ""},
      {"asking another to close the camera", QvDownTitleModel::kCameraOff, false, kAttendee,
       {{"command", "ASK_CAMERA_SWITCH"}, {"data", {{"targetAccountId", "acc-B1"}, {"switchStatus", "off"}}}}, ""},
      {"own microphone on: the foot menu's button", QvDownTitleModel::kMicrophoneOn, true, kHost, nullptr,
       "ownMicrophone"},
      {"own microphone off: the foot menu's button", QvDownTitleModel::kMicrophoneOff, true, kHost, nullptr,
       "ownMicrophone"},
      {"own camera on: the foot menu's button", QvDownTitleModel::kCameraOn, true, kHost, nullptr, "ownCamera"},
      {"own camera off: the foot menu's button", QvDownTitleModel::kCameraOff, true, kHost, nullptr, "ownCamera"},
      {"co-host for an attendee: 4", QvDownTitleModel::kMakeCoHost, false, kAttendee,
       {{"command", "SET_ROLE"}, {"data", {{"targetAccountId", "acc-B1"}, {"targetRole", 4}}}}, ""},
      {"co-host for the creator: 5, the creator bit kept", QvDownTitleModel::kMakeCoHost, false, kAttendee | kCreator,
       {{"command", "SET_ROLE"}, {"data", {{"targetAccountId", "acc-B1"}, {"targetRole", 5}}}}, ""},
      {"co-host cancelled: 8", QvDownTitleModel::kCancelCoHost, false, kCoHost,
       {{"command", "SET_ROLE"}, {"data", {{"targetAccountId", "acc-B1"}, {"targetRole", 8}}}}, ""},
      {"co-host cancelled for the creator: 9", QvDownTitleModel::kCancelCoHost, false, kCoHost | kCreator,
       {{"command", "SET_ROLE"}, {"data", {{"targetAccountId", "acc-B1"}, {"targetRole", 9}}}}, ""},
      {"focus video replaced: by user id", QvDownTitleModel::kReplaceFocusVideo, false, kAttendee,
       {{"command", "REPLACE_FOCUS_VIDEO"}, {"data", {{"focusUserId", "B1"}}}}, ""},
      {"focus video cancelled: by user id", QvDownTitleModel::kCancelFocusVideo, false, kAttendee,
       {{"command", "UNDO_FOCUS_VIDEO"}, {"data", {{"focusUserId", "B1"}}}}, ""},
      {"type 7: nothing", 7, false, kAttendee, nullptr, ""},
      {"an unknown type: nothing", 99, false, kAttendee, nullptr, ""},
  };
  const auto bob = join("B1", "Bob");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    root()->link->sent.clear();
    root()->calls.clear();
    // The role has to be set before the pick, since the role command takes the creator bit from
    // it: 8 with the creator bit is 9, and asking for co-host must send 5, not 4.
    bob->setRole(row.targetRole);
    pick(row.type, row.ownTile ? me() : bob);
    // A null json in the row stands for silence; otherwise exactly this one message must have gone
    // out.
    if (row.expected.is_null()) {
      EXPECT_TRUE(sent().empty()) << json(sent()).dump();
    } else {
      EXPECT_EQ(sent(), std::vector<json>{row.expected});
    }
    // The whole list is compared, so own-device rows must call the foot menu once and the remote
    // rows not at all.
    EXPECT_EQ(root()->calls, std::string(row.call).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{row.call});
    EXPECT_TRUE(root()->presentedViewControllers().empty()) << "no dialog";
    EXPECT_EQ(root()->focusAlert(), nullptr);
  }
}

// --- Rename ---

TEST_F(RootTileMenuTest, TheRenameSheetOffersTheCurrentNameAndSendsOnlyWhatTheLocalUserMayRename) {
  // Covers who may rename whom and what becomes of the typed text. In the rows for oneself the
  // target role is 0 because it is only given to Bob, who is not involved.
  struct Row {
    const char* name;
    uint64_t myRole;
    const char* target;  // "me", or a remote participant's role below
    uint64_t targetRole;
    QString typed;
    const char* sentName;  // none: nothing sent
    const char* sentAccount;
  } rows[] = {
      {"an attendee renaming another: refused", kAttendee, "B1", kAttendee, "Bobby", nullptr, nullptr},
      {"an attendee renaming oneself: the trimmed name", kAttendee, "me", 0, "  New Me  ", "New Me", "me"},
      {"the host renaming oneself", kHost, "me", 0, "Chair", "Chair", "me"},
      {"the host renaming an attendee", kHost, "B1", kAttendee, "Bobby", "Bobby", "acc-B1"},
      {"a co-host renaming an attendee", kCoHost, "B1", kAttendee, "Bobby", "Bobby", "acc-B1"},
      {"a co-host renaming the host: refused", kCoHost, "B1", kHost, "Boss", nullptr, nullptr},
      {"the creator host renamed by a co-host: refused", kCoHost, "B1", kHost | kCreator, "Boss", nullptr, nullptr},
      {"blanks alone: nothing", kHost, "B1", kAttendee, "   ", nullptr, nullptr},
  };
  const auto bob = join("B1", "Bob");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    root()->link->sent.clear();
    // Both roles are in place before the sheet opens and stay so until the confirm, where the
    // rights are read.
    me()->setRole(row.myRole);
    bob->setRole(row.targetRole);
    const bool own = std::string(row.target) == "me";
    pick(QvDownTitleModel::kRename, own ? me() : bob);
    const auto sheets = presented<QvIMInputSheetVC>();
    // Stops here if the count is wrong, because the next line takes the first sheet.
    ASSERT_EQ(sheets.size(), 1u);
    const auto& sheet = sheets.front();
    EXPECT_EQ(sheet->titleLbl()->stringValue(), QStringLiteral("修改名称"));
    EXPECT_EQ(sheet->subStr(), QString());
    // The field is filled with the name the participant has now, and a row's new text replaces it.
    EXPECT_EQ(sheet->inputText()->text(), own ? QStringLiteral("Me") : QStringLiteral("Bob")) << "the current name";
    EXPECT_EQ(sheet->holderStr(), QStringLiteral("请输入"));
    EXPECT_EQ(sheet->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("确认修改"));
    EXPECT_EQ(sheet->limitCount(), 50);
    // The blanks around the name in the row for oneself must be gone from the message: two blanks,
    // New Me and two blanks are sent as New Me.
    sheet->inputText()->setText(row.typed);
    sheet->onActConfirm();
    idle();
    // A refusal is silent: neither a message nor an error is expected.
    if (!row.sentName) {
      EXPECT_TRUE(sent().empty()) << json(sent()).dump();
    } else {
      EXPECT_EQ(sent(), (std::vector<json>{{{"command", "CHANGENAME"},
                                            {"data", {{"accountId", row.sentAccount}, {"name", row.sentName}}}}}));
    }
    // The sheet's own rule for an empty text may keep it open.
    for (const auto& open : presented<QvIMInputSheetVC>()) open->dismiss();
    // Lets the dismissed sheet go before the next row, which expects to find exactly one.
    idle();
  }
}

// A changed text is typed before cancelling, so the silence comes from the cancel and not from an
// unchanged name.
TEST_F(RootTileMenuTest, CancellingTheRenameSheetSendsNothing) {
  const auto bob = join("B1", "Bob");
  pick(QvDownTitleModel::kRename, bob);
  const auto sheets = presented<QvIMInputSheetVC>();
  ASSERT_EQ(sheets.size(), 1u);
  sheets.front()->inputText()->setText(QStringLiteral("Bobby"));
  sheets.front()->onActCancel();
  idle();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(presented<QvIMInputSheetVC>().empty());
}

// --- Host transfer ---

TEST_F(RootTileMenuTest, TheHostTransferSheetReplacesTheCurrentDialogAndOnlyAHostsConfirmSendsTheRole) {
  // The role at the confirm is a column of its own, because it may differ from the one the local
  // user had when the sheet opened.
  struct Row {
    const char* name;
    uint64_t myRoleAtConfirm;
    uint64_t targetRole;
    bool confirm;
    int expectedRole;  // -1: nothing sent
  } rows[] = {
      {"the host confirms for an attendee: 2", kHost, kAttendee, true, 2},
      {"the host confirms for the creator: 3, the creator bit kept", kHost, kAttendee | kCreator, true, 3},
      {"no longer host at the confirm: nothing", kCoHost, kAttendee, true, -1},
      {"cancelled: nothing", kHost, kAttendee, false, -1},
  };
  const auto bob = join("B1", "Bob \"B\"");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    root()->link->sent.clear();
    me()->setRole(kHost);
    bob->setRole(row.targetRole);
    auto earlier = QvIMSheetStyleVC::create(QStringLiteral("提示"), QString(), QStringLiteral("取消"),
                                            QStringLiteral("确定"), [](bool, QvIMSheetStyleVC*) {});
    earlier->presentOnVc(root()->shared_from_this());
    // Registered as the current sheet, since that slot is where the transfer looks for a dialog to
    // dismiss. Merely presenting it would leave two.
    root()->setCrtSheetStyleVc(earlier);
    pick(QvDownTitleModel::kMakeHost, bob);
    const auto sheets = presented<QvIMSheetStyleVC>();
    ASSERT_EQ(sheets.size(), 1u) << "the earlier dialog went";
    const auto& sheet = sheets.front();
    EXPECT_EQ(root()->crtSheetStyleVc(), sheet);
    EXPECT_EQ(sheet->titleStr(), QStringLiteral("设为主持人"));
    // The name contains quotes itself and appears unchanged inside the message's own pair.
    EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("确认将主持人权限移交给 \"Bob \"B\"\" ?"));
    EXPECT_EQ(sheet->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("确定"));
    // Changed while the sheet is open: a host who has become co-host by now must send nothing.
    me()->setRole(row.myRoleAtConfirm);
    if (row.confirm) {
      sheet->onActConfirm();
    } else {
      sheet->onActCancel();
    }
    idle();
    if (row.expectedRole < 0) {
      EXPECT_TRUE(sent().empty()) << json(sent()).dump();
    } else {
      // The creator bit survives the transfer: an attendee with it (9) becomes 3, one without it
      // (8) becomes 2.
      const json data{{"targetAccountId", "acc-B1"}, {"targetRole", row.expectedRole}};
      EXPECT_EQ(sent(), (std::vector<json>{{{"command", "SET_ROLE"}, {"data", data}}}));
    }
  }
}

// --- Pinning ---

TEST_F(RootTileMenuTest, PinningStoresTheParticipantAndReloadsTheBigViewUnlessAFocusVideoHoldsIt) {
  // The first pin and the replacing pin are both tried against the focus video F1: only the first
  // holds back, and only while nobody shares.
  struct Row {
    const char* name;
    uint64_t type;
    const char* roomFocus;
    bool someoneShares;
    const char* storedPin;
    bool reloaded;
  } rows[] = {
      {"pin without a focus video", QvDownTitleModel::kPinVideo, "", false, "B1", true},
      {"pin while a focus video shows and nobody shares: only stored", QvDownTitleModel::kPinVideo, "F1", false, "B1",
       false},
      {"pin while a focus video exists but a share shows", QvDownTitleModel::kPinVideo, "F1", true, "B1", true},
      {"pin with a focus id that is a null word", QvDownTitleModel::kPinVideo, "(NULL)", false, "B1", true},
      {"replacing the pin always reloads", QvDownTitleModel::kReplacePin, "F1", false, "B1", true},
      {"unpinning clears and reloads", QvDownTitleModel::kCancelPin, "F1", false, "", true},
  };
  const auto bob = join("B1", "Bob");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts from another participant's pin, so that storing B1 and clearing to an empty text both
    // show as a change.
    platform::foundation::UserDefaults::standard().setString(QvMeetingSDK::kFixVideoStringKey, "C1");
    root()->calls.clear();
    // The text (NULL) counts as no focus video, so that row has to reload like the one with an
    // empty id.
    setRoomFocus(row.roomFocus);
    root()->sharing = row.someoneShares;
    pick(row.type, bob);
    EXPECT_EQ(pin(), row.storedPin);
    // Counted rather than only looked for, so a second reload would fail too. A pin that only
    // waits is stored but gives 0.
    EXPECT_EQ(root()->count("pinView:B1"), row.reloaded ? 1 : 0);
    // Pinning is local to this user and must not reach the room.
    EXPECT_TRUE(sent().empty());
  }
}

// --- Focus video for everyone ---

TEST_F(RootTileMenuTest, TheFocusVideoAlertIsShownOnceAndItsRightButtonSendsTheAccountId) {
  const auto bob = join("B1", "Bob");
  pick(QvDownTitleModel::kSetFocusVideo, bob);
  QvIMCommonAlertView* alert = root()->focusAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("设为全员焦点视频"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("设置后，会中全员将聚焦\"Bob\"的视频画面"));
  std::vector<QString> buttons;
  for (QAbstractButton* button : alert->alertButtons()) buttons.push_back(button->text());
  // The confirm button comes first in this list and the cancel button last; the clicks through
  // front and back below depend on it.
  EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("确定"), QStringLiteral("取消")}));
  EXPECT_EQ(alert->parentWidget(), root()->mainWindow()->widget()) << "a sheet of the meeting window";
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);

  const auto carol = join("C1", "Carol");
  // Asks for Carol while the alert for Bob is still open. The answer given afterwards must still
  // concern Bob, which the account in the message shows.
  pick(QvDownTitleModel::kSetFocusVideo, carol);
  EXPECT_EQ(root()->focusAlert(), alert) << "the open prompt stays; no second one";

  alert->alertButtons().front()->click();
  idle();
  EXPECT_EQ(sent(), (std::vector<json>{{{"command", "ESTABLISH_FOCUS_VIDEO"}, {"data", {{"focusUserId", "acc-B1"}}}}}));
  EXPECT_EQ(root()->focusAlert(), nullptr);

  // The message for Bob is cleared away, so that the check after the cancel sees only what Carol's
  // alert sends.
  root()->link->sent.clear();
  pick(QvDownTitleModel::kSetFocusVideo, carol);
  ASSERT_NE(root()->focusAlert(), nullptr) << "answered: the next request asks again";
  root()->focusAlert()->alertButtons().back()->click();
  idle();
  EXPECT_TRUE(sent().empty()) << "取消 sends nothing";
  EXPECT_EQ(root()->focusAlert(), nullptr);
}

TEST_F(RootTileMenuTest, WhileTheLocalUserSharesTheFocusVideoAlertStandsAlone) {
  const auto bob = join("B1", "Bob");
  // The alert looks at the local user's own share, so the sharing member of the recording
  // controller would have no effect here.
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  bool seen = false;
  // The free-standing alert runs its own loop: answered from inside it.
  platform::dispatch::mainQueue()->async([this, &seen] {
    QvIMCommonAlertView* alert = root()->focusAlert();
    // An assertion leaves only this block, not the test; the flag set after it tells the test
    // whether the block got this far.
    ASSERT_NE(alert, nullptr);
    seen = true;
    EXPECT_EQ(alert->parentWidget(), nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    alert->alertButtons().front()->click();
  });
  // Comes back only after the alert has been answered, which is why the block had to be queued
  // beforehand. Queued later, it would never run and the pick would hang.
  pick(QvDownTitleModel::kSetFocusVideo, bob);
  EXPECT_TRUE(seen);
  EXPECT_EQ(sent(), (std::vector<json>{{{"command", "ESTABLISH_FOCUS_VIDEO"}, {"data", {{"focusUserId", "acc-B1"}}}}}));
}

// --- Private chat ---

TEST_F(RootTileMenuTest, PrivateChatOpensTheChatAndHandsItTheParticipant) {
  // The rows combine whether the chat tab was open already with whether the window is full screen.
  // Only the full screen decides about the separate window.
  struct Row {
    const char* name;
    bool chatTabBefore;  // the chat was opened in the column first
    bool fullScreen;
    bool columnOnChat;
    bool chatWindow;
  } rows[] = {
      {"closed: the column opens on the chat tab", false, false, true, false},
      {"already open in the column: it stays", true, false, true, false},
      {"full screen: the chat's own window", false, true, false, true},
      {"full screen with the chat tab left in the column: the tab moves into the window", true, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Full screen and open tabs belong to the window, so each row gets a new one by running the
    // fixture's own end and start.
    TearDown();
    SetUp();
    // Joined anew in each row, because the setup before it empties the participant list.
    const auto bob = join("B1", "Bob");
    if (row.chatTabBefore) {
      root()->toggleCommunityViewWithTopIndex(QvIMRightCommunityViewController::kTypeChat);
      idle();
      ASSERT_TRUE(root()->checkChatIsOpen());
    }
    if (row.fullScreen) {
      root()->mainWindow()->toggleFullScreen();
      // The change to full screen takes time, and the chat picks its place by that state, so the
      // test waits until it is reported.
      ASSERT_TRUE(testsupport::waitUntil([] { return WdSDKCommonTool::meetRootWindowIsFull(); }));
      idle();
    }
    pick(QvDownTitleModel::kChat, bob);
    const auto& handed = root()->panel->chat->handed;
    // Exactly one hand-over is expected, also when the chat was already open before the pick.
    ASSERT_EQ(handed.size(), 1u);
    // The participant is handed over as a message with no text: the local user is the sender and
    // the account and name of the other side are the target.
    EXPECT_EQ(handed[0]->msg(), "");
    EXPECT_EQ(handed[0]->fromAccountId(), "me");
    EXPECT_EQ(handed[0]->targetAccountId(), "acc-B1");
    EXPECT_EQ(handed[0]->targetAccountName(), "Bob");
    EXPECT_FALSE(handed[0]->isRead());
    EXPECT_EQ(handed[0]->type(), 1);
    EXPECT_EQ(root()->chatVcWindow() != nullptr, row.chatWindow);
    // Both parts are needed: the column must be unfolded and its chosen tab must be the chat.
    EXPECT_EQ(!root()->attendeeVcItem()->isCollapsed() && root()->panel->checkChatIsOpen(), row.columnOnChat);
    if (row.chatWindow) {
      // With the chat in its own window the column may not keep a chat tab, even if one was there
      // before.
      const auto& tabs = root()->panel->collectionArray();
      EXPECT_TRUE(std::none_of(tabs.begin(), tabs.end(), [](const QvIMCommunityTopButton* tab) {
        return tab->type() == QvIMRightCommunityViewController::kTypeChat;
      })) << "one chat page, in its window";
    }
    EXPECT_TRUE(sent().empty());
  }
}

// --- Removal ---

TEST_F(RootTileMenuTest, RemovingFromATileAsksWithCurlyQuotesAndSendsTheCheckBoxOnlyWhenAllowed) {
  // The tick and the answer are separate columns, so that cancelling with the box ticked is
  // covered too.
  struct Row {
    const char* name;
    uint64_t myRole;
    uint64_t targetRole;
    bool ticked;
    bool confirm;
    const char* notAllowJoin;  // none: nothing sent
  } rows[] = {
      {"the host removes with the box ticked", kHost, kAttendee, true, true, "true"},
      {"the host removes with the box clear", kHost, kAttendee, false, true, "false"},
      {"a co-host removes an attendee", kCoHost, kAttendee, false, true, "false"},
      {"an attendee cannot remove", kAttendee, kAttendee, true, true, nullptr},
      {"nobody removes the host", kCoHost, kHost, true, true, nullptr},
      {"cancelled", kHost, kAttendee, true, false, nullptr},
  };
  const auto bob = join("B1", "Bob");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    root()->link->sent.clear();
    me()->setRole(row.myRole);
    bob->setRole(row.targetRole);
    pick(QvDownTitleModel::kRemove, bob);
    auto alert = root()->deleteAttendeeAlert();
    ASSERT_NE(alert, nullptr);
    // The expected side is a list holding just this alert, so it must be presented and must be the
    // only one.
    EXPECT_EQ(presented<QvIMDeleteAttendeeAlertCtrl>(), decltype(presented<QvIMDeleteAttendeeAlertCtrl>()){alert})
        << "a sheet of the meeting window";
    EXPECT_EQ(alert->titleStr(), QStringLiteral("移除参会人"));
    // The name stands in curly quotes here, unlike the straight ones in the transfer sheet and the
    // focus alert.
    EXPECT_EQ(alert->contentLab()->stringValue(), QStringLiteral("确定将\u201cBob\u201d移出会议？"));
    EXPECT_EQ(alert->confirmBtn()->titleText(), QStringLiteral("确定移除"));
    alert->checkbox()->setChecked(row.ticked);
    if (row.confirm) {
      alert->onActConfirm();
    } else {
      alert->onActCancel();
    }
    idle();
    // The choice goes out as the text true or false, not as a json boolean, and is compared as
    // such.
    if (!row.notAllowJoin) {
      EXPECT_TRUE(sent().empty()) << json(sent()).dump();
    } else {
      EXPECT_EQ(sent(), (std::vector<json>{{{"command", "KICK"},
                                            {"data", {{"accountId", "acc-B1"}, {"notAllowJoin", row.notAllowJoin}}}}}));
    }
    // The test gives up its own reference first, so that it can't be what keeps the alert alive at
    // the check below.
    alert.reset();
    EXPECT_EQ(root()->deleteAttendeeAlert(), nullptr) << "answered: gone";
  }
}

TEST_F(RootTileMenuTest, TheRemovalTextCutsNamesFromTwentyFiveCharactersAndOneDialogIsShownAtATime) {
  // Length is counted in UTF-16 units. The flag consists of two characters of two units each, so
  // 23 letters and the flag make 27; a cut at 24 would fall inside it and has to move back to 23.
  struct Row {
    const char* name;
    std::string participant;
    QString shown;
  } rows[] = {
      {"24 characters stay whole", std::string(24, 'a'), QString(24, QLatin1Char('a'))},
      {"25 characters: the first 24 and ...", std::string(25, 'b'),
       QString(24, QLatin1Char('b')) + QStringLiteral("...")},
      // 23 letters and a flag (4 units) would be cut inside the flag at 24.
      {"a composed character is never split", std::string(23, 'c') + "\U0001F1E8\U0001F1F3",
       QString(23, QLatin1Char('c')) + QStringLiteral("...")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto user = join("N1", "x");
    // The name is set on the model directly, and the alert reads it when the row is picked.
    user->setName(row.participant);
    pick(QvDownTitleModel::kRemove, user);
    const auto alert = root()->deleteAttendeeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->contentLab()->stringValue(),
              QStringLiteral("确定将\u201c") + row.shown + QStringLiteral("\u201d移出会议？"));
    // Asks again while the first dialog is open: the same alert must stay and none may be added.
    pick(QvDownTitleModel::kRemove, user);
    EXPECT_EQ(root()->deleteAttendeeAlert(), alert);
    EXPECT_EQ(presented<QvIMDeleteAttendeeAlertCtrl>().size(), 1u) << "no second dialog";
    // Each row must close its dialog, because an open one makes the next request do nothing.
    alert->onActCancel();
    idle();
  }
}

TEST_F(RootTileMenuTest, WhileTheLocalUserSharesTheRemovalDialogHasAWindowOfItsOwn) {
  const auto bob = join("B1", "Bob");
  // Set before the pick, as the dialog chooses its place when it is presented.
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  pick(QvDownTitleModel::kRemove, bob);
  const auto alert = root()->deleteAttendeeAlert();
  ASSERT_NE(alert, nullptr);
  // Nothing may hang on the meeting window during the own share; the alert brings a window instead
  // and answers in the same way.
  EXPECT_TRUE(presented<QvIMDeleteAttendeeAlertCtrl>().empty());
  ASSERT_NE(alert->presentWindow(), nullptr);
  alert->checkbox()->setChecked(true);
  alert->onActConfirm();
  idle();
  const json data{{"accountId", "acc-B1"}, {"notAllowJoin", "true"}};
  EXPECT_EQ(sent(), (std::vector<json>{{{"command", "KICK"}, {"data", data}}}));
}

// --- Focus marks after the meeting information ---

TEST_F(RootTileMenuTest, TheFocusMarksFollowTheRoomsFocusVideoAfterTheMeetingInformation) {
  // The columns hold the last known focus, the ids in the new information, and what must follow:
  // the calls in order, the room's focus id, both marks and some of the log lines.
  struct Row {
    const char* name;
    const char* before;               // lastFocus
    std::vector<std::string> now;     // focusUserIds
    bool someoneShares;
    std::vector<std::string> calls;   // in order
    const char* roomFocusAfter;
    bool fayMarked, garyMarked;
    std::vector<const char*> logs;
  } rows[] = {
      {"neither before nor now", "", {}, false, {}, "", true, false,
       {QvMeetingRootViewCtl::kLogFocusNoneBeforeOrNow}},
      {"null words on both sides count as none", "null", {"A1", "<Null>"}, false, {}, "", true, false,
       {QvMeetingRootViewCtl::kLogFocusNoneBeforeOrNow}},
      {"cancelled during the break: the mark goes, the local user takes the big view", "F1", {}, false,
       {"mark:F1", "attendeeCount", "mark:F1+sub", "bigView:me:0"}, "", false, false,
       {"onMeetingInfo(重连) 取消旧焦点:F1"}},
      {"cancelled during the break while someone shares: the big view stays", "F1", {}, true,
       {"mark:F1", "attendeeCount", "mark:F1+sub"}, "", false, false, {}},
      {"cancelled, the old focus has left", "X9", {}, false, {}, "", true, false,
       {QvMeetingRootViewCtl::kLogFocusCancelOldMissing}},
      {"set during the break", "", {"G1"}, false, {"mark:G1", "attendeeCount", "bigView:G1:1"}, "G1", true, true,
       {"onMeetingInfo(重连) 设置焦点:G1"}},
      {"set during the break, the focus is not in the room", "", {"X9"}, false, {}, "F1", true, false,
       {QvMeetingRootViewCtl::kLogFocusMemberAbsent}},
      {"unchanged: marked again and put into the big view", "F1", {"G1", "F1"}, false,
       {"mark:F1", "attendeeCount", "mark:F1+sub", "bigView:F1:1"}, "F1", true, false,
       {"onMeetingInfo 焦点未改变:F1", "onMeetingInfo(重连) 刷新当前焦点:F1"}},
      {"unchanged while someone shares: the share's mark only", "F1", {"F1"}, true,
       {"mark:F1", "attendeeCount", "mark:F1+sub"}, "F1", true, false, {}},
      {"replaced: old mark cleared, new one set, big view without the flag", "F1", {"G1"}, false,
       {"mark:F1", "mark:F1+sub", "mark:G1", "attendeeCount", "bigView:G1:0"}, "G1", false, true,
       {"onMeetingInfo(重连) 替换新焦点:G1", "[mac-rtc][mac-focus] onMeetingInfo(重连) 取消旧焦点:F1"}},
      {"replaced while the old focus has left", "X9", {"G1"}, false, {"mark:G1", "attendeeCount", "bigView:G1:0"},
       "G1", true, true, {QvMeetingRootViewCtl::kLogFocusOldAbsent}},
      {"replaced by someone not in the room: the old mark still goes", "F1", {"X9"}, false,
       {"mark:F1", "mark:F1+sub"}, "F1", false, false, {QvMeetingRootViewCtl::kLogFocusMemberAbsent}},
  };
  const auto fay = join("F1", "Fay");
  const auto gary = join("G1", "Gary");
  // Only F1 has a share beside the camera. That is why mark:F1+sub appears in the rows while G1
  // has no such call.
  join(std::string("F1") + QvMeetingManager::kSubStreamSuffix, "Fay");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts with Fay marked, Gary unmarked and F1 as the room's focus, whatever the row
    // says about the time before. A mark or id left untouched can therefore be told from one that
    // was cleared.
    fay->setFocusVideoStatus(true);
    gary->setFocusVideoStatus(false);
    setRoomFocus("F1");
    // Where the list has two ids the last one counts, so G1 followed by F1 is an unchanged focus
    // for the row that had F1 before.
    QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setFocusUserIds(row.now);
    QvMeetingCrtRoomInfoMgr::shared().setLastFocus(row.before);
    root()->sharing = row.someoneShares;
    // Cleared only after the state is set, so that nothing but the update itself is compared.
    root()->calls.clear();
    // Created right before the update, so lines logged by earlier rows don't count.
    FlowLogSince log;
    root()->dealWithFocusStatu();
    // The order differs by case: a cancel recounts the attendees before it reloads the old share,
    // a replacement reloads the old share before it marks the new focus.
    EXPECT_EQ(root()->calls, row.calls);
    EXPECT_EQ(roomFocus(), row.roomFocusAfter);
    EXPECT_EQ(fay->focusVideoStatus(), row.fayMarked);
    EXPECT_EQ(gary->focusVideoStatus(), row.garyMarked);
    // The listed lines must be present; others may be logged as well.
    for (const char* line : row.logs) EXPECT_TRUE(log.has(line)) << line;
  }
}

TEST_F(RootTileMenuTest, ANewFocusIsSortedBeforeTheOtherParticipants) {
  const auto ann = join("A1", "Ann");
  const auto zed = join("Z1", "Zed");
  QvMeetingManager& manager = QvMeetingManager::shared();
  // Sorted once without any mark, to have a known order to start from.
  manager.sortUsersSet();
  const auto before = [&](const std::shared_ptr<QvMUserModel>& a, const std::shared_ptr<QvMUserModel>& b) {
    // One copy serves both searches, since positions from two separate copies could not be
    // compared.
    const auto set = manager.userSet();
    return std::find(set.begin(), set.end(), a) < std::find(set.begin(), set.end(), b);
  };
  // Zed stands first at the start, the opposite of what is expected at the end, so the final check
  // can't pass without a new sort.
  ASSERT_TRUE(before(zed, ann)) << "unmarked, the names decide";
  QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->setFocusUserIds({"A1"});
  // No focus before and A1 now is the case of a focus newly set, which marks Ann and sorts the
  // participants again.
  QvMeetingCrtRoomInfoMgr::shared().setLastFocus("");
  root()->dealWithFocusStatu();
  EXPECT_TRUE(before(ann, zed)) << "the participants were re-sorted with the new mark";
}

}  // namespace
}  // namespace root_tile_menu_test
