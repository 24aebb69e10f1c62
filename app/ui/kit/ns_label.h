#pragma once

#include "platform/ui/text_field.h"

// The read-only single-line label of every panel: no background, no bezel,
// not editable, not selectable, tail truncation, one line.
class NSLabel : public platform::ui::TextField {
 public:
  explicit NSLabel(QWidget* parent = nullptr);
  explicit NSLabel(const QRect& frame, QWidget* parent = nullptr);

  // An empty string for an empty (or null) text.
  void setText(const QString& text) { setStringValue(text); }
  QString text() const { return stringValue(); }
  void setTextAlignment(Qt::Alignment alignment) { setAlignment(alignment); }
  Qt::Alignment textAlignment() const { return alignment(); }
};
