// The moderation commands as the meeting service pushes them into a meeting
// window: the local user is "ME" (named "Me"); "B1" ("Bo") is in the RTC
// room; "ADMIN" is nobody in the room, so it counts as a system administrator.

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "platform/ui/button.h"
#include "platform/video/capture/capture_device.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <QClipboard>
#include <QPointer>
#include <QGuiApplication>

#include <chrono>

namespace root_socket_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;
using testsupport::occurrences;

// Short names for the role bits. They can be combined with |, as the creator rows further down do.
constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

// Sets up the two participants afresh for each test. Users and room live in shared singletons, so
// whatever a test changes there and TearDown does not restore has to be put back by the test
// itself.
class RootModerationTest : public RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    // The handlers recognise the local user in two ways: by this configured account ID and by the
    // role on the user object. Both have to mean "ME", so the object below gets the same ID.
    QvMeetingSdkConfig::shared().setAccountId("ME");
    const auto local = me();
    local->setUserId("ME");
    local->setAccountId("ME");
    local->setName("Me");
    local->setVideoAvailable(false);
    QvMeetingManager::shared().addUser("B1", R"({"userData":{"clientType":"11"}})");
    push("NOTIFY_MEETING_INFO", json::object());
    // The tests dereference B1 without a check, so a set-up that did not produce it must stop
    // here.
    ASSERT_NE(QvMeetingManager::shared().userForId("B1"), nullptr);
    QvMeetingManager::shared().userForId("B1")->setName("Bo");
    // Removes what the set-up itself caused, so the first expectations see only the test's own
    // pushes.
    clear();
  }
  void TearDown() override {
    // The local user belongs to the shared manager and outlives the test; a camera left on or a
    // host role would leak into the next one.
    me()->setVideoAvailable(false);
    me()->setRole(kAttendee);
    RootSocketTest::TearDown();
  }

  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> room() {
    return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  }
  // Starts a row afresh: no toasts, calls or sent commands left from the last one.
  void clear() {
    // Moving the clock on 5 s lets the toasts of the last row run out. Roles, room flags and
    // infoChanges are not reset here, so rows that depend on them set them first.
    advance(5s);
    root()->calls.clear();
    root()->link->sent.clear();
  }
  int sheetsShown() const {
    int count = 0;
    // Other kinds of controllers may be presented as well, so the type is checked; a successful
    // cast adds 1, any other 0.
    for (const auto& presented : root()->presentedViewControllers())
      count += std::dynamic_pointer_cast<QvIMSheetStyleVC>(presented) != nullptr;
    return count;
  }
  static QString sheetMessage(const std::shared_ptr<QvIMSheetStyleVC>& sheet) {
    // With no sheet the text is empty, so a comparison fails with a readable message instead of
    // crashing.
    return sheet ? sheet->msgLbl()->attributedStringValue().string() : QString();
  }
};

// --- Mute all ---

TEST_F(RootModerationTest, MuteAllMutesEveryoneButTheHostAndTheOwnEchoOnlyToasts) {
  struct Row {
    const char* proves;
    uint64_t role;
    // Sets the window's flag that an own mute-all is under way. Whether the push is its echo also
    // depends on the command, so rows can combine the two freely.
    bool ownAction;
    const char* command;
    const char* operatorAid;
    std::vector<std::string> toasts;
    // True when the notice must write the room model. It stays false for an own echo, which leaves
    // the model as it was.
    bool roomMuted;
    bool micClosed;
    // Left out in most rows, where aggregate initialisation makes it false.
    bool flagStays;
  };
  // The last two rows separate the flag from the echo. With the flag set but NOTIFY_ALL_SOUND_MUTE
  // pushed, own is false: the co-host is muted and the flag stays. With ALL_SOUND_MUTE pushed to a
  // former host, own is true: nobody is muted and the flag goes, but the wording is the host's.
  const Row rows[] = {
      {"the host's own echo: the room model stays, the host keeps the microphone", kHost, true, "ALL_SOUND_MUTE", "ME",
       {"已开启全员静音"}, false, false},
      {"a co-host's own echo is not muted either", kCoHost, true, "ALL_SOUND_MUTE", "ME", {"已开启全员静音"}, false,
       false},
      {"another host's mute all mutes a co-host", kCoHost, false, "NOTIFY_ALL_SOUND_MUTE", "", {"主持人已开启全员静音"},
       true, true},
      {"and an attendee", kAttendee, false, "NOTIFY_ALL_SOUND_MUTE", "", {"主持人已开启全员静音"}, true, true},
      {"an administrator's reaches a host as the layer's notice only", kHost, false, "NOTIFY_ALL_SOUND_MUTE", "ADMIN",
       {}, true, false},
      {"an administrator's mutes an attendee with the usual toast", kAttendee, false, "NOTIFY_ALL_SOUND_MUTE", "ADMIN",
       {"主持人已开启全员静音"}, true, true},
      {"a co-host who cancelled the own dialog is muted by the host's all the same", kCoHost, true,
       "NOTIFY_ALL_SOUND_MUTE", "", {"主持人已开启全员静音"}, true, true, true},
      {"a host who lost the role before the own echo hears it as the host's", kAttendee, true, "ALL_SOUND_MUTE", "ME",
       {"主持人已开启全员静音"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    // The room starts with the opposite of what the push carries, so a written value can be told
    // from an untouched one.
    room()->setAllSoundOff(false);
    room()->setAllowSelfRelieve(true);
    // A recognisable start value: an own echo must leave the 7, another host's notice must replace
    // it with 1700000000123.
    QvMeetingCrtRoomInfoMgr::shared().setAllSoundOffTime(7);
    root()->setIgnoreMuteAll(row.ownAction);
    push(row.command, {{"allowSelfRelieve", "false"}, {"allSoundOffTime", "1700000000123"},
                       {"operatorAid", row.operatorAid}});
    EXPECT_EQ(messages(), row.toasts);
    EXPECT_EQ(root()->ignoreMuteAll(), row.flagStays) << "only the own echo takes the flag";
    EXPECT_EQ(room()->allSoundOff(), row.roomMuted);
    // The push says "false" and the start is true, so the flag turns false exactly in the rows
    // where the room is written.
    EXPECT_EQ(room()->allowSelfRelieve(), !row.roomMuted);
    EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().allSoundOffTime(), row.roomMuted ? 1700000000123 : 7);
    // "micOff" is recorded when the microphone is switched with the mute-all flag set, so this
    // counts forced mutes.
    EXPECT_EQ(root()->count("micOff"), row.micClosed ? 1 : 0);
    clear();
  }
}

TEST_F(RootModerationTest, UnmuteAllFreesTheRoomWithoutOpeningTheMicrophone) {
  struct Row {
    const char* proves;
    uint64_t role;
    const char* operatorAid;
    std::vector<std::string> toasts;
  };
  // The operator decides the wording: "ME" is the local user, "B1" reads as the host, and "ADMIN"
  // shown to a host leaves the message to the notice, hence no toasts.
  const Row rows[] = {
      {"the local user's own release", kHost, "ME", {"已解除全员静音"}},
      {"another host's release", kAttendee, "B1", {"主持人已解除全员静音"}},
      {"an administrator's reaches a host as the layer's notice only", kHost, "ADMIN", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    // Starts from a muted room in which nobody may unmute, so both flags must change in each row.
    room()->setAllSoundOff(true);
    room()->setAllowSelfRelieve(false);
    // Created before the push, so the end line it finds was written by this row.
    FlowLogSince log;
    push("NOTIFY_CANCEL_ALL_SOUND_MUTE", {{"operatorAid", row.operatorAid}});
    EXPECT_EQ(messages(), row.toasts);
    EXPECT_FALSE(room()->allSoundOff());
    EXPECT_TRUE(room()->allowSelfRelieve());
    EXPECT_TRUE(root()->calls.empty()) << "nobody's microphone is switched";
    EXPECT_TRUE(log.has("[mac-rtc][mac-websocket] onUnMuteAll 处理完成 <<<"));
    clear();
  }
}

// --- Requests to switch the microphone or the camera ---

TEST_F(RootModerationTest, ACloseRequestClosesAnOpenMicrophoneOnlyAndNamesWhoAsked) {
  struct Row {
    const char* proves;
    uint64_t role;
    bool micOn;
    const char* askAccountId;
    // 1 means the request went to everyone and reaches the handler as forAll; 0 means it was meant
    // for this user.
    int askType;
    std::vector<std::string> toasts;
  };
  // The last two rows differ only in askType. With 0 the toast names the administrator; with 1 the
  // condition shown && !forAll is false and the host's wording is used, though the microphone
  // closes in both.
  const Row rows[] = {
      {"the host closes it", kAttendee, true, "B1", 0, {"您的麦克风已被主持人关闭"}},
      {"a closed microphone stays closed without a toast", kAttendee, false, "B1", 0, {}},
      {"an administrator closes the host's", kHost, true, "ADMIN", 0, {"您的麦克风已被系统管理员关闭"}},
      {"an administrator closing all closes the host's too", kHost, true, "ADMIN", 1, {"您的麦克风已被主持人关闭"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    me()->setAudioAvailable(row.micOn);
    push("NOTIFY_ASK_SOUND_SWITCH",
         {{"askSwitchStatus", "false"}, {"askAccountId", row.askAccountId}, {"askType", row.askType}});
    EXPECT_EQ(messages(), row.toasts);
    // The stand-in records the switch-over of the open microphone.
    EXPECT_EQ(root()->count("micOn"), row.micOn ? 1 : 0);
    // A close request must not pass the mute-all flag, which would be recorded as "micOff".
    EXPECT_EQ(root()->count("micOff"), 0);
    EXPECT_EQ(sheetsShown(), 0);
    clear();
  }
}

TEST_F(RootModerationTest, ACloseRequestStopsTheCameraUnlessAnAdministratorClosesAllOfAHost) {
  struct Row {
    const char* proves;
    uint64_t role;
    bool cameraOn;
    const char* askAccountId;
    int askType;
    bool stopped;
    std::vector<std::string> toasts;
  };
  // The third row is where the camera differs from the microphone: the same request to all closes
  // a host's microphone but leaves the host's camera on, and only the notice tells of it.
  const Row rows[] = {
      {"the host closes it", kAttendee, true, "B1", 0, true, {"您的摄像头已被主持人关闭"}},
      {"an administrator closes the host's", kHost, true, "ADMIN", 0, true, {"您的摄像头已被系统管理员关闭"}},
      {"an administrator closing all leaves the host's on", kHost, true, "ADMIN", 1, false, {}},
      {"a closed camera: nothing", kAttendee, false, "B1", 0, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    // The camera's state decides whether a close request acts, so each row sets it before the
    // push.
    me()->setVideoAvailable(row.cameraOn);
    push("NOTIFY_ASK_CAMERA_SWITCH",
         {{"askSwitchStatus", "false"}, {"askAccountId", row.askAccountId}, {"askType", row.askType}});
    EXPECT_EQ(messages(), row.toasts);
    // The service hears of the stop exactly once, and of nothing when the camera was left alone.
    EXPECT_EQ(sent("CAMERA_SWITCH").size(), row.stopped ? 1u : 0u);
    // An open camera that was stopped gives true && !true, so off; one left running gives true &&
    // !false, so on; a closed one stays off.
    EXPECT_EQ(me()->videoAvailable(), row.cameraOn && !row.stopped);
    EXPECT_EQ(sheetsShown(), 0);
    clear();
  }
}

TEST_F(RootModerationTest, AnOpenRequestAsksInASheetThatSaysWhoAsked) {
  struct Row {
    const char* proves;
    // The command chooses the device, and with it which set of texts the sheet must show.
    const char* command;
    uint64_t role;
    const char* askAccountId;
    int askType;
    const char* title;
    const char* message;
  };
  // Each device has three wordings. A request by B1 uses the host's; one by ADMIN to a host uses
  // the administrator's, in two lines when askType is 1 and in one when it is 0.
  const Row rows[] = {
      {"the host asks for the microphone", "NOTIFY_ASK_SOUND_SWITCH", kAttendee, "B1", 0, "开启麦克风",
       "主持人请求开启您的麦克风"},
      {"an administrator asks everyone's", "NOTIFY_ASK_SOUND_SWITCH", kHost, "ADMIN", 1, "开启麦克风",
       "系统管理员已请求全员开启麦克风\n并请求开启您的麦克风"},
      {"an administrator asks the host's", "NOTIFY_ASK_SOUND_SWITCH", kHost, "ADMIN", 0, "开启麦克风",
       "系统管理员请求开启您的麦克风"},
      {"the host asks for the camera", "NOTIFY_ASK_CAMERA_SWITCH", kAttendee, "B1", 0, "开启摄像头",
       "主持人请求开启您的摄像头"},
      {"an administrator asks every camera", "NOTIFY_ASK_CAMERA_SWITCH", kHost, "ADMIN", 1, "开启摄像头",
       "系统管理员已请求全员开启摄像头\n并请求开启您的摄像头"},
      {"an administrator asks the host's camera", "NOTIFY_ASK_CAMERA_SWITCH", kHost, "ADMIN", 0, "开启摄像头",
       "系统管理员请求开启您的摄像头"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    push(row.command, {{"askSwitchStatus", "true"}, {"askAccountId", row.askAccountId}, {"askType", row.askType}});
    const auto sheet = root()->crtSheetStyleVc();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleStr().toStdString(), row.title);
    EXPECT_EQ(sheetMessage(sheet).toStdString(), row.message);
    EXPECT_EQ(sheet->cancelBtn()->titleText().toStdString(), "保持关闭");
    EXPECT_EQ(sheet->confirmBtn()->titleText().toStdString(), "立即开启");
    EXPECT_EQ(sheetsShown(), 1);
    // The sheet must be closed before the next row. Three rows in a row share the title 开启麦克风, and
    // with one still on screen the next request would be dropped as a repetition.
    sheet->onActCancel();
    // Lets pending events run first, so that a late effect of the cancel would still show up in
    // calls.
    idle();
    EXPECT_TRUE(root()->calls.empty()) << "cancel leaves it closed";
    clear();
  }
}

TEST_F(RootModerationTest, RepeatedRequestsShowOneSheetAndConfirmingSwitchesOn) {
  push("NOTIFY_ASK_CAMERA_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  const auto first = root()->crtSheetStyleVc();
  FlowLogSince log;
  push("NOTIFY_ASK_CAMERA_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  // The same pointer proves that the first sheet was kept and not replaced by an equal one.
  EXPECT_EQ(root()->crtSheetStyleVc(), first) << "two open-camera requests, one sheet";
  EXPECT_EQ(sheetsShown(), 1);
  EXPECT_FALSE(log.has("onAskCameraSwitch 处理完成 <<<")) << "the repeated request returns early";

  // The other device has another title, so this is no repetition: the camera's sheet is dismissed
  // and the microphone's takes its place.
  push("NOTIFY_ASK_SOUND_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  const auto mic = root()->crtSheetStyleVc();
  ASSERT_NE(mic, first);
  EXPECT_EQ(mic->titleStr().toStdString(), "开启麦克风");
  EXPECT_EQ(sheetsShown(), 1) << "the camera request gives way to the newer one";
  // The test machine's bridge knows no microphone.
  ASSERT_TRUE(QvMeetingManager::shared().microphoneList().empty());
  // Confirming with an empty device list stops at the tip, before permission is asked for or audio
  // starts.
  mic->onActConfirm();
  idle();
  EXPECT_EQ(messages(), (std::vector<std::string>{"无可用麦克风设备"}));
  EXPECT_FALSE(me()->audioAvailable());
  clear();

  push("NOTIFY_ASK_CAMERA_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  root()->crtSheetStyleVc()->onActConfirm();
  idle();
  // Comparing the whole list also proves that the button was pressed once and that nothing else
  // was called.
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"camera"})) << "as if the camera button was pressed";

  clear();
  // With both devices on, the two requests below have nothing to ask for and must not open a
  // sheet.
  me()->setVideoAvailable(true);
  me()->setAudioAvailable(true);
  push("NOTIFY_ASK_CAMERA_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  push("NOTIFY_ASK_SOUND_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  EXPECT_EQ(sheetsShown(), 0) << "what is on already asks nothing";
  EXPECT_TRUE(root()->calls.empty());
}

TEST_F(RootModerationTest, ConfirmingACameraRequestNeverSwitchesAnOpenedCameraOff) {
  push("NOTIFY_ASK_CAMERA_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
  const auto sheet = root()->crtSheetStyleVc();
  // The camera is still off at this point; otherwise no sheet would have come up and the case
  // could not arise.
  ASSERT_NE(sheet, nullptr);
  // Meanwhile the user started the camera with its own button.
  me()->setVideoAvailable(true);
  // The callback looks at the camera again on confirmation and finds it on, so it leaves the
  // button alone.
  sheet->onActConfirm();
  idle();
  EXPECT_TRUE(root()->calls.empty()) << "the camera button would stop the camera again";
}

// --- Roles ---

TEST_F(RootModerationTest, BecomingHostQueriesTheWaitingRoomOnceAndShowsTheHiddenCountdownAgain) {
  // The service's countdown tip arrives while the local user is an attendee: hidden.
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 300}});
  const auto tip = root()->extendTipToast();
  ASSERT_TRUE(tip && tip->view());
  // isVisibleTo tells whether the tip would show once its parent does. isVisible would be false
  // for a tip in a window that is not on screen, whatever its own state.
  EXPECT_FALSE(tip->view()->isVisibleTo(tip->view()->parentWidget()));
  // Set to true so that the promotion has something to reset.
  root()->setNoShowWaitRoom(true);

  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", kHost}});
  EXPECT_TRUE(me()->isInitiator());
  EXPECT_EQ(sent("QUERY_WAITING_ROOM").size(), 1u);
  EXPECT_FALSE(root()->noShowWaitRoom());
  // 300 s are left, which is above the limit of 60, and the user has not acknowledged the tip.
  EXPECT_TRUE(tip->view()->isVisibleTo(tip->view()->parentWidget())) << "more than 60 s left";
  EXPECT_EQ(messages(), (std::vector<std::string>{"您已成为主持人"}));
  EXPECT_EQ(QvMeetingManager::shared().userForId("B1")->role(), kAttendee);

  clear();
  // The same notice again: the role before the change already is host, so the steps for a
  // promotion are skipped.
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", kHost}});
  EXPECT_TRUE(sent("QUERY_WAITING_ROOM").empty()) << "only the promotion queries it";
}

// Each row gives the host role from ME to B1 while the prompts of a host are open. The rows then
// vary the two conditions for switching subtitles off: they are on, and attendees may not use
// them.
TEST_F(RootModerationTest, LosingTheHostRoleClosesTheHostsPromptsAndSubtitlesAttendeesMayNotUse) {
  struct Row {
    const char* proves;
    bool subtitlesOn;
    bool attendeesMayUse;
    bool switchedOff;
  };
  const Row rows[] = {
      {"subtitles on, attendees not allowed: switched off, announced as the host's", true, false, true},
      {"attendees allowed: they stay", true, true, false},
      {"subtitles off: nothing to switch", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The push at the end of each row swaps the roles, so both are set again before the next one.
    me()->setRole(kHost);
    QvMeetingManager::shared().userForId("B1")->setRole(kAttendee);
    QvIMSubtitleManager::shared().setSubtitleStatus(row.subtitlesOn);
    room()->setAttendeeSubtitlesStatus(row.attendeesMayUse);
    // Cleared so that a true value afterwards comes from this row's role change.
    root()->setCloseByInitial(false);
    // What a host may have open: the focus-video alert and the notice that people wait.
    root()->qvInMeetingAttendeeFocus(true, QvMeetingManager::shared().userForId("B1"));
    // QPointer turns null when Qt deletes the widget, so the check after the push accepts an alert
    // that was deleted as well as one merely hidden.
    const QPointer<QvIMCommonAlertView> focusAlert = root()->focusAlert();
    ASSERT_TRUE(focusAlert && focusAlert->isVisible());
    auto waitingPerson = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
    waitingPerson->setAccountId("W1");
    waitingPerson->setRealName("Wai");
    // One person in the list is needed for the window to have something to announce and to create
    // the notice asserted below.
    QvMeetingCrtRoomInfoMgr::shared().setWaitRoomAttendeeList({waitingPerson});
    root()->updateWaitToastView();
    QvIMWaittingRoomAlertView* waitNotice = root()->waitToastAlert();
    ASSERT_NE(waitNotice, nullptr);
    // The notice names B1 and not the local user; the clean-up must follow from the local user's
    // own lost role.
    push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "B1"}, {"targetRole", kHost}});
    EXPECT_FALSE(me()->isInitiator()) << "the host role moved";
    EXPECT_TRUE(!focusAlert || !focusAlert->isVisible());
    EXPECT_EQ(root()->waitToastAlert(), nullptr);
    // Closing the alert must not count as an answer to it, so no focus command may go out.
    EXPECT_TRUE(sent("ESTABLISH_FOCUS_VIDEO").empty()) << "the alert closed unanswered";
    // A list of pairs that begin with a string becomes a JSON object, so this is one command with
    // the content {"switchStatus": false}.
    const std::vector<json> switchOff{json{{"switchStatus", false}}};
    EXPECT_EQ(sent("SWITCH_SUBTITLES"), row.switchedOff ? switchOff : std::vector<json>{});
    EXPECT_EQ(root()->closeByInitial(), row.switchedOff);
    // The fixture records these calls by name. Once each shows that the host's prompts, badges and
    // waiting list were handled in a single pass.
    EXPECT_EQ(root()->count("hideExtendPrompts"), 1);
    EXPECT_EQ(root()->count("badges:0"), 1);
    EXPECT_EQ(root()->count("waitRoomCountChange"), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"“Bo”已成为新的主持人"}));
    EXPECT_TRUE(sent("QUERY_WAITING_ROOM").empty());
    clear();
  }
}

TEST_F(RootModerationTest, ACountdownTipInItsLastMinuteStaysHiddenOnPromotion) {
  // The boundary value: the limit is tested with >, so 60 > 60 is false and the tip stays hidden.
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 60}});
  const auto tip = root()->extendTipToast();
  ASSERT_TRUE(tip && tip->view());
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", kHost}});
  // Without the promotion the tip would be hidden anyway and the next check would prove nothing.
  ASSERT_TRUE(me()->isInitiator());
  EXPECT_FALSE(tip->view()->isVisibleTo(tip->view()->parentWidget())) << "60 s left are not more than 60";
}

TEST_F(RootModerationTest, ACountdownTipTheUserAcknowledgedStaysHiddenOnPromotion) {
  push("MEETING_ROOM_REMAIN_TIME", {{"time", 300}});
  const auto tip = root()->extendTipToast();
  ASSERT_TRUE(tip && tip->view());
  // With 300 s left the time alone would bring the tip back, so only this flag can keep it hidden.
  root()->setKnowExtendTip(true);
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", kHost}});
  ASSERT_TRUE(me()->isInitiator());
  EXPECT_FALSE(tip->view()->isVisibleTo(tip->view()->parentWidget()));
}

TEST_F(RootModerationTest, ACoHostsSubtitlesAndFocusAlertOutliveOtherPeoplesRoleChanges) {
  // A co-host is no host, so the handler takes the branch that closes prompts, but wasHost is
  // false and its inner part must be skipped.
  me()->setRole(kCoHost);
  QvIMSubtitleManager::shared().setSubtitleStatus(true);
  room()->setAttendeeSubtitlesStatus(false);
  root()->setCloseByInitial(false);
  root()->qvInMeetingAttendeeFocus(true, QvMeetingManager::shared().userForId("B1"));
  const QPointer<QvIMCommonAlertView> focusAlert = root()->focusAlert();
  ASSERT_TRUE(focusAlert && focusAlert->isVisible());
  // clear() does not empty this list, so entries from the set-up are removed here.
  root()->infoChanges.clear();
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "B1"}, {"targetRole", kCoHost}});
  // One entry, for B1, with change kind 0: the participant whose role changed is refreshed and
  // nobody else.
  EXPECT_EQ(root()->infoChanges, (std::vector<std::pair<std::string, int>>{{"B1", 0}})) << "the row's role mark";
  EXPECT_TRUE(sent("SWITCH_SUBTITLES").empty()) << "only a host losing the role switches them off";
  EXPECT_FALSE(root()->closeByInitial());
  EXPECT_TRUE(focusAlert && focusAlert->isVisible());
  // Alert and subtitle state are put back by hand, since the subtitle manager is shared with later
  // tests.
  if (focusAlert) focusAlert->hideSelf();
  QvIMSubtitleManager::shared().setSubtitleStatus(false);
}

TEST_F(RootModerationTest, RoleChangesOfTheLocalUserAreToldAndOnesBeforeTheRtcRoomGoToTheCache) {
  struct Row {
    const char* proves;
    uint64_t before;
    uint64_t target;
    std::vector<std::string> toasts;
  };
  // The cancellation is recognised by the role held before: with kCoHost it is told, while the
  // last row reaches the same attendee role without it and stays silent.
  const Row rows[] = {
      {"made co-host", kAttendee, kCoHost, {"您已被设为联席主持人"}},
      {"co-host cancelled", kCoHost, kAttendee, {"您已被取消联席主持人"}},
      {"an attendee staying one hears nothing", kAttendee, kAttendee, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.before);
    push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", row.target}});
    EXPECT_EQ(me()->role(), row.target);
    EXPECT_EQ(messages(), row.toasts);
    clear();
  }

  // C9 is in the attendee dictionary but was not added to the RTC manager, which is the state of
  // somebody who is still joining. The test keeps the pointer to read the record after the push.
  auto cached = std::make_shared<QvMeetingSocketModel_Attendee>();
  cached->setAccountId("C9");
  cached->setRole(kAttendee);
  QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()["C9"] = cached;
  FlowLogSince log;
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "C9"}, {"targetRole", kCoHost}});
  EXPECT_EQ(cached->role(), kCoHost);
  EXPECT_TRUE(log.has("[mac-rtc] 当前成员Kelvara还未入会，更新缓存中该成员角色信息"));
  EXPECT_TRUE(log.has("onNotifyRoleChange 处理开始 >>>"));
  // A begin line without an end line shows that the handler stopped after the cache and touched no
  // view.
  EXPECT_FALSE(log.has("onNotifyRoleChange 处理完成 <<<"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(RootModerationTest, TheAnswerToSetRoleToastsSuccessAndFailureByRole) {
  struct Row {
    const char* proves;
    bool result;
    uint64_t original;
    uint64_t target;
    std::vector<std::string> toasts;
  };
  // The toast depends on bits of both roles. A co-host made host has lost the co-host bit but has
  // no attendee bit either, so it is not reported as cancelled; the creator bit in the refused row
  // must not hide the co-host bit beside it.
  const Row rows[] = {
      {"made co-host", true, kAttendee, kCoHost, {"设为联席主持人成功"}},
      {"co-host cancelled", true, kCoHost, kAttendee, {"取消联席主持人成功"}},
      {"an attendee kept as attendee was no co-host to cancel", true, kAttendee, kAttendee, {}},
      {"a host transfer is announced by the role notice", true, kAttendee, kHost, {}},
      {"a co-host made host is no cancelled co-host", true, kCoHost, kHost, {}},
      {"host transfer refused", false, kAttendee, kHost, {"设为主持人失败"}},
      {"co-host refused, the creator bit kept", false, kAttendee | QvMUserModel::kRoleCreator,
       kCoHost | QvMUserModel::kRoleCreator, {"设为联席主持人失败"}},
      {"a refused cancel says nothing", false, kCoHost, kAttendee, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The result travels as text here, "true" or "false", not as a JSON boolean.
    push("RESPONSE_SET_ROLE", {{"targetAccountId", "B1"},
                               {"originalRole", row.original},
                               {"targetRole", row.target},
                               {"result", row.result ? "true" : "false"}});
    EXPECT_EQ(messages(), row.toasts);
    clear();
  }
}

// --- Renames ---

TEST_F(RootModerationTest, ARenameReachesTheParticipantOrItsCachedRecordAndIsToldToWhomItConcerns) {
  struct Row {
    const char* proves;
    const char* accountId;
    const char* modifierId;
    bool examine;
    std::vector<std::string> toasts;
  };
  // Account and modifier together choose the reader. An empty modifier is treated like a held
  // name, so ME as owner is told about the content; with examine set for B1 the local user hears
  // nothing, even as the modifier.
  const Row rows[] = {
      {"the local user renamed another", "B1", "ME", false, {"修改名称成功"}},
      {"the host renamed the local user", "ME", "B1", false, {"您已被主持人改名为 \"New\""}},
      {"a name held for review, to its owner", "ME", "ME", true, {"您输入的名称包含敏感成分，请重新输入"}},
      {"to nobody else", "B1", "ME", true, {}},
      {"a rename by nobody named, to its owner", "ME", "", false, {"您输入的名称包含敏感成分，请重新输入"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    FlowLogSince log;
    root()->infoChanges.clear();
    push("NOTIFY_CHANGE_NAME", {{"accountId", row.accountId},
                                {"modifierId", row.modifierId},
                                {"newName", "New"},
                                {"examine", row.examine ? "true" : "false"}});
    EXPECT_EQ(QvMeetingManager::shared().userForId(row.accountId)->name(), "New");
    // Change kind 1 marks a rename, where a role change uses 0.
    EXPECT_EQ(root()->infoChanges, (std::vector<std::pair<std::string, int>>{{row.accountId, 1}}));
    EXPECT_EQ(messages(), row.toasts);
    EXPECT_TRUE(log.has("[mac-rtc][mac-websocket] onNotifyChangeName 处理完成 <<<"));
    // Restores the name, so that "New" must be written again in the next row. Wrapping the literal
    // in std::string compares the text and not two pointers.
    QvMeetingManager::shared().userForId(row.accountId)->setName(row.accountId == std::string("ME") ? "Me" : "Bo");
    clear();
  }

  // Again a participant known only to the dictionary: the cached record takes the name, and the
  // one who asked still gets the confirmation.
  auto cached = std::make_shared<QvMeetingSocketModel_Attendee>();
  cached->setAccountId("C9");
  cached->setName("Cy");
  QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()["C9"] = cached;
  FlowLogSince log;
  push("NOTIFY_CHANGE_NAME", {{"accountId", "C9"}, {"modifierId", "ME"}, {"newName", "Cyd"}});
  EXPECT_EQ(cached->name(), "Cyd") << "renamed before it reaches the RTC room";
  EXPECT_EQ(messages(), (std::vector<std::string>{"修改名称成功"}));
  EXPECT_TRUE(log.has("[mac-rtc] 当前成员Kelvara还未入会，更新缓存该成员名称"));
  EXPECT_TRUE(log.has("onNotifyChangeName 处理开始 >>>"));
  EXPECT_FALSE(log.has("onNotifyChangeName 处理完成 <<<")) << "only the start line";
  clear();

  // A refused rename comes back as a response and not as a notice, so it has its own message,
  // about the input and not the name.
  push("RESPONSE_CHANGE_NAME", {{"accountId", "B1"}, {"modifierId", "ME"}, {"newName", "X"}, {"result", "false"}});
  EXPECT_EQ(messages(), (std::vector<std::string>{"您输入的内容包含敏感成分，请重新输入"}));

  // While the participant shares its screen, the share's tile carries the new name too.
  QvMeetingManager::shared().userSubstreamAvailable("B1", true);
  idle();
  // The share is a user of its own under "B1+sub"; it must exist before the push for the rename to
  // have a second target.
  ASSERT_NE(QvMeetingManager::shared().userForId("B1+sub"), nullptr);
  push("NOTIFY_CHANGE_NAME", {{"accountId", "B1"}, {"modifierId", "ME"}, {"newName", "Bob"}});
  EXPECT_EQ(QvMeetingManager::shared().userForId("B1")->name(), "Bob");
  EXPECT_EQ(QvMeetingManager::shared().userForId("B1+sub")->name(), "Bob");
}

// --- Removal ---

// The window drives a bridge of the test's own, with one microphone, so what
// reaches the RTC room is recorded.
class RootOwnBridgeTest : public RootModerationTest {
 protected:
  void SetUp() override {
    RootModerationTest::SetUp();
    devices_.setDevices(0, {testsupport::RecordingDeviceManager::Device{"mic-1", "Microphone"}});
    cloud_.setDeviceManager(&devices_);
    manager_->setRtcCloud(&cloud_);
    // From here on the window works on manager_, while me() still returns the user of the shared
    // manager. Tests of this class therefore go through manager_->myself() for the microphone.
    root()->setMeetingManagerForTesting(manager_.get());
  }
  // Declared before the manager on purpose: members are destroyed in reverse order, so manager_
  // goes first and the cloud and devices it points to are still there.
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
};

TEST_F(RootOwnBridgeTest, AConfirmedMicrophoneRequestOpensTheMicrophoneOnlyWithPermission) {
  using platform::video::AuthorizationStatus;
  // Both rows confirm the sheet with one microphone present, so the permission alone decides the
  // outcome.
  const struct {
    const char* proves;
    AuthorizationStatus access;
    bool opened;
  } rows[] = {
      {"permitted: the microphone opens", AuthorizationStatus::Authorized, true},
      {"refused: it stays closed, silently", AuthorizationStatus::Denied, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.proves);
    platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(row.access);
    // An open microphone would raise no sheet, so the state left by the row before is reset.
    manager_->myself()->setAudioAvailable(false);
    cloud_.clearCalls();
    push("NOTIFY_ASK_SOUND_SWITCH", {{"askSwitchStatus", "true"}, {"askAccountId", "B1"}});
    const auto sheet = root()->crtSheetStyleVc();
    ASSERT_NE(sheet, nullptr);
    sheet->onActConfirm();
    idle();
    EXPECT_EQ(manager_->myself()->audioAvailable(), row.opened);
    // The number of startLocalAudio calls shows what reached the RTC room, beyond the flag on the
    // user.
    EXPECT_EQ(cloud_.calls("startLocalAudio").size(), row.opened ? 1u : 0u);
    EXPECT_TRUE(messages().empty());
    clear();
  }
  // The permission is static and would affect later tests, so the override is taken off again.
  platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
}

TEST_F(RootOwnBridgeTest, OnlyTheRemovedParticipantLeavesTheMeeting) {
  struct Row {
    const char* proves;
    json data;
    bool leaves;
  };
  // The target decides: B1 is somebody else, ME is the local user, and an object without a target
  // counts as the local user too.
  const Row rows[] = {
      {"an answer for someone else is the asking host's: he stays", {{"targetAccountId", "B1"}, {"result", "true"}},
       false},
      {"the local user removed", {{"targetAccountId", "ME"}, {"result", "true"}}, true},
      {"an answer naming nobody", json::object(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    cloud_.clearCalls();
    FlowLogSince log;
    push("RESPONSE_KICK", row.data);
    std::vector<std::string> overTypes;
    for (const json& data : sent("OVER")) overTypes.push_back(data.value("type", ""));
    // The leave command goes out once, with type "2". The (1, "2") form builds a list of one
    // string, and the empty list demands that nothing was sent.
    EXPECT_EQ(overTypes, row.leaves ? std::vector<std::string>(1, "2") : std::vector<std::string>());
    EXPECT_EQ(cloud_.calls("exitRoom").size(), row.leaves ? 1u : 0u);
    // The line is logged only for somebody else's removal, so it must be present exactly when the
    // local user stays.
    EXPECT_EQ(log.has("[mac-rtc][mac-websocket] onRespKick 移除的成员不是本人：B1"), !row.leaves);
    clear();
  }
}

// --- Lock, mute on join, share range ---

TEST_F(RootModerationTest, TheLockNoticeSetsTheRoomAndTellsWhoLockedUnlessTheUnlockWasForTheInvitation) {
  struct Row {
    const char* proves;
    const char* status;
    const char* operatorAid;
    bool forInvite;
    std::vector<std::string> toasts;
  };
  // The last two rows share the invitation flag and differ in the status: "off" copies and
  // replaces the unlock toast, "on" is announced as a plain lock.
  const Row rows[] = {
      {"locked by the local user", "on", "ME", false, {"已开启会议锁定"}},
      {"locked by the host", "on", "B1", false, {"主持人已开启会议锁定"}},
      {"unlocked by the local user", "off", "ME", false, {"已解除会议锁定"}},
      {"unlocked by the host", "off", "B1", false, {"主持人已解除会议锁定"}},
      {"unlocked to copy the invitation: copied", "off", "ME", true, {"复制成功"}},
      {"a lock while the invitation waits is still a lock", "on", "ME", true, {"已开启会议锁定"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->setUnlockFromInvite(row.forInvite);
    // A known text on the clipboard makes a copy visible as a change, without tying the test to
    // the wording of the invitation.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    FlowLogSince log;
    push("NOTIFY_LOCK", {{"operatorAid", row.operatorAid}, {"switchStatus", row.status}});
    EXPECT_EQ(room()->lock(), row.status);
    EXPECT_EQ(messages(), row.toasts);
    const bool copied = row.forInvite && std::string(row.status) == "off";
    EXPECT_EQ(QGuiApplication::clipboard()->text() != QStringLiteral("before"), copied);
    // After a copy the flag is gone; after a lock it still waits for the unlock it belongs to.
    EXPECT_EQ(root()->unlockFromInvite(), row.forInvite && !copied) << "consumed by the unlock only";
    // The copying path returns before the end line, so the line is there exactly when nothing was
    // copied.
    EXPECT_EQ(log.has("onNotifyLock 处理完成 <<<"), !copied);
    clear();
  }
}

TEST_F(RootModerationTest, MuteOnJoinAndTheShareRangeReachTheRoomModel) {
  // The service sends "on" and "off" for the switch and digits as text for the range; the room
  // model holds a boolean and a number.
  push("NOTIFY_SET_MUTE_WHEN_JOIN", {{"switchStatus", "on"}});
  push("NOTIFY_SET_SHARE_RANGE", {{"shareRange", "1"}});
  EXPECT_TRUE(room()->muteWhenJoin());
  EXPECT_EQ(room()->shareRange(), 1u);
  // A second round with other values proves that both settings follow the notice and that the
  // first results were no defaults.
  push("NOTIFY_SET_MUTE_WHEN_JOIN", {{"switchStatus", "off"}});
  push("NOTIFY_SET_SHARE_RANGE", {{"shareRange", "2"}});
  EXPECT_FALSE(room()->muteWhenJoin());
  EXPECT_EQ(room()->shareRange(), 2u);
  // Covers the four pushes together: neither setting is announced with a toast.
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace root_socket_test
