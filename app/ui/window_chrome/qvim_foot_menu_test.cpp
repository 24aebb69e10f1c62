/*
 * Drives the foot menu and its two kinds of button through their public calls and simulated
 * pointer events, then reads back what they show and which delegate methods they call. Much of
 * what the menu reads (role, participants, lock, feedback flag, subtitle status) lives in
 * process-wide singletons, so the fixture resets it around each test. A test sets that state,
 * builds a menu or a bare button, triggers a refresh or a press, and checks the widgets. Time
 * moves only when a test advances the manual clock, which makes the press guard exact to the
 * millisecond.
 */
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvim_foot_menu_test {
namespace {

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;
using Method = QvIMFootMenuDelegate::Method;
using testsupport::RecordingDeviceManager;

// Passed to setCurrent to choose whose current device changes, the microphone's or the camera's.
constexpr int32_t kSdkMic = 0;
constexpr int32_t kSdkCamera = 2;
// Both roles bring the security button into the centre row, but only 2 turns the exit caption into
// the one that ends the meeting. The tests use 0 for an ordinary attendee.
constexpr uint64_t kHostRole = 2;
constexpr uint64_t kCoHostRole = 4;

// Every call, as "<method>[(<argument>)]"; answers for the methods it was
// told it implements.
class RecordingDelegate final : public QvIMFootMenuDelegate {
 public:
  // One answer serves for all methods: the Method argument is ignored, so a delegate here
  // implements either everything or nothing.
  explicit RecordingDelegate(bool respondsToAll = true) : all_(respondsToAll) {}
  bool respondsTo(Method) const override { return all_; }
  void qvimFootMenuDidPressExit() override { calls.push_back("exit"); }
  void qvimFootMenuDidPressAudio() override { calls.push_back("audio"); }
  // Methods with an anchor go through record and fill both vectors, the others push only to calls.
  // The two vectors can therefore differ in length, and an index in one does not match the same
  // index in the other.
  void qvimFootMenuDidPressAudioAccessory(QWidget* a) override { record("audioAccessory", a); }
  void qvimFootMenuDidPressVideo() override { calls.push_back("video"); }
  void qvimFootMenuDidPressVideoAccessory(QWidget* a) override { record("videoAccessory", a); }
  void qvimFootMenuDidPressScreenShare() override { calls.push_back("share"); }
  void qvimFootMenuDidPressSafe(QvIMFootMenuButton* b) override { record("safe", b); }
  void qvimFootMenuDidPressInvitation(QvIMFootMenuButton* b) override { record("invitation", b); }
  void qvimFootMenuDidPressAttendee() override { calls.push_back("attendee"); }
  void qvimFootMenuDidPressSubtitle() override { calls.push_back("subtitle"); }
  void qvimFootMenuDidPressSubtitleAccessory(QWidget* a) override { record("subtitleAccessory", a); }
  void qvimFootMenuDidPressChat() override { calls.push_back("chat"); }
  void qvimFootMenuDidPressSettings() override { calls.push_back("settings"); }
  void qvimFootMenuDidPressFeedback() override { calls.push_back("feedback"); }

  std::vector<std::string> calls;
  std::vector<QWidget*> arguments;

 private:
  // The pointer is kept only to be compared with the expected widget. It is not owned, and it
  // dangles once the menu is destroyed.
  void record(const char* name, QWidget* argument) {
    calls.push_back(name);
    arguments.push_back(argument);
  }
  bool all_;
};

using chrome_test::sendEnter;
using chrome_test::sendLeave;
using chrome_test::sendMouse;
// A function pointer carries no default arguments, so each call names both the press point and the
// release point. That is what lets a test press inside a widget and release outside it.
constexpr auto clickAt = &chrome_test::sendClick;

QString shownImage(const QWidget* view) { return qvim_chrome::imageNameOf(view); }
std::string text(const QString& value) { return value.toStdString(); }

// Handles the two layered kinds of widget. Anything else yields an invalid QColor, which is not
// equal to QColor(Qt::transparent), so a check for an unlit widget fails on a view without a layer
// instead of passing by accident.
QColor fillOf(QWidget* view) {
  if (auto* layered = dynamic_cast<qvim_chrome::LayerView*>(view)) return layered->layerBackground();
  if (auto* button = dynamic_cast<qvim_chrome::LayerButton*>(view)) return button->layerBackground();
  return QColor();
}

// A foot menu on the manual clock, over a recording RTC stand-in whose
// current devices the test chooses, a virtual audio backend and a virtual
// camera backend for the capture permission.
class FootMenuTest : public testing::Test {
 public:
  void SetUp() override {
    // Several tests read log lines back through FlowLogSince, so the log is opened before anything
    // else runs.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setDisplayFeedback(false);
    // The subtitle button's caption depends on this stored value, so one left from an earlier run
    // would change what the menu shows.
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kSubtitleStatusKey);
    // Without an account id the local participant is left out of the set.
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    // The manager's set-up hands the stand-in to process-wide callbacks, so
    // it lives as long as the process and is set up once.
    static auto* cloud = [] {
      auto* stand_in = new testsupport::RecordingRtcCloud;
      stand_in->setDeviceManager(new RecordingDeviceManager);
      manager().initRtc(stand_in);
      return stand_in;
    }();
    // The downcast holds because the initializer above gave the cloud a RecordingDeviceManager.
    // The pointer is the same in every test, so current devices must be cleared by hand in
    // TearDown.
    devices_ = static_cast<RecordingDeviceManager*>(cloud->getDeviceManager());
    manager().resetUsersForRoomEntry();
    setRole(0);
    // The two microphones differ in transport type. IconRules picks them by id: the USB one gives
    // the ordinary closed icon, the virtual one the "null" icon.
    audio_->addDevice(platform::audio::VirtualDeviceSpec::microphone("usb-mic", "USB Mic", 1, 48000,
                                                                     platform::audio::kAudioDeviceTransportTypeUSB));
    audio_->addDevice(platform::audio::VirtualDeviceSpec::microphone(
        "null-mic", "Null Input", 1, 48000, platform::audio::kAudioDeviceTransportTypeVirtual));
    // Starts with camera access granted, so that a menu built by a test begins without the
    // camera's alert dot.
    camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
    // The callback captures the fixture, so the observer must be removed in TearDown before the
    // fixture is destroyed.
    clickToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        qvim_foot_menu::kClickNotification, [this](const platform::foundation::Notification&) { ++clicks_; });
  }
  void TearDown() override {
    // The menu goes first, so the resets below change shared state with no menu left to react to
    // them.
    menu_.reset();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(clickToken_);
    manager().myself()->setAudioAvailable(false);
    manager().myself()->setVideoAvailable(false);
    manager().resetUsersForRoomEntry();
    devices_->setCurrent(kSdkMic, std::nullopt);
    devices_->setCurrent(kSdkCamera, std::nullopt);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kSubtitleStatusKey);
    // The microphone's permission is a process-wide override, unlike the camera's, which belongs
    // to this fixture's backend. An empty value withdraws it.
    platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    // Runs what the test and the resets above left on the main queue, so that it does not run in
    // the middle of the next test.
    dispatch::runMainQueueUntilIdle();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  static void setRole(uint64_t role) { manager().myself()->setRole(role); }
  // A null value removes the whole meeting info model, which is how the "no lock value" case
  // arises. Any other string is stored as it is, including ones that are neither "on" nor "off".
  static void setLock(const char* value) {
    auto room = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    if (value) room->setLock(value);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(value ? room : nullptr);
  }
  // Adds remote participants until the set holds `count` (myself included).
  static void participants(size_t count) {
    manager().resetUsersForRoomEntry();
    // Counting starts at 1 because the local participant is already in the set after the reset:
    // for 3, only u1 and u2 are added. For 0 the loop does not run, and the local participant is
    // removed instead.
    for (size_t i = 1; i < count; ++i) manager().addUser("u" + std::to_string(i), "{}");
    if (count == 0) manager().removeUser(manager().myself()->userId());
    dispatch::runMainQueueUntilIdle();
    // ASSERT_EQ returns only from this helper. On a mismatch the calling test is marked as failed
    // but carries on.
    ASSERT_EQ(manager().userSet().size(), count);
  }

  // A second call replaces the menu, so references and widget pointers taken from the earlier one
  // are then invalid. State the menu should show from the start must be set before the call.
  QvIMFootMenu& makeMenu(bool respondsToAll = true) {
    menu_ = std::make_unique<QvIMFootMenu>();
    // The geometry checks count on this width of 940; for example, the exit button's left edge is
    // 940 - 16 - 72 = 852.
    menu_->resize(940, QvIMFootMenu::kHeight);
    menu_->show();
    // The fixture keeps the delegate alive for as long as the test needs it, because handing it to
    // the menu does not: a delegate whose last owner lets go is no longer called.
    delegate_ = std::make_shared<RecordingDelegate>(respondsToAll);
    menu_->setActionDelegate(delegate_);
    return *menu_;
  }
  // The clock moves first and the queue is drained afterwards, so delayed work that has come due,
  // such as the end of a press guard, is done when this returns.
  void advance(dispatch::Duration by) {
    clock_->advance(by);
    dispatch::runMainQueueUntilIdle();
  }
  // Reads the model's title, not the caption on screen, so the attendee button appears without its
  // participant count. The two button classes are siblings, so at most one cast succeeds. A widget
  // of another kind adds nothing and shows up as a missing entry.
  static std::vector<std::string> titles(const std::vector<QWidget*>& buttons) {
    std::vector<std::string> out;
    for (QWidget* button : buttons) {
      if (auto* plain = dynamic_cast<QvIMFootMenuButton*>(button)) out.push_back(text(plain->model()->title()));
      if (auto* device = dynamic_cast<QvIMFootMenuDeviceButton*>(button)) out.push_back(text(device->model()->title()));
    }
    return out;
  }

  // Order matters in this block. Members are initialized from top to bottom, so the clock and each
  // backend must precede the scope that installs it. They are destroyed in reverse, so a menu
  // still alive goes before the scopes end.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::audio::VirtualBackend> audio_ = platform::audio::VirtualBackend::create();
  platform::audio::ScopedBackend scopedAudio_{audio_};
  std::shared_ptr<platform::video::VirtualCameraBackend> camera_ = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera_{camera_};
  RecordingDeviceManager* devices_ = nullptr;
  std::unique_ptr<QvIMFootMenu> menu_;
  std::shared_ptr<RecordingDelegate> delegate_;
  platform::foundation::ObserverToken clickToken_;
  int clicks_ = 0;
};

TEST_F(FootMenuTest, CentreRowAndExitTitleFollowRoleAndFeedback) {
  const std::vector<std::string> attendee{"共享屏幕", "邀请", "成员", "字幕", "聊天", "设置"};
  const std::vector<std::string> managers{"共享屏幕", "安全", "邀请", "成员", "字幕", "聊天", "设置"};
  // Takes the row by value, so the two base lists stay unchanged for the rows without feedback.
  const auto with = [](std::vector<std::string> row) {
    row.push_back("反馈");
    return row;
  };
  struct Row {
    const char* name;
    uint64_t role;
    bool feedback;
    std::vector<std::string> buttons;
    const char* exit;
  } rows[] = {
      {"attendee without feedback: six", 0, false, attendee, "离开会议"},
      {"attendee with feedback", 0, true, with(attendee), "离开会议"},
      {"co-host gets security, still leaves", kCoHostRole, false, managers, "离开会议"},
      {"co-host with feedback", kCoHostRole, true, with(managers), "离开会议"},
      {"host ends the meeting", kHostRole, false, managers, "结束会议"},
      {"host with feedback: eight", kHostRole, true, with(managers), "结束会议"},
  };
  // The role and the feedback flag are set before makeMenu, so these rows check what a new menu
  // shows, not how an existing one reacts to a change.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setRole(row.role);
    QvMeetingSdkConfig::shared().setDisplayFeedback(row.feedback);
    auto& menu = makeMenu();
    EXPECT_EQ(titles(menu.centerButtons()), row.buttons);
    EXPECT_EQ(text(menu.exitBtn()->titleText()), row.exit);
    EXPECT_EQ(menu.exitBtn()->attributedTitle().runs.at(0).color, QColor(0xFF, 0x45, 0x3A));
    // The row is centred, and no button outside it shows.
    QWidget* stack = menu.centerStack();
    // With the six attendee buttons the row is 5 * 60 + 68 = 368 wide, so it starts at 286 and its
    // middle is 286 + 184 = 470, half of 940.
    EXPECT_EQ(stack->x() + stack->width() / 2, menu.width() / 2);
    // safe() and feedback() return a button even when the row leaves it out, so visibility
    // relative to the menu is the thing to check, not a null pointer.
    EXPECT_EQ(menu.safe()->isVisibleTo(&menu), row.role != 0);
    EXPECT_EQ(menu.feedback()->isVisibleTo(&menu), row.feedback);
  }
}

TEST_F(FootMenuTest, PromotionInsertsSecurityAndKeepsBadgesAndCount) {
  // Three participants, the local one included, produce the caption "成员3" checked at the end.
  participants(3);
  auto& menu = makeMenu();
  menu.setNoReadNum(5);
  menu.reloadNoReadMsgView();
  menu.setWaitNoReadNum(12);
  menu.reloadAttendeeForWaitEnter();
  menu.refreshWhenAttendeeCountChange();
  // The old row is deleted when the row is rebuilt; a new one may take its address.
  const QPointer<QWidget> before = menu.centerStack();
  ASSERT_EQ(titles(menu.centerButtons()).size(), 6u);

  setRole(kCoHostRole);
  // Created after the set-up calls, so that only lines written by the refresh under test are
  // searched.
  testsupport::FlowLogSince log;
  menu.refreshDisplay();
  EXPECT_TRUE(log.inOrder({"[mac-rtc] footmenu - refreshDisplay 开始", "[mac-rtc] footmenu - refreshDisplay 结束"}));
  const auto row = menu.centerButtons();
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[0], menu.screenshare());
  EXPECT_EQ(row[1], menu.safe());
  EXPECT_EQ(row[2], menu.invitation());
  // A QPointer turns null when its object is destroyed, so this requires the old row to be gone by
  // the time refreshDisplay returns, not at some later turn of the event loop.
  EXPECT_TRUE(before.isNull()) << "the row was not rebuilt";
  EXPECT_NE(menu.centerStack(), nullptr);
  // No reload was called after the promotion, so both badges must have survived the rebuild of the
  // row.
  EXPECT_EQ(text(menu.chat()->noReadLabel()->titleText()), "5");
  EXPECT_TRUE(menu.chat()->noReadLabel()->isVisibleTo(menu.chat()));
  EXPECT_EQ(text(menu.attendee()->noReadLabel()->titleText()), "12");
  EXPECT_EQ(text(menu.attendee()->titleLbl()->stringValue()), "成员3");
}

TEST_F(FootMenuTest, IconRules) {
  using Device = RecordingDeviceManager::Device;
  struct Row {
    const char* name;
    // A step receives the fixture as well as the menu because some rows must change the current
    // device before they refresh.
    std::function<void(FootMenuTest&, QvIMFootMenu&)> step;
    // A function, not a widget pointer, because the table is built before the menu whose icon it
    // names. A lambda without captures converts to this type.
    QWidget* (*icon)(QvIMFootMenu&);
    const char* expected;
  };
  // The explicit return type is required: without it the lambda would return an ImageView pointer
  // and could not convert to the function type in Row.
  const auto mic = [](QvIMFootMenu& m) -> QWidget* { return m.microphone()->iconImgView(); };
  const auto cam = [](QvIMFootMenu& m) -> QWidget* { return m.camera()->iconImgView(); };
  const auto people = [](QvIMFootMenu& m) -> QWidget* { return m.attendee()->iconImgView(); };
  const Row rows[] = {
      {"volume index 0 is the open microphone", [](auto&, auto& m) { m.refreshMicVolumeWithVolumeIndex(0); }, mic,
       "qvim_foot_micro_open"},
      {"volume index 10 is the tenth level", [](auto&, auto& m) { m.refreshMicVolumeWithVolumeIndex(10); }, mic,
       "qvim_footmenu_mic_10"},
      {"microphone on",
       [](auto&, auto& m) {
         // Setting the state does not redraw the icon by itself. Each step changes the state first
         // and then calls the refresh that reads it.
         manager().myself()->setAudioAvailable(true);
         m.refreshWhenAudioStatuChange();
       },
       mic, "qvim_foot_micro_open"},
      {"microphone off, usable device",
       [](auto& t, auto& m) {
         t.devices_->setCurrent(kSdkMic, Device{"usb-mic", "USB Mic"});
         m.refreshWhenAudioStatuChange();
       },
       mic, "qvim_foot_micro_close"},
      {"microphone off, virtual device",
       [](auto& t, auto& m) {
         // Only a current device known to be virtual gives the "null" icon. With no current
         // microphone at all, the next row still expects the ordinary closed one.
         t.devices_->setCurrent(kSdkMic, Device{"null-mic", "Null Input"});
         m.refreshDisplay();
       },
       mic, "qvim_footmenu_mic_null"},
      {"microphone off, no current device", [](auto&, auto& m) { m.refreshWhenAudioStatuChange(); }, mic,
       "qvim_foot_micro_close"},
      {"camera on",
       [](auto&, auto& m) {
         manager().myself()->setVideoAvailable(true);
         m.refreshWhenVideoStatuChange();
       },
       cam, "qvim_foot_camera_open"},
      {"camera off with a camera",
       [](auto& t, auto& m) {
         // The camera treats absence differently from the microphone: with no current device, its
         // off icon is the "null" one.
         t.devices_->setCurrent(kSdkCamera, Device{"cam-1", "Desk Camera"});
         m.refreshWhenVideoStatuChange();
       },
       cam, "qvim_foot_camera_close"},
      {"camera off without one", [](auto&, auto& m) { m.refreshDisplay(); }, cam, "qvim_footmenu_cam_null"},
      {"lock on",
       [](auto&, auto& m) {
         setLock("on");
         m.refreshWhenMeetLockChange();
       },
       people, "qvim_footmenu_lock"},
      {"lock merely containing on",
       [](auto&, auto& m) {
         // The lock value is matched by substring: "foo-on" contains "on" and so locks, while
         // "off" does not.
         setLock("foo-on");
         m.refreshDisplay();
       },
       people, "qvim_footmenu_lock"},
      {"lock off",
       [](auto&, auto& m) {
         setLock("off");
         m.refreshWhenMeetLockChange();
       },
       people, "qvim_foot_attendee"},
      {"no lock value", [](auto&, auto& m) { m.refreshDisplay(); }, people, "qvim_foot_attendee"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto& menu = makeMenu();
    row.step(*this, menu);
    EXPECT_EQ(text(shownImage(row.icon(menu))), row.expected);
    // Each row assumes that audio and video are off, no device is current and no lock is set, so
    // everything a step may have changed is undone here.
    manager().myself()->setAudioAvailable(false);
    manager().myself()->setVideoAvailable(false);
    devices_->setCurrent(kSdkMic, std::nullopt);
    devices_->setCurrent(kSdkCamera, std::nullopt);
    setLock(nullptr);
  }
}

TEST_F(FootMenuTest, DeniedCameraShowsTheDotFromTheNextRefresh) {
  auto& menu = makeMenu();
  QWidget* dot = menu.camera()->alertDot();
  EXPECT_FALSE(dot->isVisibleTo(menu.camera()));
  camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Denied);
  // A permission change sends nothing to the menu. The dot keeps its old state until a refresh
  // reads the permission again.
  EXPECT_FALSE(dot->isVisibleTo(menu.camera())) << "no refresh yet";
  menu.refreshDisplay();
  EXPECT_TRUE(dot->isVisibleTo(menu.camera()));
  EXPECT_FALSE(menu.microphone()->alertDot()->isVisibleTo(menu.microphone()));
  camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
  // The camera's own refresh reads the permission too, so the dot can go out and come back without
  // a full refreshDisplay.
  menu.refreshWhenVideoStatuChange();
  EXPECT_FALSE(dot->isVisibleTo(menu.camera()));
  camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Denied);
  menu.refreshWhenVideoStatuChange();
  EXPECT_TRUE(dot->isVisibleTo(menu.camera()));
}

// Each device button's dot follows its own kind of access, at the refreshes
// that redraw that button.
TEST_F(FootMenuTest, DeniedMicrophoneShowsTheMicrophoneDotOnly) {
  using platform::video::AuthorizationStatus;
  using platform::video::CaptureDevice;
  auto& menu = makeMenu();
  QWidget* micDot = menu.microphone()->alertDot();
  QWidget* camDot = menu.camera()->alertDot();
  // Only microphone access is denied here. The camera backend still reports Authorized, so a lit
  // camera dot would mean the two permissions had been mixed up.
  CaptureDevice::setAudioAuthorizationStatusForTesting(AuthorizationStatus::Denied);
  menu.refreshWhenVideoStatuChange();
  EXPECT_FALSE(micDot->isVisibleTo(menu.microphone())) << "the camera's refresh leaves the microphone alone";
  menu.refreshWhenAudioStatuChange();
  EXPECT_TRUE(micDot->isVisibleTo(menu.microphone()));
  EXPECT_FALSE(camDot->isVisibleTo(menu.camera()));
  CaptureDevice::setAudioAuthorizationStatusForTesting(AuthorizationStatus::Authorized);
  menu.refreshDisplay();
  EXPECT_FALSE(micDot->isVisibleTo(menu.microphone()));
  CaptureDevice::setAudioAuthorizationStatusForTesting(AuthorizationStatus::Denied);
  menu.refreshDisplay();
  EXPECT_TRUE(micDot->isVisibleTo(menu.microphone()));
}

TEST_F(FootMenuTest, OnlyDeniedAccessShowsADot) {
  using platform::video::AuthorizationStatus;
  auto& menu = makeMenu();
  // Authorized comes straight after Denied on purpose: the last pass then also shows that a lit
  // dot goes out again.
  for (AuthorizationStatus status : {AuthorizationStatus::NotDetermined, AuthorizationStatus::Restricted,
                                     AuthorizationStatus::Denied, AuthorizationStatus::Authorized}) {
    SCOPED_TRACE(int(status));
    camera_->setAuthorizationStatus(status);
    platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(status);
    menu.refreshDisplay();
    const bool denied = status == AuthorizationStatus::Denied;
    EXPECT_EQ(menu.camera()->alertDot()->isVisibleTo(menu.camera()), denied);
    EXPECT_EQ(menu.microphone()->alertDot()->isVisibleTo(menu.microphone()), denied);
  }
}

TEST_F(FootMenuTest, CountsReachTheBadgesOnlyThroughTheirReloads) {
  auto& menu = makeMenu();
  menu.setNoReadNum(7);
  menu.setWaitNoReadNum(3);
  EXPECT_FALSE(menu.chat()->noReadLabel()->isVisibleTo(menu.chat()));
  EXPECT_FALSE(menu.attendee()->noReadLabel()->isVisibleTo(menu.attendee()));
  // The setters store the count in the menu only. The button's model still holds 0 until the
  // matching reload copies it over.
  EXPECT_EQ(menu.chat()->model()->noReadNum(), 0);
  menu.refreshDisplay();  // a full refresh does not show them either
  EXPECT_FALSE(menu.chat()->noReadLabel()->isVisibleTo(menu.chat()));
  menu.reloadNoReadMsgView();
  EXPECT_EQ(text(menu.chat()->noReadLabel()->titleText()), "7");
  // Each reload serves one badge: the chat's leaves the waiting count of 3 unseen until the
  // attendee's own reload.
  EXPECT_FALSE(menu.attendee()->noReadLabel()->isVisibleTo(menu.attendee()));
  menu.reloadAttendeeForWaitEnter();
  EXPECT_EQ(text(menu.attendee()->noReadLabel()->titleText()), "3");
}

TEST_F(FootMenuTest, EveryPressReachesItsDelegateMethodWithItsAnchor) {
  // Host role and feedback together put every optional button in the row, so that each delegate
  // method can be reached.
  setRole(kHostRole);
  QvMeetingSdkConfig::shared().setDisplayFeedback(true);
  auto& menu = makeMenu();
  struct Row {
    std::function<void()> press;
    const char* call;
    QWidget* argument;
    bool notifies;
  };
  // The arrow part is a plain view without a performClick, so it gets real mouse events at a point
  // inside its 12 by 48 area.
  const auto arrow = [](QvIMFootMenuDeviceButton* b) {
    return [b] { clickAt(b->arrowView(), QPointF(6, 20), QPointF(6, 20)); };
  };
  const auto press = [](auto* b) { return [b] { b->clickTarget()->performClick(); }; };
  const Row rows[] = {
      {[&] { menu.exitBtn()->performClick(); }, "exit", nullptr, false},
      {press(menu.microphone()), "audio", nullptr, true},
      {arrow(menu.microphone()), "audioAccessory", menu.microphone()->accessoryImgView(), false},
      {press(menu.camera()), "video", nullptr, true},
      {arrow(menu.camera()), "videoAccessory", menu.camera()->accessoryImgView(), false},
      {press(menu.screenshare()), "share", nullptr, true},
      {press(menu.safe()), "safe", menu.safe(), true},
      {press(menu.invitation()), "invitation", menu.invitation(), true},
      {press(menu.attendee()), "attendee", nullptr, true},
      {press(menu.subtitle()), "subtitle", nullptr, true},
      {arrow(menu.subtitle()), "subtitleAccessory", menu.subtitle()->accessoryImgView(), false},
      {press(menu.chat()), "chat", nullptr, true},
      {press(menu.settings()), "settings", nullptr, true},
      {press(menu.feedback()), "feedback", nullptr, true},
  };
  // The clock stands still through the whole loop. That works because each button has its own
  // guard and has its main part pressed once, and because arrow presses are not guarded at all.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    delegate_->calls.clear();
    delegate_->arguments.clear();
    const int clicksBefore = clicks_;
    row.press();
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{row.call});
    // Rows without an anchor skip this check. For the others it proves that the menu passes the
    // exact widget to attach to: the arrow image for device buttons, the button itself for
    // security and invitation.
    if (row.argument) EXPECT_EQ(delegate_->arguments, std::vector<QWidget*>{row.argument});
    EXPECT_EQ(clicks_ - clicksBefore, row.notifies ? 1 : 0);
  }
}

TEST_F(FootMenuTest, ExitButtonHasNoPressGuard) {
  auto& menu = makeMenu();
  menu.exitBtn()->performClick();
  // No time passes between the two presses, so a guard like that of the other buttons would
  // swallow this one.
  menu.exitBtn()->performClick();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"exit", "exit"}));
  EXPECT_EQ(clicks_, 0);
}

TEST_F(FootMenuTest, DelegateThatImplementsNothingOrIsGoneHearsNothing) {
  auto& menu = makeMenu(/*respondsToAll=*/false);
  menu.exitBtn()->performClick();
  menu.chat()->clickTarget()->performClick();
  EXPECT_TRUE(delegate_->calls.empty());
  // Two presses but one announcement: the chat button posts the notification, the exit button does
  // not.
  EXPECT_EQ(clicks_, 1) << "the press is still announced";

  auto gone = std::make_shared<RecordingDelegate>();
  menu.setActionDelegate(gone);
  // Drops the last owner of the delegate while the menu still refers to it. The press below must
  // cope with that.
  gone.reset();
  advance(1s);
  menu.settings()->clickTarget()->performClick();  // finds no delegate

  // An action held past the menu finds no menu.
  auto action = menu.settings()->model()->mainAction();
  // The action was copied out of the model, since a reference would die with its button. From here
  // on menu is a dangling reference, and the copied action must notice by itself that its menu is
  // gone.
  menu_.reset();
  action();
}

TEST_F(FootMenuTest, ExitButtonLightsOnlyUnderItsOwnArea) {
  setRole(kHostRole);
  auto& menu = makeMenu();
  auto* exit = menu.exitBtn();
  EXPECT_EQ(exit->geometry(), QRect(940 - 16 - 72, 14, 72, 28));
  const QColor red(0xFF, 0x45, 0x3A);
  // Pairs the fill with the caption colour, because hovering changes both and either one alone
  // could be wrong.
  const auto look = [&] { return std::make_pair(fillOf(exit), exit->attributedTitle().runs.at(0).color); };
  const auto flat = std::make_pair(QColor(Qt::transparent), red);

  // Entering other parts of the strip, their inner views included, must leave the exit button as
  // it was.
  for (QWidget* other : {menu.chat()->bgView(), static_cast<QWidget*>(menu.microphone()->bgView()),
                         menu.microphone()->arrowView(), static_cast<QWidget*>(menu.settings())}) {
    sendEnter(other, QPointF(5, 5));
    EXPECT_EQ(look(), flat);
    sendLeave(other);
  }
  sendEnter(menu.chat(), QPointF(5, 5));
  EXPECT_EQ(fillOf(menu.chat()->bgView()), qvim_foot_menu::hoverColor());
  EXPECT_EQ(look(), flat);
  sendLeave(menu.chat());
  EXPECT_EQ(fillOf(menu.chat()->bgView()), QColor(Qt::transparent));

  sendEnter(exit, QPointF(36, 14));
  // Hovering turns the fill red and the caption white. The text is checked separately below, since
  // recolouring the attributed title must not lose it.
  EXPECT_EQ(look(), std::make_pair(red, QColor(Qt::white)));
  EXPECT_EQ(text(exit->titleText()), "结束会议");
  EXPECT_EQ(exit->cursor().shape(), Qt::PointingHandCursor);
  sendLeave(exit);
  EXPECT_EQ(look(), flat);
  EXPECT_EQ(exit->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FootMenuTest, StripPlacesItsGroups) {
  auto& menu = makeMenu();
  // The leading group starts 6 from the left edge and holds two device buttons side by side: 2 *
  // 68 = 136.
  EXPECT_EQ(menu.leadingStack()->geometry(), QRect(6, 0, 136, 56));
  EXPECT_EQ(menu.microphone()->geometry(), QRect(0, 0, 68, 56));
  EXPECT_EQ(menu.camera()->geometry(), QRect(68, 0, 68, 56));
  EXPECT_EQ(menu.topLine()->geometry(), QRect(0, 0, 940, 1));
  EXPECT_EQ(menu.centerStack()->height(), 56);
  // Five plain buttons and the subtitle device button.
  EXPECT_EQ(menu.centerStack()->width(), 5 * 60 + 68);
  EXPECT_EQ(text(menu.subtitle()->toolTip()), "字幕仅自己可见");
  menu.resize(1200, QvIMFootMenu::kHeight);
  // After the resize the exit button keeps its distance from the right edge, 1200 - 16 - 72 =
  // 1112, and the centre row moves to (1200 - 368) / 2 = 416.
  EXPECT_EQ(menu.exitBtn()->x(), 1200 - 16 - 72);
  EXPECT_EQ(menu.centerStack()->x(), (1200 - menu.centerStack()->width()) / 2);
}

// --- the buttons and their model ---

class FootMenuButtonTest : public FootMenuTest {};

TEST_F(FootMenuButtonTest, BadgeFollowsTheCountOnChatAndAttendeeButtonsOnly) {
  struct Row {
    int64_t count;
    bool shown;
    const char* text;
    int width;
    int leftFromIcon;
  } rows[] = {
      {0, false, "", 16, 16}, {9, true, "9", 16, 16},     {10, true, "10", 24, 16},
      {99, true, "99", 24, 16}, {100, true, "99+", 32, 8}, {0, false, "", 32, 8},
  };
  // The attendee button is recognized even when its title has a suffix, so a title such as "成员·5"
  // still gets a badge.
  for (const char* title : {"聊天", "成员", "成员·5"}) {
    // One button serves all rows of a title, because the last row depends on the one before it: a
    // hidden badge keeps the 32-point width and the left edge it had for "99+".
    QvIMFootMenuButton button;
    button.model()->setTitle(QString::fromUtf8(title));
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(title) + " " + std::to_string(row.count));
      button.model()->setNoReadNum(row.count);
      button.model()->updateCellUi();
      // The widest badge starts further left. With the icon at x 18, "99+" runs from 26 to 58 and
      // stays within the 60-point button; starting at 34 like the others it would end at 66.
      auto* badge = button.noReadLabel();
      EXPECT_EQ(badge->isVisibleTo(&button), row.shown);
      EXPECT_EQ(text(badge->titleText()), row.text);
      // Width and left edge stay as they were when the badge hides.
      EXPECT_EQ(badge->geometry(),
                QRect(button.iconImgView()->x() + row.leftFromIcon, 6, row.width, 16));
    }
  }
  QvIMFootMenuButton other;
  other.model()->setTitle(QStringLiteral("设置"));
  other.model()->setNoReadNum(5);
  other.model()->updateCellUi();
  EXPECT_FALSE(other.noReadLabel()->isVisibleTo(&other));
}

TEST_F(FootMenuButtonTest, AttendeeCaptionCarriesTheParticipantCount) {
  QvIMFootMenuButton button;
  button.model()->setTitle(QStringLiteral("成员"));
  // The caption never shows less than 1, even for an empty set. Above 999 it reads "999+" in the
  // smaller font, and the final row checks that the normal size returns when the count drops.
  struct Row {
    size_t participants;
    const char* caption;
    double fontSize;
  } rows[] = {{0, "成员1", 12}, {12, "成员12", 12}, {999, "成员999", 12}, {1000, "成员999+", 10}, {999, "成员999", 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    participants(row.participants);
    button.model()->updateCellUi();
    EXPECT_EQ(text(button.titleLbl()->stringValue()), row.caption);
    EXPECT_EQ(button.titleLbl()->font().pixelSize(), int(row.fontSize));
  }
}

TEST_F(FootMenuButtonTest, CaptionLooksAndSubtitleStatus) {
  QvIMFootMenuButton plain;
  plain.model()->setTitle(QStringLiteral("设置"));
  plain.model()->updateCellUi();
  EXPECT_EQ(plain.titleLbl()->textColor(), QColor::fromRgbF(1, 1, 1, 0.88));
  plain.model()->setTitleColor(QColor(Qt::red));
  plain.model()->updateCellUi();
  EXPECT_EQ(plain.titleLbl()->textColor(), QColor(Qt::red));

  QvIMFootMenuDeviceButton device;
  device.model()->setTitle(QStringLiteral("字幕"));
  // Set to red so that the colour check in the loop would fail if the device button used it: the
  // expected caption stays white at 0.86.
  device.model()->setTitleColor(QColor(Qt::red));  // not read by a device button
  auto& defaults = platform::foundation::UserDefaults::standard();
  // Holds what the last update drew, so the check made before each update compares with the old
  // state and not the value just set.
  bool shown = false;
  for (bool on : {true, false, true}) {
    // The caption comes from this stored status as well as the title: with the status on, "字幕" is
    // shown as "关闭字幕".
    defaults.setBool(QvIMSubtitleManager::kSubtitleStatusKey, on);
    device.model()->setShowAlertDot(on);
    EXPECT_EQ(device.alertDot()->isVisibleTo(&device), shown) << "unchanged before the update";
    shown = on;
    device.model()->updateCellUi();
    EXPECT_EQ(text(device.titleLbl()->stringValue()), on ? "关闭字幕" : "字幕");
    EXPECT_EQ(device.alertDot()->isVisibleTo(&device), on);
    EXPECT_EQ(device.titleLbl()->textColor(), QColor::fromRgbF(1, 1, 1, 0.86));
  }
}

TEST_F(FootMenuButtonTest, SecondPressWithinTheGuardIsIgnoredEntirely) {
  QvIMFootMenuButton plain;
  QvIMFootMenuDeviceButton device;
  int plainRuns = 0;
  int deviceRuns = 0;
  plain.model()->setTitle(QStringLiteral("聊天"));
  plain.model()->setMainAction([&] { ++plainRuns; });
  device.model()->setTitle(QStringLiteral("麦克风"));
  device.model()->setMainAction([&] { ++deviceRuns; });
  struct Kind {
    const char* name;
    platform::ui::Button* target;
    // A reference, so that each check reads the counter as it stands after the presses and not as
    // it was when the table was built.
    const int& runs;
    const char* line;
  } kinds[] = {{"plain", plain.clickTarget(), plainRuns, "[mac-rtc] footmenu 点击:聊天"},
               {"device", device.clickTarget(), deviceRuns, "[mac-rtc] footmenu 点击:麦克风"}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const int clicksBefore = clicks_;
    testsupport::FlowLogSince log;
    kind.target->performClick();
    // The guard lasts 800 ms from the accepted press. At 799 ms a press is dropped without action,
    // log line or announcement; 1 ms later one is accepted, so a dropped press does not extend the
    // guard.
    advance(799ms);
    kind.target->performClick();  // inside the guard
    EXPECT_EQ(kind.runs, 1);
    EXPECT_EQ(clicks_ - clicksBefore, 1);
    EXPECT_EQ(testsupport::occurrences(log.text(), kind.line), 1u);
    advance(1ms);
    kind.target->performClick();
    EXPECT_EQ(kind.runs, 2);
    EXPECT_EQ(clicks_ - clicksBefore, 2);
    EXPECT_EQ(testsupport::occurrences(log.text(), kind.line), 2u);
    advance(800ms);
  }
  // A model without an action still logs and announces.
  QvIMFootMenuButton bare;
  // Calling an empty std::function throws, so the press has to check for an action first. The
  // guard is set all the same.
  bare.clickTarget()->performClick();
  EXPECT_TRUE(bare.omitPress());
  // The pending reset finds the button gone and does nothing.
  {
    // Destroyed with the end of its guard still pending. The advance below passes 800 ms and runs
    // that work against a button that no longer exists.
    QvIMFootMenuButton shortLived;
    shortLived.clickTarget()->performClick();
  }
  advance(1s);
  EXPECT_FALSE(bare.omitPress());
}

TEST_F(FootMenuButtonTest, ArrowClicksAreNeverGuarded) {
  QvIMFootMenuDeviceButton device;
  device.model()->setTitle(QStringLiteral("摄像头"));
  QWidget* arrow = device.arrowView();
  testsupport::FlowLogSince log;
  clickAt(arrow, QPointF(6, 20), QPointF(6, 20));
  EXPECT_FALSE(log.has("箭头")) << "no accessory action: not even a log line";
  int runs = 0;
  device.model()->setAccessoryAction([&] { ++runs; });
  clickAt(arrow, QPointF(6, 20), QPointF(6, 20));
  clickAt(arrow, QPointF(6, 20), QPointF(6, 20));
  EXPECT_EQ(runs, 2);
  // The arrow part is 12 wide, so a release at x 40 is outside it and cancels the click.
  clickAt(arrow, QPointF(6, 20), QPointF(40, 20));  // released outside
  EXPECT_EQ(runs, 2);
  // The arrow image covers the arrow part: a click on it is a click on the part.
  clickAt(device.accessoryImgView(), QPointF(6, 20), QPointF(6, 20));
  EXPECT_EQ(runs, 3);
  // Five clicks, three lines: the first had no action to run and the fourth was released outside,
  // and neither is logged.
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] footmenu 点击:摄像头 箭头"), 3u);
  EXPECT_EQ(clicks_, 0);
  EXPECT_FALSE(device.omitPress());
}

TEST_F(FootMenuButtonTest, SizesAndHoverParts) {
  QvIMFootMenuButton plain;
  QvIMFootMenuDeviceButton device;
  EXPECT_EQ(plain.size(), QSize(60, 56));
  // The background leaves 2 points at each side and 4 above and below: 2 + 56 + 2 = 60 and 4 + 48
  // + 4 = 56.
  EXPECT_EQ(plain.bgView()->geometry(), QRect(2, 4, 56, 48));
  EXPECT_EQ(plain.iconImgView()->geometry(), QRect(18, 6, 24, 24));
  EXPECT_EQ(plain.titleLbl()->geometry(), QRect(0, 34, 60, 16));
  EXPECT_EQ(device.size(), QSize(68, 56));
  EXPECT_EQ(device.bgView()->geometry(), QRect(2, 4, 52, 48));
  // The arrow part begins where the main background ends, 2 + 52 = 54, and its 12 points leave the
  // same margin of 2 within the width of 68.
  EXPECT_EQ(device.arrowView()->geometry(), QRect(54, 4, 12, 48));
  EXPECT_EQ(device.iconImgView()->geometry(), QRect(14, 2, 24, 24));
  EXPECT_EQ(device.alertDot()->geometry(), QRect(14, 2, 8, 8));
  EXPECT_EQ(text(shownImage(device.accessoryImgView())), "qvim_foot_arrow");
  // Repeated calls must return the same tracking area, not create a new one each time.
  EXPECT_EQ(plain.viewArea(), plain.viewArea());

  sendEnter(device.arrowView(), QPointF(6, 6));
  EXPECT_EQ(fillOf(device.arrowView()), qvim_foot_menu::hoverColor());
  // The two parts light up separately: the pointer over the arrow leaves the main background
  // clear, and the reverse is checked below.
  EXPECT_EQ(fillOf(device.bgView()), QColor(Qt::transparent));
  sendLeave(device.arrowView());
  sendEnter(device.bgView(), QPointF(6, 6));
  EXPECT_EQ(fillOf(device.bgView()), qvim_foot_menu::hoverColor());
  EXPECT_EQ(fillOf(device.arrowView()), QColor(Qt::transparent));
  sendLeave(device.bgView());
  EXPECT_EQ(fillOf(device.bgView()), QColor(Qt::transparent));
}

}  // namespace
}  // namespace qvim_foot_menu_test
