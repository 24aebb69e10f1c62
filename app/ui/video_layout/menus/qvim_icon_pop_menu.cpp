/*
 * Builds a popover menu of icon rows from a list of items. Each item creates its own row view and
 * draws into it; the menu only lends the rows to a stack and gives each one a click handler with
 * its index. A click goes from the row's clickAction through that handler to the menu's selection
 * action. Rows therefore outlive a rebuild or the menu itself and go when their item does. The
 * menu must be owned by a shared_ptr before its view loads.
 */
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"

#include <QDebug>

#include <algorithm>

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/tracking_area.h"

namespace qvim_icon_pop_menu {
namespace {

constexpr double kTitleFont = 14;


QColor withAlpha(Qt::GlobalColor base, double alpha) {
  QColor color(base);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace
}  // namespace qvim_icon_pop_menu


// --- Row ---

QvIMRightPopMenuCell::QvIMRightPopMenuCell(QWidget* parent) : platform::ui::Box(parent) {
  // Qt holds back the resize event of a widget that is not visible yet, so this does not reach
  // layoutContent while the icon and title are still null; the constructor calls it itself at the
  // end.
  resize(kWidth, kHeight);
  setFillColor(Qt::transparent);
  area_ = new platform::ui::TrackingArea(this);
  area_->setOnEnter([this] { mouseEntered(); });
  area_->setOnExit([this] { mouseExited(); });
  checkbox_ = new platform::ui::ImageView(this);
  title_ = new NSLabel(this);
  title_->setDrawsBackground(false);
  setOnClick([this] { clickAction(); });
  layoutContent();
}

QvIMRightPopMenuCell::~QvIMRightPopMenuCell() { qInfo().noquote() << QStringLiteral("-[QvIMRightPopMenuCell dealloc]"); }

void QvIMRightPopMenuCell::layoutContent() {
  checkbox_->setGeometry(kIconLeft, (height() - kIconSize) / 2, kIconSize, kIconSize);
  // A row 118 wide leaves 118 - 34 - 16 = 68 for the text, one 96 wide leaves 46; below 50 the
  // width stays at 0 instead of going negative.
  title_->setGeometry(kTitleLeft, (height() - kTitleHeight) / 2, std::max(0, width() - kTitleLeft - kTitleRight),
                      kTitleHeight);
}

void QvIMRightPopMenuCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

void QvIMRightPopMenuCell::mouseEntered() { qvimHoverPopMenuRow(this, true, kHoverAlpha); }

void QvIMRightPopMenuCell::mouseExited() { qvimHoverPopMenuRow(this, false, kHoverAlpha); }

void QvIMRightPopMenuCell::clickAction() {
  if (!selectAction_) return;
  // This strong reference lasts until the function returns, so the item cannot be destroyed in the
  // middle of the action. If the item is already gone, the log line ends without a text.
  const auto item = model_.lock();
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      (QStringLiteral("[mac-rtc] 弹框点击:") + (item ? item->detailStr() : QString())).toStdString());
  // The action may close the menu and let go of this row's item.
  auto action = selectAction_;
  action();
}

// --- Item ---

QvIMRightPopMenuItem::QvIMRightPopMenuItem(const QString& detailStr, const QString& imgName)
    : detailStr_(detailStr), imgName_(imgName) {}

QvIMRightPopMenuItem::~QvIMRightPopMenuItem() {
  // Later: the item may go inside its row's own click.
  if (cell_) {
    // deleteLater leaves the row alive until control is back in the event loop, so it is hidden
    // and loses its handler at once.
    cell_->hide();
    cell_->setSelectAction(nullptr);
    cell_->deleteLater();
  }
  qInfo().noquote() << QStringLiteral("-[QvIMRightPopMenuItem dealloc]");
}

QvIMRightPopMenuCell* QvIMRightPopMenuItem::cell() {
  // cell_ turns null if the row was destroyed along with a parent widget; the next call then makes
  // a blank one, which needs updateCell before it shows anything.
  if (!cell_) cell_ = new QvIMRightPopMenuCell();
  cell_->setModel(weak_from_this());
  return cell_;
}

void QvIMRightPopMenuItem::renderTitle(const QColor& color) {
  cell()->title()->setAttributedStringValue(
      platform::ui::AttributedString(detailStr_, platform::ui::systemFont(qvim_icon_pop_menu::kTitleFont), color));
  ++renders_;
}

void QvIMRightPopMenuItem::updateCell() {
  // isBlack_ is not touched here. A setIsBlack(true) made before the rows are built is painted
  // over, and repeating it returns early as unchanged, so white titles need the call after the
  // build.
  renderTitle(qvim_icon_pop_menu::withAlpha(Qt::black, 0.86));
  cell()->checkbox()->setImage(platform::ui::imageNamed(imgName_));
}

void QvIMRightPopMenuItem::setIsBlack(bool black) {
  if (black == isBlack_) return;
  isBlack_ = black;
  renderTitle(black ? qvim_icon_pop_menu::withAlpha(Qt::white, 0.66) : qvim_icon_pop_menu::withAlpha(Qt::black, 0.86));
}

// --- Menu ---

QvIMRightTopPopCtrl::QvIMRightTopPopCtrl(const QvIMRightPopMenuItems& datasource, const QSizeF& displaySize)
    : datasource_(datasource), displaySize_(displaySize) {}

// Takes the rows out of the stack first, since they belong to their items and not to this menu.
QvIMRightTopPopCtrl::~QvIMRightTopPopCtrl() { qvimReleasePopMenuRows(stack_); }

QWidget* QvIMRightTopPopCtrl::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(118, 80);
  return root;
}

void QvIMRightTopPopCtrl::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  qvimStylePopMenuPanel(root, kCornerRadius);
  // Passes the members themselves, so the two assignments inside are self-assignments on this
  // path.
  updateWithDatasource(datasource_, displaySize_);
}

void QvIMRightTopPopCtrl::setBgColor(const QColor& color) {
  bgColor_ = color;
  // view() loads the panel with its default style first, so the colour set here is the one that
  // remains.
  static_cast<platform::ui::Box*>(view())->setFillColor(color);
}

void QvIMRightTopPopCtrl::updateWithDatasource(const QvIMRightPopMenuItems& datasource, const QSizeF& displaySize) {
  // If the view is not loaded yet, this call loads it and builds the rows from the old data first;
  // the new data then replaces them.
  QWidget* root = view();
  auto* stack = qvimReplacePopMenuStack(root, stack_, displaySize, qvimReleasePopMenuRows, [root] {
    // A panel 80 high gives 80 - 2 * 8 = 64, exactly two rows of 32.
    return QRect(0, kStackInset, root->width(), std::max(0, root->height() - 2 * kStackInset));
  });
  datasource_ = datasource;
  displaySize_ = displaySize;

  // Weak, because the menu holds the items, whose rows hold these handlers; a strong reference
  // would close a cycle.
  std::weak_ptr<QvIMRightTopPopCtrl> weak = std::static_pointer_cast<QvIMRightTopPopCtrl>(shared_from_this());
  for (size_t i = 0; i < datasource_.size(); ++i) {
    const auto& item = datasource_[i];
    // A null item gets no row but still uses up its index: in {A, null, B}, choosing B reports 2.
    if (!item) continue;
    QvIMRightPopMenuCell* row = item->cell();
    stack->addArrangedSubview(row);
    item->updateCell();
    row->setFixedSize(int(displaySize.width()), kRowHeight);
    row->setSelectAction(qvimPopMenuChoice(weak, &QvIMRightTopPopCtrl::selectItemAction_, long(i)));
  }
  stack->layoutArrangedSubviews();
  root->resize(displaySize.toSize());
  shown_.fit(*this, displaySize);
}

void QvIMRightTopPopCtrl::displayFromSourceView(QWidget* view) {
  shown_.present(shared_from_this(), displaySize_, view, platform::ui::RectEdge::kMaxY);
}

void QvIMRightTopPopCtrl::dismissSelf() { shown_.dismiss(); }

bool QvIMRightTopPopCtrl::isShown() const { return shown_.isShown(); }
