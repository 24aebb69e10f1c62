/*
 * Reparents a view, pins it to the holder's edges and shows it, since Qt hides a widget when its
 * parent changes.
 */
#include "app/ui/kit/qvim_show_view.h"

#include "platform/ui/geometry.h"

void QvIMShowView::addSubview(QWidget* view) {
  if (!view) return;
  view->setParent(this);
  platform::ui::pinToEdges(view, this);
  view->show();
}
