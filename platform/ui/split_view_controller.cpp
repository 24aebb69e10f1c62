#include "platform/ui/split_view_controller.h"

#include <QHBoxLayout>
#include <QWidget>

namespace platform::ui {

std::shared_ptr<SplitViewItem> SplitViewItem::create(std::shared_ptr<ViewController> viewController) {
  return std::shared_ptr<SplitViewItem>(new SplitViewItem(std::move(viewController)));
}

SplitViewItem::SplitViewItem(std::shared_ptr<ViewController> viewController)
    : viewController_(std::move(viewController)) {}

void SplitViewItem::setCollapsed(bool collapsed) {
  if (collapsed == collapsed_) return;
  collapsed_ = collapsed;
  applyVisibility();
  // Observers may drop their tokens (or add others) while they are told.
  std::vector<std::shared_ptr<CollapsedObserver>> told;
  for (const auto& weak : observers_) {
    if (auto observer = weak.lock()) told.push_back(std::move(observer));
  }
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& observer : told) (*observer)(collapsed);
}

std::shared_ptr<void> SplitViewItem::observeCollapsed(CollapsedObserver observer) {
  auto held = std::make_shared<CollapsedObserver>(std::move(observer));
  observers_.push_back(held);
  return held;
}

void SplitViewItem::applyVisibility() {
  if (!inSplitView_ || !viewController_) return;
  viewController_->view()->setVisible(!collapsed_);
}

QWidget* SplitViewController::loadView() {
  auto* view = new QWidget;
  layout_ = new QHBoxLayout(view);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  return view;
}

void SplitViewController::addSplitViewItem(const std::shared_ptr<SplitViewItem>& item) {
  if (!item || !item->viewController()) return;
  view();
  items_.push_back(item);
  addChildViewController(item->viewController());
  QWidget* pane = item->viewController()->view();
  // A pane of fixed width keeps it; the others share what is left.
  layout_->addWidget(pane, pane->minimumWidth() == pane->maximumWidth() ? 0 : 1);
  item->inSplitView_ = true;
  item->applyVisibility();
}

}  // namespace platform::ui
