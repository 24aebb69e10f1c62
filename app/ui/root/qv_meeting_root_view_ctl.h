#pragma once

#include <QPointer>

class QWidget;

// The in-meeting root view controller: owns the meeting window's content.
// Main thread only.
class QvMeetingRootViewCtl {
 public:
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

 protected:
  virtual void viewDidLoad();

 private:
  QPointer<QWidget> view_;
};
