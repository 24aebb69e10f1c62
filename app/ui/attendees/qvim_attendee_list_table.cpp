/*
 * Turns pointer events over the table into row reports for its owner. Enter and move go through
 * rowAtPoint to pointerAtRow, which calls the action before it stores the new row, while exit
 * reports no row directly. The events come from a tracking area that is deleted and made again on
 * each resize.
 */
#include "app/ui/attendees/qvim_attendee_list_table.h"

#include <QCursor>
#include <QResizeEvent>

#include "platform/ui/tracking_area.h"

QvIMAttendeeListTable::QvIMAttendeeListTable(QWidget* parent) : platform::ui::TableView(parent) {
  tableArea();
  lastEnter_ = kNoRow;
}

platform::ui::TrackingArea* QvIMAttendeeListTable::tableArea() {
  if (!tableArea_) {
    // An empty zone follows the table's bounds whatever their size; the
    // area reports whether or not the window is key.
    tableArea_ = new platform::ui::TrackingArea(this);
    // The enter callback carries no position, so the cursor's is mapped into the table.
    tableArea_->setOnEnter([this] { mouseEntered(mapFromGlobal(QCursor::pos())); });
    tableArea_->setOnExit([this] { mouseExited(); });
    tableArea_->setOnMove([this](const QPointF& point) { mouseMoved(point); });
  }
  return tableArea_;
}

void QvIMAttendeeListTable::updateTrackingAreas() {
  // The QPointer turns null on this delete, which is what makes tableArea build a new one.
  delete tableArea_.data();
  tableArea();
}

void QvIMAttendeeListTable::resizeEvent(QResizeEvent* event) {
  platform::ui::TableView::resizeEvent(event);
  updateTrackingAreas();
}

int64_t QvIMAttendeeListTable::rowAtPoint(const QPointF& point) const {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0) return kNoRow;
  // With 64-high rows, a point at y 138 falls in row 2.
  const RowRange range = rowsInRect(QRectF(point.x(), point.y(), 1, 1));
  return range.length > 0 ? range.location : kNoRow;
}

void QvIMAttendeeListTable::pointerAtRow(int64_t row) {
  if (row == kNoRow) {
    // Repeats on every move outside the rows.
    if (mouseAction_) mouseAction_(kNoRow);
    lastEnter_ = kNoRow;
    return;
  }
  if (row == lastEnter_) return;
  if (mouseAction_) mouseAction_(row);
  lastEnter_ = row;
}

void QvIMAttendeeListTable::mouseMoved(const QPointF& point) {
  // Dropped without a report, so lastEnter_ keeps its row until an exit or a later move.
  if (point.x() < 0 || point.y() < 0) return;
  pointerAtRow(rowAtPoint(point));
}

void QvIMAttendeeListTable::mouseEntered(const QPointF& point) { pointerAtRow(rowAtPoint(point)); }

void QvIMAttendeeListTable::mouseExited() {
  if (mouseAction_) mouseAction_(kNoRow);
  lastEnter_ = kNoRow;
}
