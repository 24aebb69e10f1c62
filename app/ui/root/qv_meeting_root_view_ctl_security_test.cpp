// The permission sheets, the meeting-information popover's copy, the
// settings window's switches, the watermark and the security menu of a
// meeting window whose command layer runs over a recorded link.

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/ui/video_layout/qv_meeting_watermark_view.h"
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/popover.h"
#include "platform/ui/window.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace root_security_test {
namespace {

namespace dispatch = platform::dispatch;
using nlohmann::json;
using platform::video::AuthorizationStatus;
using platform::video::CaptureDevice;

// The root controller under test, with the manager passed in and its commands going to a recording
// link. The lock action and the focus reload are replaced by overrides that only record, so a LOCK
// command found on the link did not come through qvInMeetingAttendeeLockMeeting.
class SecurityRoot final : public QvMeetingRootViewCtl {
 public:
  explicit SecurityRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }

  // Created with the root, so SetUp can hand the same link to the command manager and the tests
  // can read what was sent from it. It keeps growing until a test clears sent, which the table
  // tests do at the start of a row.
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();
  std::vector<bool> lockCalls;
  std::vector<std::string> focusReloads;

  void qvInMeetingAttendeeLockMeeting(bool lock) override { lockCalls.push_back(lock); }
  void reloadFocusView(const std::string& reason) override { focusReloads.push_back(reason); }

  // Returns the data of the messages with this command, in sending order. A message without data
  // contributes a null, so the size of the result is still the number of times the command was
  // sent.
  std::vector<json> sent(const std::string& command) const {
    std::vector<json> found;
    for (const json& m : link->sent)
      if (m.value("command", "") == command) found.push_back(m.value("data", json()));
    return found;
  }

 protected:
  // Neither the host link nor the RTC room: the tables drive the controller alone.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

// Makes the window build a SecurityRoot in place of the ordinary root controller. The fixture's
// static_cast in root() relies on this override returning nothing else.
class SecurityWindowCtl final : public QvMeetingWindowCtl {
 public:
  explicit SecurityWindowCtl(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override {
    return std::make_shared<SecurityRoot>(manager_);
  }

 private:
  // Borrowed, not owned. The fixture declares its manager_ before windowCtl_, so the window
  // controller is destroyed first and the pointer stays valid for its whole life.
  QvMeetingManager* manager_;
};

// The console lines written while it lives (the privacy panes only write one).
class ConsoleLines {
 public:
  // current_ is set before the handler is installed, so the first message already finds its
  // object. The destructor goes the other way round: the old handler comes back first, then
  // current_ is cleared.
  ConsoleLines() {
    current_ = this;
    previous_ = qInstallMessageHandler(&ConsoleLines::record);
  }
  ~ConsoleLines() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  // Substring search under the same lock that record takes; the mutex is mutable so that this can
  // stay const.
  bool has(const QString& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QString& line : lines_)
      if (line.contains(part)) return true;
    return false;
  }

 private:
  // Static because qInstallMessageHandler takes a plain function pointer, which is why the object
  // is reached through current_. Qt may call the handler from whichever thread logs, hence the
  // lock. Messages are kept here and not passed on to previous_, so they do not show on the
  // console meanwhile.
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (!current_) return;
    std::lock_guard<std::mutex> lock(current_->mutex_);
    current_->lines_.push_back(text);
  }
  // One slot for the whole process, so only one ConsoleLines may live at a time: a second would
  // take over the recording, and its destructor would clear the slot for the first as well.
  static inline ConsoleLines* current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<QString> lines_;
};

// Shows a real meeting window over fakes for camera, devices, RTC cloud, clock and link. Part of
// the state lives in process-wide singletons (role, room info, share state, microphone access), so
// whatever a test changes there has to be put back in TearDown or it reaches the next test.
class RootSecurityTest : public ::testing::Test {
 protected:
  // The order matters. Singletons are reset and both devices authorised before the window is
  // shown, so a refusal seen later is one the test set up. The command manager can only be
  // attached after show(), because the root that owns the link does not exist before. If the root
  // is missing, the fatal assertion ends SetUp and the test body is not run.
  void SetUp() override {
    roottest::resetMeetingState();
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
    camera_->setAuthorizationStatus(AuthorizationStatus::Authorized);
    CaptureDevice::setAudioAuthorizationStatusForTesting(AuthorizationStatus::Authorized);
    cloud_.setDeviceManager(&devices_);
    // Seeds a current camera, cam-1, so that the later request for cam-2 is a real change of
    // device.
    devices_.setCurrent(2, testsupport::RecordingDeviceManager::Device{"cam-1", "Camera"});
    manager_->setRtcCloud(&cloud_);
    windowCtl_ = std::make_shared<SecurityWindowCtl>(manager_.get());
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    root()->setSocketCommandMgrForTesting(QvMeetingSocketCommandMgr::initWithLink(root()->link));
    setMeetingInfo("off", false, false);
    idle();
  }

  // The controller is unregistered from the shared config before the fixture lets go of it. idle()
  // then runs the pending deletions while the manager and the fakes, which are fixture members,
  // still exist. The rest undoes process-wide state; the camera's status needs no undoing because
  // it belongs to a backend installed only for the fixture's lifetime.
  void TearDown() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMeetingScreenShareState::resetForTesting();
    idle();
    CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    QvMeetingManager::shared().myself()->setRole(0);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  // The cast is unchecked and holds because SecurityWindowCtl builds only SecurityRoot. Null once
  // the window controller is gone, which SetUp's assertion and the tests depend on.
  SecurityRoot* root() const {
    return windowCtl_ ? static_cast<SecurityRoot*>(windowCtl_->rootViewCtl()) : nullptr;
  }
  QWidget* window() const { return windowCtl_->window(); }
  QWidget* content() const { return platform::ui::contentView(windowCtl_->mainWindow()->widget()); }
  std::shared_ptr<QvMUserModel> me() const { return manager_->myself(); }

  // Sets the role on the shared manager's user, whereas me() goes through the fixture's own
  // manager_. The tests use this for roles and me() for name, phone and camera state; swapping
  // them may change a user the controller does not read.
  static void setRole(uint64_t role) { QvMeetingManager::shared().myself()->setRole(role); }
  // Installs a fresh model instead of editing the current one, so a call states all three values
  // and nothing is left over from an earlier row.
  static void setMeetingInfo(const std::string& lock, bool waitingRoom, bool waterMark) {
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setLock(lock);
    info->setWaitingRoom(waitingRoom);
    info->setWaterMark(waterMark);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // Fills the shared list with blank attendees, as the tests depend on how many are waiting and
  // not on who they are. Zero installs an empty list.
  static void setWaiting(int count) {
    std::vector<QvMeetingCrtRoomInfoMgr::WaitRoomAttendeePtr> list;
    for (int i = 0; i < count; ++i) list.push_back(std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>());
    QvMeetingCrtRoomInfoMgr::shared().setWaitRoomAttendeeList(list);
  }
  // The two statuses live in different places: the camera's in the virtual backend of this
  // fixture, the microphone's in a static override that TearDown has to remove.
  void setAccess(AuthorizationStatus camera, AuthorizationStatus microphone) {
    camera_->setAuthorizationStatus(camera);
    CaptureDevice::setAudioAuthorizationStatusForTesting(microphone);
  }

  // Drains pending work until the interface has settled. processEvents does not carry out
  // deleteLater when called outside an event loop, so deferred deletions are sent explicitly;
  // without that, checks that a closed sheet, menu or overlay is gone would fail. The queue is run
  // again for work those destructors may have posted.
  static void idle() {
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dispatch::runMainQueueUntilIdle();
  }

  // The leading :: is required: inside the class the plain name finds this one-argument member,
  // which hides the free function.
  int toastsSaying(const std::string& text) const { return ::toastsSaying(*window(), text); }

  // The security menu's items as "title" or "title ✓".
  static std::vector<std::string> items(const QvIMPopMenuView* menu) {
    // Keeps the menu's order and drops separators, so comparing with a row's list checks order,
    // wording and check marks at once.
    std::vector<std::string> out;
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      out.push_back(platform::ui::Menu::titleOf(item).toStdString() + (platform::ui::Menu::isOn(item) ? " ✓" : ""));
    }
    return out;
  }
  static QAction* itemTitled(const QvIMPopMenuView* menu, const char* title) {
    for (QAction* item : menu->actions())
      if (platform::ui::Menu::titleOf(item) == QString::fromUtf8(title)) return item;
    return nullptr;
  }
  // Chooses the item and lets the menu go, as a click does.
  void choose(const char* title) {
    // The assertions here leave choose() only; the calling test goes on after a failure. The
    // action is performed before hide() because hiding leads to the menu's release, and the item
    // must not be used after that.
    QvIMPopMenuView* menu = root()->safePopMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = itemTitled(menu, title);
    ASSERT_NE(item, nullptr) << title;
    platform::ui::Menu::performAction(item);
    menu->hide();
    idle();
  }

  // A manual clock that no test here advances, so code timed by it sees no time pass. Declaration
  // order matters for this block: members are destroyed in reverse, so the window controller goes
  // before the manager, and the manager before the cloud and device recorders it was given
  // pointers to.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::video::VirtualCameraBackend> camera_ = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera_{camera_};
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
  std::shared_ptr<SecurityWindowCtl> windowCtl_;
};

// --- Permission sheets ---

TEST_F(RootSecurityTest, TheEntrysPermissionCheckShowsTheSheetOfWhatWasRefused) {
  using A = AuthorizationStatus;
  // Only Denied counts as a refusal. With both devices denied one combined sheet is expected, not
  // two in a row, and its button leads to the microphone pane. A null title marks a row where no
  // sheet may appear.
  struct Row {
    const char* proves;
    A camera;
    A microphone;
    const char* title;  // none: no sheet
    const char* message;
    const char* pane;
  } rows[] = {
      {"both refused: the combined sheet, opening the microphone pane", A::Denied, A::Denied,
       QvMeetingRootViewCtl::kCamMicPermitTitle, QvMeetingRootViewCtl::kCamMicPermitMsg, "Privacy_Microphone"},
      {"the camera refused", A::Denied, A::Authorized, QvMeetingRootViewCtl::kCamPermitTitle,
       QvMeetingRootViewCtl::kCamPermitMsg, "Privacy_Camera"},
      {"the microphone refused", A::NotDetermined, A::Denied, QvMeetingRootViewCtl::kMicPermitTitle,
       QvMeetingRootViewCtl::kMicPermitMsg, "Privacy_Microphone"},
      {"restricted or undecided is no refusal", A::Restricted, A::NotDetermined, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The sheet from the previous row has to be gone first: one that is still up would be kept if
    // the same were asked for again, and the row would then check an old sheet.
    if (const auto old = root()->crtSheetStyleVc()) old->dismiss();
    idle();
    ASSERT_EQ(root()->crtSheetStyleVc(), nullptr);
    setAccess(row.camera, row.microphone);

    root()->checkMediaDevicePermit();
    const auto sheet = root()->crtSheetStyleVc();
    if (!row.title) {
      EXPECT_EQ(sheet, nullptr);
      continue;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleStr(), QString::fromUtf8(row.title));
    EXPECT_EQ(sheet->msgLbl()->stringValue(), QString::fromUtf8(row.message));
    EXPECT_EQ(sheet->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(sheet->confirmBtn()->titleText(), QStringLiteral("前往设置"));
    EXPECT_EQ(sheet->confirmBtnBg(), QvIMColor::_1e64ff());

    // Recording starts right before the confirm, so the pane's line must come from this click and
    // not from showing the sheet.
    ConsoleLines console;
    sheet->onActConfirm();
    idle();
    EXPECT_TRUE(console.has(QString::fromLatin1(row.pane)));
    // The pane that must not be opened. For the combined sheet this is the camera's, which shows
    // that the button opens one pane and not both.
    const char* other = std::string(row.pane) == "Privacy_Camera" ? "Privacy_Microphone" : "Privacy_Camera";
    EXPECT_FALSE(console.has(QString::fromLatin1(other)));
  }
}

// Sheets are compared by identity as well as by title, since a rebuilt sheet would carry the same
// title as the one it replaced. The try checks must go on answering true even when they show
// nothing new, because their answer is about access and not about the sheet.
TEST_F(RootSecurityTest, APermissionSheetIsShownOnceAndOnlyADifferentOneReplacesIt) {
  using A = AuthorizationStatus;
  setAccess(A::Denied, A::Denied);
  root()->checkMediaDevicePermit();
  const auto combined = root()->crtSheetStyleVc();
  ASSERT_NE(combined, nullptr);

  // The buttons' checks while the combined sheet is up: refused, nothing new.
  EXPECT_TRUE(root()->tryShowCameraNoPermitAlert());
  EXPECT_TRUE(root()->tryShowMicrophoneNoPermitAlert());
  root()->checkMediaDevicePermit();
  EXPECT_EQ(root()->crtSheetStyleVc(), combined);

  // Another sheet gives way to the camera's; a second camera refusal keeps it.
  combined->dismiss();
  auto other = QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QString(), QStringLiteral("取消"),
                                        QStringLiteral("确定"), [](bool, QvIMSheetStyleVC*) {});
  other->presentOnVc(root()->shared_from_this());
  // Registers the unrelated sheet as the current one by hand, so that the camera check finds a
  // sheet with a different title in its way.
  root()->setCrtSheetStyleVc(other);
  EXPECT_TRUE(root()->tryShowCameraNoPermitAlert());
  const auto camera = root()->crtSheetStyleVc();
  ASSERT_NE(camera, nullptr);
  EXPECT_NE(camera, other);
  EXPECT_EQ(camera->titleStr(), QString::fromUtf8(QvMeetingRootViewCtl::kCamPermitTitle));
  // Access is still refused, so the answer is true again, but the sheet already up is the right
  // one and must be the same object afterwards.
  EXPECT_TRUE(root()->tryShowCameraNoPermitAlert());
  EXPECT_EQ(root()->crtSheetStyleVc(), camera);

  // The microphone's is a different one.
  EXPECT_TRUE(root()->tryShowMicrophoneNoPermitAlert());
  const auto microphone = root()->crtSheetStyleVc();
  ASSERT_NE(microphone, nullptr);
  EXPECT_NE(microphone, camera);
  EXPECT_EQ(microphone->titleStr(), QString::fromUtf8(QvMeetingRootViewCtl::kMicPermitTitle));
  EXPECT_TRUE(root()->tryShowMicrophoneNoPermitAlert());
  EXPECT_EQ(root()->crtSheetStyleVc(), microphone);
}

// Runs the four statuses for both devices, eight cases in all, each starting without a sheet. The
// answer and the presence of the sheet have to agree every time.
TEST_F(RootSecurityTest, TheTryChecksAnswerWhetherAccessIsRefusedAndShowOnlyThenTheirSheet) {
  using A = AuthorizationStatus;
  struct Row {
    A status;
    bool refused;
  } rows[] = {{A::Denied, true}, {A::Authorized, false}, {A::NotDetermined, false}, {A::Restricted, false}};
  for (bool camera : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(camera ? "camera " : "microphone ") + std::to_string(static_cast<int>(row.status)));
      if (const auto old = root()->crtSheetStyleVc()) old->dismiss();
      idle();
      // The device not being asked about is kept at Denied. With the microphone Authorized and the
      // camera Denied, for example, the microphone check must answer false and show nothing; a
      // check that looked at the wrong device, or at both, would be caught.
      setAccess(camera ? row.status : A::Denied, camera ? A::Denied : row.status);
      const bool answer = camera ? root()->tryShowCameraNoPermitAlert() : root()->tryShowMicrophoneNoPermitAlert();
      EXPECT_EQ(answer, row.refused);
      const auto sheet = root()->crtSheetStyleVc();
      ASSERT_EQ(sheet != nullptr, row.refused);
      if (sheet)
        EXPECT_EQ(sheet->titleStr(), QString::fromUtf8(camera ? QvMeetingRootViewCtl::kCamPermitTitle
                                                              : QvMeetingRootViewCtl::kMicPermitTitle));
    }
  }
}

// --- Meeting-information popover ---

TEST_F(RootSecurityTest, ThePopoversCopyFollowsTheLockAndTheRoleAfterThePopoverClosed) {
  // lockSent holds the JSON text of switchStatus, so its strings include their quotes. An empty
  // list means that no LOCK command may go out, even after the sheet's button is pressed, as for
  // the attendee who can only acknowledge.
  struct Row {
    const char* proves;
    const char* lock;
    uint64_t role;
    bool copied;
    const char* confirm;  // the locked-meeting sheet's button; none: no sheet
    std::vector<std::string> lockSent;
  } rows[] = {
      {"unlocked: copied and told", "off", QvMUserModel::kRoleAttendee, true, nullptr, {}},
      {"locked attendee: told only", "on", QvMUserModel::kRoleAttendee, false, "知道了", {}},
      {"locked host: the unlock asked for", "on", QvMUserModel::kRoleHost, false, "解锁并复制", {"\"off\""}},
      {"locked co-host: the unlock asked for", "on", QvMUserModel::kRoleCoHost, false, "解锁并复制", {"\"off\""}},
  };
  QWidget anchor(content());
  anchor.setGeometry(100, 4, 120, 24);
  anchor.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Everything a row measures is brought to a known state first. The clipboard gets a text of
    // its own, since the previous row's copy would otherwise pass for a new one.
    root()->link->sent.clear();
    root()->setUnlockFromInvite(false);
    setRole(row.role);
    setMeetingInfo(row.lock, false, false);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // A count taken beforehand, because toasts from earlier rows may still be up; only the
    // difference belongs to this row.
    const int toasts = toastsSaying("复制成功");

    root()->qvimHeaderViewDidClickMeetingInfo(&anchor);
    auto pop = root()->meetingInfoPopCtl();
    ASSERT_NE(pop, nullptr);
    ASSERT_NE(pop->popover(), nullptr);
    EXPECT_TRUE(pop->popover()->isShown());
    EXPECT_EQ(pop->displaySize(), QSizeF(320, 246));
    root()->qvimHeaderViewDidClickMeetingInfo(&anchor);
    root()->qvimScreenShareCtlMenuDidPressArrow(&anchor);
    EXPECT_EQ(root()->meetingInfoPopCtl(), pop) << "one at a time, from either source";

    // When the copy lands, the popover is already closed.
    std::optional<bool> shownAtCopy;
    // Connected after the clipboard was primed, so that write is not seen. Only the first change
    // is noted, and the optional stays empty if nothing is copied, which tells "not copied" apart
    // from "copied while the popover was open".
    const auto watch = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] {
      if (!shownAtCopy) shownAtCopy = pop->popover() && pop->popover()->isShown();
    });
    pop->copyButton()->performClick();
    idle();
    // The lambda refers to this row's locals and has no context object to end the connection, so
    // it must be cut before those locals go away.
    QObject::disconnect(watch);
    EXPECT_FALSE(pop->popover() && pop->popover()->isShown());
    // Checked before the sheet is confirmed. For the host and co-host this shows that a locked
    // meeting's information is not copied up front, while the sheet is still waiting for an
    // answer.
    EXPECT_EQ(QGuiApplication::clipboard()->text() == QvIMInviteAttendeeAlertCtrl::currentMeetingInfoText(),
              row.copied);
    if (row.copied) {
      ASSERT_TRUE(shownAtCopy.has_value());
      EXPECT_FALSE(*shownAtCopy);
    }
    EXPECT_EQ(toastsSaying("复制成功") - toasts, row.copied ? 1 : 0);

    const auto sheet = root()->lockInviteVc();
    ASSERT_EQ(sheet != nullptr, row.confirm != nullptr);
    if (sheet) {
      EXPECT_EQ(sheet->titleStr(), QStringLiteral("复制会议信息"));
      EXPECT_EQ(sheet->confirmBtn()->titleText(), QString::fromUtf8(row.confirm));
      // Confirming sends switchStatus "off" for the host and co-host and nothing for the attendee.
      // The unlock-from-invite flag has to be set exactly when such a request went out.
      sheet->onActConfirm();
      idle();
    }
    std::vector<std::string> lockSent;
    for (const json& data : root()->sent("LOCK")) lockSent.push_back(data["switchStatus"].dump());
    EXPECT_EQ(lockSent, row.lockSent);
    EXPECT_EQ(root()->unlockFromInvite(), !row.lockSent.empty());
    if (const auto left = root()->lockInviteVc()) left->dismiss();
    // Drops the test's own reference, so the null check that follows tells whether the root still
    // holds on to the closed popover.
    pop.reset();
    idle();
    EXPECT_EQ(root()->meetingInfoPopCtl(), nullptr) << "released once closed";
  }
}

// --- Settings window ---

TEST_F(RootSecurityTest, ACameraSwitchReportsDidOnSuccessAndNotOnFailureButNeverWill) {
  // The whole list of handler calls is compared, so a "will", a second call or the wrong handler
  // fails the row. In the expected strings the digit is the bool passed: "did:1" on success,
  // "not:0" on failure.
  struct Row {
    const char* proves;
    int32_t result;
    std::vector<std::string> heard;
  } rows[] = {
      {"switched", 0, {"did:1"}},
      {"refused by the device layer", -1, {"not:0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    devices_.setResult("setCurrentDevice", row.result);
    devices_.clearCalls();
    std::vector<std::string> heard;
    root()->qvimSettingsVcDidAskSwitchCamera(
        std::make_shared<QvMDeviceModel>(QvMDeviceModel::kTypeCamera, "cam-2", "Camera 2"),
        [&](bool ok) { heard.push_back(std::string("not:") + (ok ? "1" : "0")); },
        [&](bool ok) { heard.push_back(std::string("will:") + (ok ? "1" : "0")); },
        [&](bool ok) { heard.push_back(std::string("did:") + (ok ? "1" : "0")); });
    // The answer may arrive after the call returns, so the queues are pumped until a handler has
    // run.
    ASSERT_TRUE(testsupport::waitUntil([&] {
      idle();
      return !heard.empty();
    }));
    // Gives an unwanted second handler call the chance to land before the lists are compared.
    idle();
    EXPECT_EQ(heard, row.heard);
    // One request in either case: a refusal by the device layer is reported and not tried again.
    const auto calls = devices_.calls("setCurrentDevice");
    ASSERT_EQ(calls.size(), 1u);
  }
}

TEST_F(RootSecurityTest, AResolutionChangeStopsARunningCameraBeforeAndStartsItAfter) {
  // The rows depend on their order. The second sets level 1, and the third asks for 1 again, which
  // is what makes it "the level in use"; moved or run alone, it could be a real change and stop
  // the camera.
  struct Row {
    const char* proves;
    bool cameraOn;
    int64_t type;
    // What the service heard of the camera, and whether it was on, when each handler ran.
    std::vector<std::string> heard;
  } rows[] = {
      {"camera on: off before, on after", true, 3, {"will:3 [\"off\"] 0", "did:3 [\"off\",\"on\"] 1"}},
      {"camera off: left alone", false, 1, {"will:1 [] 0", "did:1 [] 0"}},
      {"the level in use: not set, camera untouched", true, 1, {"not:1 [] 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    me()->setVideoAvailable(row.cameraOn);
    std::vector<std::string> heard;
    const auto note = [&](const char* kind) {
      // kind is captured by value because note's parameter is gone by the time the handler runs.
      // The rest is read when the handler runs, which gives a snapshot of that moment: 'will:3
      // ["off"] 0' means one "off" had been sent and the camera was already off when "will" was
      // called for level 3.
      return [&, kind](uint64_t level) {
        json states = json::array();
        for (const json& data : root()->sent("CAMERA_SWITCH")) states.push_back(data["switchStatus"]);
        heard.push_back(std::string(kind) + std::to_string(level) + " " + states.dump() + " " +
                        (me()->videoAvailable() ? "1" : "0"));
      };
    };
    root()->qvimSettingsVcDidAskSwitchRes(row.type, note("not:"), note("will:"), note("did:"));
    idle();
    EXPECT_EQ(heard, row.heard);
  }
}

// --- Watermark ---

TEST_F(RootSecurityTest, TheWatermarkShowsNameAndPhoneLogsOnlyThePhonesTailAndIsReplacedOrRemoved) {
  me()->setName("张三");
  me()->setPhone("13812345678");
  testsupport::FlowLogSince log;

  root()->watermarkViewDisplay(true);
  // A QPointer becomes null when the widget is destroyed, which is how the test later sees that
  // the old overlay was deleted and not merely hidden.
  QPointer<QWidget> first = root()->watermarkView();
  ASSERT_NE(first, nullptr);
  auto* mark = dynamic_cast<QvMeetingWatermarkView*>(first.data());
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->parentWidget(), root()->view());
  EXPECT_EQ(mark->msg(), QStringLiteral("张三"));
  EXPECT_EQ(mark->submsg(), QStringLiteral("13812345678"));
  EXPECT_EQ(mark->style(), 1u);
  // Waits for the closing line before looking for lines that must be absent; checked too early,
  // their absence would prove nothing.
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.has("[mac-ui] 开启水印 - 完成"); }));
  EXPECT_TRUE(log.inOrder({"[mac-ui] 开启水印 - 【用户名：张三，手机号：***5678】", "[mac-ui] 开启水印 - 完成"}));
  EXPECT_FALSE(log.has("13812345678"));
  EXPECT_FALSE(log.has("移除旧水印"));

  // A rename shows the new name in a new overlay; the old one goes.
  me()->setName("李四");
  root()->watermarkViewDisplay(true);
  idle();
  EXPECT_EQ(first, nullptr);
  auto* second = dynamic_cast<QvMeetingWatermarkView*>(root()->watermarkView());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->msg(), QStringLiteral("李四"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.has("移除旧水印"); }));
  // Counts direct children of the root view, the overlay's parent. A replacement that left the old
  // overlay behind would give 2.
  int overlays = 0;
  for (QWidget* child : root()->view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    overlays += dynamic_cast<QvMeetingWatermarkView*>(child) != nullptr;
  EXPECT_EQ(overlays, 1);

  root()->watermarkViewDisplay(false);
  idle();
  EXPECT_EQ(root()->watermarkView(), nullptr);
  // Searches at any depth this time, so an overlay moved under another child would be found too.
  for (QWidget* child : root()->view()->findChildren<QWidget*>())
    EXPECT_EQ(dynamic_cast<QvMeetingWatermarkView*>(child), nullptr);
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.has("[mac-ui] 关闭水印"); }));
}

// No fixture is needed because the mask is a static function of its argument. "+86 138 1234 5678"
// gives "***5678". A phone of just four digits gives "***" alone, since its last four would be the
// whole number, and an empty one stays empty instead of looking like a hidden number.
TEST(RootSecurityPhoneMask, OnlyTheLastFourDigitsReachTheLog) {
  struct Row {
    const char* phone;
    const char* logged;
  } rows[] = {{"13812345678", "***5678"}, {"+86 138 1234 5678", "***5678"}, {"5678", "***"}, {"", ""}};
  for (const Row& row : rows) EXPECT_EQ(QvMeetingRootViewCtl::maskedPhoneForLog(row.phone), row.logged) << row.phone;
}

// --- Security menu ---

TEST_F(RootSecurityTest, TheSecurityMenuShowsTheRolesItemsWithTheMeetingsStates) {
  // Roles are bit flags, so a host who is also the creator still gets the host's items. The lock
  // counts as on only for the exact string "on", as the "on-ish" row shows. The co-host row has
  // the waiting room and the watermark on and still expects the lock alone, so the role decides
  // which items exist and the state only their marks.
  struct Row {
    const char* proves;
    uint64_t role;
    const char* lock;
    bool waitingRoom;
    bool waterMark;
    std::vector<std::string> items;  // empty: no menu
  } rows[] = {
      {"host, all off", QvMUserModel::kRoleHost, "off", false, false, {"锁定会议", "开启等候室", "开启屏幕水印"}},
      {"host, all on", QvMUserModel::kRoleHost | QvMUserModel::kRoleCreator, "on", true, true,
       {"锁定会议 ✓", "开启等候室 ✓", "开启屏幕水印 ✓"}},
      {"host, only \"on\" locks", QvMUserModel::kRoleHost, "on-ish", false, true,
       {"锁定会议", "开启等候室", "开启屏幕水印 ✓"}},
      {"co-host: the lock only", QvMUserModel::kRoleCoHost, "on", true, true, {"锁定会议 ✓"}},
      {"attendee: no menu", QvMUserModel::kRoleAttendee, "on", true, true, {}},
  };
  QWidget anchor(content());
  anchor.setGeometry(300, 300, 56, 56);
  anchor.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    setRole(row.role);
    setMeetingInfo(row.lock, row.waitingRoom, row.waterMark);
    root()->showSafeMenuView(&anchor, false);
    QvIMPopMenuView* menu = root()->safePopMenu();
    if (row.items.empty()) {
      EXPECT_EQ(menu, nullptr);
      continue;
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(items(menu), row.items);
    // Without this the next row would meet an open menu, and a request made while one is open is
    // ignored, so the old items would be compared with the new row.
    menu->hide();
    idle();
    EXPECT_EQ(root()->safePopMenu(), nullptr) << "built for one showing";
  }
}

TEST_F(RootSecurityTest, TheSecurityMenuOpensCentredAboveTheFootButtonOrBelowTheToolbarsOnceAtATime) {
  setRole(QvMUserModel::kRoleHost);
  QWidget anchor(content());
  anchor.setGeometry(300, 300, 56, 56);
  anchor.show();
  for (bool isShare : {false, true}) {
    SCOPED_TRACE(isShare ? "share toolbar" : "foot menu");
    root()->showSafeMenuView(&anchor, isShare);
    QPointer<QvIMPopMenuView> menu = root()->safePopMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QSize size = menu->sizeHint();
    // Centres the menu on the button, and left is negative when the menu is the wider one. A 156
    // by 100 menu on the 56 by 56 button gets left = 28 - 78 = -50; top is 4 - 100 = -96 from the
    // foot menu, so its bottom edge is at 4, and 56 from the toolbar.
    const int left = qRound(anchor.width() / 2.0 - size.width() / 2.0);
    // From the foot menu the menu's bottom reaches 4 into the button; from the toolbar it hangs below it.
    const int top = isShare ? anchor.height() : 4 - size.height();
    EXPECT_EQ(menu->pos(), anchor.mapToGlobal(QPoint(left, top)));

    root()->showSafeMenuView(&anchor, isShare);
    EXPECT_EQ(root()->safePopMenu(), menu.data()) << "none while one is open";
    menu->hide();
    idle();
    EXPECT_EQ(menu, nullptr);
  }
}

// The state is captured when the menu is built. With the menu opened on "on" and the model then
// switched to "off", the item must still ask for false, the opposite of the check mark the user
// saw.
TEST_F(RootSecurityTest, TheLockItemAsksForTheOppositeOfTheStateItShowed) {
  setRole(QvMUserModel::kRoleCoHost);
  QWidget anchor(content());
  anchor.setGeometry(300, 300, 56, 56);
  for (const char* lock : {"on", "off"}) {
    SCOPED_TRACE(lock);
    root()->lockCalls.clear();
    setMeetingInfo(lock, false, false);
    root()->showSafeMenuView(&anchor, false);
    // A change after the menu opened does not change what the item does.
    setMeetingInfo(std::string(lock) == "on" ? "off" : "on", false, false);
    choose(QvMeetingRootViewCtl::kSafeLockTitle);
    EXPECT_EQ(root()->lockCalls, std::vector<bool>{std::string(lock) != "on"});
    // The override only records, so a command on the link here could come only from the menu's own
    // handling, which would repeat what the lock action does.
    EXPECT_TRUE(root()->link->sent.empty()) << "the lock action sends what it needs itself";
  }
}

TEST_F(RootSecurityTest, TheWaitingRoomItemOpensClosesOrAsksWhatToDoWithThoseWaiting) {
  // None marks the rows where no question may be asked; there the options are null and the switch
  // is not reached.
  enum class Choice { None, AdmitAll, RemoveAll, Cancel };
  struct Row {
    const char* proves;
    bool open;
    int waiting;
    Choice choice;
    std::vector<std::string> sent;  // command and data
    bool asked;
    bool allEnter;
    const char* logLine;
  } rows[] = {
      {"closed: opened", false, 0, Choice::None, {"START_WAITING_ROOM null"}, false, false, nullptr},
      {"open, nobody waiting: closed without asking", true, 0, Choice::None,
       {"CLOSE_WAITING_ROOM {\"isAllAdmit\":0}"}, false, false, nullptr},
      {"open, two waiting, admit all", true, 2, Choice::AdmitAll, {"CLOSE_WAITING_ROOM {\"isAllAdmit\":1}"}, true, true,
       "[mac-rtc][mac-mervo] 关闭等候室-全部准入"},
      {"open, two waiting, remove all", true, 2, Choice::RemoveAll, {"CLOSE_WAITING_ROOM {\"isAllAdmit\":0}"}, true,
       false, "[mac-rtc][mac-mervo] 关闭等候室-全部移除"},
      {"open, one waiting, cancel", true, 1, Choice::Cancel, {}, true, false, nullptr},
  };
  setRole(QvMUserModel::kRoleHost);
  QWidget anchor(content());
  anchor.setGeometry(300, 300, 56, 56);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    // The flag lives on the root and the admit-all row sets it, so without this reset the
    // remove-all row would start with true.
    root()->setAllEnterWhenClose(false);
    setMeetingInfo("off", row.open, false);
    setWaiting(row.waiting);
    // Created anew for the row, so a line logged by an earlier choice cannot satisfy this one.
    testsupport::FlowLogSince log;

    root()->showSafeMenuView(&anchor, false);
    choose(QvMeetingRootViewCtl::kSafeWaitRoomTitle);
    const auto options = root()->waitCloseAlert();
    // The question depends on someone waiting: an empty waiting room is closed at once with
    // isAllAdmit 0. Being fatal, the check also stops a row that should have asked from going on
    // without options.
    ASSERT_EQ(options != nullptr, row.asked);
    if (options) {
      EXPECT_TRUE(root()->link->sent.empty()) << "nothing before the choice";
      switch (row.choice) {
        case Choice::AdmitAll: options->onActEnter(); break;
        case Choice::RemoveAll: options->onActRemove(); break;
        default: options->onActCancel(); break;
      }
      idle();
    }
    // Collects all messages instead of filtering by command, so an extra one fails the row too. A
    // message without data reads "COMMAND null". After a cancel the list must be empty, which
    // means the waiting room stays open.
    std::vector<std::string> sent;
    for (const json& m : root()->link->sent)
      sent.push_back(m.value("command", "") + " " + m.value("data", json()).dump());
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(root()->allEnterWhenClose(), row.allEnter);
    if (row.logLine) EXPECT_TRUE(testsupport::waitUntil([&] { return log.has(row.logLine); })) << row.logLine;
  }
  setWaiting(0);
}

// Turning on is only a query at this point: no command to start goes out and no overlay appears
// until the service has answered. Turning off sends the stop directly. Both go through the share
// toolbar's menu, unlike the other item tests, which use the foot menu.
TEST_F(RootSecurityTest, TheWatermarkItemStopsItOrAsksTheServiceFirstWithoutShowingIt) {
  struct Row {
    const char* proves;
    bool on;
    std::vector<std::string> sent;
    const char* logLine;
  } rows[] = {
      {"on: stopped", true, {"SWITCH_SCREEN_WATERMARK_STATUS {\"switchStatus\":\"stop\"}"},
       "[mac-rtc][mac-mervo] 当前水印状态开启，走关闭流程"},
      {"off: the service asked, nothing shown yet", false, {"QUERY_SCREEN_WATERMARK_SWITCH null"},
       "[mac-rtc][mac-mervo] 当前水印状态关闭，走开启流程"},
  };
  setRole(QvMUserModel::kRoleHost);
  QWidget anchor(content());
  anchor.setGeometry(300, 300, 56, 56);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    root()->link->sent.clear();
    setMeetingInfo("off", false, row.on);
    testsupport::FlowLogSince log;
    root()->showSafeMenuView(&anchor, true);
    choose(QvMeetingRootViewCtl::kSafeWatermarkTitle);
    std::vector<std::string> sent;
    for (const json& m : root()->link->sent)
      sent.push_back(m.value("command", "") + " " + m.value("data", json()).dump());
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(root()->watermarkView(), nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.has(row.logLine); }));
  }
}

// --- Layout ---

TEST_F(RootSecurityTest, TheViewModeSwitchShowsTheFocusViewOnlyForTheSpeakerLayout) {
  // The speaker row comes first, so the grid row also proves that a focus view already shown is
  // hidden again. reloads lists the reasons given to reloadFocusView: one for the speaker layout,
  // none for the grid.
  struct Row {
    bool focus;
    const char* logLine;
    std::vector<std::string> reloads;
  } rows[] = {
      {true, "[mac-rtc][mac-mervo] 视图模式切换 - 演讲者模式", {"视图模式切换"}},
      {false, "[mac-rtc][mac-mervo] 视图模式切换 - 宫格模式", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.logLine);
    root()->focusReloads.clear();
    QvMeetingCrtRoomInfoMgr::shared().setIsFocusModel(row.focus);
    testsupport::FlowLogSince log;
    root()->switchViewMode();
    ASSERT_NE(root()->meetingFocusView(), nullptr);
    // isVisibleTo asks whether the view would show if the root view did, so the result does not
    // depend on the window really being on screen.
    EXPECT_EQ(root()->meetingFocusView()->isVisibleTo(root()->view()), row.focus);
    EXPECT_EQ(root()->focusReloads, row.reloads);
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.has(row.logLine); }));
  }
}

}  // namespace
}  // namespace root_security_test
