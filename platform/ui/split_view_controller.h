#pragma once

#include "platform/ui/view_controller.h"

#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;

namespace platform::ui {

class SplitViewController;

// One pane of a split view: a view controller's view, which can be collapsed
// (taken out of the layout, the other panes share its room).
class SplitViewItem : public std::enable_shared_from_this<SplitViewItem> {
 public:
  using CollapsedObserver = std::function<void(bool collapsed)>;

  static std::shared_ptr<SplitViewItem> create(std::shared_ptr<ViewController> viewController);
  SplitViewItem(const SplitViewItem&) = delete;
  SplitViewItem& operator=(const SplitViewItem&) = delete;

  const std::shared_ptr<ViewController>& viewController() const { return viewController_; }
  bool isCollapsed() const { return collapsed_; }
  void setCollapsed(bool collapsed);

  // Called with each new value (never with the current one at the start,
  // never twice with the same). The observation lasts as long as the token.
  [[nodiscard]] std::shared_ptr<void> observeCollapsed(CollapsedObserver observer);

 private:
  friend class SplitViewController;
  explicit SplitViewItem(std::shared_ptr<ViewController> viewController);
  void applyVisibility();

  std::shared_ptr<ViewController> viewController_;
  bool collapsed_ = false;
  bool inSplitView_ = false;
  std::vector<std::weak_ptr<CollapsedObserver>> observers_;
};

// Side-by-side panes, left to right in the order added. A pane whose view
// has a fixed width keeps it; the others take the rest.
class SplitViewController : public ViewController {
 public:
  SplitViewController() = default;

  void addSplitViewItem(const std::shared_ptr<SplitViewItem>& item);
  const std::vector<std::shared_ptr<SplitViewItem>>& splitViewItems() const { return items_; }

 protected:
  QWidget* loadView() override;

 private:
  QHBoxLayout* layout_ = nullptr;
  std::vector<std::shared_ptr<SplitViewItem>> items_;
};

}  // namespace platform::ui
