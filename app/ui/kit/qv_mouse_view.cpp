/*
 * Watches the mouse over the meeting view and asks the root controller to show or hide its bars. A
 * tracking area reports moves; each one shows the bars and starts the countdown afresh, and when
 * it runs out the hide request goes out. Both requests pass through configBottomMenuShowFlag to
 * one handler shared by all instances. Enter and exit go to the view's own block and leave the
 * countdown alone.
 */
#include "app/ui/kit/qv_mouse_view.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/ui/tracking_area.h"

#include <chrono>

namespace {

QvMouseView::BottomMenuShowHandler& bottomMenuShowHandler() {
  static QvMouseView::BottomMenuShowHandler handler;
  return handler;
}

}  // namespace

void QvMouseView::setConfigBottomMenuShowFlagHandler(BottomMenuShowHandler handler) {
  bottomMenuShowHandler() = std::move(handler);
}

QvMouseView::QvMouseView(QWidget* parent) : QWidget(parent) { updateTrackingAreas(); }

QvMouseView::~QvMouseView() {
  // A view that is gone never hides the bars.
  if (mouseMoveTimer_) mouseMoveTimer_->cancel();
}

void QvMouseView::updateTrackingAreas() {
  // The old area goes first, or every resize would add one more and each move would be reported
  // several times. The QPointer is null on the first call, and deleting null does nothing.
  delete trackingArea_.data();
  auto* area = new platform::ui::TrackingArea(this);
  area->setOnEnter([this] { mouseEntered(); });
  area->setOnExit([this] { mouseExited(); });
  area->setOnMove([this](const QPointF&) { mouseMoved(); });
  trackingArea_ = area;
}

void QvMouseView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new area is made for the new size.
  updateTrackingAreas();
}

void QvMouseView::mouseEntered() {
  if (mouseEnteredOrExitedBlock_) mouseEnteredOrExitedBlock_(kMouseEntered);
}

void QvMouseView::mouseExited() {
  if (mouseEnteredOrExitedBlock_) mouseEnteredOrExitedBlock_(kMouseExited);
}

// The platform has already handled the move event by the time the area reports it.
void QvMouseView::mouseMoved() { resetTimer(); }

void QvMouseView::resetTimer() {
  configBottomMenuShowFlag(true);
  mouseMoveTimeInterval_ = kMouseMoveTimeInterval;
  // Cancelled before it is replaced, so an earlier countdown cannot hide the bars during a later
  // one.
  if (mouseMoveTimer_) mouseMoveTimer_->cancel();
  mouseMoveTimer_.reset();

  namespace dispatch = platform::dispatch;
  mouseMoveTimer_ = dispatch::createTimerSource(dispatch::mainQueue());
  // The timer stores the handler, so a shared pointer captured there would make the timer keep
  // itself alive.
  std::weak_ptr<dispatch::TimerSource> timer = mouseMoveTimer_;
  mouseMoveTimer_->setEventHandler([this, timer] {
    // One shot: the timer is done once it fires. Cancelling in the destructor
    // keeps `this` valid here.
    if (auto fired = timer.lock(); fired && fired == mouseMoveTimer_) {
      mouseMoveTimer_->cancel();
      // isTimerRunning() reads this pointer, so clearing it marks the countdown as over.
      mouseMoveTimer_.reset();
    }
    handleMouseStoppedMoving();
  });
  const auto interval = std::chrono::duration_cast<dispatch::Duration>(
      std::chrono::duration<double>(mouseMoveTimeInterval_));
  mouseMoveTimer_->setTimer(interval, dispatch::kForever, dispatch::Duration::zero());
  mouseMoveTimer_->resume();
}

void QvMouseView::handleMouseStoppedMoving() { setMouseCursor(); }

// Changes no cursor despite its name; it is the last step of the idle path.
void QvMouseView::setMouseCursor() { configBottomMenuShowFlag(false); }

void QvMouseView::configBottomMenuShowFlag(bool show) {
  // Looked up on each call and held until the end, so the window controller outlives the use of
  // root. With no meeting window, no root or no handler the request is dropped.
  const auto windowCtl = QvMeetingSdkConfig::shared().meetingWindowCtl();
  auto* meetingWindow = dynamic_cast<QvMeetingWindowCtl*>(windowCtl.get());
  QvMeetingRootViewCtl* root = meetingWindow ? meetingWindow->rootViewCtl() : nullptr;
  if (root && bottomMenuShowHandler()) bottomMenuShowHandler()(*root, show);
}

platform::ui::TrackingArea* QvMouseView::trackingArea() const { return trackingArea_.data(); }
