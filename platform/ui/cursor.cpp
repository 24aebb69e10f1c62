/*
 * Maps the two pointer shapes to Qt cursors and back; a null view is ignored when setting and
 * reads as arrow.
 */
#include "platform/ui/cursor.h"

#include <QCursor>
#include <QWidget>

namespace platform::ui {

void setCursor(QWidget* view, Cursor cursor) {
  if (!view) return;
  view->setCursor(cursor == Cursor::kPointingHand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

Cursor cursorOf(const QWidget* view) {
  return view && view->cursor().shape() == Qt::PointingHandCursor ? Cursor::kPointingHand : Cursor::kArrow;
}

}  // namespace platform::ui
