#pragma once

#include <QSizeF>
#include <QString>

#include <memory>

namespace platform::ui {
class ViewController;
class Window;
}  // namespace platform::ui

// The window of its own that a meeting-time dialog takes while the local user
// shares the screen: a HUD window centred on the main screen, instead of a
// sheet over the meeting window that the viewers would see.
class QvIMOwnWindow {
 public:
  // An empty title leaves the window untitled; `activate` also brings the
  // application to the front.
  void show(const std::shared_ptr<platform::ui::ViewController>& dialog, const QSizeF& size,
            const QString& title = QString(), bool activate = false);
  // Orders the window out; false when the dialog has none (it is a sheet).
  bool close();
  std::shared_ptr<platform::ui::Window> window() const { return window_.lock(); }

 private:
  std::weak_ptr<platform::ui::Window> window_;
};
