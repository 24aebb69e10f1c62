/*
 * Sets the label up in the frame constructor, to which the parent-only one delegates with an empty
 * frame.
 */
#include "app/ui/kit/ns_label.h"

NSLabel::NSLabel(QWidget* parent) : NSLabel(QRect(), parent) {}

NSLabel::NSLabel(const QRect& frame, QWidget* parent) : platform::ui::TextField(parent) {
  setGeometry(frame);
  setDrawsBackground(false);
  setLineBreakMode(platform::ui::LineBreakMode::kTruncateTail);
  setMaximumNumberOfLines(1);
  setEnabled(false);
}
