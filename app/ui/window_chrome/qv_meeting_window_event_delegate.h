#pragma once

#include <QSizeF>

#include <memory>

class QvIMRightCommunityViewController;
namespace platform::ui {
class SplitViewController;
class SplitViewItem;
class ViewController;
class Window;
}  // namespace platform::ui

// What the meeting window controller hands to and forwards to the controller
// of its content (the root controller). Every method is optional; all run on
// the main thread.
class QvMeetingWindowEventDelegate {
 public:
  virtual ~QvMeetingWindowEventDelegate() = default;

  // Set-up once the window has loaded, in this order: the window, the split
  // controller, the panel (asked once), the panel's split item. The receiver
  // keeps them weakly.
  virtual void setMainWindow(const std::shared_ptr<platform::ui::Window>& /*window*/) {}
  virtual void setSplitVc(const std::shared_ptr<platform::ui::SplitViewController>& /*splitVc*/) {}
  // The right-hand panel; without one the window holds an empty 360 pane.
  virtual std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() { return nullptr; }
  virtual void setAttendeeVcItem(const std::shared_ptr<platform::ui::SplitViewItem>& /*item*/) {}

  // The window's events, forwarded with no other work.
  virtual void windowMoveAction() {}
  // The end of a live resize, with the window frame's size.
  virtual void windowFrameResizeActionWithFrameSize(const QSizeF& /*size*/) {}
  virtual void windowWillMiniaturizeAction() {}
  virtual void windowDidDeminiaturizeAction() {}
  virtual void windowEnterFullScreenAction() {}
  virtual void windowExitFullScreenAction() {}
  virtual void windowDidExitFullScreenAction() {}
  // The close button (or the window manager's close request): the window
  // stays; the receiver decides how the meeting ends.
  virtual void onMeetingWindowDidPressClose() {}
};
