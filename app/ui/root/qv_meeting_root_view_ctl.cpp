/*
 * Controls the root view of a meeting window: it builds the layered views, links the client to its
 * host and to the meeting socket, and turns window events into layout changes. viewDidLoad() fixes
 * the order, with views first, then the delegate, observers and host link, and the room entry
 * last. Callbacks that can outlive the controller hold a weak pointer and lock it when they run,
 * so none of them keeps it alive. The full-screen state is read from the window's style mask,
 * while a few flags carry work over from one window event to a later one.
 */
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/qvim_feedback_model.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"
#include "app/ui/dialogs/qvim_feedback_vc.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/kit/qvim_window_bar.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

void rootLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void rootLog(const QString& text) { rootLog(text.toStdString()); }
void rootLog(const char* text) { rootLog(std::string(text)); }

std::string flagText(bool value) { return value ? "1" : "0"; }

// Lets the delays be written as fractions of a second; whatever is finer than one tick of Duration
// is cut off.
platform::dispatch::Duration seconds(double value) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(value));
}

// The video area, the header and the foot menu lie above the idle watcher and
// take their own clicks; the watcher still hears every movement over them.
class MouseMoveRelay final : public QObject {
 public:
  // Parented to the area, so it is deleted with it, and Qt drops a destroyed filter by itself.
  // Being installed on the application, it sees the events of every widget on the main thread, not
  // just those of the area.
  MouseMoveRelay(QWidget* area, QvMouseView* watcher) : QObject(area), area_(area), watcher_(watcher) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type is tested first because this runs for each event the application delivers. The
    // result is false on every path, so the event still reaches its target.
    if (event->type() != QEvent::MouseMove || !area_ || !watcher_) return false;
    // Qt also delivers mouse events to window objects that are not widgets; the cast turns those
    // into null and they are skipped.
    auto* widget = qobject_cast<QWidget*>(watched);
    // The watcher's own moves reach it directly.
    if (!widget || widget == watcher_ || (widget != area_ && !area_->isAncestorOf(widget))) return false;
    // The event's local position belongs to the widget under the pointer, so the global one is
    // mapped into the watcher before its rectangle is tested.
    const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
    if (watcher_->rect().contains(watcher_->mapFromGlobal(global).toPoint())) watcher_->mouseMoved();
    return false;
  }

 private:
  // Both pointers become null when their widget is deleted, which eventFilter() checks before
  // using them.
  QPointer<QWidget> area_;
  QPointer<QvMouseView> watcher_;
};

}  // namespace

QvMeetingRootViewCtl::QvMeetingRootViewCtl() = default;

// Reads the fields directly: the loadingView() accessor would create an overlay just to destroy
// it, and weakSelf() cannot be used once the last owner has gone.
QvMeetingRootViewCtl::~QvMeetingRootViewCtl() {
  std::fprintf(stderr, "%s\n", kDeallocLine);
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  center.removeObserver(connectionLostToken_);
  center.removeObserver(footClickToken_);
  if (preModuleSocketMgr_) preModuleSocketMgr_->close();
  if (wsObj_) wsObj_->disconnect();
  if (inviteWindow_) inviteWindow_->orderOut();
  // The settings window and the device menus go with the meeting window they belong to.
  if (const auto settings = settingsVc()) settings->dismissWindow();
  for (const auto& menu : {microPopMenu(), cameraPopMenu()})
    if (menu) menu->dismissSelf();
  // An overlay no window took is still ours.
  if (loadingView_ && !loadingView_->parentWidget()) delete loadingView_.data();
}

// Needs an existing shared_ptr owner. In the constructor shared_from_this() would throw
// std::bad_weak_ptr, which is why the callbacks are wired in viewDidLoad() and later.
std::weak_ptr<QvMeetingRootViewCtl> QvMeetingRootViewCtl::weakSelf() {
  return std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this());
}

bool QvMeetingRootViewCtl::amiScreenSharing() const { return QvMeetingScreenShareState::amiScreenSharing(); }

QWidget* QvMeetingRootViewCtl::loadView() {
  auto* view = new QWidget();
  view->resize(kViewWidth, kViewHeight);
  return view;
}

void QvMeetingRootViewCtl::viewDidLoad() {
  ViewController::viewDidLoad();
  // Dialogs and toasts find the meeting's root controller here.
  QvMeetingScreenShareState::setRootViewController(shared_from_this());
  tryMaintainCameraAndMicPermission();
  checkAppVersion();
  setupFeedbackModel();

  QWidget* root = view();
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, QvIMColor::_blackish());
  root->setPalette(palette);
  // Without this a child widget does not paint its own palette background, and the colour set
  // above would not show.
  root->setAutoFillBackground(true);

  setupView();
  // Comes after setupView() so that the reported time, counted from the window's creation,
  // includes building the views.
  reportWindowRenderTime();
  reqMgr_ = WdSDKUserAuthentication::create();
  QvMeetingManager::shared().setUserStateDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this()));

  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  // The block holds a weak pointer because the destructor is what removes this observer; a strong
  // one would keep the controller alive and the destructor would never run.
  footClickToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      kFootMenuClickNotification, [weak](const platform::foundation::Notification& notification) {
        // Posted from the foot menu's buttons, on the main thread.
        if (auto self = weak.lock()) self->footDidClickAtion(notification);
      });
  setUpConnectWithPreModule();
  queryAvailableLanguage();
  // Last, so that the user state delegate, the observers and the host link's handlers are in place
  // before the room can answer.
  enterRoomActionIfNeed();
}

void QvMeetingRootViewCtl::setupFeedbackModel() {
  feedbackModel_ = std::make_shared<QvIMFeedbackModel>();
  // A null model means the query gave nothing, and the configured flag keeps its earlier value.
  feedbackModel_->queryDisplayFeedback([](const std::shared_ptr<QvIMFeedbackModel>& model) {
    if (model) QvMeetingSdkConfig::shared().setDisplayFeedback(model->displayFeedback());
  });
  // The model keeps the tip itself.
  feedbackModel_->queryExternalInfo([](const std::shared_ptr<QvIMFeedbackModel>&) {});
}

void QvMeetingRootViewCtl::reportWindowRenderTime() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseWindowRender, room.windowCreateTime(),
                                                 room.meetingId(), QvMeetingSdkConfig::shared().accountId(),
                                                 room.pmi());
}

// --- Host link ---

void QvMeetingRootViewCtl::setUpConnectWithPreModule() {
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  // Registered before the link is opened, so that a connection lost during the first attempt is
  // heard too. The handler moves to the main queue and locks the controller only there.
  connectionLostToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvPreSocketObj::kConnectionLostNotification, [weak](const platform::foundation::Notification&) {
        platform::dispatch::mainQueue()->async([weak] {
          if (auto self = weak.lock()) self->onPreModuleConnectionLost();
        });
      });
  setupPreModuleSocket([weak](bool opened) {
    // The link reports on its own queue; the report reads the room's state
    // on the main thread.
    WdSDKCommonTool::performOnMainThread([weak, opened] {
      // The controller may have gone between the link's report and this block's turn on the main
      // thread.
      auto self = weak.lock();
      if (!self) return;
      rootLog(QString::fromUtf8(kLogSetupPreModuleResult).arg(opened ? 1 : 0));
      // Sent only while the link is open: after a failed first attempt it is lost.
      self->preModuleSocketMgr_->notifyPreModuleRoomEnteredErrCodeMsg(true, 0, kRoomEnteredMsg);
    });
  });
}

void QvMeetingRootViewCtl::setupPreModuleSocket(std::function<void(bool opened)> completion) {
  // A repeated call keeps the manager and gives it new handlers. They are set before open(), so a
  // notice that arrives as soon as the link is up finds them.
  if (!preModuleSocketMgr_) preModuleSocketMgr_ = std::make_unique<QvPreMeetingSocketMgr>();
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  // The link calls these on its own queue; the work belongs to the main thread.
  preModuleSocketMgr_->setOnNotifyActiveMeeting([weak] {
    WdSDKCommonTool::performOnMainThread([weak] {
      if (auto self = weak.lock()) self->onNotifyActiveMeeting();
    });
  });
  preModuleSocketMgr_->setOnNotifyQuitMeeting([weak] {
    WdSDKCommonTool::performOnMainThread([weak] {
      if (auto self = weak.lock()) self->onNotifyQuitMeeting();
    });
  });
  // The completion moves into the link's callback and runs on the link's queue, so a caller that
  // touches views has to change thread itself, as setUpConnectWithPreModule() does. An empty
  // completion also skips the log line.
  preModuleSocketMgr_->open([completion = std::move(completion)](bool opened) {
    if (!completion) return;
    rootLog(kLogPreModuleOpen);
    completion(opened);
  });
}

void QvMeetingRootViewCtl::onPreModuleConnectionLost() { QvMeetingManager::shared().cleanState(); }

void QvMeetingRootViewCtl::onNotifyActiveMeeting() {
  // While this user shares a screen the request is dropped, and the window is neither activated
  // nor brought forward.
  if (amiScreenSharing()) return;
  rootLog(kLogActiveMeeting);
  const auto window = mainWindow();
  if (!window) return;
  platform::ui::activateIgnoringOtherApps(window->widget());
  window->makeKeyAndOrderFront();
}

void QvMeetingRootViewCtl::onNotifyQuitMeeting() {
  rootLog(kLogQuitMeeting);
  leaveMeetingForce(false);
}

void QvMeetingRootViewCtl::meetingManagerDidCleanState() {}

// The two flags give three stages. Completion is tested first, so a finished entry goes through
// the exit button's path even while enterRoomCalled_ is still set.
void QvMeetingRootViewCtl::onMeetingWindowDidPressClose() {
  // In a meeting, closing asks as the exit button does; the clean-up ends the process.
  if (onEnterRoomComplete_) {
    qvimFootMenuDidPressExit();
    return;
  }
  // While the entry is asked for or failing there is no meeting to confirm:
  // closing leaves the room at once, so the host is told.
  if (enterRoomCalled_) {
    leaveMeetingForce(false);
    return;
  }
  // No entry was asked for yet, so there is nothing to leave: closing ends
  // the client through the normal termination path.
  isLeavingMeeting_ = true;
  // exit() only asks the event loop to stop and then returns. isLeavingMeeting_ is set before it,
  // so a socket that drops meanwhile is told not to reconnect.
  QCoreApplication::exit(0);
}

// --- Meeting socket ---

void QvMeetingRootViewCtl::connectWebSocket() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // Each call makes a new connection object. The room, the command manager and the delegate are
  // attached before the connect, so that the first message has a receiver.
  wsObj_ = QvIMSocketConnectionObject::create();
  room.setMeetingSocket(wsObj_);
  setupSocketCommandManager();
  attachSocketDelegate();
  // A missing address is passed on as an empty string.
  wsObj_->connectWithUrl(room.wsUrl().value_or(""));
}

bool QvMeetingRootViewCtl::qvimSocketShouldStopReconnect() const {
  // Logs the five flags one by one, since the combined result would not tell which of them stopped
  // the reconnecting.
  rootLog("[mac-rtc][mac-websocket] qvimSocketShouldStopReconnect - isLeavingMeeting:" + flagText(isLeavingMeeting_) +
          " isMERVOExitingRoom:" + flagText(isMERVOExitingRoom_) + " isNotifyLeave:" + flagText(isNotifyLeave_) +
          " isExitingRoom:" + flagText(isExitingRoom_) +
          " isProcessingRemoteLogin:" + flagText(isProcessingRemoteLogin_));
  // One flag is enough to stop; reconnecting goes on only while all five are false.
  return isLeavingMeeting_ || isMERVOExitingRoom_ || isNotifyLeave_ || isExitingRoom_ || isProcessingRemoteLogin_;
}

// --- Base views ---

void QvMeetingRootViewCtl::setupView() {
  // The order matters: setupUI() gives the views their parents, and setupLayout() then pins them
  // to those parents.
  setupUI();
  setupLayout();
}

QvMouseView* QvMeetingRootViewCtl::mouseView() {
  if (!mouseView_) {
    mouseView_ = new QvMouseView();
    // The mouse view finds this controller through the meeting window.
    QvMouseView::setConfigBottomMenuShowFlagHandler(
        [](QvMeetingRootViewCtl& root, bool show) { root.configBottomMenuShowFlag(show); });
  }
  return mouseView_.data();
}

QvMeetingFocusView* QvMeetingRootViewCtl::meetingFocusView() {
  if (!meetingFocusView_) {
    // This size is only a starting value; setupLayout() pins the view to the root's edges.
    auto* focus = new QvMeetingFocusView(QRect(0, 0, kFocusViewWidth, kFocusViewHeight), meetingManager());
    const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
    focus->setCallbackWithFocusViewDidClick([weak](const std::shared_ptr<QvDownTitleModel>& row,
                                                   const std::shared_ptr<QvMUserModel>& user, int64_t videoType) {
      auto self = weak.lock();
      // The command needs both the clicked row and its user; without either, the click is ignored.
      if (!self || !row || !user) return;
      rootLog(QString::fromUtf8(kLogTileCommand).arg(QString::fromStdString(user->userId()), row->title()));
      // Stored before the command is handled, so that code reading videoType_ on the way sees the
      // layout of the clicked tile.
      self->setVideoType(static_cast<uint64_t>(videoType));
      self->configDownTitleViewClickWithDownModel(row, user);
    });
    focus->setCallbackWithMeetFocusViewDidClick([weak] {
      auto self = weak.lock();
      if (!self) return;
      // The wanted state is the opposite of the window's present one, read at the moment of the
      // click. With no window it counts as not full screen.
      const bool full = isWindowInFullScreenMode(self->mainWindow().get());
      rootLog(full ? kLogTileExitsFullScreen : kLogTileEntersFullScreen);
      self->tryEnterFullScreen(!full);
    });
    meetingFocusView_ = focus;
  }
  return meetingFocusView_.data();
}

QvIMLoadingView* QvMeetingRootViewCtl::loadingView() {
  // Created without a parent. setupUI() hands it to the window if there is one; otherwise the
  // destructor has to delete it.
  if (!loadingView_) loadingView_ = new QvIMLoadingView();
  return loadingView_.data();
}

void QvMeetingRootViewCtl::setupUI() {
  // Set before the first layout, because the resize handler lays out the tiles only for this type.
  videoType_ = kVideoTypeFocus;
  QWidget* root = view();
  // Changing a widget's parent hides it, so each setParent() here is followed by a show(). The
  // mouse view goes in first and the focus view is raised above it.
  mouseView()->setParent(root);
  mouseView()->show();
  meetingFocusView()->setParent(root);
  meetingFocusView()->show();
  meetingFocusView()->raise();
  new MouseMoveRelay(root, mouseView());
  if (const auto window = mainWindow()) {
    // The overlay goes into the window's content view rather than this controller's own, and is
    // raised above what is already there.
    loadingView()->setParent(platform::ui::contentView(window->widget()));
    loadingView()->show();
    loadingView()->raise();
  }
}

void QvMeetingRootViewCtl::setupLayout() {
  QWidget* root = view();
  platform::ui::pinToEdges(mouseView(), root);
  // The focus view's top lies at offset 0: the header is laid over it.
  platform::ui::pinToEdges(meetingFocusView(), root);
  if (loadingView()->parentWidget()) platform::ui::pinToEdges(loadingView(), loadingView()->parentWidget());
}

// --- Header, foot menu and window bar ---

void QvMeetingRootViewCtl::setupHeaderView() {
  // A second call leaves the existing header alone, so the delegate and the geometry hook are set
  // once per header.
  if (headerView_) return;
  QWidget* root = view();
  auto* header = new QvIMHeaderView(root);
  // Top, leading and trailing edges on the view, 32 high.
  platform::ui::followSuperview(header, root, [header, root] {
    header->setGeometry(0, 0, root->width(), QvIMHeaderView::kHeight);
  });
  header->setActionDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this()));
  // The window may already be full screen when the header is made, so the button takes its state
  // from the window and does not wait for the next resize.
  header->updateFullScreenBtn(isWindowInFullScreenMode(mainWindow().get()));
  header->show();
  header->raise();
  headerView_ = header;
}

void QvMeetingRootViewCtl::qvimHeaderViewDidClickFullScreenBtn() {
  // Toggles the window directly, without the panel narrowing and the repeat guard of
  // tryEnterFullScreen().
  if (const auto window = mainWindow()) window->toggleFullScreen();
}

void QvMeetingRootViewCtl::setupFootMenu() {
  // A menu that already exists is refreshed, not rebuilt, and so keeps its place and delegate.
  if (footMenu_) {
    if (QvIMFootMenu* menu = qvimFootMenu()) menu->refreshDisplay();
    return;
  }
  QWidget* root = view();
  auto* menu = new QvIMFootMenu(root);
  menu->setActionDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this()));
  // Leading, trailing and bottom edges on the view, 56 high.
  platform::ui::followSuperview(menu, root, [menu, root] {
    // Measured from the bottom each time the root changes: with a root 680 high, the top of the 56
    // high menu lies at 624.
    menu->setGeometry(0, root->height() - kFootMenuHeight, root->width(), kFootMenuHeight);
  });
  menu->show();
  menu->raise();
  footMenu_ = menu;
}

QWidget* QvMeetingRootViewCtl::titleBarView() const { return nullptr; }

void QvMeetingRootViewCtl::setupWindowBar() {
  QWidget* titleBar = titleBarView();
  // Without a title bar there is nothing to attach to, and an existing bar is kept as it is.
  if (!titleBar || windowBar_) return;
  QWidget* root = view();
  auto* bar = new QvIMWindowBar(QRect(0, root->height(), root->width(), kWindowBarHeight), titleBar);
  bar->setTitle(QString());
  // Below the window's buttons.
  bar->lower();
  platform::ui::followSuperview(bar, titleBar, [bar, titleBar] {
    bar->setGeometry(0, 0, titleBar->width(), kWindowBarHeight);
  });
  bar->show();
  windowBar_ = bar;
}

QvIMWindowBar* QvMeetingRootViewCtl::windowBar() const { return windowBar_.data(); }

QvIMAudioWrongView* QvMeetingRootViewCtl::audioInfoView() const { return audioInfoView_.data(); }

void QvMeetingRootViewCtl::setAudioInfoView(QvIMAudioWrongView* view) {
  audioInfoView_ = view;
  // Placed at once, because the next resize or bar change may be a long way off. Passing null just
  // clears the field, as the placing returns early.
  placeAudioInfoView();
}

int QvMeetingRootViewCtl::audioInfoBottomOffset() const { return audioInfoBottom_; }

void QvMeetingRootViewCtl::placeAudioInfoView() {
  QvIMAudioWrongView* notice = audioInfoView_.data();
  if (!notice || !notice->parentWidget()) return;
  // The bottom edge sits `audioInfoBottom_` from the superview's bottom (negative: above it).
  const int parentHeight = notice->parentWidget()->height();
  // Only the vertical position changes. With a parent 680 high, an offset of -60 and a notice 40
  // high, the top comes to 680 - 60 - 40 = 580.
  notice->move(notice->x(), parentHeight + audioInfoBottom_ - notice->height());
}

QvIMToastView* QvMeetingRootViewCtl::mervoBrokenToast() const { return mervoBrokenToast_.data(); }
void QvMeetingRootViewCtl::setMervoBrokenToast(QvIMToastView* toast) { mervoBrokenToast_ = toast; }
QvIMToastView* QvMeetingRootViewCtl::wsBrokenToast() const { return wsBrokenToast_.data(); }
void QvMeetingRootViewCtl::setWsBrokenToast(QvIMToastView* toast) { wsBrokenToast_ = toast; }
QvIMToastView* QvMeetingRootViewCtl::mervoWeakToast() const { return mervoWeakToast_.data(); }
void QvMeetingRootViewCtl::setMervoWeakToast(QvIMToastView* toast) { mervoWeakToast_ = toast; }

// --- Window events ---

void QvMeetingRootViewCtl::windowFrameResizeActionWithFrameSize(const QSizeF&) {
  // Only the speaker layout lays out the focus view's tiles.
  if (videoType_ == kVideoTypeFocus && meetingFocusView_ && !meetingFocusView_->isHidden())
    meetingFocusView_->updateSubviewsLayout();
  // Decided by the style mask and not by the new size, so a window merely enlarged to fill the
  // screen keeps its bars.
  const bool fullScreen = isWindowInFullScreenMode(mainWindow().get());
  if (headerView_) {
    headerView_->updateFullScreenBtn(fullScreen);
    headerView_->setHidden(fullScreen);
  }
  if (footMenu_) footMenu_->setHidden(fullScreen);
  // The offset must change before placeAudioInfoView() runs, since that is where it is read.
  audioInfoBottom_ = fullScreen ? kAudioInfoBottomWithoutBars : kAudioInfoBottomWithBars;
  placeAudioInfoView();
  updateWindowTitleBarVisibility(fullScreen);
  if (meetingFocusView_) meetingFocusView_->onMainWindowFullScreen(fullScreen);
  // A resize can shift whatever is placed relative to the window, so it ends with the same step as
  // a move.
  windowMoveAction();
}

// windowMoveAction and windowWillMiniaturizeAction: with the subtitle window
// (qv_meeting_root_view_ctl_subtitles.cpp).

void QvMeetingRootViewCtl::windowDidDeminiaturizeAction() { windowMoveAction(); }

void QvMeetingRootViewCtl::narrowWindowForClosedPanel() {
  const auto item = attendeeVcItem();
  // Makes repeated calls harmless: tryEnterFullScreen() and windowEnterFullScreenAction() both
  // come here during one transition, and the second finds the panel collapsed and takes no more
  // width off.
  if (!item || item->isCollapsed()) return;
  item->setCollapsed(true);
  const auto window = mainWindow();
  if (!window) return;
  // Same origin and height.
  QRectF frame = window->frame();
  // Takes off the width the open panel used: a window 1200 wide with a panel of 300 would become
  // 900.
  frame.setWidth(frame.width() - kPanelWidth);
  window->setFrame(frame);
  window->widget()->update();
}

void QvMeetingRootViewCtl::tryEnterFullScreen(bool enter) {
  if (isWindowInFullScreenMode(mainWindow().get()) == enter) {
    rootLog(kLogFullScreenRepeated);
    return;
  }
  if (omitFullScreenAction_) {
    rootLog(kLogFullScreenTooOften);
    return;
  }
  // Set before the timer starts and cleared only by it, so further requests are refused for the
  // whole delay, however soon the transition ends.
  omitFullScreenAction_ = true;
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  platform::dispatch::mainQueue()->after(seconds(kFullScreenGuardSeconds), [weak] {
    if (auto self = weak.lock()) self->omitFullScreenAction_ = false;
  });
  // Comes before the toggle, so that the frame saved on entering is already the one without the
  // panel.
  narrowWindowForClosedPanel();
  const auto window = mainWindow();
  if (!window) return;
  // In front whichever application is active.
  window->widget()->raise();
  window->toggleFullScreen();
}

void QvMeetingRootViewCtl::windowEnterFullScreenAction() {
  rootLog(kLogWillEnterFullScreen);
  narrowWindowForClosedPanel();
  // Saved after the narrowing; both exit handlers restore the frame under this name.
  if (const auto window = mainWindow()) window->saveFrameUsingName(kFullScreenFrameName);
  // The menu may have been hidden with the pointer idle. Once the style mask reports full screen,
  // the resize handler hides it again.
  if (footMenu_) footMenu_->setHidden(false);
}

void QvMeetingRootViewCtl::windowExitFullScreenAction() {
  rootLog(kLogWillExitFullScreen);
  if (const auto window = mainWindow()) window->setFrameUsingName(kFullScreenFrameName);
}

void QvMeetingRootViewCtl::windowDidExitFullScreenAction() {
  rootLog(kLogDidExitFullScreen);
  // Applied a second time now that the transition is over, as the frame set at its start may not
  // have lasted through it.
  if (const auto window = mainWindow()) window->setFrameUsingName(kFullScreenFrameName);
  // A selection put off until the window was back to normal size is made now, after the frame is
  // restored, so it works with the final width.
  if (needReselect_) {
    toggleCommunityViewWithTopIndex(selectType_);
    needReselect_ = false;
  }
  // Set by presentFeedbackInfo() when its sheet was confirmed in full screen. Cleared first, so
  // one confirmation opens the host's page once and later exits do not repeat it.
  if (needTellPreModel_) {
    needTellPreModel_ = false;
    if (preModuleSocketMgr_) preModuleSocketMgr_->notifyPreModuleOpenFeedback();
  }
}

// Called through the mouse view's handler. Bars, page buttons and the audio notice change
// together, so the notice does not keep a gap for a hidden menu or lie under a visible one.
void QvMeetingRootViewCtl::configBottomMenuShowFlag(bool show) {
  if (footMenu_) footMenu_->setHidden(!show);
  if (headerView_) headerView_->setHidden(!show);
  if (meetingFocusView_) meetingFocusView_->showVideoPageButton(show);
  audioInfoBottom_ = show ? kAudioInfoBottomWithBars : kAudioInfoBottomWithoutBars;
  placeAudioInfoView();
}

// --- Window operations ---

bool QvMeetingRootViewCtl::isWindowInFullScreenMode(const platform::ui::Window* window) {
  // A null window counts as not full screen, which lets callers pass mainWindow().get() unchecked.
  return window && (window->styleMask() & platform::ui::Window::kFullScreen) != 0;
}

double QvMeetingRootViewCtl::mainScreenWidth() const { return platform::ui::mainScreenFrame().width(); }

// Returns how much wider the window should become for the side panel. Suppose the panel takes 300
// and the expanded minimum is 1200. On a 1920 screen, a window of 940 leaves 980 free and gets
// 300, while one of 1800 leaves 120 and gets 0. On a 1280 screen, a window of 1100 leaves 180 and
// gets 1200 - 1100 = 100.
double QvMeetingRootViewCtl::judgeWhetherWindowNeedExpend() {
  const auto window = mainWindow();
  const double windowWidth = window ? window->frame().width() : 0;
  const double screenWidth = mainScreenWidth();
  // An unknown screen or a missing window counts as no free space, so the answer then depends on
  // the window's width alone.
  const double free = screenWidth > 0 && window ? screenWidth - windowWidth : 0;
  rootLog(QString::fromUtf8(kLogFreeWidth).arg(std::round(free), 0, 'f', 0));
  if (free >= kPanelWidth) return kPanelWidth;
  if (windowWidth > kExpandedMinWidth) return 0;
  const double missing = kExpandedMinWidth - windowWidth;
  rootLog(QString::fromUtf8(kLogBelowExpandedWidth).arg(std::round(missing), 0, 'f', 0));
  return missing;
}

void QvMeetingRootViewCtl::updateWindowTitleBarVisibility(bool fullScreen) {
  if (!fullScreen) return;
  // Without a bar this is null, the steps below find no ancestor either, and only the log line
  // remains.
  QWidget* barSuper = windowBar_ ? windowBar_->parentWidget() : nullptr;
  // Two levels above the bar's superview. For a bar inside A, B, C and then the window, this is C,
  // and the climb below ends at C as well; with one more level D, both C and D are hidden.
  QWidget* third = barSuper && barSuper->parentWidget() ? barSuper->parentWidget()->parentWidget() : nullptr;
  if (third && !third->isWindow()) third->setHidden(true);
  // The topmost ancestor below the window: a window itself is never hidden here.
  QWidget* top = barSuper;
  while (top && top->parentWidget() && !top->parentWidget()->isWindow()) top = top->parentWidget();
  // When the climb does not get past the bar's own superview, nothing is hidden here.
  if (top && top != barSuper) {
    rootLog(QString::fromUtf8(kLogTitleBarRoot)
                .arg(QString::fromUtf8(top->metaObject()->className()))
                .arg(top->isHidden() ? 1 : 0));
    top->setHidden(true);
  } else {
    rootLog(kLogNoTitleBarRoot);
  }
}

void QvMeetingRootViewCtl::footDidClickAtion(const platform::foundation::Notification&) {
  rootLog(kLogFootClick);
  // The menu takes its own clicks, so the mouse view would not count them as activity; restarting
  // its timer here does.
  if (mouseView_) mouseView_->resetTimer();
}

void QvMeetingRootViewCtl::showInviteInWindow() {
  // One invitation window at a time: a second request brings the open one forward.
  if (inviteWindow_) {
    inviteWindow_->makeKeyAndOrderFront();
    return;
  }
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  auto invite = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(true, [weak](bool copied) {
    auto self = weak.lock();
    // The answer may come after the window has been closed, and the toasts need it as their
    // parent.
    if (!self || !self->inviteWindow_) return;
    QWidget* shown = self->inviteWindow_->widget();
    if (copied) {
      QvIMMeetingExtendToast::showSuccessMessage(kInviteCopied, shown);
      // Closes after a delay because the toast sits inside this window and would vanish with it.
      self->closeInviteWindow(true);
      return;
    }
    const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
    if (info && info->lock() == QvIMInviteAttendeeAlertCtrl::kLockedValue) {
      QvIMMeetingExtendToast::showFailureMessage(kInviteLocked, shown);
      self->closeInviteWindow(true);
      return;
    }
    self->closeInviteWindow(false);
  });

  const auto me = QvMeetingManager::shared().myself();
  const QString title = QString::fromUtf8(kInviteTitleFormat)
                            .arg(QString::fromStdString(me ? me->name() : std::string()),
                                 QString::fromStdString(QvMeetingCrtRoomInfoMgr::shared().meetingTitle()));
  // The title wraps at a fixed width, so a long name or meeting title makes the window taller.
  // Rounding up keeps a fraction of a pixel from cutting the last line.
  const double titleHeight =
      WdSDKCommonTool::getStringHeight(title.toStdString(), kInviteTitleWidth, kInviteTitleFontSize);
  const double height = std::ceil(titleHeight) + kInviteExtraHeight;

  auto window = platform::ui::Window::create(platform::ui::Window::kTitled | platform::ui::Window::kClosable);
  window->setContentViewController(invite);
  const QRectF screen = platform::ui::mainScreenFrame();
  window->setFrame(QRectF((screen.width() - kInviteWidth) / 2, (screen.height() - height) / 2, kInviteWidth, height));
  window->makeKeyAndOrderFront();
  window->widget()->setFixedSize(kInviteWidth, static_cast<int>(height));
  window->setTitle(QString::fromUtf8(kInviteWindowTitle));
  inviteWindow_ = std::move(window);
}

void QvMeetingRootViewCtl::closeInviteWindow(bool delayed) {
  // Shared by the immediate and the delayed path. It checks the controller and the window again
  // when it runs, since either can go during the delay.
  const auto close = [](const std::weak_ptr<QvMeetingRootViewCtl>& weak) {
    auto self = weak.lock();
    if (!self || !self->inviteWindow_) return;
    self->inviteWindow_->orderOut();
    self->inviteWindow_.reset();
  };
  if (!delayed) {
    close(weakSelf());
    return;
  }
  platform::dispatch::mainQueue()->after(seconds(kInviteCloseDelaySeconds),
                                         [close, weak = weakSelf()] { close(weak); });
}

void QvMeetingRootViewCtl::presentFeedbackInfo() {
  // A sheet that is still alive blocks a second one. feedbackVc_ holds it weakly, so the block
  // ends by itself when the sheet is released.
  if (feedbackVc_.lock()) return;
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  const QString info = QString::fromStdString(feedbackModel_ ? feedbackModel_->externalInfo().value_or("") : "");
  QStringList marked{QString::fromUtf8(kFeedbackConfirm)};
  const std::optional<std::string> phone =
      platform::foundation::UserDefaults::standard().stringForKey(kCustomerServicePhoneKey);
  // The phone number is marked in the text only when one is stored and not empty; the confirm
  // label is marked either way.
  if (phone && !phone->empty()) marked.push_back(QString::fromStdString(*phone));
  auto sheet = QvIMFeedBackSheetVC::initWithTitle(
      QString::fromUtf8(kFeedbackTitle), info, marked,
      QString::fromUtf8(kFeedbackCancel), QString::fromUtf8(kFeedbackConfirm), [weak](bool confirmed) {
        auto self = weak.lock();
        if (!self || !confirmed) return;
        if (WdSDKCommonTool::meetRootWindowIsFull()) {
          // The host opens its page once the window has left full screen.
          self->needTellPreModel_ = true;
          // The request to the host is finished by windowDidExitFullScreenAction(), so the flag
          // must be set before the exit starts.
          self->tryEnterFullScreen(false);
          return;
        }
        if (self->preModuleSocketMgr_) self->preModuleSocketMgr_->notifyPreModuleOpenFeedback();
      });
  feedbackVc_ = sheet;
  sheet->presentOnVc(shared_from_this());
}

void QvMeetingRootViewCtl::presentFeedbackH5() {
  // Guards against a second page in the same way as the sheet above, with a weak pointer of its
  // own, so the two do not block each other.
  if (feedbackVcInternal_.lock()) return;
  const auto model = std::make_shared<QvIMFeedbackModel>();
  auto page = QvIMFeedbackVc::create();
  // The model made here serves only to supply the page's address, so this works even without
  // feedbackModel_.
  page->setUrlStr(QString::fromStdString(model->feedbackH5Addr()));
  feedbackVcInternal_ = page;
  page->setPreferredContentSize(QSizeF(kFeedbackPageWidth, kFeedbackPageHeight));
  presentViewControllerAsSheet(page);
}
