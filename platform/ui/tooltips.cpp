/*
 * Sets a view's visibility, then re-applies its direct children's tooltips; a null view is
 * ignored.
 */
#include "platform/ui/tooltips.h"

#include <QWidget>

namespace platform::ui {

void setHiddenRefreshingTooltips(QWidget* view, bool hidden) {
  if (!view) return;
  view->setHidden(hidden);
  for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QString tip = child->toolTip();
    if (tip.isEmpty()) continue;
    // The copy in tip outlives this clearing.
    child->setToolTip(QString());
    child->setToolTip(tip);
  }
}

}  // namespace platform::ui
