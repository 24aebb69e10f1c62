/*
 * Presses the root controller's foot menu, share toolbar and window buttons directly on a
 * recording controller, then checks what comes out: commands on the link, recorded calls, toasts
 * and dialogs. The fixture puts the user into an entered room with microphone and camera off, and
 * each test changes the role, the meeting info or the device access before it presses. Room info
 * and subtitle state live in shared singletons, so they are reset on both sides of a test. Time
 * moves through advance(), which lets the guards against double presses be checked to the
 * millisecond. Most behaviours are tables of rows run on one controller, so a row has to clear or
 * re-set what the row before it left.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_rtc_test_fixture.h"

#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_end_meeting_option_vc.h"
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "platform/ui/button.h"
#include "platform/ui/window.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <chrono>
#include <functional>
#include <optional>

namespace root_rtc_test {
namespace {

using namespace std::chrono_literals;
using platform::video::AuthorizationStatus;
using Device = testsupport::RecordingDeviceManager::Device;
using testsupport::waitUntil;

// Setup and the camera table both pass this value to setDevices, so the table's empty list takes
// away the very camera that the setup added.
constexpr int32_t kSdkCamera = 2;

// Gives every test the same start: room entered, audio and video off, one camera present and
// camera access authorised. A test states only what differs from that.
class RootActionsTest : public RootRtcTest {
 protected:
  // The base setup comes first because enter() and me() work on what it builds. Audio and video
  // are switched off after enter(), so whatever the entry does to them cannot leak into the first
  // press.
  void SetUp() override {
    RootRtcTest::SetUp();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvIMSubtitleManager::shared().setSubtitleStatus(false);
    enter();
    me()->setAudioAvailable(false);
    me()->setVideoAvailable(false);
    devices_.setDevices(kSdkCamera, {Device{"cam-1", "Camera"}});
    camera_->setAuthorizationStatus(AuthorizationStatus::Authorized);
  }
  // The audio access override is static and the two managers are shared, so all three would
  // outlive this test and change the next one. The exit test also calls this by hand, always
  // followed by SetUp(), which keeps the pairs that the test framework expects.
  void TearDown() override {
    platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    QvIMSubtitleManager::shared().setSubtitleStatus(false);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    RootRtcTest::TearDown();
  }

  std::shared_ptr<QvMUserModel> me() const { return manager_->myself(); }
  static void setRole(uint64_t role) { QvMeetingManager::shared().myself()->setRole(role); }
  // Installs a fresh model with just these two fields set, so nothing from an earlier row's
  // meeting info carries over.
  static void setMeetingInfo(const std::string& lock, bool attendeeSubtitles) {
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setLock(lock);
    info->setAttendeeSubtitlesStatus(attendeeSubtitles);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // Returns each switchStatus as JSON text, in sending order. A string keeps its quotes and a
  // boolean has none, which is why the tables expect "\"off\"" for sound and camera but "true" for
  // subtitles. The message is const, so the lookup cannot add a missing key: use this only for
  // commands that carry data.switchStatus.
  std::vector<std::string> switches(const std::string& command) const {
    std::vector<std::string> states;
    for (const json& m : root()->sent(command)) states.push_back(m["data"]["switchStatus"].dump());
    return states;
  }
  // An OVER without a type appears as an empty entry instead of throwing, so it fails the
  // comparison of the whole list and is not lost.
  std::vector<std::string> overTypes() const {
    std::vector<std::string> types;
    for (const json& m : root()->sent("OVER")) types.push_back(m["data"].value("type", ""));
    return types;
  }

  // Declared before scopedCamera_, which is built from it: members are initialised in declaration
  // order and destroyed in reverse, so the scope ends while this reference is still held.
  std::shared_ptr<platform::video::VirtualCameraBackend> camera_ = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera_{camera_};
};

// The second setup call must neither replace the stored menu nor leave another one in the view, so
// both the pointer and the number of menu widgets are checked.
TEST_F(RootActionsTest, TheFootMenuIsMadeOnceAlongTheBottomWithTheControllerAsItsDelegate) {
  root()->setupFootMenu();
  QvIMFootMenu* menu = root()->qvimFootMenu();
  ASSERT_NE(menu, nullptr);
  root()->setupFootMenu();
  EXPECT_EQ(root()->qvimFootMenu(), menu);
  int menus = 0;
  // findChildren searches the whole tree, and each foot menu found adds 1. This would catch a
  // second menu that was added to the view but not stored in the controller.
  for (QWidget* child : root()->view()->findChildren<QWidget*>()) menus += dynamic_cast<QvIMFootMenu*>(child) != nullptr;
  EXPECT_EQ(menus, 1);
  QWidget* view = root()->view();
  // The bar is 56 high and ends at the bottom edge: in a view 700 high it would start at 644 and
  // span the full width.
  EXPECT_EQ(menu->geometry(), QRect(0, view->height() - 56, view->width(), 56));
  EXPECT_EQ(menu->actionDelegate().get(), static_cast<QvIMFootMenuDelegate*>(root()));

  // The menu's own button reaches the controller's action.
  menu->exitBtn()->performClick();
  dispatch::runMainQueueUntilIdle();
  ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
  EXPECT_EQ(root()->crtSheetStyleVc()->titleStr(), QStringLiteral("离开会议"));
}

// The guard is 800 ms counted from the accepted press. The ignored press at 799 ms does not
// restart it, because the press one millisecond later, at exactly 800 ms, is accepted.
TEST_F(RootActionsTest, TwoMicrophonePressesWithinTheGuardSwitchOnce) {
  me()->setAudioAvailable(true);
  root()->qvimFootMenuDidPressAudio();
  EXPECT_FALSE(me()->audioAvailable());
  EXPECT_EQ(switches("SOUND_SWITCH"), std::vector<std::string>{"\"off\""});

  // Switched on again by hand, so that an accepted press would show as a change to off and an
  // ignored one as no change.
  me()->setAudioAvailable(true);
  advance(799ms);
  root()->qvimFootMenuDidPressAudio();
  EXPECT_TRUE(me()->audioAvailable()) << "ignored within 0.8 s";
  EXPECT_EQ(switches("SOUND_SWITCH").size(), 1u);

  advance(1ms);
  root()->qvimFootMenuDidPressAudio();
  EXPECT_FALSE(me()->audioAvailable()) << "accepted after 0.8 s";
  EXPECT_EQ(switches("SOUND_SWITCH").size(), 2u);
}

// Every path of the camera button ends in the one timer that frees it again.
TEST_F(RootActionsTest, TheCameraButtonActsByItsStateAndIsFreeAgainAfterItsPathsGuard) {
  // videoOn is the state before the press and videoAfter the state just after it. cameraSwitches
  // holds the JSON texts that switches() returns, and guard is the whole time from the first press
  // until the button is free.
  struct Row {
    const char* proves;
    bool entered;
    bool haveCamera;
    AuthorizationStatus access;
    bool videoOn;
    bool videoAfter;
    std::vector<std::string> cameraSwitches;
    bool noCameraToast;
    std::chrono::milliseconds guard;
  } rows[] = {
      {"before the entry nothing visible", false, true, AuthorizationStatus::Authorized, false, false, {}, false, 500ms},
      {"no camera: the toast", true, false, AuthorizationStatus::Authorized, false, false, {}, true, 500ms},
      {"access denied: the alert only", true, true, AuthorizationStatus::Denied, false, false, {}, false, 500ms},
      {"no camera and access denied: the toast comes first", true, false, AuthorizationStatus::Denied, false, false,
       {}, true, 500ms},
      {"video on: stopped", true, true, AuthorizationStatus::Authorized, true, false, {"\"off\""}, false, 800ms},
      {"authorised: started", true, true, AuthorizationStatus::Authorized, false, true, {"\"on\""}, false, 500ms},
      {"undetermined: asked, then started", true, true, AuthorizationStatus::NotDetermined, false, true, {"\"on\""},
       false, 800ms},
  };
  // All rows share one controller, so each has to end with the button free or the next row's press
  // would be ignored. The last check of the loop body guarantees that.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Only the sent commands can be emptied here. Toasts accumulate over the rows, so they are
    // compared with the number counted before the press.
    root()->link->sent.clear();
    me()->setVideoAvailable(row.videoOn);
    root()->setOnEnterRoomComplete(row.entered);
    devices_.setDevices(kSdkCamera, row.haveCamera ? std::vector<Device>{Device{"cam-1", "Camera"}}
                                                   : std::vector<Device>{});
    camera_->setAuthorizationStatus(row.access);
    const int toasts = toastsSaying(QvMeetingRootViewCtl::kNoCameraTip);

    root()->qvimFootMenuDidPressVideo();
    advance(1ms);
    EXPECT_EQ(me()->videoAvailable(), row.videoAfter);
    EXPECT_EQ(switches("CAMERA_SWITCH"), row.cameraSwitches);
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kNoCameraTip) - toasts, row.noCameraToast ? 1 : 0);

    // This press comes 1 ms after the first, inside every row's guard. It must not toggle the
    // video back, send a command or, as the timing below shows, extend the guard.
    root()->qvimFootMenuDidPressVideo();
    advance(1ms);
    EXPECT_EQ(me()->videoAvailable(), row.videoAfter) << "a second press is ignored";
    EXPECT_EQ(switches("CAMERA_SWITCH"), row.cameraSwitches);

    // Two milliseconds have already passed, so this stops 1 ms short of the guard: for 500 ms that
    // is 1 + 1 + 497 = 499, still blocked. The next millisecond reaches 500 and frees the button.
    advance(row.guard - 3ms);
    EXPECT_TRUE(root()->omitDidPressVideo());
    advance(1ms);
    EXPECT_FALSE(root()->omitDidPressVideo()) << "free after " << row.guard.count() << " ms";
  }
}

// A device menu opens only in the entered room, with access not denied and
// granted when asked.
TEST_F(RootActionsTest, TheDeviceArrowsOpenTheirMenusOnlyWhenEnteredAndAllowed) {
  using platform::video::CaptureDevice;
  struct Row {
    const char* proves;
    bool entered;
    AuthorizationStatus access;
    bool opens;
  } rows[] = {
      {"before the entry: nothing", false, AuthorizationStatus::Authorized, false},
      {"denied: the alert only", true, AuthorizationStatus::Denied, false},
      {"restricted: refused without a word", true, AuthorizationStatus::Restricted, false},
      {"undetermined: asked, then opened", true, AuthorizationStatus::NotDetermined, true},
      {"authorised: opened", true, AuthorizationStatus::Authorized, true},
  };
  // The same table runs for the microphone and then for the camera, since both arrows follow the
  // same rules on entry and access.
  for (bool camera : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(camera ? "camera, " : "microphone, ") + row.proves);
      root()->calls.clear();
      root()->setOnEnterRoomComplete(row.entered);
      if (camera) {
        camera_->setAuthorizationStatus(row.access);
      } else {
        // Microphone access is overridden by a static setter, whereas camera access is set on the
        // virtual backend that this fixture owns. Hence the two branches here and the reset after
        // the rows.
        CaptureDevice::setAudioAuthorizationStatusForTesting(row.access);
      }
      // The anchor lives for one row only. The 1 ms step lies inside that scope, so work that runs
      // during the step still finds the widget alive.
      QWidget anchor;
      if (camera) {
        root()->qvimFootMenuDidPressVideoAccessory(&anchor);
      } else {
        root()->qvimFootMenuDidPressAudioAccessory(&anchor);
      }
      advance(1ms);
      EXPECT_EQ(root()->count(camera ? "showCameraMenu" : "showMicrophoneMenu"), row.opens ? 1 : 0);
      // The other device's menu is checked too, so a handler wired to the wrong menu fails even in
      // the rows where nothing should open.
      EXPECT_EQ(root()->count(camera ? "showMicrophoneMenu" : "showCameraMenu"), 0);
    }
    CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
  }
}

// The digit at the end of a target tells the bars apart: 0 for the foot menu, 1 for the share
// toolbar. The microphone and camera arrows of the toolbar reach the same menus as those of the
// foot menu, without a digit.
TEST_F(RootActionsTest, EachMenuPressReachesItsTargetWithTheBarsKind) {
  QWidget anchor;
  struct Row {
    const char* press;
    std::function<void(QvMeetingRootViewCtl&)> act;
    const char* target;
  } rows[] = {
      {"foot subtitle arrow", [&](auto& r) { r.qvimFootMenuDidPressSubtitleAccessory(&anchor); },
       "showSubtitleConfigView:0"},
      {"toolbar subtitle arrow", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressSubtitleAccessory(&anchor); },
       "showSubtitleConfigView:1"},
      {"foot security", [](auto& r) { r.qvimFootMenuDidPressSafe(nullptr); }, "showSafeMenuView:0"},
      {"toolbar security", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressSafe(&anchor); }, "showSafeMenuView:1"},
      {"toolbar more", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressMore(&anchor); }, "showShareMoreMenu"},
      {"toolbar arrow", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressArrow(&anchor); }, "showMeetingInfoPop"},
      {"toolbar microphone arrow", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressAudioAccessory(&anchor); },
       "showMicrophoneMenu"},
      {"toolbar camera arrow", [&](auto& r) { r.qvimScreenShareCtlMenuDidPressVideoAccessory(&anchor); },
       "showCameraMenu"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.press);
    root()->calls.clear();
    row.act(*root());
    advance(1ms);
    // Comparing the whole list also rejects any additional recorded call, not just a missing one.
    EXPECT_EQ(root()->calls, std::vector<std::string>{row.target});
  }
}

// A host is offered to end or to leave, while an attendee or a co-host only confirms leaving. The
// OVER command then carries type "1" for ending and "2" for leaving, so a host who picks leave
// sends the same type as an attendee.
TEST_F(RootActionsTest, ExitShowsOneDialogOfTheRolesKindAndItsChoiceLeavesOrEnds) {
  struct Row {
    const char* proves;
    uint64_t role;
    bool endOptions;
    bool end;  // of the options: end rather than leave
    const char* overType;
  } rows[] = {
      {"attendee: the leave confirmation", QvMUserModel::kRoleAttendee, false, false, "2"},
      {"co-host: the leave confirmation", QvMUserModel::kRoleCoHost, false, false, "2"},
      {"host: the end-meeting options, ended", QvMUserModel::kRoleHost, true, true, "1"},
      {"host: the end-meeting options, left", QvMUserModel::kRoleHost, true, false, "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Every row ends by leaving the room, which cannot be undone on the same controller, so the
    // fixture is rebuilt around a new manager. The counter is zeroed because each row expects
    // exactly one kill.
    TearDown();
    manager_ = QvMeetingManager::createForTesting();
    kills_ = 0;
    SetUp();
    setRole(row.role);
    // Switched on so that the check after the exit proves it was switched off there, not off from
    // the start.
    QvIMSubtitleManager::shared().setSubtitleStatus(true);
    // Stands for some sheet that is already open. The leave confirmation uses the same slot and
    // must push it out, while the host's options have a slot of their own and must not touch it.
    auto other = QvIMSheetStyleVC::create(QStringLiteral("提示"), QString(), QStringLiteral("取消"),
                                          QStringLiteral("确定"), [](bool, QvIMSheetStyleVC*) {});
    other->presentOnVc(root()->shared_from_this());
    root()->setCrtSheetStyleVc(other);

    root()->qvimFootMenuDidPressExit();
    const auto options = root()->endMeetingOptionVc();
    auto sheet = root()->crtSheetStyleVc();
    // The second press may not build anything new: the options, or the sheet taken after the first
    // press, must still be the same object.
    root()->qvimFootMenuDidPressExit();
    EXPECT_EQ(root()->endMeetingOptionVc(), options) << "one of each at a time";
    EXPECT_EQ(root()->crtSheetStyleVc(), sheet);
    if (row.endOptions) {
      ASSERT_NE(options, nullptr);
      EXPECT_EQ(sheet, other) << "the host's options leave the current sheet alone";
      if (row.end) {
        options->onActEnd();
      } else {
        options->onActLeave();
      }
    } else {
      EXPECT_EQ(options, nullptr);
      ASSERT_NE(sheet, nullptr);
      EXPECT_NE(sheet, other) << "the old sheet gave way";
      EXPECT_EQ(sheet->titleStr(), QStringLiteral("离开会议"));
      EXPECT_EQ(sheet->msgLbl()->stringValue(), QStringLiteral("确定离开会议?"));
      EXPECT_TRUE(overTypes().empty());
      // Cancelling comes first to show that it sends nothing, and that a later press can still
      // open a new confirmation.
      sheet->onActCancel();
      // Drops the test's own reference, so that it does not keep the cancelled sheet alive while
      // the queue runs.
      sheet.reset();
      dispatch::runMainQueueUntilIdle();
      EXPECT_TRUE(overTypes().empty()) << "cancel stays";
      root()->qvimFootMenuDidPressExit();
      ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
      root()->crtSheetStyleVc()->onActConfirm();
    }
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(overTypes(), std::vector<std::string>{row.overType});
    EXPECT_FALSE(QvIMSubtitleManager::shared().getSubtitleStatus());
    // Once per row, although the exit button was pressed twice by a host and three times by the
    // others.
    EXPECT_EQ(root()->count("hideSubtitleWindow"), 1);
    EXPECT_EQ(root()->count("dismissSettingsWindow"), 1);
    // The room's exit follows within this row.
    advance(3s);
    advance(3s);
    EXPECT_EQ(kills_, 1);
  }
}

// A leave that got stuck may be tried again from the button; the room's exit
// handling that already ran stays done.
TEST_F(RootActionsTest, ExitAfterAStuckLeaveReachesTheLeavePathAndTheExitHandlingRunsOnce) {
  setRole(QvMUserModel::kRoleAttendee);
  // Makes the first leave attempt without any dialog. Three seconds later the controller is both
  // leaving and exiting, which is the state the button press below starts from.
  root()->leaveMeetingForce(false);
  dispatch::runMainQueueUntilIdle();
  advance(3s);
  ASSERT_TRUE(root()->isExitingRoom());
  ASSERT_TRUE(root()->isLeavingMeeting());
  // The host's message arrives outside the stepped time, so it is waited for here. Otherwise the
  // final count could not tell a late first message from a second one.
  ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));

  root()->qvimFootMenuDidPressExit();
  ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
  root()->crtSheetStyleVc()->onActConfirm();
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(overTypes(), (std::vector<std::string>{"2", "2"})) << "the leave path ran again";
  EXPECT_TRUE(root()->isExitingRoom()) << "left alone";
  advance(3s);
  advance(3s);
  EXPECT_EQ(kills_, 1);
  EXPECT_EQ(hostGot("Notify_Quit_Meeting").size(), 1u) << "no second clean-up";
}

// Permission is checked only when a non-host switches subtitles on. A co-host is bound by the
// attendees' setting just like an attendee, while the host ignores it.
TEST_F(RootActionsTest, SubtitlesNeedTheHostsLeaveOnlyToBeSwitchedOnByAnAttendee) {
  struct Row {
    const char* proves;
    uint64_t role;
    bool subtitlesOn;
    bool attendeesAllowed;
    std::vector<std::string> sent;
    bool toast;
  } rows[] = {
      {"attendee, forbidden: the toast and no command", QvMUserModel::kRoleAttendee, false, false, {}, true},
      {"attendee, allowed: on", QvMUserModel::kRoleAttendee, false, true, {"true"}, false},
      {"attendee, forbidden, switching off: no permission needed", QvMUserModel::kRoleAttendee, true, false,
       {"false"}, false},
      {"co-host, forbidden: the toast", QvMUserModel::kRoleCoHost, false, false, {}, true},
      {"host, forbidden for attendees: on", QvMUserModel::kRoleHost, false, false, {"true"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    setRole(row.role);
    setMeetingInfo("off", row.attendeesAllowed);
    QvIMSubtitleManager::shared().setSubtitleStatus(row.subtitlesOn);
    const int toasts = toastsSaying(QvMeetingRootViewCtl::kSubtitleForbiddenTip);

    root()->qvimFootMenuDidPressSubtitle();
    advance(1ms);
    EXPECT_EQ(switches("SWITCH_SUBTITLES"), row.sent);
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kSubtitleForbiddenTip) - toasts, row.toast ? 1 : 0);
    // The press only sends the wanted state, the opposite of the present one. The local flag stays
    // as it was in every row, including those that sent a command.
    EXPECT_EQ(QvIMSubtitleManager::shared().getSubtitleStatus(), row.subtitlesOn) << "the answer switches it";
  }
}

TEST_F(RootActionsTest, InvitingIntoALockedMeetingOffersTheUnlockOnlyToHostAndCoHost) {
  // The three ways to the same locked-meeting dialog. Copying from the information popover differs
  // in the title only.
  enum class Via { FootMenu, ShareToolbar, InfoPopCopy };
  struct Row {
    const char* proves;
    uint64_t role;
    Via via;
    bool offersUnlock;
    const char* title;
  } rows[] = {
      {"attendee: told only", QvMUserModel::kRoleAttendee, Via::FootMenu, false, "邀请参会人"},
      {"co-host: may unlock", QvMUserModel::kRoleCoHost, Via::FootMenu, true, "邀请参会人"},
      {"host: may unlock", QvMUserModel::kRoleHost, Via::FootMenu, true, "邀请参会人"},
      {"attendee on the share toolbar: told only", QvMUserModel::kRoleAttendee, Via::ShareToolbar, false, "邀请参会人"},
      {"host copying from the information popover", QvMUserModel::kRoleHost, Via::InfoPopCopy, true, "复制会议信息"},
      {"attendee copying from the information popover", QvMUserModel::kRoleAttendee, Via::InfoPopCopy, false,
       "复制会议信息"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // A host or co-host row leaves this flag set, which would hide a fault in the next such row
    // and fail the next attendee row.
    root()->setUnlockFromInvite(false);
    setRole(row.role);
    setMeetingInfo("on", false);
    const auto press = [&] {
      switch (row.via) {
        case Via::FootMenu: root()->qvimFootMenuDidPressInvitation(nullptr); break;
        case Via::ShareToolbar: root()->qvimScreenShareCtlMenuDidPressInvitation(); break;
        case Via::InfoPopCopy: root()->copyMeetingInfoFromPop(); break;
      }
    };

    // Pressed twice to show that a repeated press replaces this dialog, unlike the invitation of
    // an open meeting, where the first one is kept.
    press();
    const auto first = root()->lockInviteVc();
    press();
    const auto dialog = root()->lockInviteVc();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog, first) << "the old one gave way";
    EXPECT_EQ(root()->inviteAttendeeAlert(), nullptr);
    EXPECT_EQ(root()->inviteWindow(), nullptr);
    EXPECT_EQ(dialog->titleStr(), QString::fromUtf8(row.title));
    // With nothing to decide there is only the acknowledging button. Those who may unlock get
    // cancel as well, and a confirm button that unlocks.
    EXPECT_EQ(dialog->hideCancelBtn(), !row.offersUnlock);
    EXPECT_EQ(dialog->confirmBtn()->titleText(), row.offersUnlock ? QStringLiteral("解锁并复制") : QStringLiteral("知道了"));

    // Confirming sends LOCK "off" and sets the unlock flag for a host or co-host. For an attendee
    // it does neither.
    dialog->onActConfirm();
    advance(1ms);
    EXPECT_EQ(switches("LOCK"), row.offersUnlock ? std::vector<std::string>{"\"off\""} : std::vector<std::string>{});
    EXPECT_EQ(root()->unlockFromInvite(), row.offersUnlock);
  }
}

TEST_F(RootActionsTest, InvitingIntoAnOpenMeetingShowsOneInvitationDialog) {
  setMeetingInfo("off", false);
  root()->qvimFootMenuDidPressInvitation(nullptr);
  const auto alert = root()->inviteAttendeeAlert();
  ASSERT_NE(alert, nullptr);
  root()->qvimFootMenuDidPressInvitation(nullptr);
  EXPECT_EQ(root()->inviteAttendeeAlert(), alert);
  EXPECT_EQ(root()->lockInviteVc(), nullptr);
}

// Only "on" itself locks the meeting for the invitation, unlike the foot
// menu's lock icon.
TEST_F(RootActionsTest, OnlyALockValueOfOnStopsTheInvitation) {
  // "foo-on" shows that the whole value is compared and not just its ending.
  for (const char* lock : {"off", "foo-on", ""}) {
    SCOPED_TRACE(lock);
    setRole(QvMUserModel::kRoleAttendee);
    setMeetingInfo(lock, false);
    root()->qvimFootMenuDidPressInvitation(nullptr);
    EXPECT_EQ(root()->lockInviteVc(), nullptr);
    const auto alert = root()->inviteAttendeeAlert();
    ASSERT_NE(alert, nullptr);
    // Closed and drained here, so that the next round's alert is a new one and not this one still
    // open.
    alert->dismiss();
    dispatch::runMainQueueUntilIdle();

    // The share toolbar's invitation opens the invitation window instead.
    root()->qvimScreenShareCtlMenuDidPressInvitation();
    EXPECT_EQ(root()->lockInviteVc(), nullptr);
    const auto invite = root()->inviteWindow();
    ASSERT_NE(invite, nullptr);
    auto ctrl = std::dynamic_pointer_cast<QvIMInviteAttendeeAlertCtrl>(invite->contentViewController());
    ASSERT_NE(ctrl, nullptr);
    // Closing through the content's own action must also clear the controller's inviteWindow(),
    // and it lets the next lock value start without a window.
    ctrl->closeAction();
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(root()->inviteWindow(), nullptr);
  }
}

// Each settings press dismisses the window and shows it again at index 0, so a second press leads
// back to the first pane. For feedback the user flag picks one of two forms, held in separate
// slots.
TEST_F(RootActionsTest, SettingsReopenAtTheFirstPaneAndFeedbackOpensTheUsersForm) {
  root()->calls.clear();
  root()->qvimFootMenuDidPressSettings();
  root()->qvimFootMenuDidPressSettings();
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"dismissSettingsWindow", "showSettingsWindowAtIndex:0",
                                                     "dismissSettingsWindow", "showSettingsWindowAtIndex:0"}));

  root()->setIsQuorvelUser(false);
  root()->qvimFootMenuDidPressFeedback();
  EXPECT_EQ(root()->feedbackVc_internal(), nullptr);
  ASSERT_NE(root()->feedbackVc(), nullptr);
  // The first form has to be gone before the flag changes, or the last check, that this slot is
  // empty, would fail.
  root()->feedbackVc()->dismiss();
  dispatch::runMainQueueUntilIdle();
  root()->setIsQuorvelUser(true);
  root()->qvimFootMenuDidPressFeedback();
  EXPECT_NE(root()->feedbackVc_internal(), nullptr);
  EXPECT_EQ(root()->feedbackVc(), nullptr);
}

// Closing the window twice still only asks. No OVER goes out until the sheet is confirmed.
TEST_F(RootActionsTest, TheCloseButtonOfAnEnteredMeetingAsksAsTheExitButtonDoes) {
  setRole(QvMUserModel::kRoleAttendee);
  root()->onMeetingWindowDidPressClose();
  root()->onMeetingWindowDidPressClose();
  dispatch::runMainQueueUntilIdle();
  ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
  EXPECT_EQ(root()->crtSheetStyleVc()->titleStr(), QStringLiteral("离开会议"));
  EXPECT_TRUE(overTypes().empty()) << "nothing is left before the confirmation";
}

}  // namespace
}  // namespace root_rtc_test
