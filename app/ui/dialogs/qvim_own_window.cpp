/*
 * Puts a dialog into a HUD window of its own and later orders it out, holding the window only
 * weakly, so that its lifetime is decided elsewhere.
 */
#include "app/ui/dialogs/qvim_own_window.h"

#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

void QvIMOwnWindow::show(const std::shared_ptr<platform::ui::ViewController>& dialog, const QSizeF& size,
                         const QString& title, bool activate) {
  auto window = platform::ui::Window::create(platform::ui::Window::kHUDWindow);
  if (!title.isEmpty()) window->setTitle(title);
  window->setContentViewController(dialog);
  window->setFrame(platform::ui::centredOnMainScreen(size));
  // Key and in front; the application itself comes forward only when asked.
  window->makeKeyAndOrderFront();
  if (activate) platform::ui::activateIgnoringOtherApps(window->widget());
  window_ = window;
}

// The reference is not cleared, so a repeated close still returns true while the window object
// exists.
bool QvIMOwnWindow::close() {
  auto window = window_.lock();
  if (!window) return false;
  window->orderOut();
  return true;
}
