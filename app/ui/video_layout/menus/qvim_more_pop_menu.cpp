/*
 * Builds the more menu out of three parts: cells that draw and take clicks, items that hold a
 * row's data and own its cell, and the menu that stacks those cells. Setters on an item change
 * only data; updateCell pushes it into the cell. updateWithDatasource gives each cell an action
 * bound to its index, so a click runs from onClick through that action to the menu's handler.
 * Popover state is kept in shown_.
 */
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/tracking_area.h"

namespace qvim_more_pop_menu {
namespace {

constexpr double kTitleFont = 14;
constexpr double kTagFont = 12;


}  // namespace
}  // namespace qvim_more_pop_menu


// --- Row ---

QvIMMorePopMenuCell::QvIMMorePopMenuCell(QWidget* parent) : platform::ui::Box(parent) {
  // Transparent is also the resting fill that qvimHoverPopMenuRow returns to when the pointer
  // leaves.
  setFillColor(Qt::transparent);
  title_ = new NSLabel(this);
  title_->setDrawsBackground(false);
  tagView_ = new QvIMTagView(QRect(0, 0, kTagWidth, kTagHeight), this);
  // The tag's text is the same for each row; items only switch its visibility, so it starts
  // hidden.
  tagView_->setTagstr(
      platform::ui::AttributedString(QStringLiteral("异常"), platform::ui::systemFont(qvim_more_pop_menu::kTagFont), QvIMColor::_ffc229()));
  tagView_->hide();
  lineView_ = new platform::ui::Box(this);
  // The system's light grey.
  lineView_->setFillColor(QColor(170, 170, 170));
  area_ = new platform::ui::TrackingArea(this);
  area_->setOnEnter([this] { mouseEntered(); });
  area_->setOnExit([this] { mouseExited(); });
  setOnClick([this] { onClick(); });
  layoutContent();
}

QvIMMorePopMenuCell::~QvIMMorePopMenuCell() = default;

void QvIMMorePopMenuCell::layoutContent() {
  // The title as wide as its text, up to the limit; the tag right after it.
  const double textWidth = platform::ui::TextField::textWidth(title_->attributedStringValue());
  // Rounding up keeps a fractional width from clipping the last glyph: 61.2 gives 62. A text 250
  // wide is cut to 194, which puts the tag at 12 + 194 + 8 = 214.
  const int titleWidth = std::min(kTitleMaxWidth, int(std::ceil(textWidth)));
  // In a row 28 high this gives (28 - 18) / 2 = 5.
  const int titleTop = (height() - kTitleHeight) / 2;
  title_->setGeometry(kTitleLeft, titleTop, titleWidth, kTitleHeight);
  tagView_->setGeometry(kTitleLeft + titleWidth + kTagGap, titleTop + (kTitleHeight - kTagHeight) / 2, kTagWidth,
                        kTagHeight);
  lineView_->setGeometry(0, height() - 1, width(), 1);
}

void QvIMMorePopMenuCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

void QvIMMorePopMenuCell::mouseEntered() { qvimHoverPopMenuRow(this, true, kHoverAlpha); }

void QvIMMorePopMenuCell::mouseExited() { qvimHoverPopMenuRow(this, false, kHoverAlpha); }

void QvIMMorePopMenuCell::onClick() {
  // A row that no menu has taken in has no action, and leaves no log line either.
  if (!checkAction_) return;
  // Logs the label's text, not the item's, so a title set since the last updateCell does not
  // appear here.
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      (QStringLiteral("[mac-rtc] 更多弹框 点击:") + title_->stringValue()).toStdString());
  // The action may close the menu and let go of this row's item.
  auto action = checkAction_;
  // Runs the local copy, because the item's destructor may clear checkAction_ while the action is
  // still running.
  action();
}

// --- Item ---

QvIMMorePopMenuItem::QvIMMorePopMenuItem(const QString& titleStr, bool showLine, const QColor& titleColor)
    : titleStr_(titleStr), titleColor_(titleColor), showLine_(showLine) {}

QvIMMorePopMenuItem::~QvIMMorePopMenuItem() {
  // Later: the item may go inside its row's own click.
  if (cell_) {
    cell_->hide();
    // The widget lives on until the event loop deletes it; without its action a late click on it
    // does nothing.
    cell_->setCheckAction(nullptr);
    cell_->deleteLater();
  }
}

// If the widget was deleted elsewhere, the QPointer reads null and a new, blank cell is made,
// which needs updateCell before it shows the item.
QvIMMorePopMenuCell* QvIMMorePopMenuItem::cell() {
  if (!cell_) cell_ = new QvIMMorePopMenuCell();
  return cell_;
}

// Ends with a layout because a new title changes the width and the tag's position without resizing
// the row.
void QvIMMorePopMenuItem::updateCell() {
  QvIMMorePopMenuCell* row = cell();
  row->title()->setAttributedStringValue(
      platform::ui::AttributedString(titleStr_, platform::ui::systemFont(qvim_more_pop_menu::kTitleFont), titleColor_));
  row->tagView()->setVisible(showTag_);
  row->lineView()->setVisible(showLine_);
  row->layoutContent();
}

// --- Menu ---

QvIMMorePopMenu::QvIMMorePopMenu(const QvIMMorePopMenuItems& datasource, const QSizeF& displaySize)
    : datasource_(datasource), displaySize_(displaySize) {}

// Rows are children of the stack but belong to their items. Detaching them first keeps them from
// being deleted along with the stack when an item outlives the menu.
QvIMMorePopMenu::~QvIMMorePopMenu() {
  qvimReleasePopMenuRows(stack_);
  qInfo().noquote() << QStringLiteral("-[QvIMMorePopMenu dealloc]");
}

QWidget* QvIMMorePopMenu::loadView() {
  auto* root = new platform::ui::Box();
  // A provisional size; viewDidLoad replaces it with the display size.
  root->resize(120, 268);
  return root;
}

void QvIMMorePopMenu::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  qvimStylePopMenuPanel(root, kCornerRadius);
  updateWithDatasource(datasource_, displaySize_);
}

void QvIMMorePopMenu::updateWithDatasource(const QvIMMorePopMenuItems& datasource, const QSizeF& displaySize) {
  QWidget* root = view();
  // The old rows are released before datasource_ is replaced, so rows of kept items can move into
  // the new stack.
  auto* stack = qvimReplacePopMenuStack(root, stack_, displaySize, qvimReleasePopMenuRows, [root] {
    return QRect(0, kStackInset, root->width(), std::max(0, root->height() - 2 * kStackInset));
  });
  datasource_ = datasource;
  displaySize_ = displaySize;

  // Weak, because the menu owns the items, their cells own the actions, and a strong pointer would
  // close that circle. The menu must already be held by a shared_ptr here.
  std::weak_ptr<QvIMMorePopMenu> weak = std::static_pointer_cast<QvIMMorePopMenu>(shared_from_this());
  for (size_t i = 0; i < datasource_.size(); ++i) {
    const auto& item = datasource_[i];
    // Null items get no row but still use up an index: in {a, null, b}, choosing b reports 2.
    if (!item) continue;
    QvIMMorePopMenuCell* row = item->cell();
    stack->addArrangedSubview(row);
    item->updateCell();
    row->setMinimumSize(0, 0);
    row->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    row->setFixedSize(int(displaySize.width()), kRowHeight);
    row->setCheckAction(qvimPopMenuChoice(weak, &QvIMMorePopMenu::changeSelectAction_, long(i)));
  }
  stack->layoutArrangedSubviews();
  root->resize(displaySize.toSize());
  // With no popover open this only records the preferred size.
  shown_.fit(*this, displaySize);
}

std::shared_ptr<platform::ui::Popover> QvIMMorePopMenu::displayFromSourceView(QWidget* view) {
  return displayFromSourceView(view, platform::ui::RectEdge::kMinY);
}

std::shared_ptr<platform::ui::Popover> QvIMMorePopMenu::displayFromSourceView(QWidget* view,
                                                                              platform::ui::RectEdge edge) {
  return shown_.present(shared_from_this(), displaySize_, view, edge);
}

void QvIMMorePopMenu::dismissSelf() { shown_.dismiss(); }

bool QvIMMorePopMenu::isShown() const { return shown_.isShown(); }
