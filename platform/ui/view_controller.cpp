#include "platform/ui/view_controller.h"

#include "platform/ui/geometry.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace platform::ui {
namespace {

// Covers the presenter's window while a sheet is up and takes the clicks
// meant for the window below it. Behind the sheet it paints the window
// background, as the sheet's own window would, so sheets without an opaque
// root view stay readable over a dark window.
class SheetHost final : public QWidget {
 public:
  explicit SheetHost(QWidget* parent) : QWidget(parent) {}
  void setSheetView(QWidget* view) { sheetView_ = view; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!sheetView_) return;
    QPainter painter(this);
    // The application's own window colour, not one a dark parent window set.
    painter.fillRect(sheetView_->geometry(), QApplication::palette().color(QPalette::Window));
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  QPointer<QWidget> sheetView_;
};

void eraseOne(std::vector<std::shared_ptr<ViewController>>& list, const ViewController* item) {
  list.erase(std::remove_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; }), list.end());
}

}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
  for (auto& child : children_) child->parent_ = nullptr;
  for (auto& sheet : presented_) sheet->presenter_ = nullptr;
  if (sheetHost_) sheetHost_->deleteLater();
  if (view_) {
    // Later, not now: the controller may go while one of its buttons is
    // still handling the click that closed it.
    detachFromSuperview(view_);
    view_->deleteLater();
  }
}

QWidget* ViewController::view() {
  if (!view_) {
    view_ = loadView();
    viewDidLoad();
  }
  return view_;
}

QWidget* ViewController::loadView() { return new QWidget; }

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this) return;
  child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
  ViewController* parent = parent_;
  if (!parent) return;
  parent_ = nullptr;
  auto keep = shared_from_this();
  eraseOne(parent->children_, this);
}

void ViewController::presentViewControllerAsSheet(const std::shared_ptr<ViewController>& sheet) {
  if (!sheet || sheet->presenter_) return;
  QWidget* window = contentView(view()->window());
  auto* host = new SheetHost(window);
  pinToEdges(host, window);
  QWidget* sheetView = sheet->view();
  QSizeF size = sheet->preferredContentSize();
  if (size.isEmpty()) size = sheetView->size();
  sheetView->setParent(host);
  host->setSheetView(sheetView);
  sheetView->resize(size.toSize());
  QPointer<QWidget> v(sheetView);
  QPointer<QWidget> h(host);
  // Sheets drop from the top edge of the window, centred.
  followSuperview(sheetView, host, [v, h] {
    if (v && h) v->move((h->width() - v->width()) / 2, 0);
  });
  sheet->presenter_ = this;
  sheet->sheetHost_ = host;
  presented_.push_back(sheet);
  host->show();
  host->raise();
  sheetView->show();
}

void ViewController::dismissViewController(ViewController* presented) {
  auto it = std::find_if(presented_.begin(), presented_.end(), [presented](const auto& p) { return p.get() == presented; });
  if (it == presented_.end()) return;
  std::shared_ptr<ViewController> keep = *it;
  presented_.erase(it);
  keep->presenter_ = nullptr;
  if (keep->view_) detachFromSuperview(keep->view_);
  if (keep->sheetHost_) {
    keep->sheetHost_->hide();
    keep->sheetHost_->deleteLater();
  }
}

void ViewController::dismissController() {
  if (presenter_) presenter_->dismissViewController(this);
}

}  // namespace platform::ui
