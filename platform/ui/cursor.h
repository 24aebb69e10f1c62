#pragma once

class QWidget;

namespace platform::ui {

// The pointer shapes the client sets on hover.
enum class Cursor { kArrow, kPointingHand };

// Sets the shape shown while the pointer is over `view` (and its children
// without one of their own).
void setCursor(QWidget* view, Cursor cursor);
// The shape set on `view`; arrow when none was set.
Cursor cursorOf(const QWidget* view);

}  // namespace platform::ui
