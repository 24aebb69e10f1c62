/*
 * Stretches a row's cells whenever the row is resized or one of the listed events arrives, and
 * detaches shared cells before Qt deletes the row's remaining children. Both jobs tell cells from
 * other children by their dynamic type.
 */
#include "app/ui/attendees/qvim_attendee_row_view.h"

#include <QEvent>

#include "app/ui/attendees/qvim_master_in_meeting_cell.h"
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"

namespace qvim_attendee_row {

bool isRowCell(QObject* child) {
  return dynamic_cast<QvIMMasterInMeetingCell*>(child) != nullptr ||
         dynamic_cast<QvIMMasterInWaitRoomCell*>(child) != nullptr;
}

// A cell some shared_ptr owns; deleting it with the row would free it under
// its holders.
bool isSharedCell(QObject* child) {
  // weak_from_this is expired for a cell that no shared_ptr ever owned, so such a cell stays with
  // the row and is deleted with it.
  if (auto* meeting = dynamic_cast<QvIMMasterInMeetingCell*>(child)) return !meeting->weak_from_this().expired();
  if (auto* waiting = dynamic_cast<QvIMMasterInWaitRoomCell*>(child)) return !waiting->weak_from_this().expired();
  return false;
}

}  // namespace qvim_attendee_row

QvIMAttendeeRowView::QvIMAttendeeRowView(QWidget* parent) : QWidget(parent) {}

QvIMAttendeeRowView::~QvIMAttendeeRowView() {
  // A copy, because setParent(nullptr) takes the cell out of the list being walked.
  const QObjectList children = this->children();
  for (QObject* child : children) {
    if (!qvim_attendee_row::isSharedCell(child)) continue;
    auto* cell = static_cast<QWidget*>(child);
    cell->hide();
    cell->setParent(nullptr);
  }
}

void QvIMAttendeeRowView::layout() {
  for (QObject* child : children()) {
    if (!qvim_attendee_row::isRowCell(child)) continue;
    auto* cell = static_cast<QWidget*>(child);
    cell->setGeometry(0, cell->y(), width(), cell->height());
  }
}

void QvIMAttendeeRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout();
}

bool QvIMAttendeeRowView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A cell added to a row that already has its size brings no resize, so these events trigger the
  // layout instead.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest ||
      event->type() == QEvent::Show)
    layout();
  return handled;
}
