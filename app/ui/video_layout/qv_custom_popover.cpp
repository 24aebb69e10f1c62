/*
 * Shows a popover menu as a column of fixed-height rows and passes a click on a row out to a
 * delegate. The list handed to setDataArr() is read when showWithView() runs: old rows are
 * dropped, new ones built, the popover sized to fit, and then it is shown. A click travels from
 * the row's button through the row's weak delegate to the popover, and from there through the
 * popover's own weak delegate to the owner. Rows take their text, colour and separator from the
 * model when they are built, so later changes to a model or to the list appear with the next
 * showWithView().
 */
#include "app/ui/video_layout/qv_custom_popover.h"

#include <QDebug>
#include <QPainter>

#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/tracking_area.h"

namespace {

constexpr double kPopoverTitleFont = 14;
constexpr double kPopoverHoverAlpha = 0.08;

// The separator: half a point along the bottom of its one-pixel frame.
class PopoverLineView : public platform::ui::Box {
 public:
  using platform::ui::Box::Box;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The rectangle runs from y 0.5 to y 1 in a frame one high, so it needs antialiasing to come
    // out as a fainter line and not be snapped to whole pixels.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, height() - QvCustomPopoverCell::kLineHeight, width(), QvCustomPopoverCell::kLineHeight),
                     fillColor());
  }
};

QColor popoverHoverColor() {
  QColor color(Qt::black);
  color.setAlphaF(kPopoverHoverAlpha);
  return color;
}

}  // namespace

// --- Row ---

QvCustomPopoverCell::QvCustomPopoverCell(QWidget* parent) : QWidget(parent) {
  // The size has to be set before setupView(), because setupLayout() measures the children against
  // rect().
  resize(kWidth, kHeight);
  setupView();
  trackingArea_ = new platform::ui::TrackingArea(this);
  trackingArea_->setOnEnter([this] { mouseEntered(); });
  trackingArea_->setOnExit([this] { mouseExited(); });
}

void QvCustomPopoverCell::setupView() {
  setupUI();
  setupLayout();
}

void QvCustomPopoverCell::setupUI() {
  bgView_ = new platform::ui::Box(this);
  bgView_->setFillColor(Qt::transparent);
  // Siblings stack in the order they are made: the button lies over the title and so gets the
  // clicks aimed at it, and the separator lies over the button.
  titleLabel_ = new NSLabel(bgView_);
  titleLabel_->setFont(platform::ui::systemFont(kPopoverTitleFont));
  titleLabel_->setTextColor(Qt::black);
  titleLabel_->setDrawsBackground(false);
  clickBtn_ = new platform::ui::Button(bgView_);
  clickBtn_->setAction([this] { cellClickDidClick(); });
  lineView_ = new PopoverLineView(bgView_);
  // The system's light grey.
  lineView_->setFillColor(QColor(170, 170, 170));
  lineView_->hide();
}

void QvCustomPopoverCell::setupLayout() {
  bgView_->setGeometry(rect());
  const int titleHeight = titleLabel_->sizeHint().height();
  // The title is centred by its own height and runs to the right edge: a height of 17 in a row of
  // 32 gives y = (32 - 17) / 2 = 7, and the width is 136 - 12 = 124. The max() keeps the width
  // from going negative in a row narrower than the inset.
  titleLabel_->setGeometry(kTitleInset, (bgView_->height() - titleHeight) / 2, std::max(0, bgView_->width() - kTitleInset),
                           titleHeight);
  clickBtn_->setGeometry(bgView_->rect());
  lineView_->setGeometry(0, bgView_->height() - 1, bgView_->width(), 1);
}

// Correcting the width from in here causes a second resize event. That pass lays the children out
// for the right width and finds nothing left to correct, so the recursion ends after one step.
void QvCustomPopoverCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setupLayout();
  // The row keeps the menu's width whatever the column says.
  if (pos() != QPoint(0, 0) || width() != kWidth) setGeometry(0, 0, kWidth, height());
}

// A null model gives an empty title in black and no separator. The layout runs again because the
// title's height comes from its size hint.
void QvCustomPopoverCell::setModel(const std::shared_ptr<QvDownTitleModel>& model) {
  model_ = model;
  titleLabel_->setText(model ? model->title() : QString());
  titleLabel_->setTextColor(model && model->titleColor().isValid() ? model->titleColor() : QColor(Qt::black));
  lineView_->setVisible(model && model->showLine());
  setupLayout();
}

void QvCustomPopoverCell::mouseEntered() {
  bgView_->setFillColor(popoverHoverColor());
  platform::ui::setCursor(this, platform::ui::Cursor::kPointingHand);
  // The button covers the row and is the widget under the pointer, so it needs the cursor as well.
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kPointingHand);
}

void QvCustomPopoverCell::mouseExited() {
  bgView_->setFillColor(Qt::transparent);
  platform::ui::setCursor(this, platform::ui::Cursor::kArrow);
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kArrow);
}

void QvCustomPopoverCell::cellClickDidClick() {
  // If the delegate is gone the click is dropped. The model passed on may be null when setModel()
  // was never called.
  if (auto delegate = actionDele_.lock()) delegate->qvCustomPopoverCellDidSelect(model_);
}

// --- Popover ---

std::shared_ptr<QvCustomPopover> QvCustomPopover::create() {
  // The constructor is private, so make_shared cannot reach it. The popover has to be owned by a
  // shared_ptr before any row is made, because tableViewViewForRow() calls shared_from_this().
  return std::shared_ptr<QvCustomPopover>(new QvCustomPopover());
}

QvCustomPopover::QvCustomPopover() {
  setShouldHideAnchor(true);
  setupView();
}

QvCustomPopover::~QvCustomPopover() { qInfo().noquote() << QStringLiteral("QvCustomPopover release"); }

void QvCustomPopover::setupView() {
  auto* content = new platform::ui::Box();
  content->resize(kContentWidth, kContentHeight);
  content->setFillColor(Qt::white);
  setBehavior(Behavior::kTransient);
  setContentView(content);
  // A starting size; reloadData() replaces it with the height of the actual rows.
  setContentSize(QSizeF(kContentWidth, kContentHeight));
  setLightAppearance(true);
  // Has to follow setContentView(), because the list is created as a child of contentView().
  tableView();
}

QWidget* QvCustomPopover::tableView() {
  if (!tableView_) {
    tableView_ = new QWidget(contentView());
    tableView_->setGeometry(0, kTableInset, kContentWidth, kContentHeight - 2 * kTableInset);
  }
  return tableView_;
}

// The cell is returned without a parent, so the caller must give it one or delete it. A row
// outside the list yields a cell with no model instead of failing.
QvCustomPopoverCell* QvCustomPopover::tableViewViewForRow(int row) {
  auto* cell = new QvCustomPopoverCell();
  cell->setActionDele(std::static_pointer_cast<QvCustomPopover>(shared_from_this()));
  if (!dataArr_.empty() && row >= 0 && row < numberOfRowsInTableView()) cell->setModel(dataArr_[row]);
  return cell;
}

void QvCustomPopover::reloadData() {
  QWidget* table = tableView();
  // The old rows are not deleted on the spot, since one of them may still be handling the click
  // that led here. Hiding them makes rowViews() skip them until the event loop removes them.
  for (QWidget* old : table->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->deleteLater();
  }
  const int rows = numberOfRowsInTableView();
  // The menu is as high as its rows.
  const int height = 2 * kTableInset + rows * kRowHeight;
  // Three rows give 2 * 8 + 3 * 32 = 112; an empty list leaves the two insets, 16.
  setContentSize(QSizeF(kContentWidth, height));
  table->setGeometry(0, kTableInset, kContentWidth, rows * kRowHeight);
  for (int row = 0; row < rows; ++row) {
    auto* rowView = new QWidget(table);
    rowView->setGeometry(0, row * kRowHeight, kContentWidth, kRowHeight);
    QvCustomPopoverCell* cell = tableViewViewForRow(row);
    // Changing the parent hides a widget in Qt, hence the explicit show() below. rowViews() also
    // relies on it, as a child never shown counts as hidden.
    cell->setParent(rowView);
    cell->setGeometry(0, 0, QvCustomPopoverCell::kWidth, kRowHeight);
    rowView->show();
    cell->show();
  }
}

std::vector<QvCustomPopoverCell*> QvCustomPopover::rowViews() const {
  std::vector<QvCustomPopoverCell*> cells;
  if (!tableView_) return cells;
  for (QWidget* rowView : tableView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // isHidden() reports an explicit hide, not whether the popover is on screen, so the rows are
    // also found while it is closed.
    if (rowView->isHidden()) continue;
    if (auto* cell = rowView->findChild<QvCustomPopoverCell*>(QString(), Qt::FindDirectChildrenOnly)) cells.push_back(cell);
  }
  return cells;
}

void QvCustomPopover::showWithView(QWidget* view) {
  // The rows come first, so that the popover already has its final size when it is positioned.
  reloadData();
  showRelativeToRect(QRectF(), view, platform::ui::RectEdge::kMaxY);
}

void QvCustomPopover::qvCustomPopoverCellDidSelect(const std::shared_ptr<QvDownTitleModel>& item) {
  if (auto delegate = actionDele_.lock()) delegate->qvCustomPopoverDidSelectItem(item);
}
