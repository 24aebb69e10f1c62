#pragma once

#include "platform/foundation/notification_center.h"

#include <QPointer>

#include <memory>

class QvPreMeetingSocketMgr;
class QWidget;

// The in-meeting root view controller: owns the meeting window's content.
// Main thread only.
class QvMeetingRootViewCtl {
 public:
  // Test and deployment setting: the host link's address instead of the
  // host's fixed local port, read once at the first view load.
  static constexpr const char* kHostLinkUrlEnv = "CORANDEL_HOST_LINK_URL";

  static constexpr const char* kLogActiveMeeting = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
  static constexpr const char* kLogQuitMeeting = "[mac-rtc] 会前模型 onNotifyQuitMeeting";

  QvMeetingRootViewCtl();
  virtual ~QvMeetingRootViewCtl();
  QvMeetingRootViewCtl(const QvMeetingRootViewCtl&) = delete;
  QvMeetingRootViewCtl& operator=(const QvMeetingRootViewCtl&) = delete;

  // Made and loaded on first use; whoever hosts it becomes its Qt parent.
  QWidget* view();
  bool isViewLoaded() const { return !view_.isNull(); }

  // YES exactly while the local user shares the screen.
  bool amiScreenSharing() const { return false; }
  // The window's close button and the Quit menu end up here.
  virtual void onMeetingWindowDidPressClose();
  // The RTC bridge finished its final clean-up; the process ends soon.
  virtual void meetingManagerDidCleanState();

  // None before the view has loaded.
  QvPreMeetingSocketMgr* preMeetingSocketMgr() const { return preMeetingSocketMgr_.get(); }

 protected:
  virtual void viewDidLoad();
  // The host asked to bring the meeting to the front.
  virtual void onNotifyActiveMeeting();
  // The host asked the meeting to quit.
  virtual void onNotifyQuitMeeting();

 private:
  void openHostLink();

  QPointer<QWidget> view_;
  std::unique_ptr<QvPreMeetingSocketMgr> preMeetingSocketMgr_;
  platform::foundation::ObserverToken connectionLostToken_;
  // Lets link handlers that outlive this controller find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
