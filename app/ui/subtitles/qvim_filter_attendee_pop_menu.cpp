/*
 * Lets the user tick speakers in a small popover and hands the ticked account ids to a callback on
 * confirm. The menu object is the table's data source and delegate: it owns a list of shared items
 * and builds, for a requested row, a row view holding one cell that refers to its item weakly. A
 * click flips the flag in the item itself and then has the menu re-evaluate its reset button, so
 * the ticks live in the items and nowhere else. Confirm reads those flags back in list order;
 * reset clears them and reloads the table. The title and button bar are created before the first
 * data update, which writes to them.
 */
#include "app/ui/subtitles/qvim_filter_attendee_pop_menu.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/click_gesture_recognizer.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

#include <QDebug>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qvim_filter_menu {

QColor blackAt(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

NSLabel* makeLabel(QWidget* parent, double fontSize, const QColor& color) {
  auto* label = new NSLabel(parent);
  label->setFont(platform::ui::systemFont(fontSize));
  label->setTextColor(color);
  // With no background of its own, the label does not cover the tint its row gets under the
  // pointer.
  label->setDrawsBackground(false);
  return label;
}

// Rounds up because a width cut down to whole pixels could clip the last glyph: 37.2 becomes 38.
// Empty text gives 0 without being measured, so the label collapses.
int fittingWidth(const NSLabel* label) {
  if (label->text().isEmpty()) return 0;
  return static_cast<int>(std::ceil(platform::ui::TextField::textWidth(label->attributedStringValue())));
}

// Tests the C++ type through dynamic_cast, which needs no Q_OBJECT in the cell class. It is true
// only once the cell's own constructor has begun, not while its QWidget base is being built.
bool isFilterCell(QObject* child) { return dynamic_cast<QvIMFilterAttendeeMenuCell*>(child) != nullptr; }

qvim_chrome::LayerButton* makeBarButton(QWidget* parent, const char* title, const QColor& textColor,
                                        const QColor& borderColor) {
  auto* button = new qvim_chrome::LayerButton(parent);
  button->setAttributedTitle(platform::ui::AttributedString(
      QString::fromUtf8(title), platform::ui::systemFont(QvIMFilterAttendeePopMenuVC::kButtonFontSize), textColor,
      Qt::AlignCenter));
  button->setCornerRadius(QvIMFilterAttendeePopMenuVC::kButtonRadius);
  button->setLayerBorder(borderColor, 1);
  return button;
}

}  // namespace qvim_filter_menu

namespace filter_ns = qvim_filter_menu;

// ---------------------------------------------------------------- item

std::shared_ptr<QvIMFilterAttendeePopMenuItem> QvIMFilterAttendeePopMenuItem::initWithAttendee(
    const std::shared_ptr<QvIMSubtitleAttendeeModel>& attendee, bool checked) {
  auto item = std::make_shared<QvIMFilterAttendeePopMenuItem>();
  item->checked = checked;
  // The attendee is shared, not copied, so a later change to it shows up when a row is next filled
  // from this item.
  item->attendee = attendee;
  return item;
}

// ---------------------------------------------------------------- cell

QvIMFilterAttendeeMenuCell::QvIMFilterAttendeeMenuCell(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kIdentifier));
  setupView();
}

QvIMFilterAttendeeMenuCell::~QvIMFilterAttendeeMenuCell() = default;

// The order matters: setupLayout() dereferences the children that setupUI() creates.
void QvIMFilterAttendeeMenuCell::setupView() {
  setupUI();
  setupLayout();
}

void QvIMFilterAttendeeMenuCell::setupUI() {
  container_ = new platform::ui::Box(this);
  container_->setFillColor(Qt::transparent);
  container_->setCornerRadius(kContainerRadius);
  container_->setClipsToBounds(true);
  logoBtn_ = new qvim_chrome::LayerButton(container_);
  logoBtn_->setCornerRadius(kAvatarSize / 2.0);
  // Only shows the avatar: the click belongs to the container.
  logoBtn_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_ = filter_ns::makeLabel(container_, kTitleFontSize, filter_ns::blackAt(kTitleAlpha));
  subtitle_ = filter_ns::makeLabel(container_, kBadgeFontSize, WdSDKCommonTool::colorFromString(kBadgeColor));
  subtitle_->setTextAlignment(Qt::AlignRight);
  // Starts hidden, so the first layout gives the name the badge's room; setModel() shows it when
  // there is a role to name.
  subtitle_->hide();
  checkbox_ = new platform::ui::ImageView(container_);
  showCheck(false);
  trackingArea_ = new platform::ui::TrackingArea(container_);
  trackingArea_->setOnEnter([this] { mouseEntered(); });
  trackingArea_->setOnExit([this] { mouseExited(); });
  new platform::ui::ClickGestureRecognizer(container_, [this](int state) {
    // Reacts to the final state alone, so one click toggles the item once however many states the
    // gesture reports on the way.
    if (state == platform::ui::ClickGestureRecognizer::kStateEnded) clickAction();
  });
}

// Places the row from both ends inwards: avatar at the left, check mark and badge at the right,
// and the name in what remains. A 200 by 34 cell gives a container of 184 by 28, so the avatar
// sits at (8, 2) and the check mark at 184 - 8 - 18 = 158. It reads the labels' current text and
// the badge's hidden flag, so it has to run again whenever either changes.
void QvIMFilterAttendeeMenuCell::setupLayout() {
  // The clamps to 0 keep the size valid while the cell is still smaller than its insets.
  container_->setGeometry(kContainerInsetX, kContainerInsetY, std::max(0, width() - 2 * kContainerInsetX),
                          std::max(0, height() - 2 * kContainerInsetY));
  const int w = container_->width();
  const int middle = container_->height() / 2;
  logoBtn_->setGeometry(kAvatarLeft, middle - kAvatarSize / 2, kAvatarSize, kAvatarSize);
  const int checkLeft = w - kCheckRight - kCheckSize;
  checkbox_->setGeometry(checkLeft, middle - kCheckSize / 2, kCheckSize, kCheckSize);
  const int badgeRight = checkLeft - kBadgeGap;
  // isHidden() reports the badge's own flag, whereas isVisible() would also be false while the
  // cell itself is not on screen yet, and rows are filled before they are shown.
  const int badgeWidth = subtitle_->isHidden() ? 0 : filter_ns::fittingWidth(subtitle_);
  subtitle_->setGeometry(badgeRight - badgeWidth, middle - kBadgeHeight / 2, badgeWidth, kBadgeHeight);
  const int titleLeft = kAvatarLeft + kAvatarSize + kTitleGap;
  // In a 200 wide cell without a badge the name may reach 158 - 4 = 154. With a badge 30 wide,
  // which spans 124 to 154, it stops at 120.
  const int titleLimit = (subtitle_->isHidden() ? checkLeft : badgeRight - badgeWidth) - kBadgeGap;
  // A short name keeps its own width and a long one is cut at the limit. The inner max keeps the
  // upper bound from falling below 0, which std::clamp does not allow.
  const int titleWidth = std::clamp(filter_ns::fittingWidth(title_), 0, std::max(0, titleLimit - titleLeft));
  title_->setGeometry(titleLeft, middle - kTitleHeight / 2, titleWidth, kTitleHeight);
}

void QvIMFilterAttendeeMenuCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setupLayout();
}

QString QvIMFilterAttendeeMenuCell::roleBadge(uint64_t role) {
  if ((role & QvMUserModel::kRoleHost) != 0) return QString::fromUtf8(kHostBadge);
  if ((role & QvMUserModel::kRoleCoHost) != 0) return QString::fromUtf8(kCoHostBadge);
  return QString();
}

// Changes the picture only; the item's flag is the caller's business, so both have to be updated
// together.
void QvIMFilterAttendeeMenuCell::showCheck(bool checked) {
  qvim_chrome::showImageNamed(checkbox_, QString::fromLatin1(checked ? kSelectImage : kUnselectImage));
}

// Copies everything shown out of the item, so later changes to the item or attendee are not
// noticed until this runs again. A null item, or one without an attendee, gives an avatar in the
// fallback colour with no letter, name or badge.
void QvIMFilterAttendeeMenuCell::setModel(const std::shared_ptr<QvIMFilterAttendeePopMenuItem>& model) {
  model_ = model;
  const auto attendee = model ? model->attendee : nullptr;
  const std::string colour = attendee ? attendee->avatarColorStr : QvIMSubtitleAttendeeModel::kUnknownColor;
  logoBtn_->setLayerBackground(WdSDKCommonTool::colorFromString(colour));
  logoBtn_->setAttributedTitle(platform::ui::AttributedString(
      attendee ? QString::fromStdString(attendee->avatarLetter) : QString(),
      platform::ui::systemFont(kAvatarFontSize, QFont::Bold), Qt::white, Qt::AlignCenter));
  title_->setText(attendee ? QString::fromStdString(attendee->attendeeName) : QString());
  const QString badge = attendee ? roleBadge(attendee->role) : QString();
  subtitle_->setText(badge);
  // Visibility is set before setupLayout() below, which gives a hidden badge no width and lets the
  // name take its place.
  subtitle_->setVisible(!badge.isEmpty());
  showCheck(model && model->checked);
  setupLayout();
}

// Flips the shared item, not a copy, so the menu reads the new state straight from its list. Once
// the item is gone the weak pointer yields null and a click does nothing.
void QvIMFilterAttendeeMenuCell::clickAction() {
  auto model = model_.lock();
  if (!model) return;
  model->checked = !model->checked;
  showCheck(model->checked);
  if (selectChangeAction_) {
    // Calls a copy, so the running function stays alive even if the callback replaces the action
    // or destroys this cell. The item is already flipped at this point, which the callback relies
    // on when it looks for ticked items.
    auto action = selectChangeAction_;
    action();
  }
}

void QvIMFilterAttendeeMenuCell::mouseEntered() { qvimHoverPopMenuRow(container_, true, kHoverAlpha); }

void QvIMFilterAttendeeMenuCell::mouseExited() { qvimHoverPopMenuRow(container_, false, kHoverAlpha); }

// ---------------------------------------------------------------- row view

QvIMFilterRowView::QvIMFilterRowView(QWidget* parent) : QWidget(parent) { followTable(); }

QvIMFilterRowView::~QvIMFilterRowView() {
  if (table_) table_->removeEventFilter(this);
}

void QvIMFilterRowView::layout() {
  for (QObject* child : children()) {
    if (!filter_ns::isFilterCell(child)) continue;
    auto* cell = static_cast<QWidget*>(child);
    cell->setGeometry(0, cell->y(), width(), cell->height());
  }
}

// Moves the event filter from the old parent to the new one and takes over the new parent's width.
// The early return makes repeated calls harmless, and without a parent the row simply stops
// following.
void QvIMFilterRowView::followTable() {
  QWidget* parent = parentWidget();
  if (parent == table_) return;
  if (table_) table_->removeEventFilter(this);
  // Kept in a QPointer, which turns null by itself if the table is destroyed first.
  table_ = parent;
  if (!table_) return;
  table_->installEventFilter(this);
  // The table centres rows by their own width: as wide as it, a row starts at 0.
  if (width() != table_->width()) resize(table_->width(), height());
}

void QvIMFilterRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout();
}

bool QvIMFilterRowView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) followTable();
  const bool handled = QWidget::event(event);
  // Children are laid out after the base class has handled the event. ChildPolished is used
  // because ChildAdded can arrive while the child is still under construction, when the cast in
  // isFilterCell() would not recognise it yet.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest ||
      event->type() == QEvent::Show)
    layout();
  return handled;
}

bool QvIMFilterRowView::eventFilter(QObject* watched, QEvent* event) {
  // Reacts only to a real change of the table's width. The new geometry brings a resizeEvent(),
  // which stretches the cell in turn.
  if (watched == table_ && event->type() == QEvent::Resize && width() != table_->width())
    setGeometry(0, y(), table_->width(), height());
  // The event is only observed: the base implementation returns false, so the table still receives
  // it.
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- scroll view

QvIMFilterScrollView::QvIMFilterScrollView(QWidget* parent) : platform::ui::ScrollView(parent) {
  scroller_ = new QScrollBar(Qt::Vertical, this);
  // The overlay look: a thin grey knob over the list's right edge.
  scroller_->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 1px; }"
      "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 0.3); border-radius: 3px; min-height: 20px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  scroller_->hide();
  QObject::connect(scroller_, &QScrollBar::valueChanged, this, [this](int value) {
    // syncing_ tells a user's drag from syncScroller() writing the bar; without it, updating the
    // bar would scroll the list again.
    if (!syncing_) scrollToPoint(QPointF(0, value));
  });
  setOnVisibleRectChange([this] { syncScroller(); });
}

// Switches only whether the bar is visible; its range and value are kept up to date either way.
void QvIMFilterScrollView::setHasVerticalScroller(bool has) {
  hasVerticalScroller_ = has;
  syncScroller();
}

void QvIMFilterScrollView::resizeEvent(QResizeEvent* event) {
  platform::ui::ScrollView::resizeEvent(event);
  syncScroller();
}

// Brings the bar in line with the list, on a resize, a scroll or a switch of the scroller. Six
// rows of 34 in a view 160 high make a document of 204 and a range of 0 to 44.
void QvIMFilterScrollView::syncScroller() {
  if (!scroller_) return;
  // Set before setRange() as well, since narrowing the range can move the value and emit
  // valueChanged.
  syncing_ = true;
  const int documentHeight = documentView() ? documentView()->height() : 0;
  scroller_->setRange(0, std::max(0, documentHeight - height()));
  scroller_->setPageStep(height());
  // Has to follow setRange(): QScrollBar clamps a value to the range it has at that moment.
  scroller_->setValue(static_cast<int>(std::lround(scrollOffset().y())));
  scroller_->setGeometry(width() - kScrollerWidth, 0, kScrollerWidth, height());
  scroller_->setVisible(hasVerticalScroller_);
  // Keeps the bar above the list, with which it shares the view's right edge.
  scroller_->raise();
  syncing_ = false;
}

// ---------------------------------------------------------------- menu

std::shared_ptr<QvIMFilterAttendeePopMenuVC> QvIMFilterAttendeePopMenuVC::initWithDatasource(
    const QvIMFilterAttendeePopMenuItems& datasource, const QString& title, const QSizeF& displaySize,
    SubmitAction action) {
  // The constructor is private, so std::make_shared cannot reach it. The shared owner is needed
  // because displaying, confirming and building rows all call shared_from_this().
  return std::shared_ptr<QvIMFilterAttendeePopMenuVC>(
      new QvIMFilterAttendeePopMenuVC(datasource, title, displaySize, std::move(action)));
}

QvIMFilterAttendeePopMenuVC::QvIMFilterAttendeePopMenuVC(const QvIMFilterAttendeePopMenuItems& datasource,
                                                         const QString& title, const QSizeF& displaySize,
                                                         SubmitAction action)
    : submitAction_(std::move(action)), titleStr_(title), datasource_(datasource), displaySize_(displaySize) {}

QvIMFilterAttendeePopMenuVC::~QvIMFilterAttendeePopMenuVC() {
  // The view may outlive us for a moment; its table must not call back.
  if (listTable_) {
    listTable_->setDataSource(nullptr);
    listTable_->setDelegate(nullptr);
  }
  qInfo().noquote() << QString::fromLatin1(kLogDealloc);
}

QWidget* QvIMFilterAttendeePopMenuVC::loadView() {
  auto* root = new platform::ui::Box();
  // Only a starting size: the parts are laid out from the root's current width and height.
  root->resize(kViewWidth, kViewHeight);
  return root;
}

void QvIMFilterAttendeePopMenuVC::viewDidLoad() {
  // The cast holds because loadView() creates a Box.
  auto* root = static_cast<platform::ui::Box*>(view());
  qvimStylePopMenuPanel(root, kCornerRadius);
  titleLbl_ = filter_ns::makeLabel(root, kTitleFontSize, filter_ns::blackAt(kTitleAlpha));
  platform::ui::followSuperview(titleLbl_, root, [this, root] {
    titleLbl_->setGeometry(kTitleInset, kTitleTop, std::max(0, root->width() - 2 * kTitleInset), kTitleHeight);
  });
  // Built before the update below, so that the reset button exists when its enabled state is
  // worked out.
  submitView();
  updateWithDatasource(datasource_, titleStr_, displaySize_);
}

// Creates the bar and both buttons on the first call and returns the same bar afterwards.
platform::ui::Box* QvIMFilterAttendeePopMenuVC::submitView() {
  if (!submitView_) {
    QWidget* root = view();
    submitView_ = new platform::ui::Box(root);
    sureBtn_ = filter_ns::makeBarButton(submitView_, kSureTitle, WdSDKCommonTool::colorFromString(kSureColor),
                             WdSDKCommonTool::colorFromString(kSureColor));
    sureBtn_->setAction([this] { sureAction(); });
    resetBtn_ = filter_ns::makeBarButton(submitView_, kResetTitle, filter_ns::blackAt(kResetAlpha), filter_ns::blackAt(kResetBorderAlpha));
    resetBtn_->setAction([this] { resetAction(); });
    platform::ui::followSuperview(submitView_, root, [this, root] {
      // With a root of 200 by 230 the bar sits at y 230 - 4 - 34 = 192. Inside it the buttons have
      // y (34 - 18) / 2 = 8, confirm at x 200 - 16 - 48 = 136 and reset at 136 - 10 - 48 = 78.
      submitView_->setGeometry(0, root->height() - kSubmitBottom - kSubmitHeight, root->width(), kSubmitHeight);
      const int top = (kSubmitHeight - kButtonHeight) / 2;
      const int sureLeft = root->width() - kSureRight - kButtonWidth;
      sureBtn_->setGeometry(sureLeft, top, kButtonWidth, kButtonHeight);
      resetBtn_->setGeometry(sureLeft - kResetGap - kButtonWidth, top, kButtonWidth, kButtonHeight);
    });
  }
  return submitView_;
}

QvIMFilterScrollView* QvIMFilterAttendeePopMenuVC::mainScroll() {
  if (!mainScroll_) {
    // Has no parent yet; updateWithDatasource() puts it into the root view.
    mainScroll_ = new QvIMFilterScrollView();
    mainScroll_->setDocumentView(listTable());
  }
  return mainScroll_;
}

platform::ui::TableView* QvIMFilterAttendeePopMenuVC::listTable() {
  if (!listTable_) {
    listTable_ = new platform::ui::TableView();
    listTable_->setObjectName(QString::fromLatin1(kColumnIdentifier));
    listTable_->setRowHeight(kRowHeight);
    listTable_->setDataSource(this);
    listTable_->setDelegate(this);
  }
  return listTable_;
}

// Gives the list the space between title and button bar. A root 230 high leaves 32 to 192, so 160,
// which holds four rows of 34 (136) but not five (170).
void QvIMFilterAttendeePopMenuVC::layoutList() {
  QWidget* root = view();
  const int top = kTitleTop + kTitleHeight;
  const int bottom = root->height() - kSubmitBottom - kSubmitHeight;
  mainScroll()->setGeometry(0, top, root->width(), std::max(0, bottom - top));
}

// Replaces the list, title and size, and refreshes what depends on them. It also serves as the
// first fill, called from viewDidLoad() with the menu's own members, so the assignments must
// tolerate being given themselves.
void QvIMFilterAttendeePopMenuVC::updateWithDatasource(const QvIMFilterAttendeePopMenuItems& datasource,
                                                       const QString& title, const QSizeF& displaySize) {
  // Asked for first because titleLbl_, dereferenced below, is made when the view loads.
  QWidget* root = view();
  datasource_ = datasource;
  titleStr_ = title;
  displaySize_ = displaySize;
  titleLbl_->setText(title);
  // Attaches the scroll view only while it is not in the root yet, so repeated updates do not
  // register another layout callback.
  if (mainScroll()->parentWidget() != root) {
    mainScroll()->setParent(root);
    // QWidget::setParent() leaves a widget hidden, so it has to be shown explicitly.
    mainScroll()->show();
    platform::ui::followSuperview(mainScroll(), root, [this] { layoutList(); });
  }
  checkResetStatu();
  mainScroll()->setHasVerticalScroller(datasource_.size() > kRowsWithoutScroller);
  layoutList();
  // Comes after datasource_ is replaced, because the table asks this object for its row count and
  // views.
  listTable()->reloadData();
  shown_.fit(*this, displaySize);
}

void QvIMFilterAttendeePopMenuVC::displayFromSourceView(QWidget* sourceView) {
  if (!sourceView) return;
  shown_.present(shared_from_this(), displaySize_, sourceView, platform::ui::RectEdge::kMaxY);
}

void QvIMFilterAttendeePopMenuVC::dismissSelf() { shown_.dismiss(); }

void QvIMFilterAttendeePopMenuVC::sureAction() {
  // The action may let go of the panel's last reference; the popover may be ours.
  auto keep = shared_from_this();
  // Collected by walking the list, so ids come out in list order whatever the order of the clicks.
  // Null items and items without an attendee are left out.
  std::vector<std::string> ids;
  for (const auto& item : datasource_) {
    if (item && item->checked && item->attendee) ids.push_back(item->attendee->accountID);
  }
  if (submitAction_) {
    // The copy keeps the function alive for the whole call, even if the callback drops or replaces
    // what the menu holds.
    auto action = submitAction_;
    action(std::move(ids));
  }
  dismissSelf();
}

// Unticks the items themselves, so whoever shares them sees the change too. The submit action is
// not called.
void QvIMFilterAttendeePopMenuVC::resetAction() {
  QvIMFilterAttendeePopMenuItems rebuilt;
  rebuilt.reserve(datasource_.size());
  for (const auto& item : datasource_) {
    if (item) item->checked = false;
    // The same pointers go into the new list, null ones included, so row numbers stay put and the
    // cells' weak references stay valid.
    rebuilt.push_back(item);
  }
  datasource_ = std::move(rebuilt);
  if (resetBtn_) resetBtn_->setEnabled(false);
  // Cells do not watch their items, so the rows must be filled again for the check marks to
  // change.
  if (listTable_) listTable_->reloadData();
}

void QvIMFilterAttendeePopMenuVC::checkResetStatu() {
  const bool any = std::any_of(datasource_.begin(), datasource_.end(), [](const auto& item) { return item && item->checked; });
  if (resetBtn_) resetBtn_->setEnabled(any);
}

// Rows for which the table has no view are skipped, so a position in the result need not equal the
// row number.
std::vector<QvIMFilterAttendeeMenuCell*> QvIMFilterAttendeePopMenuVC::cells() const {
  std::vector<QvIMFilterAttendeeMenuCell*> shown;
  if (!listTable_) return shown;
  for (int64_t row = 0; row < listTable_->numberOfRows(); ++row) {
    QWidget* view = listTable_->viewAtRow(row);
    auto* cell = view ? view->findChild<QvIMFilterAttendeeMenuCell*>() : nullptr;
    if (cell) shown.push_back(cell);
  }
  return shown;
}

// Counts null items too, which keeps a table row equal to its index in datasource_.
int64_t QvIMFilterAttendeePopMenuVC::numberOfRowsInTableView(platform::ui::TableView&) {
  return static_cast<int64_t>(datasource_.size());
}

double QvIMFilterAttendeePopMenuVC::tableViewHeightOfRow(platform::ui::TableView&, int64_t) { return kRowHeight; }

// Builds a fresh row view whose cell is its child and is destroyed with it. Row numbers outside
// the list give null.
QWidget* QvIMFilterAttendeePopMenuVC::tableViewViewForRow(platform::ui::TableView& table, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(datasource_.size())) return nullptr;
  auto* rowView = new QvIMFilterRowView();
  rowView->resize(table.width(), kRowHeight);
  auto* cell = new QvIMFilterAttendeeMenuCell(rowView);
  cell->setGeometry(0, 0, table.width(), kRowHeight);
  // Weak, because a strong pointer stored in the cell would keep the menu alive for as long as the
  // row exists.
  std::weak_ptr<QvIMFilterAttendeePopMenuVC> weak =
      std::static_pointer_cast<QvIMFilterAttendeePopMenuVC>(shared_from_this());
  cell->setSelectChangeAction([weak] {
    if (auto self = weak.lock()) self->checkResetStatu();
  });
  cell->setModel(datasource_[static_cast<size_t>(row)]);
  return rowView;
}
