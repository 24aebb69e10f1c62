/*
 * Moves the window with a left-button drag: the press stores cursor and window positions, each
 * move applies the difference, and the release ends the drag before running its action.
 */
#include "app/ui/kit/qv_table_view.h"

#include <QDebug>
#include <QMouseEvent>

QvTableView::QvTableView(QWidget* parent) : QTableView(parent) {}

// Not passed to the table, so a press selects no row.
void QvTableView::mousePressEvent(QMouseEvent* event) {
  qInfo().noquote() << QString::fromUtf8(kLogMouseDown);
  if (mouseDownCanMoveWindow() && event->button() == Qt::LeftButton) {
    dragging_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    windowOrigin_ = window()->pos();
  }
  event->accept();
}

void QvTableView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Global positions do not shift with the window: pressed at x 100, now at 130, a window from 40
  // goes to 70.
  window()->move(windowOrigin_ + event->globalPosition().toPoint() - pressGlobal_);
  event->accept();
}

void QvTableView::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  event->accept();
  if (mouseUpAction_) mouseUpAction_();
}
