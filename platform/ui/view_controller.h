#pragma once

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace platform::ui {

// The platform's view controller: owns one root view (made on first use),
// holds its child controllers and the controllers it presents as sheets.
// Controllers are shared objects; a sheet is held by its presenter, a child
// by its parent, a window's content controller by the window.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded (loadView, then viewDidLoad) on the first call.
  QWidget* view();
  bool isViewLoaded() const { return !view_.isNull(); }

  // Run by what shows the view (a popover) once it is on screen.
  virtual void viewDidAppear() {}

  QSizeF preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(const QSizeF& size) { preferredContentSize_ = size; }

  // --- Children ---
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  // Nothing for a controller without a parent.
  void removeFromParentViewController();
  ViewController* parentViewController() const { return parent_; }
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }

  // --- Sheets: an overlay inside this controller's window, at the top centre,
  // of the sheet's preferred content size; the window below takes no clicks
  // while it is shown. ---
  void presentViewControllerAsSheet(const std::shared_ptr<ViewController>& sheet);
  // Nothing for a controller this one does not present.
  void dismissViewController(ViewController* presented);
  // Asks the presenter to dismiss this controller; nothing when not presented.
  void dismissController();
  ViewController* presentingViewController() const { return presenter_; }
  const std::vector<std::shared_ptr<ViewController>>& presentedViewControllers() const { return presented_; }

 protected:
  // Makes the root view; the default is an empty view.
  virtual QWidget* loadView();
  virtual void viewDidLoad() {}

 private:
  QPointer<QWidget> view_;
  QSizeF preferredContentSize_;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  ViewController* presenter_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> presented_;
  QPointer<QWidget> sheetHost_;
};

}  // namespace platform::ui
