#include "platform/ui/tracking_area.h"

#include <QEvent>
#include <QMouseEvent>

namespace platform::ui {

TrackingArea::TrackingArea(QWidget* view) : QObject(view), view_(view) {
  view->setMouseTracking(true);
  view->setAttribute(Qt::WA_Hover);
  view->installEventFilter(this);
}

bool TrackingArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      if (onEnter_) onEnter_();
      break;
    case QEvent::Leave:
      if (onExit_) onExit_();
      break;
    case QEvent::MouseMove:
      if (onMove_) onMove_(static_cast<QMouseEvent*>(event)->position());
      break;
    default:
      break;
  }
  return false;
}

}  // namespace platform::ui
