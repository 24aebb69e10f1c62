/*
 * Builds a popover menu of on/off rows under a heading. Each item owns one row widget; the menu
 * borrows the rows, stacks them and has each item copy its values into its row. A click travels
 * back from the row to the menu's handler as the row's index and the opposite of its state, and
 * nothing here stores the new state. Presenting uses the size kept by the last update.
 */
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"

#include <QDebug>

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/tracking_area.h"

namespace {

const QString kCheckMenuLockTitle = QStringLiteral("锁定会议");
// The system's light grey.
const QColor kCheckMenuLineColor(170, 170, 170);

QColor checkMenuBlack(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

// --- Row ---

QvIMAttendeePopMenuCell::QvIMAttendeePopMenuCell(const QRect& frame, QWidget* parent) : platform::ui::Box(parent) {
  setGeometry(frame);
  // The hover area first, then the subviews.
  area_ = new platform::ui::TrackingArea(this);
  area_->setOnEnter([this] { mouseEntered(); });
  area_->setOnExit([this] { mouseExited(); });
  checkbox_ = new platform::ui::ImageView(this);
  title_ = new NSLabel(this);
  subTitle_ = new NSLabel(this);
  line_ = new platform::ui::Box(this);
  line_->setFillColor(kCheckMenuLineColor);
  new qvim_chrome::ClickGesture(this, [this] { clickAction(); });
  // A hidden widget gets its resize event only when it is shown, so this first layout gives the
  // children their frames before that.
  layoutSubviews();
}

// Places everything from the check mark, whose right edge is 12 + 16 = 28 and centre 10 + 8 = 18.
// In a row 278 wide the title is at (34, 8) and 278 - 12 - 34 = 232 wide. The subtitle is at (36,
// 30): QRect::bottom() is the last pixel inside, 27, and 27 + 1 + 2 = 30.
void QvIMAttendeePopMenuCell::layoutSubviews() {
  checkbox_->setGeometry(kCheckboxLeft, kCheckboxTop, kCheckboxSize, kCheckboxSize);
  const int checkRight = kCheckboxLeft + kCheckboxSize;
  const int checkCentre = kCheckboxTop + kCheckboxSize / 2;
  const int titleLeft = checkRight + kTitleGap;
  title_->setGeometry(titleLeft, checkCentre - kTitleHeight / 2, std::max(0, width() - kTitleRight - titleLeft),
                      kTitleHeight);
  const int subLeft = checkRight + kSubTitleGap;
  subTitle_->setGeometry(subLeft, title_->geometry().bottom() + 1 + kSubTitleTop,
                         std::max(0, width() - kSubTitleRight - subLeft), kSubTitleHeight);
  line_->setGeometry(0, height() - 1, width(), 1);
}

void QvIMAttendeePopMenuCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutSubviews();
}

void QvIMAttendeePopMenuCell::mouseEntered() { qvimHoverPopMenuRow(this, true, kHoverAlpha); }

void QvIMAttendeePopMenuCell::mouseExited() { qvimHoverPopMenuRow(this, false, kHoverAlpha); }

void QvIMAttendeePopMenuCell::clickAction() {
  if (!checkAction_) return;
  // The handler may close the menu and release this row's owner.
  auto action = checkAction_;
  // The row does not switch itself: until updateCell sets the state again, another click asks for
  // the same one.
  action(!isSelect_);
}

// --- Item ---

QvIMAttendeePopMenuItem::QvIMAttendeePopMenuItem(const QString& title, const QString& subTitle, bool showLine,
                                                 bool checked, bool needRed)
    : titleStr_(title), subString_(subTitle), showLine_(showLine), checked_(checked), needRed_(needRed) {
  cell_ = new QvIMAttendeePopMenuCell(QRect(0, 0, kCellWidth, kCellHeight));
}

QvIMAttendeePopMenuItem::~QvIMAttendeePopMenuItem() {
  // Possibly released from inside the row's own click.
  if (cell_) {
    cell_->hide();
    // The row lives on until control is back in the event loop, so a click handler still running
    // in it can return.
    cell_->deleteLater();
  }
}

bool QvIMAttendeePopMenuItem::hasSubtitle() const { return !WdSDKCommonTool::isNULL(subString_.toStdString()); }

QString QvIMAttendeePopMenuItem::checkImageName(const QString& title, bool checked) {
  if (!checked) return QStringLiteral("qvim_normal_unSelect");
  return title == kCheckMenuLockTitle ? QStringLiteral("qvim_lock_select") : QStringLiteral("qvim_normal_select");
}

void QvIMAttendeePopMenuItem::updateCell() {
  if (!cell_) return;
  cell_->title()->setFont(platform::ui::systemFont(kTitleFont));
  cell_->title()->setTextColor(checkMenuBlack(0.66));
  cell_->title()->setText(titleStr_);
  cell_->setIsSelect(checked_);
  qvim_chrome::showImageNamed(cell_->checkbox(), checkImageName(titleStr_, checked_));
  if (hasSubtitle()) {
    cell_->subTitle()->setFont(platform::ui::systemFont(kSubTitleFont));
    cell_->subTitle()->setTextColor(checkMenuBlack(0.46));
    cell_->subTitle()->setText(subString_);
    cell_->subTitle()->show();
  } else {
    cell_->subTitle()->hide();
  }
  cell_->line()->setVisible(showLine_);
}

// --- Menu ---

std::shared_ptr<QvIMAttendeePopMenu> QvIMAttendeePopMenu::create(const QString& title,
                                                                 const QvIMAttendeePopMenuItems& datasource,
                                                                 const QSizeF& displaySize) {
  // make_shared cannot reach the private constructor. A shared owner is required, since updating
  // and presenting call shared_from_this.
  return std::shared_ptr<QvIMAttendeePopMenu>(new QvIMAttendeePopMenu(title, datasource, displaySize));
}

QvIMAttendeePopMenu::QvIMAttendeePopMenu(const QString& title, const QvIMAttendeePopMenuItems& datasource,
                                         const QSizeF& displaySize)
    : alertTitle_(title), datasource_(datasource), displaySize_(displaySize) {}

QvIMAttendeePopMenu::~QvIMAttendeePopMenu() {
  // The rows are the items': they outlive the view that goes with us.
  if (stack_) {
    for (QWidget* row : stack_->arrangedSubviews()) {
      if (row->parentWidget() != stack_) continue;  // moved on to another menu
      row->hide();
      // Qt deletes children with their parent, so a row left in place would go with the stack, its
      // item's cell() would turn null and a later menu would skip that item.
      row->setParent(nullptr);
    }
  }
  qInfo().noquote() << QStringLiteral("-[QvIMAttendeePopMenu dealloc]");
}

QWidget* QvIMAttendeePopMenu::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMAttendeePopMenu::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  qvimStylePopMenuPanel(root, kCornerRadius);
  titleT_ = new NSLabel(root);
  titleT_->setFont(platform::ui::systemFont(kHeadingFont));
  titleT_->setTextColor(checkMenuBlack(0.46));
  titleT_->setText(alertTitle_);
  qvimFollowPopMenuHeading(titleT_, root, kHeadingInset, kHeadingHeight);
  updateWithDatasource(datasource_, displaySize_);
}

void QvIMAttendeePopMenu::updateWithDatasource(const QvIMAttendeePopMenuItems& datasource, const QSizeF& displaySize) {
  QWidget* root = view();
  const int width = static_cast<int>(displaySize.width());
  // The frame callback leaves 28 above and 4 below: a root 104 high gives the stack 72, two plain
  // rows, and one under 32 gives zero.
  auto* stack = qvimReplacePopMenuStack(root, stack_, displaySize, qvimTakeBackPopMenuRows, [root] {
    return QRect(0, kStackTop, root->width(), std::max(0, root->height() - kStackTop - kStackBottom));
  });
  // viewDidLoad passes datasource_ itself, so this can be a self-assignment; clearing the member
  // first would empty the argument too.
  datasource_ = datasource;
  // Weak, because the menu holds the items, they hold the rows and the rows hold these actions; a
  // shared pointer would close the circle and keep the menu alive.
  std::weak_ptr<QvIMAttendeePopMenu> weakSelf = std::static_pointer_cast<QvIMAttendeePopMenu>(shared_from_this());
  for (size_t i = 0; i < datasource.size(); ++i) {
    const auto& item = datasource[i];
    // A skipped item still uses up its index, so a reported index fits the caller's list.
    if (!item || !item->cell()) continue;
    qInfo().noquote() << QStringLiteral("i = %1").arg(i);
    QvIMAttendeePopMenuCell* cell = item->cell();
    stack->addArrangedSubview(cell);
    item->updateCell();
    cell->setFixedSize(width, item->hasSubtitle() ? kRowWithSubtitleHeight : kRowHeight);
    // Takes the member's address and not the handler, so a handler set or cleared after the rows
    // are built counts at the next click.
    cell->setCheckAction(qvimPopMenuChoice(weakSelf, &QvIMAttendeePopMenu::changeSelectAction_, static_cast<long>(i)));
    // A row from an earlier menu was hidden by that menu's destructor and stays hidden in its new
    // parent until shown.
    cell->show();
  }
  stack->layoutArrangedSubviews();
  displaySize_ = displaySize;
  shown_.fit(*this, displaySize);
}

void QvIMAttendeePopMenu::displayFromSourceView(QWidget* view) {
  shown_.present(shared_from_this(), displaySize_, view, platform::ui::RectEdge::kMaxY);
}

void QvIMAttendeePopMenu::dismissSelf() { shown_.dismiss(); }
