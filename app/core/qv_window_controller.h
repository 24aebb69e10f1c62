#pragma once

class QWidget;

// The controller of one of the client's top-level windows (the meeting window
// or the waiting room), as the session configuration and the toasts know it.
class QvWindowController {
 public:
  virtual ~QvWindowController() = default;
  virtual QWidget* window() const = 0;
};
