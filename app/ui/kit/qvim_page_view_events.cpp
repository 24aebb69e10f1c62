/*
 * Turns the show, hide and resize events of a view, and width changes of a list, into callbacks by
 * means of Qt event filters. The object watches the view from construction on, while the list is
 * given later and can be replaced. Events are only observed and go on to their receiver.
 */
#include "app/ui/kit/qvim_page_view_events.h"

#include <QEvent>
#include <QResizeEvent>

#include <utility>

QvIMPageViewEvents::QvIMPageViewEvents(QWidget* view, Hooks hooks)
    : QObject(view), view_(view), hooks_(std::move(hooks)) {
  view->installEventFilter(this);
}

void QvIMPageViewEvents::watchList(QWidget* list) {
  // The former list is let go first, so one list at a time is watched; null only ends the
  // watching.
  if (list_) list_->removeEventFilter(this);
  list_ = list;
  if (list_) list_->installEventFilter(this);
}

void QvIMPageViewEvents::detach() {
  if (view_) view_->removeEventFilter(this);
  if (list_) list_->removeEventFilter(this);
  hooks_ = {};
}

bool QvIMPageViewEvents::eventFilter(QObject* watched, QEvent* event) {
  const auto run = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  if (watched != view_) {
    if (event->type() == QEvent::Resize && list_ && watched == list_) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      // Any change of width counts, narrowing included; a change of height alone does not.
      if (resize->oldSize().width() != resize->size().width()) run(hooks_.listWidened);
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::Show: run(hooks_.appear); break;
    case QEvent::Hide: run(hooks_.disappear); break;
    case QEvent::Resize: run(hooks_.frameChanged); break;
    default: break;
  }
  return false;
}
