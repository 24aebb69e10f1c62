/*
 * Drives the meeting window's root controller through a real window and compares what it did with
 * getters, flow log lines and the messages a scripted peer received as the host. A window
 * controller subclass supplies a recording root, so start-up order and intermediate states can be
 * read afterwards. Timers run on a manual clock that moves through advance(), while socket traffic
 * takes real time and is awaited with waitUntil. Much of the state lives in process-wide
 * singletons, which SetUp and TearDown put back around each test. A test calls show() before it
 * uses root(), and anything start-up reads must be set before that.
 */
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/dialogs/qvim_feedback_web_engine.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"
#include "app/ui/dialogs/qvim_feedback_vc.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/ui/button.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_window_bar.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/geometry.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace root_view_ctl_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;
using testsupport::occurrences;
using testsupport::waitUntil;
namespace dispatch = platform::dispatch;

// A root controller whose neighbours of later meetings stages are recorded:
// each start-up step notes what the steps before it left behind.
class RecordingRoot final : public QvMeetingRootViewCtl {
 public:
  // One snapshot per start-up step, taken on entry to the step. A flag that the step itself turns
  // on therefore still reads false in its own entry and true in the next one.
  struct Step {
    std::string name;
    bool viewsBuilt;
    bool userDelegateSet;
    bool reqMgrMade;
    bool feedbackModelMade;
    bool hostLinkMade;
  };

  std::vector<Step> steps;
  std::vector<uint64_t> reopenedTabs;
  // The window's frame when each will-enter event came.
  std::vector<QRectF> framesAtWillEnter;
  // Fed to the controller through mainScreenWidth(), so the widening sums do not depend on the
  // screen of the machine that runs the tests.
  double screenWidth = 1440;
  // Null stands for a frame drawn by the window manager, in which case no window bar is made. A
  // test that wants a bar points this at its own widget before the first room state.
  QWidget* titleBar = nullptr;

  using QvMeetingRootViewCtl::setupPreModuleSocket;

 protected:
  // Noted without calling the base, as are checkAppVersion and queryAvailableLanguage, so the
  // base's own work for these three steps does not run here. The other overridden steps pass on to
  // the base because later checks need their results.
  void tryMaintainCameraAndMicPermission() override { note("tryMaintainCameraAndMicPermission"); }
  void checkAppVersion() override { note("checkAppVersion"); }
  void setupFeedbackModel() override {
    // The note must come before the base call. Swapped, this step's entry would already show
    // feedbackModelMade as true and the order check would fail.
    note("setupFeedbackModel");
    QvMeetingRootViewCtl::setupFeedbackModel();
  }
  void reportWindowRenderTime() override {
    note("reportWindowRenderTime");
    QvMeetingRootViewCtl::reportWindowRenderTime();
  }
  void setUpConnectWithPreModule() override {
    note("setUpConnectWithPreModule");
    QvMeetingRootViewCtl::setUpConnectWithPreModule();
  }
  void queryAvailableLanguage() override { note("queryAvailableLanguage"); }
  void enterRoomActionIfNeed() override {
    note("enterRoomActionIfNeed");
    QvMeetingRootViewCtl::enterRoomActionIfNeed();
  }

  // Keeps the index instead of opening the tab, so a test can check both which tab was asked for
  // and how often.
  void toggleCommunityViewWithTopIndex(uint64_t index) override { reopenedTabs.push_back(index); }

 public:
  void windowEnterFullScreenAction() override {
    // Read before the base handler runs, because that handler may close the panel and so change
    // the frame. The value is the frame as the event found it.
    framesAtWillEnter.push_back(mainWindow()->frame());
    QvMeetingRootViewCtl::windowEnterFullScreenAction();
  }

 protected:
  double mainScreenWidth() const override { return screenWidth; }
  QWidget* titleBarView() const override { return titleBar; }

 private:
  void note(const char* name) {
    const bool viewsBuilt = mouseView_built();
    // The delegate is compared with this very object, so a delegate left by another test's
    // controller would not count as set.
    steps.push_back({name, viewsBuilt, QvMeetingManager::shared().userStateDelegate().get() == this,
                     reqMgr() != nullptr, feedbackModel() != nullptr, preModuleSocketMgr() != nullptr});
  }
  bool mouseView_built() const {
    // Asking isViewLoaded() first keeps view() from being called before there is a view, so taking
    // a note does not disturb the order being recorded. The cast is needed because view() is
    // called from a const method.
    return isViewLoaded() && const_cast<RecordingRoot*>(this)->view()->findChild<QvMouseView*>() != nullptr;
  }
};

// Puts the recorder in place of the ordinary root controller. The static_cast in the fixture's
// root() relies on this factory returning a RecordingRoot.
class WindowCtl final : public QvMeetingWindowCtl {
 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RecordingRoot>(); }
};

class RootViewCtlTest : public ::testing::Test {
 protected:
  // One peer serves the whole suite, so its port stays the same between tests and its memory has
  // to be cleared in SetUp.
  static void SetUpTestSuite() { peer_ = testsupport::ReferenceServer::start("host_link_peer.py"); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingScreenShareState::resetForTesting();
    // Each test's first room state is a first one.
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    // Clears the messages kept from the previous test. Checks on exact counts, such as a single
    // Notify_Enter_Meeting, depend on starting from none.
    peer_->call("POST", "reset");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(peer_->port()));
    // The link sees an empty process list, so the outcome does not vary with the programs running
    // on the test machine.
    QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
    windowCtl_ = std::make_shared<WindowCtl>();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
  }

  void TearDown() override {
    // The link is closed while its owner still exists. Both null checks matter, since the root or
    // its link manager may not have been made if a test stopped early.
    if (auto* mgr = root() ? root()->preModuleSocketMgr() : nullptr) mgr->close();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    // Drained after the window is gone but before the process list and host URL overrides are
    // lifted, so work still queued runs under the test's settings and does not spill into the next
    // test.
    dispatch::runMainQueueUntilIdle();
    QvPreSocketObj::setProcessListForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }

  RecordingRoot* root() const { return windowCtl_ ? static_cast<RecordingRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  QWidget* window() const { return windowCtl_->window(); }
  platform::ui::Window* platformWindow() const { return windowCtl_->mainWindow().get(); }
  bool fullScreen() const { return QvMeetingRootViewCtl::isWindowInFullScreenMode(platformWindow()); }
  platform::ui::SplitViewItem& panel() const { return *root()->attendeeVcItem(); }

  void show() {
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
  }

  // The host's view of what the link sent, by command.
  static std::vector<json> hostGot(const std::string& command) {
    // Messages that are not JSON objects are skipped, and one without a command is read as having
    // an empty command. The result is a copy in the order the peer lists them, so a later message
    // needs a new call.
    std::vector<json> found;
    for (const json& m : peer_->call("GET", "requests"))
      if (m["json"].is_object() && m["json"].value("command", "") == command) found.push_back(m["json"]);
    return found;
  }

  // The window system's answers (a full-screen frame) come as events.
  void advance(dispatch::Duration by) {
    // Pending events and queued blocks run before the clock moves, so a timer they start is
    // counted from the old time. The second pass delivers what the move made due. Without the
    // first pass, a timer started by a waiting event would begin too late and miss its deadline.
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
    clock_->advance(by);
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }

  static std::unique_ptr<testsupport::ReferenceServer> peer_;
  // Before the window: its timers go while the clock is still in place.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  // Built from clock_, so it must be declared after it. As a fixture member it is in place before
  // SetUp runs, and so before the window starts its first timer.
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<WindowCtl> windowCtl_;
};

std::unique_ptr<testsupport::ReferenceServer> RootViewCtlTest::peer_;

TEST_F(RootViewCtlTest, StartUpRunsItsStepsInOrderAndTellsTheHostOnceTheLinkOpens) {
  show();
  std::vector<std::string> names;
  for (const auto& step : root()->steps) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tryMaintainCameraAndMicPermission", "checkAppVersion",
                                             "setupFeedbackModel", "reportWindowRenderTime",
                                             "setUpConnectWithPreModule", "queryAvailableLanguage",
                                             "enterRoomActionIfNeed"}));
  const auto& steps = root()->steps;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_FALSE(steps[2].viewsBuilt) << "the feedback queries go before the views";
  EXPECT_TRUE(steps[3].viewsBuilt) << "the views are built before the render time is reported";
  EXPECT_FALSE(steps[3].reqMgrMade) << "the REST client comes after the report";
  EXPECT_FALSE(steps[3].userDelegateSet);
  EXPECT_TRUE(steps[4].reqMgrMade);
  EXPECT_TRUE(steps[4].userDelegateSet) << "the participant delegate is set before the host link opens";
  EXPECT_FALSE(steps[4].hostLinkMade);
  EXPECT_TRUE(steps[5].hostLinkMade);
  // Index 2 is setupFeedbackModel itself, noted before its base call, and index 3 is the step
  // after it. The model must therefore have been made between those two notes.
  EXPECT_TRUE(steps[2].feedbackModelMade == false && steps[3].feedbackModelMade);
  EXPECT_TRUE(root()->enterRoomCalled());

  EXPECT_EQ(QvMeetingScreenShareState::rootViewController().get(), root()) << "dialogs find the root controller";
  EXPECT_EQ(root()->videoType(), QvMeetingRootViewCtl::kVideoTypeFocus);
  EXPECT_EQ(root()->loadingView()->parentWidget(), platform::ui::contentView(window()))
      << "the overlay covers the window's content";
  EXPECT_EQ(root()->loadingView()->geometry(), platform::ui::contentView(window())->rect());
  EXPECT_EQ(root()->mouseView()->geometry(), root()->view()->rect());
  EXPECT_EQ(root()->meetingFocusView()->geometry(), root()->view()->rect());
  // The video area above the idle watcher takes the tiles' clicks; the watcher still hears the mouse.
  QWidget* video = root()->view()->childAt(50, 300);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video == root()->meetingFocusView() || root()->meetingFocusView()->isAncestorOf(video));
  EXPECT_FALSE(root()->mouseView()->isTimerRunning());
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), video->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // sendEvent delivers synchronously, so the timer can be checked on the next line. The event goes
  // to the widget found in the video area and not to the watcher, which is the point of the check.
  QCoreApplication::sendEvent(video, &move);
  EXPECT_TRUE(root()->mouseView()->isTimerRunning()) << "the mouse reaches the idle watcher through the video area";

  ASSERT_TRUE(waitUntil([] { return !hostGot("Notify_Enter_Meeting").empty(); }));
  // The wait ends at the first message. Running the queue and asking the peer again gives a second
  // notice already waiting there a chance to show up in the exact count below.
  dispatch::runMainQueueUntilIdle();
  const std::vector<json> entered = hostGot("Notify_Enter_Meeting");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0]["data"]["result"], "success");
  EXPECT_EQ(entered[0]["data"]["errorCode"], 0);
  EXPECT_EQ(entered[0]["data"]["errorDesc"], "成功");
}

TEST_F(RootViewCtlTest, AFailedFirstHostLinkAttemptReportsFalseAndItsNoticeIsLost) {
  // Replaces the peer's address set in SetUp. It has to happen before show(), because start-up is
  // what opens the link.
  QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:1");
  FlowLogSince log;
  show();
  ASSERT_TRUE(waitUntil([&] { return log.text().find("setupPreModuleSocket - result:0") != std::string::npos; }));
  EXPECT_NE(log.text().find(QvMeetingRootViewCtl::kLogPreModuleOpen), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return log.text().find("Notify_Enter_Meeting") != std::string::npos; }))
      << "sent into a closed link";
  EXPECT_TRUE(hostGot("Notify_Enter_Meeting").empty());
}

TEST_F(RootViewCtlTest, HostActiveMeetingRaisesTheWindowUnlessTheUserShares) {
  show();
  ASSERT_TRUE(waitUntil([] { return !hostGot("Notify_Enter_Meeting").empty(); }));
  // The text in proves goes to SCOPED_TRACE, so a failure names the row it came from. The rows
  // share one window and run in sequence.
  struct Row {
    const char* proves;
    bool sharing;
    int activations;
  };
  const Row rows[] = {
      {"while sharing the window stays where it is", true, 0},
      {"otherwise the application comes to the front", false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    QvMeetingScreenShareState::setAmiScreenSharing(row.sharing);
    FlowLogSince log;
    // The counter belongs to the whole process and is not reset, so the checks use the difference
    // from this value.
    const int before = platform::ui::activationRequestCount();
    ASSERT_EQ(peer_->call("POST", "send", {{"command", "Active_Meeting"}}).value("ok", false), true);
    // The host link's log line of the received command comes before the
    // handler reaches the main queue, which may take a moment on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return log.text().find("Active_Meeting") != std::string::npos; }));
    const auto activated = [&] {
      dispatch::runMainQueueUntilIdle();
      return platform::ui::activationRequestCount() - before > 0;
    };
    // For the sharing row the wait is expected to run out: 500 ms pass without an activation and
    // waitUntil returns false. The other row ends as soon as the count rises and has the long
    // limit for slow machines.
    EXPECT_EQ(waitUntil(activated, row.activations > 0 ? testsupport::kSafetyLimitMs : 500), row.activations > 0);
    EXPECT_EQ(platform::ui::activationRequestCount() - before, row.activations);
    EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogActiveMeeting), static_cast<size_t>(row.activations));
  }
}

TEST_F(RootViewCtlTest, FullScreenSwitchesAreRefusedWithinThreeQuartersOfASecondAndWhenRepeated) {
  show();
  {
    FlowLogSince log;
    // The window is not in full screen yet, so asking to leave it is a repeat of the present
    // state. It is refused for that reason and not for its timing.
    root()->tryEnterFullScreen(false);
    EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogFullScreenRepeated), 1u);
    EXPECT_FALSE(root()->omitFullScreenAction()) << "a refused repeat sets no guard";
    root()->tryEnterFullScreen(true);
    EXPECT_TRUE(fullScreen()) << "so the next switch goes through at once";
    advance(3s);
    root()->tryEnterFullScreen(false);
    advance(3s);
    ASSERT_FALSE(fullScreen());
  }
  struct Row {
    const char* proves;
    dispatch::Duration gap;
    bool accepted;
  };
  const Row rows[] = {
      {"0.5 s after the first: too often", 500ms, false},
      {"0.8 s after the first: accepted", 800ms, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    advance(1s);
    ASSERT_FALSE(root()->omitFullScreenAction());
    root()->tryEnterFullScreen(true);
    ASSERT_TRUE(fullScreen());
    EXPECT_TRUE(root()->omitFullScreenAction());
    advance(row.gap);
    // The guard lasts 750 ms on the manual clock. After 500 ms it still has 250 ms to run and the
    // switch is refused; after 800 ms it has ended and the switch goes through.
    EXPECT_EQ(root()->omitFullScreenAction(), !row.accepted);
    FlowLogSince log;
    root()->tryEnterFullScreen(false);
    EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogFullScreenTooOften), row.accepted ? 0u : 1u);
    // True in both rows for different reasons: in the refused row the first switch's guard is
    // still running, and in the accepted row the second switch has just set a new one.
    EXPECT_TRUE(root()->omitFullScreenAction()) << "an accepted switch guards the next 0.75 s";
    // Back to a settled window for the next row.
    advance(3s);
    // After the refused row the window is still in full screen and has to be taken out here. After
    // the accepted row it has already left, and a further request would be a repeat.
    if (fullScreen()) root()->tryEnterFullScreen(false);
    advance(3s);
    ASSERT_FALSE(fullScreen());
  }
}

TEST_F(RootViewCtlTest, FullScreenClosesTheOpenPanelAndTheSavedFrameComesBackOnBothExitEvents) {
  show();
  struct Row {
    const char* proves;
    bool byWindowManager;
  };
  const Row rows[] = {
      {"through the guarded switch", false},
      {"through the window's own full-screen change", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Longer than the 0.75 s guard, so a switch made at the end of the previous row cannot cause
    // this row's switch to be refused.
    advance(1s);
    panel().setCollapsed(false);
    const QRectF wide(120, 90, 1300, 680);
    platformWindow()->setFrame(wide);
    // Setting up the row must not count, so the list is emptied just before the switch and must
    // then hold exactly one frame.
    root()->framesAtWillEnter.clear();
    if (row.byWindowManager) {
      platformWindow()->toggleFullScreen();
    } else {
      root()->tryEnterFullScreen(true);
    }
    advance(2s);
    ASSERT_TRUE(fullScreen());
    EXPECT_TRUE(panel().isCollapsed());
    const QRectF narrowed(120, 90, 940, 680);
    ASSERT_EQ(root()->framesAtWillEnter.size(), 1u);
    // The guarded switch closes the 360 wide panel first, so the event finds 1300 - 360 = 940.
    // When the window changes by itself the event comes first and still finds 1300, and the panel
    // is closed after that. Both ways must save the 940 frame for the return.
    EXPECT_EQ(root()->framesAtWillEnter[0], row.byWindowManager ? wide : narrowed)
        << "360 narrower, same origin and height";

    FlowLogSince log;
    platformWindow()->toggleFullScreen();
    advance(2s);
    ASSERT_FALSE(fullScreen());
    EXPECT_EQ(platformWindow()->frame(), narrowed) << "the frame from before full screen";
    EXPECT_TRUE(log.inOrder({QvMeetingRootViewCtl::kLogWillExitFullScreen, QvMeetingRootViewCtl::kLogDidExitFullScreen}));

    // Each exit event restores it by itself.
    platformWindow()->setFrame(QRectF(0, 0, 1100, 700));
    // Called by hand after the frame was moved away, so this handler alone has to bring it back.
    // The same is then done with the did-exit handler, which means the saved frame must survive
    // the first restore.
    root()->windowExitFullScreenAction();
    EXPECT_EQ(platformWindow()->frame(), narrowed) << "restored on will-exit";
    platformWindow()->setFrame(QRectF(0, 0, 1100, 700));
    root()->windowDidExitFullScreenAction();
    EXPECT_EQ(platformWindow()->frame(), narrowed) << "and on did-exit";
  }
}

TEST_F(RootViewCtlTest, APopOutPutBackDuringFullScreenReopensItsTabOnceAfterLeaving) {
  show();
  root()->tryEnterFullScreen(true);
  advance(2s);
  root()->setNeedReselect(true);
  root()->setSelectType(2);
  // Only the will-exit handler runs here and the window stays in full screen. The request must
  // still be pending afterwards, since the real exit below is what reopens tab 2.
  root()->windowExitFullScreenAction();
  EXPECT_TRUE(root()->reopenedTabs.empty()) << "not before the window has left full screen";
  root()->tryEnterFullScreen(false);
  advance(2s);
  ASSERT_FALSE(fullScreen());
  EXPECT_EQ(root()->reopenedTabs, std::vector<uint64_t>{2});
  EXPECT_FALSE(root()->needReselect());
  // A second full round trip shows that the request was used up. If the flag stayed set, tab 2
  // would be recorded twice.
  root()->tryEnterFullScreen(true);
  advance(2s);
  root()->tryEnterFullScreen(false);
  advance(2s);
  EXPECT_EQ(root()->reopenedTabs, std::vector<uint64_t>{2}) << "once";
}

TEST_F(RootViewCtlTest, MouseRestHidesTheBarsAndMovesTheAudioNoticeDownUntilTheNextMove) {
  show();
  // Parented to the root's view, which deletes it, so the test does not. The notice below is
  // handed over in the same way.
  auto* footMenu = new QWidget(root()->view());
  root()->setFootMenu(footMenu);
  root()->setupHeaderView();
  QvIMHeaderView* header = root()->headerView();
  ASSERT_NE(header, nullptr);
  auto* notice = new QvIMAudioWrongView();
  notice->setParent(root()->view());
  notice->resize(200, 40);
  root()->setAudioInfoView(notice);
  const int height = root()->view()->height();
  // QRect::bottom() is one less than top plus height, hence the + 1. The result is negative above
  // the view's lower edge: in a view 680 high, a notice 40 high with its top at 580 has bottom()
  // 619, and 620 - 680 gives -60.
  const auto noticeBottom = [&] { return notice->geometry().bottom() + 1 - height; };

  QvMouseView* mouse = root()->mouseView();
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), mouse->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(mouse, &move);
  EXPECT_FALSE(footMenu->isHidden());
  EXPECT_EQ(noticeBottom(), QvMeetingRootViewCtl::kAudioInfoBottomWithBars);

  // Stops one millisecond short of the 4.25 s limit, so the two steps together fix the moment of
  // hiding exactly and not just roughly.
  advance(4249ms);
  EXPECT_FALSE(footMenu->isHidden());
  advance(1ms);
  EXPECT_TRUE(footMenu->isHidden()) << "4.25 s without a move";
  EXPECT_TRUE(header->isHidden());
  EXPECT_EQ(root()->audioInfoBottomOffset(), QvMeetingRootViewCtl::kAudioInfoBottomWithoutBars);
  EXPECT_EQ(noticeBottom(), -4);

  QCoreApplication::sendEvent(mouse, &move);
  EXPECT_FALSE(footMenu->isHidden()) << "the next move shows them";
  EXPECT_FALSE(header->isHidden());
  EXPECT_EQ(noticeBottom(), -60);

  // A foot button press starts the rest anew.
  advance(3s);
  platform::foundation::NotificationCenter::defaultCenter().post(QvMeetingRootViewCtl::kFootMenuClickNotification);
  advance(3s);
  EXPECT_FALSE(footMenu->isHidden()) << "6 s after the move, 3 s after the press";
  // 3 s and 1.25 s make 4.25 s since the press. Had the press not restarted the timer, the bars
  // would have gone 1.25 s after it.
  advance(1250ms);
  EXPECT_TRUE(footMenu->isHidden());
}

TEST_F(RootViewCtlTest, TheFirstRoomStateBringsUpOneHeaderAndOneWindowBarAndLaterOnesNoSecond) {
  show();
  EXPECT_EQ(root()->socketCommandMgr(), nullptr) << "the meeting socket waits for the RTC entry";
  root()->connectWebSocket();
  QWidget titleBar;
  titleBar.resize(940, 28);
  // Must be set before the first room state, because that is when the controller looks for a title
  // bar to put the window bar in.
  root()->titleBar = &titleBar;
  const auto roomState = [this] { root()->onMeetingInfo(std::make_shared<QvMeetingSocketModel_MeetingInfo>()); };
  roomState();
  QvIMHeaderView* header = root()->headerView();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->geometry(), QRect(0, 0, root()->view()->width(), QvMeetingRootViewCtl::kHeaderHeight));
  QvIMWindowBar* bar = root()->windowBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 940, QvMeetingRootViewCtl::kWindowBarHeight));
  roomState();
  roomState();
  EXPECT_EQ(root()->headerView(), header) << "a later room state makes no second header";
  EXPECT_EQ(root()->windowBar(), bar);
  // Comparing the getter's pointer would not reveal an extra header left among the view's
  // children, so they are counted by type as well. The title bar's children get the same
  // treatment.
  int headers = 0;
  for (QObject* child : root()->view()->children()) headers += dynamic_cast<QvIMHeaderView*>(child) != nullptr;
  EXPECT_EQ(headers, 1);
  int bars = 0;
  for (QObject* child : titleBar.children()) bars += dynamic_cast<QvIMWindowBar*>(child) != nullptr;
  EXPECT_EQ(bars, 1);
  // The bar is a child of titleBar, which lives on this test's stack. Deleting it here removes it
  // from its parent, so the parent's destructor does not delete it again.
  delete bar;
}

TEST_F(RootViewCtlTest, AWindowFrameTheWindowManagerDrawsGetsAHeaderButNoWindowBar) {
  show();
  // titleBar is left null here, and that is the one difference from the test before that decides
  // whether a bar is made.
  root()->onMeetingInfo(std::make_shared<QvMeetingSocketModel_MeetingInfo>());
  EXPECT_NE(root()->headerView(), nullptr);
  EXPECT_EQ(root()->windowBar(), nullptr);
}

TEST_F(RootViewCtlTest, OpeningThePanelWidensTheWindowByWhatTheScreenLeaves) {
  show();
  struct Row {
    const char* proves;
    double screenWidth;
    int windowWidth;
    double widen;
  };
  const Row rows[] = {
      {"400 free: the whole column", 1400, 1000, 360},
      {"200 free and 1000 wide: up to 1300", 1200, 1000, 300},
      {"200 free and 1400 wide: nothing", 1600, 1400, 0},
  };
  for (const Row& row : rows) {
    root()->screenWidth = row.screenWidth;
    platformWindow()->setFrame(QRectF(0, 0, row.windowWidth, 680));
    // The free space is the screen width less the window width. With 1400 - 1000 = 400 the 360
    // column fits whole. With 1200 - 1000 = 200 it does not, and the window grows to 1300, so by
    // 300. At 1400 the window is already past 1300 and gets 0.
    EXPECT_EQ(root()->judgeWhetherWindowNeedExpend(), row.widen) << row.proves;
  }
}

TEST_F(RootViewCtlTest, FeedbackConfirmedInFullScreenTellsTheHostOnlyAfterLeavingIt) {
  show();
  ASSERT_TRUE(waitUntil([] { return !hostGot("Notify_Enter_Meeting").empty(); }));
  struct Row {
    const char* proves;
    bool fullScreen;
  };
  const Row rows[] = {
      {"windowed: the host hears at once", false},
      {"in full screen: first out of full screen, then the host", true},
  };
  // The peer's list is not cleared between rows, so the expected number of messages grows by one
  // with each confirmation.
  size_t told = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    advance(1s);
    if (row.fullScreen) root()->tryEnterFullScreen(true);
    advance(1s);
    root()->presentFeedbackInfo();
    const auto sheet = root()->feedbackVc();
    ASSERT_NE(sheet, nullptr);
    root()->presentFeedbackInfo();
    EXPECT_EQ(root()->feedbackVc(), sheet) << "a second request while it is open does nothing";
    // Started before the confirmation, so both the exit line and the message to the host fall
    // inside the stretch of log whose order is checked.
    FlowLogSince log;
    sheet->onActConfirm();
    advance(2s);
    EXPECT_FALSE(fullScreen());
    EXPECT_FALSE(root()->needTellPreModel());
    ++told;
    ASSERT_TRUE(waitUntil([&] { return hostGot("Notify_Show_Client_Service").size() == told; }));
    if (row.fullScreen) {
      EXPECT_TRUE(log.inOrder({QvMeetingRootViewCtl::kLogDidExitFullScreen, "Notify_Show_Client_Service"}))
          << "the window has left full screen when the host hears it";
    }
  }
  // Runs the did-exit handler once more with nothing pending. A flag that had not been cleared
  // would send the host another message, and the count would pass told.
  root()->windowDidExitFullScreenAction();
  QCoreApplication::processEvents();
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(hostGot("Notify_Show_Client_Service").size(), told) << "told once per confirmation";
}

TEST_F(RootViewCtlTest, TheEndOfAResizeLaysTheBarsOutForTheWindowsState) {
  show();
  root()->setupHeaderView();
  auto* footMenu = new QWidget(root()->view());
  root()->setFootMenu(footMenu);
  auto* notice = new QvIMAudioWrongView();
  notice->setParent(root()->view());
  notice->resize(200, 40);
  root()->setAudioInfoView(notice);
  struct Row {
    const char* proves;
    bool fullScreen;
    // The button names the action it offers, not the present state: in full screen its tip offers
    // to leave, and in a window it offers to enter.
    QString buttonTip;
    int noticeBottom;
  };
  const Row rows[] = {
      {"in full screen the bars go and the notice sits low", true, QStringLiteral("退出全屏模式"), -4},
      {"windowed they come back", false, QStringLiteral("进入全屏模式"), -60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    advance(1s);
    // The rows depend on their order. The first enters full screen and the second leaves it;
    // reversed, the windowed row would be refused as a repeat.
    root()->tryEnterFullScreen(row.fullScreen);
    advance(2s);
    ASSERT_EQ(fullScreen(), row.fullScreen);
    root()->windowFrameResizeActionWithFrameSize(platformWindow()->frame().size());
    EXPECT_EQ(root()->headerView()->isHidden(), row.fullScreen);
    EXPECT_EQ(footMenu->isHidden(), row.fullScreen);
    EXPECT_EQ(root()->headerView()->fullscreenBtn()->toolTip(), row.buttonTip);
    EXPECT_EQ(root()->audioInfoBottomOffset(), row.noticeBottom);
  }
}

TEST_F(RootViewCtlTest, TheInvitationWindowOpensOnceAndClosesAfterItsOutcome) {
  show();
  struct Row {
    const char* proves;
    bool locked;
    bool copy;
    const char* message;  // none: closed at once
  };
  const Row rows[] = {
      {"copied: the success message, closed a second later", false, true, QvMeetingRootViewCtl::kInviteCopied},
      {"copying in a locked meeting: the failure message, closed a second later", true, true,
       QvMeetingRootViewCtl::kInviteLocked},
      {"closed: gone at once", false, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    // The lock state is text, "on" or "off". The model is put in place before the invitation is
    // opened and the copy action runs, as that action's outcome depends on it.
    info->setLock(row.locked ? "on" : "off");
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);

    root()->showInviteInWindow();
    // Holding a reference here keeps the window object alive after the root lets go of it, so its
    // visibility can still be checked once it has closed.
    const std::shared_ptr<platform::ui::Window> invite = root()->inviteWindow();
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->title(), QString::fromUtf8(QvMeetingRootViewCtl::kInviteWindowTitle));
    EXPECT_EQ(invite->frame().width(), QvMeetingRootViewCtl::kInviteWidth);
    EXPECT_GT(invite->frame().height(), QvMeetingRootViewCtl::kInviteExtraHeight);
    root()->showInviteInWindow();
    EXPECT_EQ(root()->inviteWindow(), invite) << "a second request brings the same window forward";

    auto ctrl = std::dynamic_pointer_cast<QvIMInviteAttendeeAlertCtrl>(invite->contentViewController());
    ASSERT_NE(ctrl, nullptr);
    if (row.copy) {
      ctrl->copyInfoAction();
    } else {
      ctrl->closeAction();
    }
    QvIMMeetingExtendToast* toast = nullptr;
    // The search goes through all child widgets and picks the toast by its C++ type with
    // dynamic_cast, so it does not rely on Qt's own class lookup. Without a match the pointer
    // stays null, which is what the closed row expects.
    for (auto* candidate : invite->widget()->findChildren<QWidget*>())
      if (auto* found = dynamic_cast<QvIMMeetingExtendToast*>(candidate)) toast = found;
    if (!row.message) {
      EXPECT_EQ(toast, nullptr);
      EXPECT_EQ(root()->inviteWindow(), nullptr);
      EXPECT_FALSE(invite->isVisible());
      continue;
    }
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->detailString(), QString::fromUtf8(row.message));
    EXPECT_EQ(toast->isSuccess(), !row.locked);
    // At 999 ms the window must still be there and one millisecond later it must be gone, which
    // fixes the delay at exactly one second of the manual clock.
    advance(999ms);
    EXPECT_NE(root()->inviteWindow(), nullptr) << "the message stays readable for a second";
    advance(1ms);
    EXPECT_EQ(root()->inviteWindow(), nullptr);
    EXPECT_FALSE(invite->isVisible());
  }
  // The room info manager is shared by the whole process, so the last row's model is taken out
  // again.
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
}

TEST_F(RootViewCtlTest, TheFeedbackPageOpensOnceAsASheetOfTheServicesPage) {
  // The page is the root's to present; its web engine is the page's own test
  // (and leaks in sanitizer builds), so the browser stands in for it here.
  QvIMFeedbackWebEngine::setProbe([] { return false; });
  std::vector<QUrl> opened;
  QvIMFeedbackWebEngine::setOpenUrl([&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // Takes the two hooks out on every way out of the test, a failed ASSERT included. It is declared
  // after opened and so destroyed before it, which means the hook holding a reference to that list
  // is gone before the list is.
  struct Reset {
    ~Reset() { QvIMFeedbackWebEngine::resetForTesting(); }
  } reset;
  show();
  // Set before the page is presented, because the address checked below is this base followed by
  // the page's path.
  QvMeetingSdkConfig::shared().setBaseUrl("http://127.0.0.1:7");
  root()->presentFeedbackH5();
  const auto page = root()->feedbackVc_internal();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->urlStr(), QStringLiteral("http://127.0.0.1:7/meeting/problemFeedback.html"));
  EXPECT_EQ(page->preferredContentSize(), QSizeF(440, 488));
  EXPECT_EQ(page->presentingViewController(), root());
  root()->presentFeedbackH5();
  EXPECT_EQ(root()->feedbackVc_internal(), page) << "a second request while it is open does nothing";
  // The page is dismissed while the window still exists, so TearDown does not meet an open sheet.
  root()->dismissViewController(page.get());
}

}  // namespace
}  // namespace root_view_ctl_test
