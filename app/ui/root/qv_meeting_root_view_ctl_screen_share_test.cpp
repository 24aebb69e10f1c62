/*
 * Drives the root view controller through a whole screen share, from the share button and the
 * source picker to the toolbar, the capture and the stop, with a recording RTC cloud and a clock
 * moved by hand. The tests call the controller's delegate methods or click its widgets, then read
 * the views, the flow log and the calls the cloud recorded. Delayed steps come due through
 * advance(), so the hiding at 0.75 s and the capture at 1.5 s can be checked to 10 ms. Table tests
 * rebuild the window for each row, while the clock, cloud and bridge live on from row to row.
 */
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/popover.h"
#include "platform/ui/window.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace root_screen_share_test {
namespace {

namespace dispatch = platform::dispatch;
using nlohmann::json;
using testsupport::FlowLogSince;
using namespace std::chrono_literals;

// A screen or window as the SDK lists it.
struct Source {
  int32_t type = mervo::MERVOScreenCaptureSourceType_WINDOW;
  uintptr_t id = 0;
  std::string name;
};

// Follows the SDK's ownership: whoever receives the list ends its life with release(), so an
// instance has to come from new and must not be touched afterwards.
class ShareSourceList final : public mervo::NqRTCScreenCaptureSourceList {
 public:
  explicit ShareSourceList(std::vector<Source> sources) : sources_(std::move(sources)) {}
  uint32_t getCount() override { return static_cast<uint32_t>(sources_.size()); }
  mervo::MERVOScreenCaptureSourceInfo getSourceInfo(uint32_t index) override {
    mervo::MERVOScreenCaptureSourceInfo info;
    // An index at or past the count yields a default record instead of reading beyond the vector;
    // with two sources, index 2 ends here.
    if (index >= sources_.size()) return info;
    info.type = static_cast<mervo::MERVOScreenCaptureSourceType>(sources_[index].type);
    // The id travels as a bare pointer value. It is compared with the same cast later on, so
    // nothing has to live at that address.
    info.sourceId = reinterpret_cast<void*>(sources_[index].id);
    // Borrowed from the list's own string: the name is valid until release(), and a reader that
    // needs it longer has to copy it.
    info.sourceName = sources_[index].name.c_str();
    return info;
  }
  void release() override { delete this; }

 private:
  std::vector<Source> sources_;
};

// The pair covers both source types, and SetUp() offers both, so the picker starts with two
// entries. Ids must stay distinct, as they tell the sources apart.
const Source kScreen{mervo::MERVOScreenCaptureSourceType_SCREEN, 1, "Display 1"};
const Source kEditor{mervo::MERVOScreenCaptureSourceType_WINDOW, 42, "Editor"};

std::shared_ptr<QvMScreenShareModel> modelOf(const Source& source) {
  auto model = std::make_shared<QvMScreenShareModel>();
  model->setSourceId(source.id);
  model->setSourceName(source.name);
  // The model has its own type code, 1 for a screen and 0 for a window, which is not the SDK's
  // enum value.
  model->setType(source.type == mervo::MERVOScreenCaptureSourceType_SCREEN ? 1 : 0);
  return model;
}

// The root controller over a test's own RTC bridge, with neither host link nor room entry.
class ShareRoot final : public QvMeetingRootViewCtl {
 public:
  // The bridge is borrowed from the fixture, which has to keep it alive longer than this
  // controller.
  explicit ShareRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }

 protected:
  // Both hooks are emptied, so showing the window does not run them; SetUp() fills in the user,
  // runs the entry callback and attaches the delegates by hand.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

class ShareWindowCtl final : public QvMeetingWindowCtl {
 public:
  explicit ShareWindowCtl(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  // The fixture's root() casts down to ShareRoot, which holds because the controller is made here
  // and nowhere else.
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<ShareRoot>(manager_); }

 private:
  QvMeetingManager* manager_;
};

// Public: the tables' rows act on the fixture.
class RootScreenShareTest : public ::testing::Test {
 public:
  // Runs once from the framework and again from each table row. The bridge and cloud members are
  // reused, so whatever a row changed in them has to be set again here.
  void SetUp() override {
    roottest::resetMeetingState();
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(std::make_shared<QvMeetingSocketModel_MeetingInfo>());
    cloud_.setDeviceManager(&devices_);
    setSources({kScreen, kEditor});
    // The cloud outlives the rows, so calls left from the row before would spoil exact counts such
    // as one startScreenCapture.
    cloud_.clearCalls();
    manager_->setRtcCloud(&cloud_);
    manager_->myself()->setUserId("me");
    manager_->myself()->setAccountId("me");
    manager_->myself()->setName("Me");
    manager_->resetUsersForRoomEntry();
    // Done before the new window exists and before the delegates are attached, so this entry
    // callback does not reach the new controller.
    setPermitted(true);
    windowCtl_ = std::make_shared<ShareWindowCtl>(manager_.get());
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    // One controller receives both the user and the meeting callbacks; without these two links a
    // remote share or a stop reported by the bridge would not reach the view under test.
    const auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this());
    manager_->setUserStateDelegate(self);
    manager_->setMeetingStateDelegate(self);
    root()->setupHeaderView();
    root()->setupFootMenu();
    idle();
  }

  // Table rows call this themselves just before SetUp(), so the first row throws away the window
  // the framework had prepared, and the last row's window is left to the framework's own call.
  void TearDown() override {
    // The bridge outlives the rows: no capture runs into the next one.
    manager_->stopScreenShare();
    // The shared configuration lets go of the controller first; otherwise its reference would keep
    // the old window alive after the reset below.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    idle();
    // Qt does not deliver deferred deletions from processEvents() outside a running event loop, so
    // widgets given to deleteLater() are destroyed by this explicit send, before the next row
    // builds its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QvMeetingScreenShareState::resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  ShareRoot* root() const { return windowCtl_ ? static_cast<ShareRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  QWidget* window() const { return windowCtl_->window(); }
  std::shared_ptr<platform::ui::Window> mainWindow() const { return root()->mainWindow(); }
  QvIMScreenShareCtlMenu* toolbar() const { return root()->screenshareCtlMenu(); }

  // Drains Qt's events and then the dispatch main queue, without moving the clock: work that is
  // already due runs, delayed work stays pending.
  void idle() {
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }
  // The first drain lets queued blocks set their timers against the old time, the second runs what
  // the step made due. Skipping the first would start such delays late.
  void advance(dispatch::Duration by) {
    idle();
    clock_->advance(by);
    idle();
  }

  void setSources(std::vector<Source> sources) {
    // The sources are captured by value and a new list is built per request, because release()
    // destroys the one handed out. Calling this again mid-test changes what the next request sees,
    // as when a window closes.
    cloud_.setScreenSources([sources] { return new ShareSourceList(sources); });
  }
  // The screen-recording permission as the room entry finds it.
  void setPermitted(bool permitted) {
    manager_->setScreenRecordPermissionCheck([permitted] { return permitted; });
    const auto delegate = manager_->meetingStateDelegate();
    // The meeting delegate is taken off while the entry callback runs and put back afterwards, so
    // a changed permission does not look to the controller like a second entry into the room.
    manager_->setMeetingStateDelegate(nullptr);
    manager_->onEnterRoom(120);
    idle();
    manager_->setMeetingStateDelegate(delegate);
  }
  // A remote participant starts sharing; its entry comes after the bridge's delay.
  void remoteShares(const std::string& id) {
    manager_->addUser(id, json{{"userName", id}, {"clientType", "11"}}.dump());
    idle();
    manager_->userSubstreamAvailable(id, true);
    // The idle() above has already let the user's arrival settle; two full delays then pass, so
    // the share has been taken in by the time the caller goes on.
    advance(QvMeetingManager::kSubStreamDelay);
    advance(QvMeetingManager::kSubStreamDelay);
  }
  // The share button, with the source list delivered.
  void pressShare() {
    root()->qvimFootMenuDidPressScreenShare();
    // Waits for one of two ends: no picker, because the press was refused, or a picker whose
    // sources have arrived. Testing for sources alone would hang on a refusal.
    testsupport::waitUntil([&] {
      idle();
      const auto picker = root()->screenshareSeleCtl();
      return !picker || !picker->sources().empty();
    });
  }
  // The share button, then the picker's confirm with `source`, as its button hands it over.
  void shareSource(const Source& source) {
    pressShare();
    // The confirm is called on the delegate, not clicked, and no time passes: the hiding and the
    // capture are still pending when this returns, which the timing tests rely on.
    root()->qvmScreenShareSeleCtlDidSelectSource(modelOf(source));
    idle();
  }
  bool pickerPresented() const {
    const auto picker = root()->screenshareSeleCtl();
    // A picker the controller still holds but has dismissed does not count; it must be presented
    // by this very root.
    return picker && picker->presentingViewController() == root();
  }
  int captures(const std::string& operation) const { return static_cast<int>(cloud_.calls(operation).size()); }
  // Counts in the meeting window only. Toasts shown on the toolbar's window during a share are
  // missing from this number.
  int toastsSaying(const std::string& text) const { return ::toastsSaying(*window(), text); }

  // Declaration order matters here. The manual clock is installed before the bridge is made, and
  // members go in reverse, so the window controller dies before the bridge it points to, and the
  // bridge before the cloud and devices.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
  std::shared_ptr<ShareWindowCtl> windowCtl_;
};

// The refusals are exclusive: each row expects the alert, the toast or the picker, and none of
// them may already show the toolbar, which waits for the picker's confirm.
TEST_F(RootScreenShareTest, TheShareButtonOpensThePickerOnlyWithThePermissionAndNobodySharing) {
  struct Row {
    const char* name;
    bool permitted;
    bool otherShares;
    bool picker;
    const char* lastLine;
  };
  const Row rows[] = {
      {"no screen-recording permission: the alert", false, false, false, QvMeetingRootViewCtl::kLogShareNoPermit},
      {"another participant shares: the toast", true, true, false, QvMeetingRootViewCtl::kLogShareOtherSharing},
      {"allowed: the picker with the sources", true, false, true, QvMeetingRootViewCtl::kLogPickerSourcesSet},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    setPermitted(row.permitted);
    if (row.otherShares) remoteShares("A1");
    // Opened after the preparation, so the lines asserted below come from the press and not from
    // the entry callback or the remote share.
    FlowLogSince log;
    pressShare();
    EXPECT_TRUE(log.has(std::string("[mac-rtc] 1、是否有屏幕录制权限: ") + (row.permitted ? "1" : "0")));
    EXPECT_TRUE(log.has(row.lastLine));
    EXPECT_EQ(root()->crtSheetStyleVc() != nullptr, !row.permitted) << "the permission alert";
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kOtherIsSharingTip), row.otherShares ? 1 : 0);
    EXPECT_EQ(pickerPresented(), row.picker);
    EXPECT_FALSE(toolbar());
    if (!row.picker) continue;
    const auto picker = root()->screenshareSeleCtl();
    // Cast to the delegate base before comparing, since a base subobject may lie at a different
    // address from the whole controller.
    EXPECT_EQ(picker->actionDelegate().get(), static_cast<QvMScreenShareSelectionViewCtlDelegate*>(root()));
    EXPECT_EQ(picker->sources().size(), 2u);
    EXPECT_TRUE(log.inOrder({QvMeetingRootViewCtl::kLogPickerCreated, QvMeetingRootViewCtl::kLogPickerShown,
                             "[mac-rtc] 共享屏幕，可共享窗口数 2", QvMeetingRootViewCtl::kLogPickerSourcesSet}));
  }
}

// Each row opens the picker while all is well, changes the world, and only then confirms, so the
// refusals come from the check made at the confirm and not from the one at the share button.
TEST_F(RootScreenShareTest, TheChoiceIsCheckedAgainstOtherSharesAndTheSourcesStillThere) {
  struct Row {
    const char* name;
    Source chosen;
    // Runs between the picker's opening and the confirm, on the fixture of the current row.
    std::function<void(RootScreenShareTest&)> meanwhile;
    bool pickerStays;
    // Null for the accepted row, where toasts are not counted.
    const char* toast;
    bool toolbar;
    const char* lastLine;
  };
  const Row rows[] = {
      {"another participant started meanwhile: the toast, the picker stays", kEditor,
       [](RootScreenShareTest& t) { t.remoteShares("A1"); }, true, QvMeetingRootViewCtl::kOtherIsSharingTip, false,
       QvMeetingRootViewCtl::kLogChoiceOtherSharing},
      {"the chosen window closed meanwhile: refused with its toast", kEditor,
       [](RootScreenShareTest& t) { t.setSources({kScreen}); }, false, QvMeetingRootViewCtl::kChosenWindowClosedTip,
       false, QvMeetingRootViewCtl::kLogChoiceWindowClosed},
      {"a screen still there: accepted", kScreen, [](RootScreenShareTest& t) { t.setSources({kScreen}); }, false,
       nullptr, true, QvMeetingRootViewCtl::kLogToolbarShown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    pressShare();
    ASSERT_TRUE(pickerPresented());
    // In the last row the editor disappears while the chosen screen remains, so a shorter list
    // alone must not refuse the choice.
    row.meanwhile(*this);
    FlowLogSince log;
    root()->qvmScreenShareSeleCtlDidSelectSource(modelOf(row.chosen));
    idle();
    EXPECT_TRUE(log.inOrder({"[mac-rtc] 点击 <确认共享> : " + row.chosen.name, row.lastLine}));
    EXPECT_EQ(pickerPresented(), row.pickerStays);
    if (row.toast) EXPECT_EQ(toastsSaying(row.toast), 1);
    EXPECT_EQ(toolbar() != nullptr, row.toolbar);
    EXPECT_EQ(root()->amiScreenSharing(), row.toolbar);
    // Two seconds reach past both delays, so an unwanted hiding or capture would have shown itself
    // by now.
    advance(2s);
    EXPECT_EQ(mainWindow()->isVisible(), !row.toolbar) << "a refused choice leaves the meeting window alone";
    EXPECT_EQ(captures("startScreenCapture"), row.toolbar ? 1 : 0);
  }
}

// Traces one clock per row: visible at 740 ms, hidden at 750 ms, no capture at 1490 ms, one
// capture at 1500 ms.
TEST_F(RootScreenShareTest, AnAcceptedChoiceLeavesFullScreenHidesTheWindowAtThreeQuartersAndCapturesAtOneAndAHalf) {
  struct Row {
    const char* name;
    bool fromFullScreen;
    // A share stopped at 0.5 s just before: its delayed steps must not act on this one.
    bool afterAnEarlyStop;
  };
  const Row rows[] = {
      {"from full screen", true, false},
      {"from a window", false, false},
      {"again right after a share stopped at 0.5 s", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    if (row.afterAnEarlyStop) {
      shareSource(kScreen);
      // The first share's steps would come due at 750 and 1500 ms on its own clock, which is 250
      // and 1000 ms into the second share. If they survived the stop, the window would vanish or a
      // capture begin too early in the checks below.
      advance(500ms);
      root()->qvimScreenShareCtlMenuDidPressExit();
      ASSERT_FALSE(toolbar());
    }
    if (row.fromFullScreen) {
      mainWindow()->toggleFullScreen();
      idle();
      ASSERT_TRUE(QvMeetingRootViewCtl::isWindowInFullScreenMode(mainWindow().get()));
    }
    FlowLogSince log;
    shareSource(kScreen);
    ASSERT_TRUE(toolbar());
    EXPECT_FALSE(QvMeetingRootViewCtl::isWindowInFullScreenMode(mainWindow().get())) << "full screen left first";
    EXPECT_TRUE(log.inOrder({QvMeetingRootViewCtl::kLogShowToolbar, QvMeetingRootViewCtl::kLogToolbarCreated,
                             QvMeetingRootViewCtl::kLogToolbarShown}));
    advance(740ms);
    EXPECT_TRUE(mainWindow()->isVisible());
    advance(10ms);
    EXPECT_FALSE(mainWindow()->isVisible()) << "hidden 0.75 s after the choice";
    EXPECT_TRUE(log.has(QvMeetingRootViewCtl::kLogHideMainWindow));
    EXPECT_EQ(captures("startScreenCapture"), 0);
    advance(740ms);
    EXPECT_EQ(captures("startScreenCapture"), 0);
    advance(10ms);
    EXPECT_EQ(captures("startScreenCapture"), 1) << "captured 1.5 s after the choice";
    const auto targets = cloud_.calls("selectScreenCaptureTarget");
    // Exactly one target: the earlier share of the last row was stopped before it came to select
    // anything.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].arg<testsupport::ScreenSourceCopy>(0).record.sourceId, reinterpret_cast<void*>(kScreen.id));
  }
}

TEST_F(RootScreenShareTest, TheToolbarIsMadeOnceAndIsWhatTheDialogsAndTheRefreshesReach) {
  root()->headerView()->startTimer();
  // Steps a second at a time and drains after each, which the count of 3 below confirms as three
  // separate ticks.
  for (int second = 0; second < 3; ++second) advance(1s);
  ASSERT_EQ(root()->headerView()->returnTimeCount(), 3);
  FlowLogSince log;
  // Called directly, without a picker or a choice, so this test looks at the toolbar itself and
  // not at the steps around it.
  root()->showScreenshareCtlMenu();
  QvIMScreenShareCtlMenu* first = toolbar();
  ASSERT_TRUE(first);
  // The toolbar's clock goes on from the meeting's elapsed time.
  EXPECT_EQ(first->timeLbl()->stringValue(), QStringLiteral("00:03"));
  EXPECT_EQ(first->timeLbl()->stringValue(), root()->headerView()->timeLbl()->stringValue());
  root()->showScreenshareCtlMenu();
  // The second call has to return to the same object; the log counts of one creation and one
  // "already shown" prove it was not rebuilt.
  EXPECT_EQ(toolbar(), first);
  EXPECT_EQ(testsupport::occurrences(log.text(), QvMeetingRootViewCtl::kLogToolbarCreated), 1u);
  EXPECT_EQ(testsupport::occurrences(log.text(), QvMeetingRootViewCtl::kLogToolbarAlreadyShown), 1u);
  EXPECT_EQ(first->actionDelegate().get(), static_cast<QvIMScreenShareCtlMenuDelegate*>(root()));
  EXPECT_TRUE(root()->respondsTo(QvIMScreenShareCtlMenuDelegate::Method::DidPressExit));

  ASSERT_TRUE(first->shareWindow());
  EXPECT_TRUE(QvMeetingScreenShareState::amiScreenSharing());
  EXPECT_EQ(QvMeetingScreenShareState::shareWindow(), first->shareWindow()->widget());
  EXPECT_EQ(root()->screenShareContentView(), platform::ui::contentView(first->shareWindow()->widget()));
  // Toasts follow the user to the toolbar's window.
  WdSDKCommonTool::showSuccessToastOnly("while sharing");
  EXPECT_EQ(::toastsSaying(*first->shareWindow()->widget(), "while sharing"), 1);
  // The toast belongs to one window at a time, so the meeting window has to be free of it.
  EXPECT_EQ(toastsSaying("while sharing"), 0);

  // The network report reaches the toolbar's image as it does the header's.
  root()->onNetworkQualityWithUserId("me", 5);
  idle();
  EXPECT_FALSE(first->singleImg()->toolTip().isEmpty());
  // Compared with the header's text and not a literal, so the two may be reworded together but
  // must not drift apart.
  EXPECT_EQ(first->singleImg()->toolTip(), root()->headerView()->wifiIcon()->toolTip());
  // The waiting-room badge.
  root()->setWaitRoomBadges(12);
  EXPECT_EQ(first->noReadwaitNumber(), 12);

  // The meeting's events redraw the toolbar as they do the foot menu.
  struct Refresh {
    const char* name;
    std::function<void(RootScreenShareTest&)> event;
    const char* toolbarLine;
  };
  const Refresh refreshes[] = {
      {"a participant joins",
       [](RootScreenShareTest& t) {
         t.manager_->addUser("B1", json{{"userName", "B1"}, {"clientType", "11"}}.dump());
         t.idle();
       },
       "[mac-rtc] 共享工具栏 - 成员数量变动"},
      {"the own share paused", [](RootScreenShareTest& t) { t.root()->onRtcMyScreenSharePaused(); },
       "[mac-rtc] 共享工具栏 - 共享状态变动"},
      {"the own share resumed", [](RootScreenShareTest& t) { t.root()->onRtcMyScreenShareResumed(); },
       "[mac-rtc] 共享工具栏 - 共享状态变动"},
      {"the camera started", [](RootScreenShareTest& t) { t.root()->startMyVideo(); },
       "[mac-rtc] 共享工具栏 - 摄像头状态变动"},
  };
  for (const Refresh& refresh : refreshes) {
    SCOPED_TRACE(refresh.name);
    // A fresh log for each event; pause and resume write the same line, and one would otherwise
    // pass on the other's.
    FlowLogSince since;
    refresh.event(*this);
    EXPECT_TRUE(since.has(refresh.toolbarLine));
  }
  // The microphone is marked available before the volume arrives; a level of 55 must then show as
  // icon 6.
  manager_->myself()->setAudioAvailable(true);
  root()->onRtcLocalMicVolume(55);
  EXPECT_EQ(first->microphone()->model()->iconImgName(), qvim_foot_menu_icons::micLevelIcon(6));
}

// The toolbar, the invitation and the window must end up the same whichever way the share ends.
// Only the number of capture starts and stops, and one toast, depend on the moment and the cause.
TEST_F(RootScreenShareTest, TheStopRemovesTheToolbarBringsTheMeetingWindowBackAndClosesTheInvitation) {
  struct Row {
    const char* name;
    dispatch::Duration stopAfter;
    std::function<void(RootScreenShareTest&)> stop;
    // One when the stop comes after 1.5 s and a capture is running, zero when it comes earlier and
    // there is nothing to stop.
    int captureStops;
    // The report's own toast, which must land in the meeting window that comes back.
    int windowClosedToasts = 0;
  };
  // The toolbar's own "结束共享", which takes the toolbar down from inside its click.
  const auto pressStop = [](RootScreenShareTest& t) { t.toolbar()->exitBtn()->performClick(); };
  const Row rows[] = {
      // The share never started (state 0), the window is hidden: the stop still brings it back.
      {"the stop button before the capture reported a start", 1s, pressStop, 0},
      {"the stop button while sharing", 2s, pressStop, 1},
      {"the own share reported stopped", 2s,
       [](RootScreenShareTest& t) {
         t.manager_->onMyScreenShareStopped(0);
         t.idle();
       },
       1},
      {"the shared window closed", 2s,
       [](RootScreenShareTest& t) {
         t.manager_->onMyScreenShareStopped(QvMeetingRootViewCtl::kShareStoppedWindowClosed);
         t.idle();
       },
       1, 1},
      // Before 0.75 s: the window is neither hidden later nor a capture started.
      {"the stop button before the window was hidden", 500ms, pressStop, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    shareSource(kScreen);
    ASSERT_TRUE(toolbar());
    root()->showInviteInWindow();
    ASSERT_TRUE(root()->inviteWindow());
    advance(row.stopAfter);
    // Zero even in the rows that stop at 2 s, after the capture was requested, because no start
    // has been reported to the bridge. The stop therefore cannot lean on this state.
    ASSERT_EQ(manager_->myScreenShareState(), 0u);
    FlowLogSince log;
    row.stop(*this);
    // Looked for in the meeting window straight after the stop, before the clock moves on.
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kOwnShareWindowClosedTip), row.windowClosedToasts);
    advance(2s);
    EXPECT_FALSE(toolbar());
    EXPECT_FALSE(root()->amiScreenSharing());
    EXPECT_EQ(QvMeetingScreenShareState::shareWindow(), nullptr);
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_TRUE(log.has(QvMeetingRootViewCtl::kLogShareStop));
    EXPECT_FALSE(root()->inviteWindow());
    EXPECT_EQ(captures("stopScreenCapture"), row.captureStops);
    // Stops at 500 ms and 1 s expect no start, not even during the two seconds just passed; stops
    // at 2 s expect the one made at 1.5 s.
    EXPECT_EQ(captures("startScreenCapture"), row.stopAfter >= 1500ms ? 1 : 0);
  }
}

// Both views have two homes. The tip is one widget given a new parent, while the warning changes
// form: a popover on the toolbar during the share, a view in the meeting window otherwise.
TEST_F(RootScreenShareTest, TheCountdownTipAndTheAudioWarningMoveWithTheShare) {
  root()->setAudioSwitched(true);
  root()->onMeetingRoomRemainTime(300);
  ASSERT_TRUE(root()->extendTipToast() && root()->extendTipToast()->view());
  QWidget* tip = root()->extendTipToast()->view();
  ASSERT_TRUE(tip->isHidden()) << "an attendee's tip stays hidden wherever it goes";

  shareSource(kScreen);
  ASSERT_TRUE(toolbar());
  QWidget* shareContent = root()->screenShareContentView();
  ASSERT_TRUE(shareContent);
  EXPECT_EQ(tip->parentWidget(), shareContent);
  // Centred by the tip's fixed width of 214: content 614 wide puts it at x = 200. It sits at y =
  // 30 here and at y = 60 in the meeting view.
  EXPECT_EQ(tip->geometry(), QRect((shareContent->width() - 214) / 2, 30, 214, 32));
  EXPECT_TRUE(tip->isHidden());
  const auto pop = root()->audioInfoPop();
  ASSERT_TRUE(pop) << "the warning hangs from the toolbar's microphone";
  EXPECT_EQ(root()->audioInfoView(), nullptr);

  root()->qvimScreenShareCtlMenuDidPressExit();
  idle();
  EXPECT_EQ(tip->parentWidget(), root()->view());
  EXPECT_EQ(tip->geometry(), QRect((root()->view()->width() - 214) / 2, 60, 214, 32));
  EXPECT_TRUE(tip->isHidden());
  EXPECT_FALSE(root()->audioInfoPop());
  EXPECT_NE(root()->audioInfoView(), nullptr) << "the warning is back in the meeting view";
  // Lets the cancelled share's delays run out while the window still stands.
  advance(2s);
}

TEST_F(RootScreenShareTest, TheMenusHangingFromTheToolbarCloseWithIt) {
  root()->setAudioSwitched(true);
  shareSource(kScreen);
  ASSERT_TRUE(toolbar());
  toolbar()->more()->buttonClickAction();
  idle();
  // The three local references keep the menus alive after the controller drops its own, so their
  // closed state can still be read below.
  const auto more = root()->shareMorePop();
  const auto audio = root()->audioInfoPop();
  ASSERT_TRUE(more && more->isShown());
  ASSERT_TRUE(audio && audio->popover());
  root()->qvimScreenShareCtlMenuDidPressArrow(toolbar()->arrowIcon());
  idle();
  const auto info = root()->meetingInfoPopCtl();
  ASSERT_TRUE(info && info->popover() && info->popover()->isShown());
  root()->qvimScreenShareCtlMenuDidPressExit();
  idle();
  EXPECT_FALSE(more->isShown());
  EXPECT_FALSE(root()->shareMorePop());
  EXPECT_FALSE(audio->popover());
  EXPECT_FALSE(info->popover() && info->popover()->isShown()) << "the meeting information hangs from the toolbar too";
  advance(2s);
}

// The index of a row follows the order of the titles: 0 invitation, 1 chat, 2 settings.
TEST_F(RootScreenShareTest, TheToolbarsMoreMenuOffersInvitationChatAndSettingsInTheDark) {
  struct Row {
    const char* name;
    long index;
    std::function<bool(RootScreenShareTest&, const FlowLogSince&)> reached;
  };
  const Row rows[] = {
      {"invitation: its window", 0, [](RootScreenShareTest& t, const FlowLogSince&) { return !!t.root()->inviteWindow(); }},
      {"chat in its own window", 1, [](RootScreenShareTest& t, const FlowLogSince&) { return !!t.root()->chatVcWindow(); }},
      {"settings at its first pane", 2,
       [](RootScreenShareTest& t, const FlowLogSince&) {
         const auto settings = t.root()->settingsVc();
         // Read before the window is dismissed, which is done here so that no settings window is
         // left over for the next row.
         const bool opened = settings && settings->originIndex() == 0;
         t.root()->dismissSettingsWindow();
         return opened;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    shareSource(kScreen);
    ASSERT_TRUE(toolbar());
    toolbar()->more()->buttonClickAction();
    idle();
    const auto menu = root()->shareMorePop();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isShown());
    // The second click comes while the menu is still open and has to leave the same object in
    // place.
    toolbar()->more()->buttonClickAction();
    EXPECT_EQ(root()->shareMorePop(), menu) << "an open menu is not made again";
    EXPECT_EQ(menu->displaySize(), QSizeF(96, 112));
    EXPECT_EQ(menu->bgColor(), QColor(0x28, 0x29, 0x2A));
    std::vector<std::string> titles;
    for (const auto& item : menu->datasource()) {
      titles.push_back(item->detailStr().toStdString());
      EXPECT_TRUE(item->isBlack());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"邀请", "聊天", "设置"}));
    FlowLogSince log;
    menu->datasource()[size_t(row.index)]->cell()->clickAction();
    idle();
    EXPECT_TRUE(row.reached(*this, log));
    EXPECT_FALSE(menu->isShown()) << "a choice closes the menu";
    advance(2s);
  }
}

TEST_F(RootScreenShareTest, LeavingTheMeetingTakesTheToolbarAway) {
  shareSource(kScreen);
  ASSERT_TRUE(toolbar());
  // No time has passed since the choice, so both the hiding and the capture are still pending when
  // the meeting is left.
  root()->cleanSubModule();
  advance(2s);
  EXPECT_FALSE(toolbar());
  EXPECT_FALSE(root()->amiScreenSharing());
  EXPECT_EQ(captures("startScreenCapture"), 0) << "no capture starts after the share was taken down";
}

// The subtitle window attached to the meeting window floats on its own while
// the meeting window is hidden for the share; after the share it is attached
// again when it lies inside, floated to the front otherwise, and a window
// hidden because nobody speaks stays hidden.
TEST_F(RootScreenShareTest, TheSubtitleWindowFloatsDuringAShareAndIsPlacedAgainAfterIt) {
  struct Row {
    const char* name;
    // Each row bends one condition at most; the last two fields say whether the subtitle window
    // hangs from the meeting window and whether it can be seen after the stop.
    bool movedOutside;
    bool nobodySpeaks;
    bool attachedAfter;
    bool visibleAfter;
  };
  const Row rows[] = {
      {"left inside: attached again", false, false, true, true},
      {"moved outside during the share: floats in front", true, false, false, true},
      {"hidden as nobody speaks: left hidden", false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // A known frame is needed to tell inside from outside: it spans x from 100 to 1100, so the
    // later move to x = 1300 lies clear of it.
    mainWindow()->setFrame(QRectF(100, 100, 1000, 700));
    idle();
    auto subtitles = std::make_shared<QvIMAISubtitleController>();
    root()->setSubtitleCtrl(subtitles);
    QvIMSubtitleManager::shared().setSubtitleCtrl(subtitles);
    subtitles->showSubtitleWindow();
    idle();
    const auto window = subtitles->subtitleWindow();
    ASSERT_EQ(window->parentWindow(), mainWindow());
    if (row.nobodySpeaks) {
      // Six ticks without speech are enough for the controller to hide its window, as the
      // assertion after the loop checks.
      for (int tick = 0; tick < 6; ++tick) subtitles->timeCountAction();
      idle();
      ASSERT_TRUE(subtitles->isWindowHide());
    }

    shareSource(kScreen);
    // Stops exactly at the hiding step, so the capture has not begun and the subtitle window is
    // seen just after it was detached.
    advance(750ms);
    ASSERT_FALSE(mainWindow()->isVisible());
    EXPECT_EQ(window->parentWindow(), nullptr) << "detached before the meeting window went";
    EXPECT_EQ(window->isVisible(), !row.nobodySpeaks);
    // Moved only once it is detached, as a user would during the share; the place it has at the
    // stop decides whether it is attached again.
    if (row.movedOutside) window->setFrame(QRectF(1300, 50, 560, 106));

    FlowLogSince log;
    root()->qvimScreenShareCtlMenuDidPressExit();
    idle();
    EXPECT_EQ(window->parentWindow() == mainWindow(), row.attachedAfter);
    EXPECT_EQ(window->isVisible(), row.visibleAfter);
    EXPECT_EQ(log.has(QvMeetingRootViewCtl::kLogSubtitleWindowHidden), row.nobodySpeaks);
    subtitles->hideSubtitleWindow();
    root()->setSubtitleCtrl(nullptr);
    advance(2s);
  }
}

}  // namespace
}  // namespace root_screen_share_test
