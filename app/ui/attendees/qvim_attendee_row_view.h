#pragma once

#include <QWidget>

// The row view of the attendee lists and of the transcript list: the row's
// cell spans the whole row, whatever frame it was given.
//
// Cells are shared (the models keep a reference to the row that shows
// them): a cell held by a shared_ptr is let go, not deleted, when its row
// view goes, so scrolling a row away never frees a cell someone still holds.
class QvIMAttendeeRowView : public QWidget {
 public:
  explicit QvIMAttendeeRowView(QWidget* parent = nullptr);
  ~QvIMAttendeeRowView() override;

  // Each cell child at x 0 and the row's full width, keeping y and height;
  // other children are left alone.
  void layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
};
