#pragma once

#include <QPointer>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <memory>

#include "platform/ui/popover.h"

class QWidget;
namespace platform::ui {
class Box;
class StackView;
class ViewController;
}  // namespace platform::ui

// What the pop menus share without sharing a base: how a row answers the
// pointer, how a menu rebuilds its stack of rows, and the popover it shows in.

// A row under the pointer is tinted black at `hoverAlpha` with the pointing
// hand; out of it, clear again with the arrow.
void qvimHoverPopMenuRow(platform::ui::Box* row, bool inside, double hoverAlpha);

// The menu's root as its white panel with rounded, clipping corners.
void qvimStylePopMenuPanel(platform::ui::Box* root, double cornerRadius);

// A heading at `inset` from the root's top left, as wide as the root leaves
// with the same inset on the right, `height` high; kept so as root changes.
void qvimFollowPopMenuHeading(QWidget* heading, QWidget* root, int inset, int height);

// A stack that goes lets go of its rows first: they are their items', and
// hidden until a stack takes them again.
void qvimReleasePopMenuRows(platform::ui::StackView* stack);

// Rows that come back move into the new stack; the old one goes empty.
void qvimTakeBackPopMenuRows(platform::ui::StackView* stack);

// A new empty stack in `root`, of the display size, without spacing, in place
// of `stack`, which first gives its rows back through `releaseRows` and goes.
// `frame` places the new stack in root whenever root changes. Stored in
// `stack` and returned.
platform::ui::StackView* qvimReplacePopMenuStack(QWidget* root, QPointer<platform::ui::StackView>& stack,
                                                 const QSizeF& displaySize,
                                                 const std::function<void(platform::ui::StackView*)>& releaseRows,
                                                 std::function<QRect()> frame);

// What a row's choice runs: the menu's handler with the row's index (and
// what the row reports), then the menu closes. Nothing once the menu is gone.
template <class Menu, class... Args>
std::function<void(Args...)> qvimPopMenuChoice(std::weak_ptr<Menu> weak,
                                               std::function<void(long, Args...)> Menu::*handler, long index) {
  return [weak, handler, index](Args... args) {
    auto self = weak.lock();
    if (!self) return;
    if ((*self).*handler) {
      // The handler may close the menu and let go of it.
      auto action = (*self).*handler;
      action(index, args...);
    }
    self->dismissSelf();
  };
}

// The popover a menu shows in, held weakly: the popover holds the menu.
class QvIMPopMenuShown {
 public:
  // Only the newest popover shows the menu: an open one closes first.
  std::shared_ptr<platform::ui::Popover> present(const std::shared_ptr<platform::ui::ViewController>& menu,
                                                 const QSizeF& displaySize, QWidget* sourceView,
                                                 platform::ui::RectEdge edge);
  void dismiss();
  bool isShown() const;
  std::shared_ptr<platform::ui::Popover> popover() const { return popover_.lock(); }
  // The menu's preferred size, and an open popover's too.
  void fit(platform::ui::ViewController& menu, const QSizeF& displaySize);

 private:
  std::weak_ptr<platform::ui::Popover> popover_;
};
