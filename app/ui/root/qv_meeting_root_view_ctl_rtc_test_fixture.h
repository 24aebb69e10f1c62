/*
 * Runs a real meeting window inside GoogleTest and records what its root controller asks for.
 * RootRtcTest builds the window through RtcWindowCtl, whose factory supplies an RtcRoot wired to
 * the fixture's manager. What the controller does then shows up in three places: RtcRoot's lists,
 * the commands on its fake link, and the requests the host peer received. Time moves through
 * advance(), which also drains the Qt events and the main queue, so results can be checked right
 * after it. SetUp installs process-wide hooks before the window exists, and TearDown removes them
 * after it is gone.
 */
#pragma once

// A meeting window whose root controller drives a test's own RTC bridge (over
// a recording SDK) and a command layer over a recorded link; the host link
// goes to the host peer, the clocks are manual.

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace root_rtc_test {

namespace dispatch = platform::dispatch;
using nlohmann::json;

// Records the targets of later parts and the meeting socket's steps; the
// lost-link prompts of the counter's 5 s and 60 s are stood in for.
class RtcRoot final : public QvMeetingRootViewCtl {
 public:
  // The manager is held by plain pointer, so it has to outlive this controller.
  explicit RtcRoot(QvMeetingManager* manager) { setMeetingManagerForTesting(manager); }

  // Entries keep call order. An argument follows a colon, so showSafeMenuView with isShare true is
  // stored as "showSafeMenuView:1".
  std::vector<std::string> calls;
  // Holds each code received, including those passed on to the base class.
  std::vector<int64_t> lostLinkCodes;
  std::vector<std::string> resyncs;
  int socketOpens = 0;
  // The same link is handed over at each socket open, so a test has one place to look even after a
  // reopen.
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();

  using QvMeetingRootViewCtl::enterRoomActionIfNeed;
  using QvMeetingRootViewCtl::onNotifyQuitMeeting;
  using QvMeetingRootViewCtl::tryMaintainCameraAndMicPermission;
  using QvMeetingRootViewCtl::checkAppVersion;

  // Compares whole entries: count("reloadFocusView") does not match "reloadFocusView:" with a
  // reason after it.
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
  // The commands the meeting service got, by name.
  std::vector<json> sent(const std::string& command) const {
    std::vector<json> found;
    // value() throws on JSON that is not an object, so whatever lands on the link has to be an
    // object.
    for (const json& m : link->sent)
      if (m.value("command", "") == command) found.push_back(m);
    return found;
  }

  // The recorders from here to the exit press do not call the base class, so the real menus,
  // windows and device checks stay out of the test.
  void checkMediaDevicePermit() override { calls.push_back("checkMediaDevicePermit"); }
  void onMediaDeviceChange() override { calls.push_back("onMediaDeviceChange"); }
  void prepareCurrentMediaDeviceName() override { calls.push_back("prepareCurrentMediaDeviceName"); }
  void showToastForMediaDeviceChangeWhenEnterMeeting() override {
    calls.push_back("showToastForMediaDeviceChangeWhenEnterMeeting");
  }
  void onRtcUserAddRefresh(const std::string& userId) override { calls.push_back("onRtcUserAddRefresh:" + userId); }
  void hideSubtitleWindow() override { calls.push_back("hideSubtitleWindow"); }
  void dismissSettingsWindow() override { calls.push_back("dismissSettingsWindow"); }
  void showMicrophoneMenu(QWidget*) override { calls.push_back("showMicrophoneMenu"); }
  void showCameraMenu(QWidget*) override { calls.push_back("showCameraMenu"); }
  void showSubtitleConfigView(QWidget*, bool isShare) override {
    calls.push_back(std::string("showSubtitleConfigView:") + (isShare ? "1" : "0"));
  }
  void showSafeMenuView(QWidget*, bool isShare) override {
    calls.push_back(std::string("showSafeMenuView:") + (isShare ? "1" : "0"));
  }
  void showShareMoreMenu(QWidget*) override { calls.push_back("showShareMoreMenu"); }
  void showMeetingInfoPop(QWidget*) override { calls.push_back("showMeetingInfoPop"); }
  void showSettingsWindowAtIndex(int index) override {
    calls.push_back("showSettingsWindowAtIndex:" + std::to_string(index));
  }
  void reloadFocusView(const std::string& reason) override { calls.push_back("reloadFocusView:" + reason); }
  void updateSubviewsLayout() override { calls.push_back("updateSubviewsLayout"); }
  // As the base version does not run, an exit press here neither releases the toolbar nor clears
  // the sharing flag; a test that needs that sets the state itself.
  void qvimScreenShareCtlMenuDidPressExit() override { calls.push_back("qvimScreenShareCtlMenuDidPressExit"); }
  // A stand-in for the share window's content while the local user shares.
  QWidget* screenShareContentView() const override {
    // Follows the shared flag and not the toolbar, so setAmiScreenSharing(true) is enough to put a
    // test into the sharing case.
    return QvMeetingScreenShareState::amiScreenSharing() ? shareView.get() : nullptr;
  }
  std::unique_ptr<QWidget> shareView = std::make_unique<QWidget>();

 protected:
  void openMeetingSocket() override {
    // Counts the open, then puts a new command manager over the old link.
    ++socketOpens;
    setSocketCommandMgrForTesting(QvMeetingSocketCommandMgr::initWithLink(link));
  }
  void resyncMeetingSocket(const std::string& reason) override { resyncs.push_back(reason); }
  void reactToLostLink(int64_t code) override {
    // Recorded before the branches: codes 0 and 2 end in this method, while a code such as 1 is
    // noted here and then handled by the base class.
    lostLinkCodes.push_back(code);
    if (code == 0) {
      // What the tip does: a toast in the share window while sharing, else in
      // the meeting window, kept as the broken-link toast.
      auto* toast = new QvIMToastView(QvIMToastView::kTypeProgress, QStringLiteral("网络异常，正在连接..."));
      QWidget* share = screenShareContentView();
      toast->showToastInView(share ? share : platform::ui::contentView(mainWindow()->widget()));
      setMervoBrokenToast(toast);
      return;
    }
    if (code == 2) {
      // What the re-enter prompt does: an alert kept as the timeout alert.
      auto alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("网络异常"), QString(), QStringLiteral("离开会议"),
                                                  QStringLiteral("重新入会"), false);
      // shared_from_this() needs a shared owner, which makeRootViewCtl() provides through
      // make_shared.
      alert->presentOnVc(shared_from_this());
      setMervoTimeoutAlert(alert);
      return;
    }
    QvMeetingRootViewCtl::reactToLostLink(code);
  }
};

// Replaces just the factory for the root controller; the rest of the window controller is the
// production code.
class RtcWindowCtl final : public QvMeetingWindowCtl {
 public:
  explicit RtcWindowCtl(QvMeetingManager* manager) : manager_(manager) {}

 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RtcRoot>(manager_); }

 private:
  // Not owned; the fixture's manager_ is declared before windowCtl_ and so is destroyed after it.
  QvMeetingManager* manager_;
};

// GoogleTest makes a new fixture object per test, so the window, clock and recorders start fresh,
// while the peer is shared by the suite.
class RootRtcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = testsupport::ReferenceServer::start("host_link_peer.py"); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingScreenShareState::resetForTesting();
    // The peer keeps running between tests, so it is reset here; the wait below for exactly one
    // Notify_Enter_Meeting relies on a count that starts from nothing.
    peer_->call("POST", "reset");
    QvPreMeetingSocketMgr::setHostUrlForTesting("ws://localhost:" + std::to_string(peer_->port()));
    QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
    // Counts kills in place of ending processes. The lambda holds this, so TearDown has to remove
    // it before the fixture dies.
    QvIMProcessHelper::setKillActionForTesting([this](pid_t) { ++kills_; });
    // The flow log's thread reads the clock too: the lambda owns what it reads.
    setWallClockForTesting([now = wallNow_] { return now->load(); });
    WdSDKFlowLogManager::setCrashReportHandler([this](const std::string& text) { crashReports_.push_back(text); });
    cloud_.setDeviceManager(&devices_);
    devices_.setCurrent(0, testsupport::RecordingDeviceManager::Device{"mic-1", "Microphone"});
    devices_.setCurrent(1, testsupport::RecordingDeviceManager::Device{"speaker-1", "Speaker"});
    devices_.setCurrent(2, testsupport::RecordingDeviceManager::Device{"cam-1", "Camera"});
    manager_->setRtcCloud(&cloud_);
    // The role sits on the shared manager's user and not on manager_, so it would carry over to
    // the next test; TearDown sets it back too.
    QvMeetingManager::shared().myself()->setRole(0);
    windowCtl_ = std::make_shared<RtcWindowCtl>(manager_.get());
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which
    // therefore checks root() for null.
    ASSERT_NE(root(), nullptr);
    // The clean-up of the test's bridge reaches the controller, as the real one does.
    manager_->setMeetingStateDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this()));
    // The host link's own first report, so the ones under test follow it.
    ASSERT_TRUE(testsupport::waitUntil([] { return hostGot("Notify_Enter_Meeting").size() == 1; }));
    dispatch::runMainQueueUntilIdle();
  }

  void TearDown() override {
    // The host link is closed while its controller still exists.
    if (auto* mgr = root() ? root()->preModuleSocketMgr() : nullptr) mgr->close();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    // Runs work left over from the closing window while the test's clock and kill hooks are still
    // in place.
    dispatch::runMainQueueUntilIdle();
    WdSDKFlowLogManager::setCrashReportHandler({});
    setWallClockForTesting({});
    QvIMProcessHelper::setKillActionForTesting({});
    QvMeetingManager::shared().myself()->setRole(0);
    QvPreSocketObj::setProcessListForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }

  // The downcast holds because RtcWindowCtl creates no other kind of root. Null once the window
  // controller is released.
  RtcRoot* root() const { return windowCtl_ ? static_cast<RtcRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  QWidget* window() const { return windowCtl_->window(); }

 public:
  // The host's view of what the link sent, by command.
  static std::vector<json> hostGot(const std::string& command) {
    std::vector<json> found;
    // The object check comes first because value() would throw on a request with another kind of
    // body.
    for (const json& m : peer_->call("GET", "requests"))
      if (m["json"].is_object() && m["json"].value("command", "") == command) found.push_back(m["json"]);
    return found;
  }

 protected:
  void advance(dispatch::Duration by) {
    // Work already queued runs before the clock moves, so a delay it starts counts from the old
    // time; the second drain runs what has come due.
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
    clock_->advance(by);
    QCoreApplication::processEvents();
    dispatch::runMainQueueUntilIdle();
  }

  // Timers tick once per advance: step through the seconds.
  void advanceSeconds(int count) {
    // advanceSeconds(5) gives a one-second repeating timer five ticks, where a single advance of
    // five seconds gives it one.
    for (int i = 0; i < count; ++i) advance(std::chrono::seconds(1));
  }

  // The leading :: is needed: this member hides the free function of the same name.
  int toastsSaying(const std::string& text) const { return ::toastsSaying(*window(), text); }

  // A successful first entry, as the bridge reports it.
  void enter() {
    // Calls the controller directly, not through the cloud, and runs what it queued before
    // returning.
    root()->onRtcEnterRoom(120);
    dispatch::runMainQueueUntilIdle();
  }

  static std::unique_ptr<testsupport::ReferenceServer> peer_;
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  // Members are built in declaration order, so the manual clock is in force before the manager and
  // the window are created.
  dispatch::ScopedClock scopedClock_{clock_};
  // Declared before cloud_, which points to it, as cloud_ is before manager_; destruction runs the
  // other way round.
  testsupport::RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_ = QvMeetingManager::createForTesting();
  // Separate from clock_: advance() does not move it, a test stores a new value.
  std::shared_ptr<std::atomic<int64_t>> wallNow_ = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
  std::vector<std::string> crashReports_;
  int kills_ = 0;
  std::shared_ptr<RtcWindowCtl> windowCtl_;
};

// Being inline lets several test sources include this header without a duplicate definition.
inline std::unique_ptr<testsupport::ReferenceServer> RootRtcTest::peer_;

}  // namespace root_rtc_test
