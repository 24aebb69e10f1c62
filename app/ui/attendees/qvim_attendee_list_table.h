#pragma once

#include "platform/ui/table_view.h"

#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <functional>

namespace platform::ui {
class TrackingArea;
}

// The in-meeting list: tells its owner which row the pointer is over, so
// the owner can give that row its hover look. Main thread.
class QvIMAttendeeListTable : public platform::ui::TableView {
 public:
  static constexpr int64_t kNoRow = -1;

  // The newly hovered row, or -1 once the pointer is over no row. Called
  // before lastEnter changes, so lastEnter still names the previous row.
  using MouseAction = std::function<void(int64_t)>;

  explicit QvIMAttendeeListTable(QWidget* parent = nullptr);

  void setMouseAction(MouseAction action) { mouseAction_ = std::move(action); }
  const MouseAction& mouseAction() const { return mouseAction_; }
  int64_t lastEnter() const { return lastEnter_; }
  void setLastEnter(int64_t row) { lastEnter_ = row; }

  // Made on first use over the bounds of that moment.
  platform::ui::TrackingArea* tableArea();
  // Drops the tracking area and puts a new one over the current bounds.
  void updateTrackingAreas();

  // The pointer, in the table's own coordinates.
  void mouseMoved(const QPointF& point);
  void mouseEntered(const QPointF& point);
  void mouseExited();

  // The row under the point, -1 for none.
  int64_t rowAtPoint(const QPointF& point) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pointerAtRow(int64_t row);

  MouseAction mouseAction_;
  int64_t lastEnter_ = kNoRow;
  QPointer<platform::ui::TrackingArea> tableArea_;
};
