/*
 * Turns a widget's enter, leave and mouse-move events into callbacks, for the whole view or for a
 * zone inside it. With an empty zone the view's own events are passed on directly; otherwise each
 * pointer position is compared with inside_ to find crossings. The filter only observes, so the
 * view still handles its events.
 */
#include "platform/ui/tracking_area.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>

namespace platform::ui {

TrackingArea::TrackingArea(QWidget* view) : TrackingArea(view, QRectF()) {}

TrackingArea::TrackingArea(QWidget* view, const QRectF& zone) : QObject(view), view_(view), zone_(zone) {
  // Without tracking, moves arrive only while a button is held.
  view->setMouseTracking(true);
  view->setAttribute(Qt::WA_Hover);
  view->installEventFilter(this);
}

bool TrackingArea::contains(const QPointF& point) const { return zone_.isEmpty() || zone_.contains(point); }

// A zone smaller than its view is entered and left by the pointer's moves,
// not by the view's own enter and leave.
void TrackingArea::pointerAt(const QPointF& point) {
  // For a zone from x 0 to 50, moves to 10, 20 and 60 give one enter, two moves and one exit.
  const bool in = contains(point);
  if (in && !inside_) {
    inside_ = true;
    if (onEnter_) onEnter_();
  } else if (!in && inside_) {
    inside_ = false;
    if (onExit_) onExit_();
  }
  if (in && onMove_) onMove_(point);
}

bool TrackingArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      if (zone_.isEmpty()) {
        inside_ = true;
        if (onEnter_) onEnter_();
      } else {
        const QPointF at = static_cast<QEnterEvent*>(event)->position();
        if (contains(at) && !inside_) {
          inside_ = true;
          if (onEnter_) onEnter_();
        }
      }
      break;
    case QEvent::Leave:
      // A zone already left by a move does not report its exit again.
      if (zone_.isEmpty() || inside_) {
        inside_ = false;
        if (onExit_) onExit_();
      }
      break;
    case QEvent::MouseMove:
      if (zone_.isEmpty()) {
        if (onMove_) onMove_(static_cast<QMouseEvent*>(event)->position());
      } else {
        pointerAt(static_cast<QMouseEvent*>(event)->position());
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace platform::ui
