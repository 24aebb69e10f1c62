#pragma once

#include "app/core/qv_window_controller.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/foundation/notification_center.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QvIMFocusViewAlertCtrl;
class QvIMToastView;
class QvMeetingSocketCommandMgr;
class QvPreMeetingSocketMgr;
class QWidget;

// The attendee's waiting-room window. While it is shown the session
// configuration holds it as meetingWindowCtl, which keeps it alive; it ends
// through releaseSourceAndClose(), which hands the outcome to the finish
// handler. It keeps a meeting socket and a host link of its own while it
// waits. Main thread only; own it through a shared_ptr.
class QvIMWaitRoomRootViewCtrl : public QvWindowController,
                                 public QvIMSocketConnectionObjectDelegate,
                                 public std::enable_shared_from_this<QvIMWaitRoomRootViewCtrl> {
 public:
  using FinishWaitBlock = std::function<void(bool admitted)>;

  // Exit codes of releaseSourceAndClose().
  static constexpr int kExitAdmitted = -1;
  static constexpr int kExitLeft = 0;
  static constexpr int kExitRemoved = 1;

  static constexpr int kWidth = 960;
  static constexpr int kHeight = 656;
  static constexpr const char* kBackgroundColor = "2D3033";

  static constexpr const char* kJoinWaitingRoomSuffix = "&joinWaitingRoom=true";
  // What the host is told when the waiting room ends other than by admission.
  static constexpr const char* kQuitNoticeText = "等候室离开会议";
  // The type and reason of the leave sent to the service.
  static constexpr const char* kLeaveType = "1";
  static constexpr const char* kLeaveReason = "主动离开等候室";

  QvIMWaitRoomRootViewCtrl();
  ~QvIMWaitRoomRootViewCtrl() override;
  QvIMWaitRoomRootViewCtrl(const QvIMWaitRoomRootViewCtrl&) = delete;
  QvIMWaitRoomRootViewCtrl& operator=(const QvIMWaitRoomRootViewCtrl&) = delete;

  void setFinishWaitBlock(FinishWaitBlock block) { finishWaitBlock_ = std::move(block); }
  const FinishWaitBlock& finishWaitBlock() const { return finishWaitBlock_; }

  // Stores the controller as meetingWindowCtl, opens the window, and (the
  // first time) connects the meeting socket and the host link.
  void showWaitRoomView();
  // Once only: hides the window, gives up meetingWindowCtl, disconnects the
  // meeting socket and calls the finish handler: true for kExitAdmitted at
  // once; false for any other code after "Notify_Quit_Meeting" has gone to
  // the host.
  void releaseSourceAndClose(int code);
  // The user or the host leaves: the service is told, and the waiting room
  // ends when it confirms; without an open socket it ends at once.
  void leaveWaitRoom();

  // The waiting room's meeting socket to wsUrl with "&joinWaitingRoom=true".
  void connectWebSocket();

  // None before showWaitRoomView().
  QWidget* window() const override;
  // The controller's own view, loaded on first use.
  QWidget* view();
  // Once set, every later releaseSourceAndClose() does nothing.
  bool ignoreNext() const { return ignoreNext_; }
  void setIgnoreNext(bool value) { ignoreNext_ = value; }
  // The waiting room has ended (releaseSourceAndClose() has run).
  bool ended() const { return ended_.load(); }

  const std::shared_ptr<QvIMSocketConnectionObject>& meetingSocket() const { return meetingSocket_; }
  QvPreMeetingSocketMgr* preMeetingSocketMgr() const { return preMeetingSocketMgr_.get(); }

  // Meeting socket delegate. The connection tips live in
  // qvim_wait_room_root_view_ctrl_tips.cpp; the two exits beside the handlers.
  // The first open is told apart from the later ones, and each reconnection
  // start is reported.
  bool respondsToQvimSocketConnSuccess() const override { return true; }
  bool respondsToQvimSocketReconnectStart() const override { return true; }
  void qvimSocketConnSuccess() override;
  void qvimSocketReconnectSuccess() override;
  void qvimSocketNetworkAvailable(bool available) override;
  bool qvimSocketShouldStopReconnect() override;
  void qvimSocketReconnectStart() override;
  void qvimSocketReconnectFail() override;
  void qvimSocketDidReceiveMeetingEnd() override;
  void qvimSocketDidReceiveMeetingRemoteLogin() override;

  // Levels of the connection tips and alerts.
  static constexpr int kNetworkTipLevel = 1;
  static constexpr int kServiceTipLevel = 2;
  // The tip and the reconnection alert on screen, if any.
  QvIMToastView* netBrokenToast() const;
  std::shared_ptr<QvIMFocusViewAlertCtrl> wsTimeoutAlert() const;
  // The host ended the meeting: reconnection stops.
  bool alreadyEnd() const { return alreadyEnd_.load(); }

 protected:
  virtual void viewDidLoad();

 private:
  class Window;

  void setupSocketCommandManager();
  void openHostLink();
  // Runs the method on the main queue while this controller lives.
  std::function<void()> onMain(void (QvIMWaitRoomRootViewCtrl::*method)());
  void hostAskedToQuit();
  void hostAskedToActivate();
  void hostLinkLost();
  void end(int code);
  // The notice names this attendee (or nobody in particular).
  static bool isForMe(const std::string& targetAccountId);

  std::unique_ptr<Window> mainWindow_;
  QWidget* view_ = nullptr;  // owned by the window once hosted
  FinishWaitBlock finishWaitBlock_;
  bool ignoreNext_ = false;
  std::atomic<bool> ended_{false};
  std::shared_ptr<QvIMSocketConnectionObject> meetingSocket_;
  std::shared_ptr<QvMeetingSocketCommandMgr> commandMgr_;
  std::unique_ptr<QvPreMeetingSocketMgr> preMeetingSocketMgr_;
  platform::foundation::ObserverToken connectionLostToken_;

  // Connection tips (main thread, except alreadyEnd_ which the socket reads).
  class SheetAnchor;
  // Runs the body on the main queue, holding the controller until it has run.
  void onMainHolding(std::function<void(QvIMWaitRoomRootViewCtrl&)> body);
  void connSuccessOnMain();
  void reconnectSuccessOnMain();
  void networkAvailableOnMain(bool available);
  void reconnectStartOnMain();
  void reconnectFailOnMain();
  void showConnectionTip(int level);
  void dismissConnectionTip();
  void dismissReconnectAlert();
  void showReconnectAlert(int level, bool leaveOnly);
  void retryAfterAlert(int level);
  // What alerts are presented on: the window holds no view controller of its own.
  const std::shared_ptr<SheetAnchor>& alertPresenter();
  std::shared_ptr<SheetAnchor> alertPresenter_;
  // Each 5-second check belongs to the loss or the reconnection that started it.
  unsigned networkLossCount_ = 0;
  unsigned reconnectStartCount_ = 0;
  bool wsMark_ = false;
  bool firstReconnect_ = false;
  bool wsReconnect_ = false;
  bool networkMark_ = false;
  bool networkReconnect_ = false;
  QPointer<QvIMToastView> netBrokenToast_;
  std::weak_ptr<QvIMFocusViewAlertCtrl> wsTimeoutAlert_;
  std::atomic<bool> alreadyEnd_{false};
};
