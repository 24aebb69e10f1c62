/*
 * Builds the chat-permission popover and the rows of its table. The constructor creates the
 * content view, title and table; showWithView then reloads the table, which gets its row count and
 * row views from the popover itself. A click runs from the row's button to the cell's callback,
 * which reports the entry to the popover's owner and closes the popover. Each cell holds the entry
 * it was given, so the same object travels the whole way.
 */
#include "app/ui/chat/qvim_right_chat_popover.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

namespace {

constexpr double kPermissionHoverAlpha = 0.08;

QColor permissionHoverColor() {
  QColor color(Qt::black);
  color.setAlphaF(kPermissionHoverAlpha);
  return color;
}

}  // namespace

// --- Row ---

QvIMRightChatPopoverCell::QvIMRightChatPopoverCell(QWidget* parent) : QWidget(parent) {
  // The size comes first, because setupView goes on to setupLayout, which places the children by
  // the cell's current size.
  resize(kWidth, kHeight);
  setupView();
  trackingArea_ = new platform::ui::TrackingArea(this);
  trackingArea_->setOnEnter([this] { mouseEntered(); });
  trackingArea_->setOnExit([this] { mouseExited(); });
}

void QvIMRightChatPopoverCell::setupView() {
  setupUI();
  setupLayout();
}

void QvIMRightChatPopoverCell::setupUI() {
  bgView_ = new platform::ui::Box(this);
  bgView_->setFillColor(Qt::transparent);
  selectImgIcon_ = new platform::ui::ImageView(bgView_);
  titleLabel_ = new NSLabel(bgView_);
  titleLabel_->setFont(platform::ui::systemFont(14));
  titleLabel_->setTextColor(WdSDKCommonTool::colorFromString("000000", 0.86));
  titleLabel_->setDrawsBackground(false);
  // Created last among the children of bgView_, so it lies above the icon and the title and takes
  // clicks anywhere on the row.
  clickBtn_ = new platform::ui::Button(bgView_);
  clickBtn_->setAction([this] { chatPopoverDidClick(); });
}

// Centres the icon and the title vertically: in a row of 32 they start at 8 and 7. The title
// starts at x 36 and takes the remaining 184 points; its width is held at 0 or more for a cell
// narrower than that.
void QvIMRightChatPopoverCell::setupLayout() {
  bgView_->setGeometry(rect());
  selectImgIcon_->setGeometry(kCheckInset, (height() - kCheckSize) / 2, kCheckSize, kCheckSize);
  const int titleX = kCheckInset + kCheckSize + kTitleGap;
  titleLabel_->setGeometry(titleX, (height() - kTitleHeight) / 2, std::max(0, width() - titleX), kTitleHeight);
  clickBtn_->setGeometry(rect());
}

void QvIMRightChatPopoverCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The row keeps the popover's width wherever the table puts it.
  if (pos() != QPoint(0, 0) || width() != kWidth) setGeometry(0, 0, kWidth, height());
  // The setGeometry above can bring a nested resize event. That one finds position and width
  // already right, so the nesting ends there, and this call merely repeats its layout.
  setupLayout();
}

// A null model clears both the check mark and the title, so nothing of an earlier entry stays
// visible.
void QvIMRightChatPopoverCell::setModel(const std::shared_ptr<QvIMRightChatDownTitleModel>& model) {
  model_ = model;
  QString image;
  if (model && model->titleSelected()) {
    // The check is red only for the range that mutes everybody.
    image = model->chatRange() == QvIMChatRange::kAllMuted ? QStringLiteral("qvim_chat_permission_red")
                                                           : QStringLiteral("qvim_chat_permission_blue");
  }
  if (image.isEmpty()) {
    selectImgIcon_->setImage(QPixmap());
    // The recorded name is cleared along with the picture, or it would go on naming an image that
    // is no longer shown.
    selectImgIcon_->setProperty(qvim_chrome::kImageNameProperty, QString());
  } else {
    qvim_chrome::showImageNamed(selectImgIcon_, image);
  }
  titleLabel_->setText(model ? QString::fromStdString(model->title()) : QString());
}

void QvIMRightChatPopoverCell::chatPopoverDidClick() {
  if (callbackWithChatPopoverDidClick_) callbackWithChatPopoverDidClick_(model_);
}

void QvIMRightChatPopoverCell::mouseEntered() {
  bgView_->setFillColor(permissionHoverColor());
  platform::ui::setCursor(this, platform::ui::Cursor::kPointingHand);
  // The button covers the whole row and is the widget under the pointer, so it needs the cursor as
  // well as the cell.
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kPointingHand);
}

void QvIMRightChatPopoverCell::mouseExited() {
  bgView_->setFillColor(Qt::transparent);
  platform::ui::setCursor(this, platform::ui::Cursor::kArrow);
  platform::ui::setCursor(clickBtn_, platform::ui::Cursor::kArrow);
}

// --- Popover ---

std::shared_ptr<QvIMRightChatPopover> QvIMRightChatPopover::create() {
  // std::make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<QvIMRightChatPopover>(new QvIMRightChatPopover());
}

// No shared_ptr owns the object yet, so shared_from_this must not be reached from here. The
// entries are still empty at this point, so tableViewViewForRow would return before calling it.
QvIMRightChatPopover::QvIMRightChatPopover() {
  setupView();
  setShouldHideAnchor(true);
}

QvIMRightChatPopover::~QvIMRightChatPopover() {
  // The table holds this object as its data source and delegate. Both links are cut while the
  // members still exist, so the table cannot call back into a popover that is half destroyed.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

void QvIMRightChatPopover::setupView() {
  auto* content = new platform::ui::Box();
  content->resize(kContentWidth, kContentHeight);
  content->setFillColor(Qt::white);
  setContentView(content);
  setContentSize(QSizeF(kContentWidth, kContentHeight));
  // Called for their effect: the first call builds the view. Both take contentView() as parent, so
  // the content view must be set before them.
  tableHeaderLabel();
  tableView();
  setBehavior(Behavior::kTransient);
  setLightAppearance(true);
}

NSLabel* QvIMRightChatPopover::tableHeaderLabel() {
  if (!tableHeaderLabel_) {
    tableHeaderLabel_ = new NSLabel(contentView());
    tableHeaderLabel_->setText(QStringLiteral("会中聊天权限"));
    tableHeaderLabel_->setFont(platform::ui::systemFont(12));
    tableHeaderLabel_->setTextColor(WdSDKCommonTool::colorFromString("000000", 0.46));
    tableHeaderLabel_->setDrawsBackground(false);
    tableHeaderLabel_->setGeometry(kTitleInset, kTitleTop, kContentWidth - kTitleInset, kTitleHeight);
  }
  return tableHeaderLabel_;
}

platform::ui::TableView* QvIMRightChatPopover::tableView() {
  if (!tableView_) {
    tableView_ = new platform::ui::TableView(contentView());
    tableView_->setRowHeight(QvIMRightChatPopoverCell::kHeight);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    // 8 + 16 + 8 puts the table at y 32.
    const int top = kTitleTop + kTitleHeight + kTableGap;
    tableView_->setGeometry(0, top, kContentWidth, kContentHeight - top - kTableGap);
  }
  return tableView_;
}

int64_t QvIMRightChatPopover::numberOfRowsInTableView(platform::ui::TableView&) {
  return static_cast<int64_t>(dataArr_.size());
}

QWidget* QvIMRightChatPopover::tableViewViewForRow(platform::ui::TableView&, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(dataArr_.size())) return nullptr;
  // The row view: the cell sits in it at x 0 with the full width.
  auto* rowView = new QWidget;
  rowView->resize(kContentWidth, QvIMRightChatPopoverCell::kHeight);
  auto* cell = new QvIMRightChatPopoverCell(rowView);
  cell->setObjectName(QStringLiteral("QvIMRightChatPopoverCell"));
  // A shared pointer held by the cell's callback would keep the popover alive through its own row;
  // the weak one leaves its lifetime to the owner.
  std::weak_ptr<Popover> weak = shared_from_this();
  cell->setCallbackWithChatPopoverDidClick([this, weak](const std::shared_ptr<QvIMRightChatDownTitleModel>& entry) {
    // The lock also keeps the popover alive through the callback, which may drop the owner's last
    // reference, so the close() after it still has an object to work on.
    auto self = weak.lock();
    if (!self) return;
    if (callbackWithChatCellDidClick_) callbackWithChatCellDidClick_(entry);
    close();
  });
  cell->setModel(dataArr_[static_cast<size_t>(row)]);
  return rowView;
}

// The table hands out wrapper views, so the cell is looked up inside each one. Rows without a view
// are skipped, so a position in the result need not equal the row number.
std::vector<QvIMRightChatPopoverCell*> QvIMRightChatPopover::rowViews() const {
  std::vector<QvIMRightChatPopoverCell*> cells;
  if (!tableView_) return cells;
  for (int64_t row = 0; row < tableView_->numberOfRows(); ++row) {
    QWidget* view = tableView_->viewAtRow(row);
    auto* cell = view ? view->findChild<QvIMRightChatPopoverCell*>() : nullptr;
    if (cell) cells.push_back(cell);
  }
  return cells;
}

void QvIMRightChatPopover::showWithView(QWidget* view) {
  if (dataArr_.empty()) return;
  // Reloading on each call brings in entries set since the last showing, as setDataArr does not
  // touch the table.
  tableView()->reloadData();
  showRelativeToRect(QRectF(), view, platform::ui::RectEdge::kMaxY);
}
