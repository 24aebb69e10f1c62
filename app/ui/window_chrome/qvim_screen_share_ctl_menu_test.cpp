/*
 * Drives a whole share toolbar and checks its layout, window, refreshes, clicks, clock and
 * teardown. The fixture prepares shared state such as the manager, room info, screens, clock and
 * camera permission; makeMenu or showMenu then builds a toolbar with a recording delegate. A test
 * changes that state, calls the matching refresh and reads the views, the flow log or the
 * delegate's calls. Time moves only through the manual clock, and the main queue has to be run
 * before queued work can be checked. Much of the state outlives a test, so TearDown puts it back.
 */
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/screen/app_kit.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"
#include "platform/ui/window.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvim_share_toolbar_test {
namespace {

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;
namespace ui = platform::ui;
using Method = QvIMScreenShareCtlMenuDelegate::Method;
using Menu = QvIMScreenShareCtlMenu;

// Role values for setRole. The tests use 0 for an attendee, the one role that gets the narrow
// toolbar without the security button.
constexpr uint64_t kHostRole = 2;
constexpr uint64_t kCoHostRole = 4;
constexpr int32_t kSdkCamera = 2;

// Every call as "<method>", with the anchors handed over; answers for the
// methods it was told it implements.
class RecordingDelegate final : public QvIMScreenShareCtlMenuDelegate {
 public:
  explicit RecordingDelegate(bool respondsToAll = true) : all_(respondsToAll) {}
  // One answer for every method. With false, a toolbar that asks first must make no call at all,
  // which the test of the unwilling delegate relies on.
  bool respondsTo(Method) const override { return all_; }
  void qvimScreenShareCtlMenuDidPressArrow(QWidget* a) override { record("arrow", a); }
  void qvimScreenShareCtlMenuDidPressAudio() override { record("audio"); }
  void qvimScreenShareCtlMenuDidPressAudioAccessory(QWidget* a) override { record("audioAccessory", a); }
  void qvimScreenShareCtlMenuDidPressVideo() override { record("video"); }
  void qvimScreenShareCtlMenuDidPressVideoAccessory(QWidget* a) override { record("videoAccessory", a); }
  void qvimScreenShareCtlMenuDidPressSafe(QWidget* a) override { record("safe", a); }
  void qvimScreenShareCtlMenuDidPressAttendee() override { record("attendee"); }
  void qvimScreenShareCtlMenuDidPressSubtitle() override { record("subtitle"); }
  void qvimScreenShareCtlMenuDidPressSubtitleAccessory(QWidget* a) override { record("subtitleAccessory", a); }
  void qvimScreenShareCtlMenuDidPressMore(QWidget* a) override { record("more", a); }
  void qvimScreenShareCtlMenuDidPressExit() override { record("exit"); }

  std::vector<std::string> calls;
  std::vector<QWidget*> anchors;

 private:
  // Both lists grow together, so the anchor at an index belongs to the call at the same index. A
  // method without an anchor records null.
  void record(const char* name, QWidget* anchor = nullptr) {
    calls.push_back(name);
    anchors.push_back(anchor);
  }
  bool all_;
};

std::string text(const QString& value) { return value.toStdString(); }

// Returns the model titles in stack order. The two button classes do not derive from each other,
// so at most one cast succeeds for a widget, and a widget of another type is left out.
std::vector<std::string> titles(const std::vector<QWidget*>& buttons) {
  std::vector<std::string> out;
  for (QWidget* button : buttons) {
    if (auto* plain = dynamic_cast<QvIMScreenShareCtlMenuButton*>(button)) out.push_back(text(plain->model()->title()));
    if (auto* device = dynamic_cast<QvIMScreenShareCtlMenuDeviceButton*>(button))
      out.push_back(text(device->model()->title()));
  }
  return out;
}

// Counts the times a window is taken off the screen and put back.
class ShowHideCounter : public QObject {
 public:
  // Installing the filter does not tie the two lifetimes together. Create the counter after the
  // window is shown, or the first show is counted too.
  explicit ShowHideCounter(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<std::string> events;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) events.push_back("out");
    if (event->type() == QEvent::Show) events.push_back("in");
    // False lets the event go on to the window, which still hides and shows as usual.
    return false;
  }
};

// A toolbar on the manual clock on one 1440 x 900 screen, over a recording
// RTC stand-in and a virtual camera backend for the capture permission.
class ShareToolbarTest : public testing::Test {
 public:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Set before a toolbar is built, because the meeting-number label and the widths worked out
    // from it use this number.
    QvMeetingSdkConfig::shared().setPmi("987 654 321");
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    // The manager hands the stand-in to process-wide callbacks: one for the process.
    static auto* cloud = [] {
      // Created on the first SetUp and kept for later tests, since the static is initialised once.
      // Each test therefore gets the same device manager, and its state has to be reset in
      // TearDown.
      auto* stand_in = new testsupport::RecordingRtcCloud;
      stand_in->setDeviceManager(new testsupport::RecordingDeviceManager);
      manager().initRtc(stand_in);
      return stand_in;
    }();
    devices_ = static_cast<testsupport::RecordingDeviceManager*>(cloud->getDeviceManager());
    manager().resetUsersForRoomEntry();
    setRole(0);
    // Starts out authorized so that no dot is due on the camera button until a test denies the
    // permission.
    camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
  }
  void TearDown() override {
    // The toolbar goes first, so the state changes below find no toolbar to act on.
    menu_.reset();
    setShareState(0);
    manager().myself()->setAudioAvailable(false);
    manager().resetUsersForRoomEntry();
    devices_->setCurrent(kSdkCamera, std::nullopt);
    // The override is static and would reach the next test; nullopt takes it away.
    platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setPmi("");
    dispatch::runMainQueueUntilIdle();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  static void setRole(uint64_t role) { manager().myself()->setRole(role); }
  // 0 none, 1 sharing, 2 paused, as the SDK reports them.
  static void setShareState(uint64_t state) {
    // Returns when the state already holds, so the manager is not told of the same change twice.
    if (manager().myScreenShareState() == state) return;
    if (state == 0) manager().onMyScreenShareStopped(0);
    if (state == 1) manager().onMyScreenShareStarted();
    if (state == 2) manager().onMyScreenSharePaused();
    // The queue is run before the state is read back, so work queued by the callback is finished
    // when the caller goes on.
    dispatch::runMainQueueUntilIdle();
    ASSERT_EQ(manager().myScreenShareState(), state);
  }
  static void setRoom(const char* lock, bool waitingRoom) {
    // A new model replaces the whole room info, so the lock and the waiting room are always set
    // together.
    auto room = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    room->setLock(lock);
    room->setWaitingRoom(waitingRoom);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(room);
  }

  Menu& makeMenu(bool respondsToAll = true) {
    // The new toolbar is built before the assignment destroys the old one, so two exist for a
    // moment. A reference returned by an earlier call is dead afterwards, which matters in tests
    // that build one toolbar per row.
    menu_ = std::make_unique<Menu>(QRect(0, 0, 464, 105));
    delegate_ = std::make_shared<RecordingDelegate>(respondsToAll);
    menu_->setActionDelegate(delegate_);
    return *menu_;
  }
  Menu& showMenu(int64_t seconds = 0) {
    auto& menu = makeMenu();
    menu.displayWithStartTime(seconds);
    // Button redraws and other queued work are finished when the toolbar is returned, so a test
    // can read the views at once.
    dispatch::runMainQueueUntilIdle();
    return menu;
  }
  void tick() {
    // Advancing the clock makes the timer due; running the main queue then lets its work reach the
    // label. A check between the two could still see the old time.
    clock_->advance(1s);
    dispatch::runMainQueueUntilIdle();
  }
  // The content's frame when the window's frame is centred with its top on
  // the screen's: the content lies inside by the frame's left and top margins.
  static QRectF topCentred(const QRectF& screen, double width, const ui::Window& window) {
    // Here y counts upward, so the top edge of the screen is y + height. For the 1440 x 900 screen
    // and a width of 436, the left edge is 720 - 218 = 502 plus the left margin, and the content's
    // top lies the top margin below 900.
    const QPoint margin = window.widget()->geometry().topLeft() - window.widget()->frameGeometry().topLeft();
    return QRectF(screen.x() + screen.width() / 2 - width / 2 + margin.x(),
                  screen.y() + screen.height() - margin.y() - Menu::kContentHeight, width, Menu::kContentHeight);
  }

  const QRectF screen_{0, 0, 1440, 900};
  // The second rectangle ends at 870 and the first at 900. The expected frames are worked out from
  // the first, so a toolbar placed by the second would fail.
  ui::ScopedScreens screens_{{ui::Screen{screen_, screen_.adjusted(0, 0, 0, -30)}}};
  // Member order matters: the clock and the camera backend are made before the scoped objects that
  // install them, and are released after those are gone.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::video::VirtualCameraBackend> camera_ = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera_{camera_};
  testsupport::RecordingDeviceManager* devices_ = nullptr;
  std::unique_ptr<Menu> menu_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(ShareToolbarTest, ElapsedTimeContinuesFromTheHeadersSeconds) {
  // The widths change with the hour digits: 3599 seconds is 59:59 at width 40, and one tick makes
  // it 01:00:00 at width 60. The start 4000 is 3600 + 400, hence 01:06:40.
  struct Row {
    int64_t start;
    const char* first;
    int firstWidth;
    const char* next;
    int nextWidth;
  } rows[] = {
      {59, "00:59", 40, "01:00", 40},
      {3599, "59:59", 40, "01:00:00", 60},
      {4000, "01:06:40", 60, "01:06:41", 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    // A fresh toolbar for each row, so the width starts from the built state and not from the
    // previous row's.
    auto& menu = showMenu(row.start);
    EXPECT_EQ(text(menu.timeLbl()->stringValue()), row.first);
    EXPECT_EQ(menu.timeView()->width(), row.firstWidth);
    EXPECT_EQ(menu.timeArea()->zone().width(), row.firstWidth);
    tick();
    EXPECT_EQ(text(menu.timeLbl()->stringValue()), row.next);
    EXPECT_EQ(menu.timeView()->width(), row.nextWidth);
    EXPECT_EQ(menu.timeArea()->zone().width(), row.nextWidth) << "the hover zone follows the area";
    EXPECT_EQ(menu.timeLbl()->width(), row.nextWidth);
  }
}

TEST_F(ShareToolbarTest, BuiltToolbarCountsFromZeroUntilShown) {
  auto& menu = makeMenu();
  EXPECT_EQ(text(menu.timeLbl()->stringValue()), "00:00");
  EXPECT_TRUE(menu.timerRunning());
  EXPECT_EQ(menu.shareWindow(), nullptr);
  // Unlike a toolbar shown with a start time, where the first tick already moves 59 to 60, one
  // that is only built repeats 00:00 once.
  tick();
  EXPECT_EQ(text(menu.timeLbl()->stringValue()), "00:00") << "the first tick shows the count, then counts";
  tick();
  EXPECT_EQ(text(menu.timeLbl()->stringValue()), "00:01");
}

TEST_F(ShareToolbarTest, WidthButtonsAndNetworkImageFollowTheRole) {
  const std::vector<std::string> five{"麦克风", "摄像头", "成员", "字幕", "更多"};
  const std::vector<std::string> six{"麦克风", "摄像头", "安全", "成员", "字幕", "更多"};
  // The security button adds 56 to the width, from 436 to 492, and the upper row moves right by
  // half of that: 97 + 28 = 125.
  struct Row {
    const char* name;
    uint64_t role;
    int width;
    std::vector<std::string> buttons;
    int imageX;
  } rows[] = {
      {"attendee", 0, Menu::kAttendeeWidth, five, 97},
      {"co-host", kCoHostRole, Menu::kHostWidth, six, 125},
      {"host", kHostRole, Menu::kHostWidth, six, 125},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The role has to be set before the toolbar is built and shown, as no role refresh is called
    // here.
    setRole(row.role);
    // Opened before the toolbar is built, so it also holds the lines written while the toolbar is
    // built and shown.
    const testsupport::FlowLogSince log;
    auto& menu = showMenu();
    auto window = menu.shareWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frame(), topCentred(screen_, row.width, *window));
    EXPECT_EQ(menu.size(), QSize(row.width, Menu::kContentHeight)) << "pinned to the window's content";
    EXPECT_EQ(titles(menu.stackButtons()), row.buttons);
    EXPECT_EQ(menu.singleImg()->x(), row.imageX);
    EXPECT_EQ(menu.singleImg()->y(), 4);
    EXPECT_EQ(menu.safe()->isVisibleTo(&menu), row.role != 0);
    // The stop button and the stack share the lower row.
    EXPECT_EQ(menu.exitBtn()->geometry(), QRect(row.width - 16 - 72, 33 + 14, 72, 28));
    // The stack takes what the stop button leaves: 436 - 16 - 72 - 16 - 6 = 326 for an attendee
    // and 382 for a host. The button is 28 high and sits 14 down in the 56-high row, so both share
    // a centre line.
    EXPECT_EQ(menu.leadingStack()->geometry(), QRect(6, 33, row.width - 16 - 72 - 16 - 6, 56));
    // Proportional fill: left to right across the stack, at most a point of overlap.
    int right = 0;
    for (QWidget* button : menu.stackButtons()) {
      // Each left edge is compared with the right edge of the button before it. This catches a
      // wrong order as well as an overlap of more than one point.
      EXPECT_GE(button->x(), right - 1);
      right = button->x() + button->width();
    }
    EXPECT_EQ(menu.stackButtons().front()->x(), 0);
    EXPECT_NEAR(right, menu.leadingStack()->width(), 2);
    // Upper row: image, separator (12 on, 1 wide), 10, meeting number, 10, separator, 12, time.
    const int pmiWidth = int(std::ceil(ui::textWidth(QStringLiteral("会议号：987 654 321"), ui::systemFont(12)))) + 22;
    // For an attendee this starts at 97 + 24 + 12 + 1 + 10 = 144. The 22 added to the text width
    // are 2 before the label, 2 spare inside it, 16 for the arrow and 2 after the arrow.
    EXPECT_EQ(menu.pmiView()->geometry(), QRect(row.imageX + 24 + 12 + 1 + 10, 4, pmiWidth, 24));
    EXPECT_EQ(menu.pmiArea()->zone(), QRectF(0, 0, pmiWidth, 24));
    EXPECT_EQ(menu.arrowIcon()->geometry(), QRect(pmiWidth - 2 - 16, 4, 16, 16));
    EXPECT_EQ(menu.pmiLbl()->geometry(), QRect(2, 4, pmiWidth - 2 - 16 - 2, 16));
    // QRect::right() is x + width - 1, so the extra 1 gives the true right edge before the gaps
    // are added.
    EXPECT_EQ(menu.timeView()->geometry(), QRect(menu.pmiView()->geometry().right() + 1 + 10 + 1 + 12, 4, 40, 24));
    EXPECT_EQ(menu.divider()->geometry(), QRect(0, 32, row.width, 1));
    // The order shows that the views are refreshed before the screen is looked up for placement.
    EXPECT_TRUE(log.inOrder({"[mac-rtc] 共享工具栏 - refreshDisplay 开始", "[mac-rtc] 共享工具栏 - refreshDisplay 结束",
                             "[mac-rct][mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00"}));
    EXPECT_FALSE(log.has("选中屏幕尺寸")) << "one screen: no search";
  }
}

TEST_F(ShareToolbarTest, WindowIsAFloatingTitledWindowWithoutButtons) {
  auto& menu = showMenu();
  auto window = menu.shareWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->styleMask(), ui::Window::kTitled);
  EXPECT_EQ(window->level(), 3);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(text(window->title()), "您正在共享屏幕");
  const Qt::WindowFlags flags = window->widget()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
  // Qt gives a window its default title-bar buttons unless this hint is set, so the checks for
  // absent buttons below go together with it.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
    EXPECT_FALSE(flags.testFlag(button));
  // The toolbar is a child of the window's content view while menu_ owns it, which is why
  // dismissing has to part the two before the window goes.
  EXPECT_EQ(menu.parentWidget(), ui::contentView(window->widget()));
  menu.displayWithStartTime(5);
  EXPECT_EQ(menu.shareWindow(), window) << "shown again in the same window";
}

TEST_F(ShareToolbarTest, RoleChangeInsertsOrRemovesSecurityAndRecentres) {
  // The steps run on one toolbar, and each starts from the role the step before it left. A move is
  // due only when the change crosses between attendee and not attendee, so co-host to host leaves
  // the window where it is.
  struct Step {
    const char* name;
    uint64_t role;
    int width;
    size_t buttons;
    int imageX;
    bool moved;
  } steps[] = {
      {"attendee stays attendee: only the first line", 0, 436, 5, 97, false},
      {"promoted to co-host", kCoHostRole, 492, 6, 125, true},
      {"co-host made host: still not an attendee", kHostRole, 492, 6, 125, false},
      {"back to attendee", 0, 436, 5, 97, true},
  };
  auto& menu = showMenu();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Changes only the manager's state; the toolbar reads the role when the refresh below is
    // called.
    setRole(step.role);
    const testsupport::FlowLogSince log;
    menu.refreshWhenRoleChange();
    EXPECT_TRUE(log.has("[mac-rtc] 共享工具栏 - 主持人角色变动"));
    EXPECT_EQ(log.has("[mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00"), step.moved);
    EXPECT_FALSE(log.has("[mac-rct]")) << "the role change logs without the showing steps' tag";
    EXPECT_EQ(menu.shareWindow()->frame(), topCentred(screen_, step.width, *menu.shareWindow()));
    EXPECT_EQ(menu.width(), step.width);
    ASSERT_EQ(menu.stackButtons().size(), step.buttons);
    // With five buttons the third is the attendee button, so one comparison covers both cases.
    EXPECT_EQ(menu.stackButtons()[2] == menu.safe(), step.buttons == 6) << "security is the third button";
    EXPECT_EQ(menu.safe()->isVisibleTo(&menu), step.buttons == 6);
    EXPECT_EQ(menu.singleImg()->x(), step.imageX);
    // A desktop change takes the window out and back: the security button stays as the role left it.
    menu.changeActiveAction();
    EXPECT_EQ(menu.safe()->isVisibleTo(&menu), step.buttons == 6) << "after the window came back";
  }
}

TEST_F(ShareToolbarTest, PlacedAtTheTopOfTheScreenAtTheOrigin) {
  const QRectF primary(0, 0, 1440, 900);
  const QRectF secondary(1440, 100, 1920, 1080);
  const QRectF left(-1280, 0, 1280, 1024);
  // The first screen in the list is the main one and is logged before the search, and the search
  // logs each screen it visits. That is why the first screen's line is expected twice in a row.
  // The screen at (-1280, 0) shows that one zero coordinate is not enough to be chosen.
  struct Row {
    const char* name;
    std::vector<QRectF> screens;
    QRectF reference;
    std::vector<std::string> logs;
    std::string absent;
  } rows[] = {
      {"meeting window on the secondary screen", {secondary, primary}, primary,
       {"[mac-rct][mac-ui] 屏幕尺寸:x:1440.00,y:100.00,w:1920.00,h:1080.00",
        "[mac-rct][mac-ui] 屏幕尺寸:x:1440.00,y:100.00,w:1920.00,h:1080.00",
        "[mac-rct][mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00",
        "[mac-rct][mac-ui] 选中屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00"}},
      {"the first screen at the origin ends the search", {primary, secondary}, primary,
       {"[mac-rct][mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00",
        "[mac-rct][mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00",
        "[mac-rct][mac-ui] 选中屏幕尺寸:x:0.00,y:0.00,w:1440.00,h:900.00"},
       "x:1440.00"},
      {"no screen at the origin keeps the main one", {secondary, left}, secondary,
       {"[mac-rct][mac-ui] 屏幕尺寸:x:-1280.00,y:0.00,w:1280.00,h:1024.00"}},
      {"no screen at all", {}, QRectF(), {"[mac-rct][mac-ui] 屏幕尺寸:x:0.00,y:0.00,w:0.00,h:0.00"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ui::Screen> list;
    for (const QRectF& frame : row.screens) list.push_back(ui::Screen{frame, frame});
    // Takes the place of the fixture's single screen until the end of this pass, so the toolbar
    // has to be built after it.
    const ui::ScopedScreens screens(list);
    const testsupport::FlowLogSince log;
    auto& menu = showMenu();
    EXPECT_EQ(menu.shareWindow()->frame(), topCentred(row.reference, Menu::kAttendeeWidth, *menu.shareWindow()));
    EXPECT_TRUE(log.inOrder(row.logs));
    // The rows with another reference are those where the search finds nothing, so no chosen
    // screen may be logged.
    if (row.reference != primary) EXPECT_FALSE(log.has("选中屏幕尺寸"));
    if (!row.absent.empty()) EXPECT_FALSE(log.has(row.absent));
  }
}

TEST_F(ShareToolbarTest, WindowTitleFollowsPauseAndResume) {
  // Sharing before the toolbar is shown, so the first step is a true change from running to
  // paused.
  setShareState(1);
  auto& menu = showMenu();
  struct Step {
    uint64_t state;
    const char* title;
  } steps[] = {{2, "共享屏幕已暂停"}, {1, "您正在共享屏幕"}, {2, "共享屏幕已暂停"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.title);
    setShareState(step.state);
    const testsupport::FlowLogSince log;
    menu.refreshWhenStatuChange();
    EXPECT_TRUE(log.has("[mac-rtc] 共享工具栏 - 共享状态变动"));
    EXPECT_EQ(text(menu.shareWindow()->title()), step.title);
  }
  // The title still says paused from the last step, so the full refresh has something to change.
  setShareState(1);
  menu.refreshDisplay();
  EXPECT_EQ(text(menu.shareWindow()->title()), "您正在共享屏幕") << "the full refresh sets it too";
}

TEST_F(ShareToolbarTest, RefreshesSetIconsDotsAndBadges) {
  // The rows build on each other and must keep their order: one denies the camera and expects no
  // dot yet, and the next calls the refresh that shows it. A row without an expected line has a
  // null log.
  struct Row {
    const char* name;
    // The fixture is passed in because some steps change its camera backend; steps that need only
    // the toolbar ignore it.
    std::function<void(ShareToolbarTest&, Menu&)> step;
    const char* log;
    std::function<bool(Menu&)> holds;
  };
  const auto icon = [](QWidget* view, const char* name) { return qvim_chrome::imageNameOf(view) == QString::fromUtf8(name); };
  const Row rows[] = {
      {"level index 0 is the open microphone", [](auto&, Menu& m) { m.refreshMicVolumeWithVolumeIndex(0); }, nullptr,
       [&](Menu& m) { return icon(m.microphone()->iconImgView(), "qvim_foot_micro_open"); }},
      {"level index 7 is the seventh level image", [](auto&, Menu& m) { m.refreshMicVolumeWithVolumeIndex(7); },
       nullptr, [&](Menu& m) { return icon(m.microphone()->iconImgView(), "qvim_footmenu_mic_7"); }},
      {"denied camera: no dot before the refresh",
       [](ShareToolbarTest& t, Menu&) { t.camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Denied); },
       nullptr, [](Menu& m) { return !m.camera()->alertDot()->isVisibleTo(m.camera()); }},
      {"denied camera: the dot after the camera refresh", [](auto&, Menu& m) { m.refreshWhenVideoStatuChange(); },
       "[mac-rtc] 共享工具栏 - 摄像头状态变动",
       [](Menu& m) { return m.camera()->alertDot()->isVisibleTo(m.camera()) && !m.microphone()->alertDot()->isVisibleTo(m.microphone()); }},
      {"microphone on", [](auto&, Menu& m) {
         // The manager's state is changed first, because the refresh draws whatever it finds
         // there.
         manager().myself()->setAudioAvailable(true);
         m.refreshWhenAudioStatuChange();
       },
       "[mac-rtc] 共享工具栏 - 麦克风状态变动",
       [&](Menu& m) { return icon(m.microphone()->iconImgView(), "qvim_foot_micro_open"); }},
      {"meeting locked", [](auto&, Menu& m) {
         // Only the lock is on; the waiting room stays off, so the icon change comes from the lock
         // alone.
         setRoom("on", false);
         m.refreshWhenMeetLockChange();
       },
       "[mac-rtc] 共享工具栏 - 会议锁定状态变动",
       [&](Menu& m) { return icon(m.attendee()->iconImgView(), "qvim_footmenu_lock"); }},
      {"waiting room number", [](auto&, Menu& m) {
         // Storing the number and drawing it are two calls; the badge is checked after the second.
         m.setNoReadwaitNumber(12);
         m.reloadAttendeeForWaitEnter();
       },
       "[mac-rtc] 共享工具栏 - 等候室未读数量变动",
       [](Menu& m) { return m.attendee()->noReadLabel()->titleText() == QStringLiteral("12"); }},
      {"participant count", [](auto&, Menu& m) {
         // The local participant is already in the set, so one more user makes the caption 成员2.
         manager().addUser("u1", "{}");
         dispatch::runMainQueueUntilIdle();
         m.refreshWhenAttendeeCountChange();
       },
       "[mac-rtc] 共享工具栏 - 成员数量变动",
       [](Menu& m) { return m.attendee()->titleLbl()->stringValue() == QStringLiteral("成员2"); }},
      {"subtitle switch", [](auto&, Menu& m) { m.refreshWhenSubtitleStatusChange(); }, "[mac-rtc] 共享工具栏 - 字幕状态变动",
       [](Menu& m) { return m.subtitle()->titleLbl()->stringValue() == QStringLiteral("字幕"); }},
      {"full refresh: each dot from its own permission",
       [](ShareToolbarTest& t, Menu& m) {
         // The two permissions are swapped against the earlier rows: the camera is allowed again
         // and the microphone denied. A refresh that used one permission for both dots would fail.
         t.camera_->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
         platform::video::CaptureDevice::setAudioAuthorizationStatusForTesting(
             platform::video::AuthorizationStatus::Denied);
         m.refreshDisplay();
       },
       "[mac-rtc] 共享工具栏 - refreshDisplay 开始",
       [](Menu& m) { return m.microphone()->alertDot()->isVisibleTo(m.microphone()) && !m.camera()->alertDot()->isVisibleTo(m.camera()); }},
  };
  // One toolbar serves all the rows; each step gets it as an argument because the table is built
  // before it exists.
  auto& menu = showMenu();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::FlowLogSince log;
    row.step(*this, menu);
    if (row.log) EXPECT_TRUE(log.has(row.log));
    EXPECT_TRUE(row.holds(menu));
  }
}

TEST_F(ShareToolbarTest, LockAndWaitingRoomShowFromTheStart) {
  struct Row {
    const char* name;
    const char* lock;
    bool waitingRoom;
    const char* icon;
    bool badge;
  } rows[] = {
      {"locked meeting with a waiting room", "on", true, "qvim_footmenu_lock", true},
      {"open meeting, waiting room off: unread entries ignored", "off", false, "qvim_foot_attendee", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Room info and the waiting list are in place before the toolbar is built, and no refresh is
    // called, so the icon and badge must come from the building itself.
    setRoom(row.lock, row.waitingRoom);
    auto entry = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
    entry->setAccountId("waiting-1");
    // Both rows have one waiting entry; only the room's waiting-room switch decides whether the
    // badge shows.
    QvMeetingCrtRoomInfoMgr::shared().setWaitRoomAttendeeList({entry});
    auto& menu = makeMenu();
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(qvim_chrome::imageNameOf(menu.attendee()->iconImgView()), QString::fromUtf8(row.icon));
    EXPECT_EQ(menu.attendee()->noReadLabel()->isVisibleTo(menu.attendee()), row.badge);
    // Clears the room and the list so that the next row starts from nothing.
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
}

TEST_F(ShareToolbarTest, ClicksReachTheDelegateWithTheirAnchors) {
  auto& menu = showMenu();
  // Made host so that the security button is in the stack and can be clicked as the others are.
  setRole(kHostRole);
  menu.refreshWhenRoleChange();
  struct Row {
    const char* name;
    std::function<void(Menu&)> click;
    const char* call;
    std::function<QWidget*(Menu&)> anchor;
  } rows[] = {
      {"microphone", [](Menu& m) { m.microphone()->clickTarget()->performClick(); }, "audio", nullptr},
      {"microphone arrow", [](Menu& m) { m.microphone()->onClick(); }, "audioAccessory",
       [](Menu& m) -> QWidget* { return m.microphone()->accessoryImgView(); }},
      {"camera", [](Menu& m) { m.camera()->clickTarget()->performClick(); }, "video", nullptr},
      {"camera arrow", [](Menu& m) { m.camera()->onClick(); }, "videoAccessory",
       [](Menu& m) -> QWidget* { return m.camera()->accessoryImgView(); }},
      {"security", [](Menu& m) { m.safe()->clickTarget()->performClick(); }, "safe",
       [](Menu& m) -> QWidget* { return m.safe(); }},
      {"attendees", [](Menu& m) { m.attendee()->clickTarget()->performClick(); }, "attendee", nullptr},
      {"subtitles", [](Menu& m) { m.subtitle()->clickTarget()->performClick(); }, "subtitle", nullptr},
      {"subtitle arrow", [](Menu& m) { m.subtitle()->onClick(); }, "subtitleAccessory",
       [](Menu& m) -> QWidget* { return m.subtitle()->accessoryImgView(); }},
      {"more", [](Menu& m) { m.more()->clickTarget()->performClick(); }, "more",
       [](Menu& m) -> QWidget* { return m.more(); }},
      {"meeting number", [](Menu& m) { chrome_test::sendClick(m.pmiView(), QPointF(5, 5), QPointF(6, 6)); }, "arrow",
       [](Menu& m) -> QWidget* { return m.arrowIcon(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    delegate_->calls.clear();
    delegate_->anchors.clear();
    row.click(menu);
    // Asserted, since front() on an empty list below would be undefined. Comparing the whole list
    // also fails when one click makes two calls.
    ASSERT_EQ(delegate_->calls, std::vector<std::string>{row.call});
    // Rows without an anchor function expect null, as the delegate records for methods that take
    // no widget.
    EXPECT_EQ(delegate_->anchors.front(), row.anchor ? row.anchor(menu) : nullptr);
  }
  // A meeting-number press released outside the area is no click.
  delegate_->calls.clear();
  // The area is 24 high, so a release at y 60 lies below it although the press was inside.
  chrome_test::sendClick(menu.pmiView(), QPointF(5, 5), QPointF(5, 60));
  EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(ShareToolbarTest, ClicksWithoutAWillingDelegateDoNothing) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "delegate gone" : "delegate does not implement the methods");
    auto& menu = makeMenu(false);
    // A second reference for the first pass, where the calls are read after the clicks. In the
    // second pass both are dropped, so the test no longer keeps the delegate alive.
    auto kept = delegate_;
    if (gone) {
      delegate_.reset();
      kept.reset();
    }
    menu.microphone()->clickTarget()->performClick();
    menu.more()->clickTarget()->performClick();
    // The stop action is called directly here and must also cope with a delegate that is absent or
    // declines.
    menu.onExitClicked();
    if (!gone) EXPECT_TRUE(kept->calls.empty());
  }
}

TEST_F(ShareToolbarTest, StopButtonAlwaysReachesTheDelegate) {
  struct Row {
    const char* name;
    uint64_t state;
    bool notStartedLine;
  } rows[] = {
      {"share running", 1, false},
      {"share paused", 2, false},
      // A share that failed to start leaves no other way back to the meeting.
      {"share never started", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The state is set before the toolbar is shown. The rows go running, paused, none, so each one
    // is a change the manager reports.
    setShareState(row.state);
    auto& menu = showMenu();
    const testsupport::FlowLogSince log;
    menu.exitBtn()->performClick();
    EXPECT_TRUE(log.has("[mac-rtc] 点击 结束共享"));
    EXPECT_EQ(log.has("[mac-rtc] 点击 结束共享 - 未开始 return"), row.notStartedLine);
    // The exit call is due in each row: the extra log line for a share that never started must not
    // keep the click from the delegate.
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{"exit"});
  }
}

TEST_F(ShareToolbarTest, StopButtonLightsUnderThePointer) {
  auto& menu = showMenu();
  auto* exit = menu.exitBtn();
  // At rest this is the text colour over a transparent fill; under the pointer it becomes the fill
  // and the text turns white. Leaving has to undo the fill, the text and the cursor.
  const QColor red(0xFF, 0x45, 0x3A);
  EXPECT_EQ(text(exit->titleText()), "结束共享");
  EXPECT_EQ(exit->attributedTitle().runs.at(0).color, red);
  chrome_test::sendEnter(exit, QPointF(10, 10));
  EXPECT_EQ(static_cast<qvim_chrome::LayerButton*>(exit)->layerBackground(), red);
  EXPECT_EQ(exit->attributedTitle().runs.at(0).color, QColor(Qt::white));
  EXPECT_EQ(exit->cursor().shape(), Qt::PointingHandCursor);
  chrome_test::sendLeave(exit);
  EXPECT_EQ(static_cast<qvim_chrome::LayerButton*>(exit)->layerBackground().alpha(), 0);
  EXPECT_EQ(exit->attributedTitle().runs.at(0).color, red);
  EXPECT_EQ(exit->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ShareToolbarTest, UpperRowAreasLightUnderThePointer) {
  // Past an hour: the time area's hover zone is the one made when it widened.
  auto& menu = showMenu(4000);
  const QColor lit = QColor::fromRgbF(1, 1, 1, 0.16);
  struct Row {
    const char* name;
    QWidget* view;
    bool hand;
  } rows[] = {
      {"network image", menu.singleImg(), false},
      {"meeting number", menu.pmiView(), true},
      {"elapsed time", menu.timeView(), false},
  };
  // The network image is a LayerImage and the other two areas are LayerViews. Neither cast fits
  // both, so the image is tried first.
  const auto fill = [](QWidget* view) {
    if (auto* image = dynamic_cast<qvim_chrome::LayerImage*>(view)) return image->layerBackground();
    return static_cast<qvim_chrome::LayerView*>(view)->layerBackground();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each area is left again before the next one is entered, so a fill that stayed on shows up in
    // its own row.
    chrome_test::sendEnter(row.view, QPointF(4, 4));
    EXPECT_EQ(fill(row.view), lit);
    EXPECT_EQ(row.view->cursor().shape(), row.hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    chrome_test::sendLeave(row.view);
    EXPECT_EQ(fill(row.view).alpha(), 0);
    EXPECT_EQ(row.view->cursor().shape(), Qt::ArrowCursor);
  }
}

TEST_F(ShareToolbarTest, DrawnSquareAtTheTopAndRoundAtTheBottom) {
  auto& menu = showMenu();
  const QImage image = menu.grab().toImage();
  const int w = image.width();
  const int h = image.height();
  // The points below are pixel positions, so this stops the test if the grabbed image is not one
  // pixel per point, as a scaled display would make it.
  ASSERT_EQ(image.size(), QSize(Menu::kAttendeeWidth, Menu::kContentHeight));
  const QColor dark(0x1F, 0x1F, 0x1F);
  // Both top corners are filled. The outer columns are still filled 21 rows up from the bottom, so
  // the rounding must stay within the lowest 20 rows.
  for (const QPoint& at : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 21), QPoint(w - 1, h - 21), QPoint(w / 2, h - 1)})
    EXPECT_EQ(image.pixelColor(at), dark) << at.x() << "," << at.y();
  for (const QPoint& at : {QPoint(1, h - 2), QPoint(w - 2, h - 2)})
    EXPECT_EQ(image.pixelColor(at).alpha(), 0) << "rounded corner at " << at.x() << "," << at.y();
}

TEST_F(ShareToolbarTest, DismissReleasesTheWindowOnceAndKeepsTheToolbar) {
  auto& menu = showMenu(10);
  // Held weakly, so the test itself does not keep the window alive and expired() can show that the
  // toolbar let go of it.
  std::weak_ptr<ui::Window> window = menu.shareWindow();
  const QPointer<QWidget> alive = &menu;
  {
    const testsupport::FlowLogSince log;
    menu.dismiss();
    // The second call must do nothing, so the line is logged once.
    menu.dismiss();
    EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc] 共享工具栏 - dismiss"), 1u);
  }
  dispatch::runMainQueueUntilIdle();
  // Carries out pending deleteLater calls now. A toolbar due to be deleted along with its window
  // would be gone before the checks below, instead of passing unnoticed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isDismissing());
  EXPECT_EQ(menu.shareWindow(), nullptr);
  EXPECT_TRUE(window.expired()) << "the toolbar held the only reference";
  EXPECT_FALSE(alive.isNull()) << "the window did not take the toolbar with it";
  EXPECT_FALSE(menu.timerRunning());
  const QString before = menu.timeLbl()->stringValue();
  tick();
  EXPECT_EQ(menu.timeLbl()->stringValue(), before) << "the clock stopped";
  // Refreshes still reach the views; the window operations find none.
  menu.refreshMicVolumeWithVolumeIndex(3);
  EXPECT_EQ(qvim_chrome::imageNameOf(menu.microphone()->iconImgView()), QStringLiteral("qvim_footmenu_mic_3"));
  // From here there is no window left to move, retitle or reorder. These calls have no
  // expectations of their own; they only have to return without a crash.
  setRole(kCoHostRole);
  menu.refreshWhenRoleChange();
  menu.refreshWhenStatuChange();
  menu.changeActiveAction();
}

TEST_F(ShareToolbarTest, DesktopChangeBringsTheWindowBack) {
  auto& menu = showMenu();
  // Made after the window is shown, so its list starts empty and holds only what the desktop
  // change causes.
  ShowHideCounter counter(menu.shareWindow()->widget());
  // The window server posts on the thread that saw the change.
  std::thread([] {
    platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().post(
        platform::screen::NSWorkspaceActiveSpaceDidChangeNotification);
  }).join();
  // The posting thread has ended, but the main queue has not run yet, so the window must be
  // untouched at this point.
  EXPECT_TRUE(counter.events.empty()) << "handled on the main thread";
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(counter.events, (std::vector<std::string>{"out", "in"}));
  EXPECT_TRUE(menu.shareWindow()->isVisible());

  // A toolbar that is gone no longer listens.
  menu_.reset();
  platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().post(
      platform::screen::NSWorkspaceActiveSpaceDidChangeNotification);
  dispatch::runMainQueueUntilIdle();
}

TEST_F(ShareToolbarTest, TooltipsSurviveHidingAndShowing) {
  auto& menu = showMenu();
  // Hides and shows the toolbar itself, not its window, then reads the tips, so tips dropped on
  // hiding and not set again would be missed here.
  menu.setVisible(false);
  menu.setVisible(true);
  EXPECT_EQ(text(menu.singleImg()->toolTip()), "网络状态");
  EXPECT_EQ(text(menu.pmiView()->toolTip()), "查看会议信息");
  EXPECT_EQ(text(menu.timeView()->toolTip()), "参会时长");
  EXPECT_EQ(text(menu.subtitle()->toolTip()), "字幕仅自己可见");
  EXPECT_EQ(text(menu.pmiLbl()->stringValue()), "会议号：987 654 321");
}

}  // namespace
}  // namespace qvim_share_toolbar_test
