#pragma once

#include "app/core/qv_window_controller.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class NSLabel;
class QvIMFocusViewAlertCtrl;
class QvIMSensitiveAlertCtrl;
class QvIMSheetStyleVC;
class QvIMToastView;
class QvMeetingSocketCommandMgr;
class QvPreMeetingSocketMgr;
class QWidget;

namespace platform::ui {
class Box;
class Button;
class ImageView;
}  // namespace platform::ui

// The attendee's waiting-room window. While it is shown the session
// configuration holds it as meetingWindowCtl, which keeps it alive; it ends
// through releaseSourceAndClose(), which hands the outcome to the finish
// handler. It keeps a meeting socket and a host link of its own while it
// waits. Main thread only; own it through a shared_ptr.
class QvIMWaitRoomRootViewCtrl : public platform::ui::ViewController,
                                 public QvWindowController,
                                 public QvIMSocketConnectionObjectDelegate,
                                 private platform::ui::WindowDelegate {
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
  static constexpr const char* kLeaveReason = "离开等候室";
  static constexpr const char* kRemovedType = "2";
  static constexpr const char* kRemovedReason = "移除";
  static constexpr const char* kAdmittedType = "3";
  static constexpr const char* kAdmittedReason = "准入";

  // Delays before the window closes, in seconds.
  static constexpr int kAdmittedCloseSeconds = 1;
  static constexpr int kLeftCloseSeconds = 1;
  static constexpr int kRemovedCloseSeconds = 3;
  // The longest the finish handler waits for the host to have its notice.
  static constexpr int kQuitNoticeWaitSeconds = 1;

  static constexpr const char* kLogoImageName = "qvim_waitroom_logo";
  static constexpr const char* kRemovedMessage = "您已被主持人移出当前会议";
  static constexpr const char* kForceOccupyMessage = "您已经在其他设备加入会议,当前设备被移出会议";
  static constexpr const char* kMeetingEndedMessage = "主持人已结束当前会议";
  static constexpr const char* kRemoteLoginMessage = "您的帐号已在其它设备登录";

  QvIMWaitRoomRootViewCtrl();
  ~QvIMWaitRoomRootViewCtrl() override;
  QvIMWaitRoomRootViewCtrl(const QvIMWaitRoomRootViewCtrl&) = delete;
  QvIMWaitRoomRootViewCtrl& operator=(const QvIMWaitRoomRootViewCtrl&) = delete;

  // This controller, not just its view-controller base.
  std::shared_ptr<QvIMWaitRoomRootViewCtrl> shared_from_this();
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak_from_this();

  void setFinishWaitBlock(FinishWaitBlock block) { finishWaitBlock_ = std::move(block); }
  const FinishWaitBlock& finishWaitBlock() const { return finishWaitBlock_; }

  // Stores the controller as meetingWindowCtl and opens the window; loading
  // the view connects the meeting socket and the host link.
  void showWaitRoomView();
  // Once only: hides the window, gives up meetingWindowCtl, disconnects the
  // meeting socket and calls the finish handler: true for kExitAdmitted at
  // once; false for any other code once "Notify_Quit_Meeting" has gone to
  // the host, or kQuitNoticeWaitSeconds later at the latest.
  void releaseSourceAndClose(int code);
  // The leave button and the window's close button: asks "确定离开会议?".
  void leaveAction();
  // The confirmed leave: the service is told, and the waiting room ends when
  // it agrees; without an open socket it ends at once.
  void leaveWaitRoom();

  // The host link, then the meeting socket to wsUrl with "&joinWaitingRoom=true".
  void connectWebSocket();

  // None before showWaitRoomView().
  QWidget* window() const override;
  const std::shared_ptr<platform::ui::Window>& mainWindow() const { return mainWindow_; }
  // Once set, every later releaseSourceAndClose() does nothing.
  bool ignoreNext() const { return ignoreNext_; }
  void setIgnoreNext(bool value) { ignoreNext_ = value; }
  // The waiting room has ended (releaseSourceAndClose() has run).
  bool ended() const { return ended_.load(); }
  bool isProcessingRemoteLogin() const { return isProcessingRemoteLogin_; }
  // The end-of-meeting warning, once shown.
  const std::shared_ptr<QvIMSensitiveAlertCtrl>& senseAlert() const { return senseAlert_; }
  // The leave confirmation while it is up.
  std::shared_ptr<QvIMSheetStyleVC> leaveSheet() const { return leaveSheet_.lock(); }

  NSLabel* loadLab() const { return loadLab_; }
  NSLabel* titleLab() const { return titleLab_; }
  NSLabel* numberLab() const { return numberLab_; }
  NSLabel* nameLab() const { return nameLab_; }
  platform::ui::ImageView* loadingImg() const { return loadingImg_; }
  platform::ui::Button* leaveBtn() const { return leaveBtn_; }
  // The leave button's fill.
  platform::ui::Box* leaveArea() const { return leaveArea_; }

  const std::shared_ptr<QvIMSocketConnectionObject>& meetingSocket() const { return meetingSocket_; }
  const std::shared_ptr<QvMeetingSocketCommandMgr>& socketCommandMgr() const { return commandMgr_; }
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
  void viewDidLoad() override;
  // The command layer over the meeting socket; tests put a recorded link under it.
  virtual std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr();
  // Whether a command sent now reaches the service.
  virtual bool meetingSocketIsOpen() const;
  // Tells the host the waiting room ends; `sent` once the notice has gone out.
  virtual void notifyHostOfQuit(std::function<void()> sent);

 private:
  void setupPreModuleSocket(std::function<void()> opened);
  void setupSocketCommandManager();
  void setupSubview();
  void layoutSubviews();
  void onPreModuleConnectionLost();
  void __onRemoteLogin();
  void onNotifyWaitingRoomEnterMeeting(const std::string& targetAccountId);
  void onResponseQuitWaitingRoom(bool result);
  void onNotifyRemoveWaitingRoom(const std::string& targetAccountId);
  void onForceOccupy();
  void onNotifyLeave();
  void onNtyEndMeetingInfo(const nlohmann::json& data);
  void showSuccessMessage(const char* text);
  void showFailureMessage(const char* text);
  // releaseSourceAndClose(code) after `delaySeconds`, unless the controller has gone.
  void closeLater(int delaySeconds, int code);
  void finishOnce(bool admitted);
  // The notice names this attendee (or nobody in particular).
  static bool isForMe(const std::string& targetAccountId);

  // platform::ui::WindowDelegate: the window never closes by itself.
  bool windowShouldClose() override;

  std::shared_ptr<platform::ui::Window> mainWindow_;
  FinishWaitBlock finishWaitBlock_;
  bool finished_ = false;
  bool ignoreNext_ = false;
  std::atomic<bool> ended_{false};
  bool isProcessingRemoteLogin_ = false;
  // The user's leave went out and the service has not answered it yet.
  bool leaveRequested_ = false;
  std::shared_ptr<QvIMSensitiveAlertCtrl> senseAlert_;
  std::weak_ptr<QvIMSheetStyleVC> leaveSheet_;
  platform::ui::ImageView* loadingImg_ = nullptr;
  NSLabel* loadLab_ = nullptr;
  NSLabel* titleLab_ = nullptr;
  NSLabel* numberLab_ = nullptr;
  NSLabel* nameLab_ = nullptr;
  platform::ui::Button* leaveBtn_ = nullptr;
  platform::ui::Box* leaveArea_ = nullptr;
  QWidget* upperRule_ = nullptr;
  QWidget* lowerRule_ = nullptr;
  NSLabel* captions_[3] = {nullptr, nullptr, nullptr};
  std::shared_ptr<QvIMSocketConnectionObject> meetingSocket_;
  std::shared_ptr<QvMeetingSocketCommandMgr> commandMgr_;
  std::unique_ptr<QvPreMeetingSocketMgr> preMeetingSocketMgr_;
  platform::foundation::ObserverToken connectionLostToken_;

  // Connection tips (main thread, except alreadyEnd_ which the socket reads).
  // Runs the body on the main queue if the controller still lives then.
  void onMainWhileAlive(std::function<void(QvIMWaitRoomRootViewCtrl&)> body);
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
