/*
 * Shared parts of the pop menus: hover tint, panel style, a heading that follows its panel, row
 * release, stack replacement and the tracking of the open popover. Rows are only detached here,
 * not deleted, since their owners may put them into another stack. QvIMPopMenuShown refers to its
 * popover weakly, so each use locks it first and treats an expired one as closed.
 */
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"

#include <algorithm>

#include "app/ui/video_layout/menus/qvim_pop_menu_presenter.h"
#include "platform/ui/box.h"
#include "platform/ui/cursor.h"
#include "platform/ui/geometry.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

// The tint is black at the given alpha, so 0.08 darkens a white panel by about 8 percent.
void qvimHoverPopMenuRow(platform::ui::Box* row, bool inside, double hoverAlpha) {
  if (inside) {
    QColor color(Qt::black);
    color.setAlphaF(hoverAlpha);
    row->setFillColor(color);
    platform::ui::setCursor(row, platform::ui::Cursor::kPointingHand);
  } else {
    row->setFillColor(Qt::transparent);
    platform::ui::setCursor(row, platform::ui::Cursor::kArrow);
  }
}

void qvimStylePopMenuPanel(platform::ui::Box* root, double cornerRadius) {
  root->setFillColor(Qt::white);
  root->setCornerRadius(cornerRadius);
  root->setClipsToBounds(true);
}

// The heading is inset on the left, top and right. With an inset of 12, a root 200 wide gives 176;
// a root narrower than 24 gives 0 instead of a negative width.
void qvimFollowPopMenuHeading(QWidget* heading, QWidget* root, int inset, int height) {
  platform::ui::followSuperview(heading, root, [heading, root, inset, height] {
    heading->setGeometry(inset, inset, std::max(0, root->width() - 2 * inset), height);
  });
}

// Accepts null, so a menu whose view was never loaded can call it from its destructor.
void qvimReleasePopMenuRows(platform::ui::StackView* stack) {
  if (!stack) return;
  for (QWidget* row : stack->arrangedSubviews()) {
    stack->removeArrangedSubview(row);
    row->hide();
    // Without this the row would still be a child of the stack and be deleted with it.
    row->setParent(nullptr);
  }
}

// Undoes only the parent link: rows are neither hidden nor taken off the arranged list, and the
// stack must not be null.
void qvimTakeBackPopMenuRows(platform::ui::StackView* stack) {
  for (QWidget* row : stack->arrangedSubviews()) row->setParent(nullptr);
}

// Returns the new stack and also stores it in the caller's pointer. On the first call that pointer
// is null and there is nothing to release.
platform::ui::StackView* qvimReplacePopMenuStack(QWidget* root, QPointer<platform::ui::StackView>& stack,
                                                 const QSizeF& displaySize,
                                                 const std::function<void(platform::ui::StackView*)>& releaseRows,
                                                 std::function<QRect()> frame) {
  auto* fresh = new platform::ui::StackView();
  fresh->setGeometry(0, 0, int(displaySize.width()), int(displaySize.height()));
  fresh->setDistribution(platform::ui::StackView::Distribution::kFillProportionally);
  fresh->setSpacing(0);
  if (stack) {
    // Rows must leave before the old stack does, or they would go with it.
    releaseRows(stack);
    platform::ui::removeFromSuperview(stack);
  }
  fresh->setParent(root);
  // frame is called anew for each layout, so it should compute from the root's current size.
  platform::ui::followSuperview(fresh, root, [fresh, frame = std::move(frame)] { fresh->setGeometry(frame()); });
  // Qt does not show a child added to an already visible parent by itself.
  fresh->show();
  stack = fresh;
  return fresh;
}

std::shared_ptr<platform::ui::Popover> QvIMPopMenuShown::present(
    const std::shared_ptr<platform::ui::ViewController>& menu, const QSizeF& displaySize, QWidget* sourceView,
    platform::ui::RectEdge edge) {
  // Closed first, because the new popover takes over the same controller and its view. Without a
  // source view the old one still closes and the result is null.
  if (auto old = popover_.lock()) old->close();
  auto shown = qvimPresentPopMenu(menu, displaySize, sourceView, edge);
  popover_ = shown;
  return shown;
}

void QvIMPopMenuShown::dismiss() {
  if (auto shown = popover_.lock()) shown->close();
}

// A popover that is still alive but already closed counts as not shown.
bool QvIMPopMenuShown::isShown() const {
  auto shown = popover_.lock();
  return shown && shown->isShown();
}

void QvIMPopMenuShown::fit(platform::ui::ViewController& menu, const QSizeF& displaySize) {
  // Recorded even when nothing is open.
  menu.setPreferredContentSize(displaySize);
  if (auto shown = popover_.lock()) shown->setContentSize(displaySize);
}
