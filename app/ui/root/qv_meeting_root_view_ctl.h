#pragma once

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/window_chrome/qv_meeting_window_event_delegate.h"
#include "platform/foundation/notification_center.h"

#include <QPointer>

#include <memory>

class QvIMSocketConnectionObject;
class QvMeetingSocketCommandMgr;
class QvPreMeetingSocketMgr;
class QWidget;

// The in-meeting root view controller: owns the meeting window's content.
// Main thread only.
class QvMeetingRootViewCtl : public QvMeetingManager_meeting_state_delegete, public QvMeetingWindowEventDelegate {
 public:
  static constexpr const char* kLogActiveMeeting = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
  static constexpr const char* kLogQuitMeeting = "[mac-rtc] 会前模型 onNotifyQuitMeeting";

  QvMeetingRootViewCtl();
  ~QvMeetingRootViewCtl() override;
  QvMeetingRootViewCtl(const QvMeetingRootViewCtl&) = delete;
  QvMeetingRootViewCtl& operator=(const QvMeetingRootViewCtl&) = delete;

  // Made and loaded on first use; whoever hosts it becomes its Qt parent.
  QWidget* view();
  bool isViewLoaded() const { return !view_.isNull(); }

  // YES exactly while the local user shares the screen.
  bool amiScreenSharing() const { return false; }
  // The window's close button and the Quit menu end up here.
  void onMeetingWindowDidPressClose() override;
  // The RTC bridge finished its final clean-up; the process ends soon.
  virtual void meetingManagerDidCleanState();

  // None before the view has loaded.
  QvPreMeetingSocketMgr* preMeetingSocketMgr() const { return preMeetingSocketMgr_.get(); }
  const std::shared_ptr<QvIMSocketConnectionObject>& meetingSocket() const { return meetingSocket_; }
  const std::shared_ptr<QvMeetingSocketCommandMgr>& socketCommandMgr() const { return socketCommandMgr_; }

  // The meeting socket answers this before each reconnect attempt: YES ends
  // the repair while the meeting is being left or ended.
  bool qvimSocketShouldStopReconnect() const;

 protected:
  virtual void viewDidLoad();
  // The host asked to bring the meeting to the front.
  virtual void onNotifyActiveMeeting();
  // The host asked the meeting to quit.
  virtual void onNotifyQuitMeeting();

 private:
  class SocketDelegate;

  void openHostLink();
  // The meeting socket to wsUrl of the current room, with its command layer.
  void setupMeetingSocket();
  void setupSocketCommandManager();

  QPointer<QWidget> view_;
  std::unique_ptr<QvPreMeetingSocketMgr> preMeetingSocketMgr_;
  platform::foundation::ObserverToken connectionLostToken_;
  std::shared_ptr<QvIMSocketConnectionObject> meetingSocket_;
  std::shared_ptr<SocketDelegate> socketDelegate_;
  std::shared_ptr<QvMeetingSocketCommandMgr> socketCommandMgr_;
  // What ends the meeting socket's repair.
  bool isLeavingMeeting_ = false;
  bool isExitingMeetingRoom_ = false;
  bool wasToldToLeave_ = false;
  bool isExitingRtcRoom_ = false;
  bool isHandlingRemoteLogin_ = false;
  // Lets link handlers that outlive this controller find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
