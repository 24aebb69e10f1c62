/*
 * Builds a popup list of option rows under a heading and routes a click on a row to the callback
 * of the item behind it. An item makes its row widget on demand and fills it from its own fields;
 * the menu stacks those rows, sizes them and shows itself in a popover. A row refers to its item
 * weakly, so a click works while the item lives and otherwise does nothing. The heading label has
 * to exist before the rows are first built, because a rebuild writes to it and places the rows
 * below it.
 */
#include "app/ui/video_layout/menus/qvim_pop_menu_vc.h"

#include <QDebug>

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_support.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

namespace {

QColor genericMenuBlack(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

// --- Row ---

QvIMPopMenuCell::QvIMPopMenuCell(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  checkbox_ = new platform::ui::ImageView(this);
  title_ = new NSLabel(this);
  subtitle_ = new NSLabel(this);
  tailBtn_ = new platform::ui::Button(this);
  tailBtn_->setAction([this] { languageChangeAction(); });
  new qvim_chrome::ClickGesture(this, [this] { clickAction(); });
  // A hidden widget gets its resize event no sooner than it is shown, so the children are placed
  // once by hand here.
  layoutSubviews();
}

void QvIMPopMenuCell::layoutSubviews() {
  checkbox_->setGeometry(kCheckboxLeft, 0, kCheckboxSize, kCheckboxSize);
  // Title and tail are centred on the check mark, whose space stays when it is hidden.
  const int lineTop = kCheckboxSize / 2 - kLineHeight / 2;
  // At a width of 278 the title gets 278 - 16 - 34 = 228; below 50 it is held at 0. It spans 34 to
  // 262 and so overlaps the tail button (186 to 258), which is created later and therefore lies on
  // top.
  title_->setGeometry(kTitleLeft, lineTop, std::max(0, width() - kTitleRight - kTitleLeft), kLineHeight);
  // lineTop is 8 - 10 = -2, so the subtitle starts at -2 + 20 + 2 = 20.
  subtitle_->setGeometry(kTitleLeft, lineTop + kLineHeight + kSubtitleTop, title_->width(), kLineHeight);
  tailBtn_->setGeometry(width() - kTailRight - kTailWidth, lineTop, kTailWidth, kLineHeight);
}

void QvIMPopMenuCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void QvIMPopMenuCell::clickAction() { runAction(); }

void QvIMPopMenuCell::languageChangeAction() { runAction(); }

// Row click and tail button both end here. The locked pointer keeps the item alive through the
// call, even if the action drops its other owners; an expired item or an empty action ends it
// without effect.
void QvIMPopMenuCell::runAction() {
  auto item = model_.lock();
  if (!item || !item->action()) return;
  // The action may release the menu and with it the item's last owner.
  auto action = item->action();
  action(item);
}

// --- Item ---

std::shared_ptr<QvIMPopMenuItem> QvIMPopMenuItem::create(const QString& title, const QString& subtitle,
                                                         bool showCheckbox, bool checked, bool showDiscloseMark,
                                                         const QString& tail, Action action) {
  // The private constructor is out of reach of make_shared. The shared_ptr made here is also what
  // gives weak_from_this() in cell() something to refer to.
  return std::shared_ptr<QvIMPopMenuItem>(
      new QvIMPopMenuItem(title, subtitle, showCheckbox, checked, showDiscloseMark, tail, std::move(action)));
}

QvIMPopMenuItem::QvIMPopMenuItem(const QString& title, const QString& subtitle, bool showCheckbox, bool checked,
                                 bool showDiscloseMark, const QString& tail, Action action)
    : titleStr_(title),
      subtitleStr_(subtitle),
      showCheckbox_(showCheckbox),
      checked_(checked),
      showDiscloseMark_(showDiscloseMark),
      tailStr_(tail),
      action_(std::move(action)) {}

QvIMPopMenuItem::~QvIMPopMenuItem() {
  // Possibly released from inside the row's own click.
  if (cell_) {
    // Deletion waits for the event loop; hiding takes the row off the screen until then.
    cell_->hide();
    cell_->deleteLater();
  }
}

QvIMPopMenuCell* QvIMPopMenuItem::cell() {
  // The size is a start value: the menu later fixes it to the display width and kRowHeight.
  if (!cell_) cell_ = new QvIMPopMenuCell(QRect(0, 0, kCellWidth, kCellHeight));
  cell_->setModel(weak_from_this());
  return cell_;
}

void QvIMPopMenuItem::updateCell() {
  QvIMPopMenuCell* row = cell();
  row->title()->setFont(platform::ui::systemFont(kTitleFont));
  row->title()->setTextColor(genericMenuBlack(0.66));
  row->title()->setText(titleStr_);
  row->subtitle()->setFont(platform::ui::systemFont(kSubtitleFont));
  row->subtitle()->setTextColor(genericMenuBlack(0.46));
  row->subtitle()->setText(subtitleStr_);
  row->checkbox()->setVisible(showCheckbox_);
  // Set for a hidden check mark as well, from checked_ alone.
  qvim_chrome::showImageNamed(row->checkbox(),
                              checked_ ? QStringLiteral("qvim_normal_select") : QStringLiteral("qvim_normal_unSelect"));
  // The disclose flag draws no mark; it darkens the tail text from 0.24 to 0.86.
  row->tailBtn()->setAttributedTitle(platform::ui::AttributedString(
      tailStr_, platform::ui::systemFont(kTailFont), genericMenuBlack(showDiscloseMark_ ? kTailDarkAlpha : kTailFaintAlpha)));
}

// --- Menu ---

std::shared_ptr<QvIMPopMenuVc> QvIMPopMenuVc::create(const QvIMPopMenuItems& datasource, const QString& title,
                                                     const QSizeF& displaySize) {
  return std::shared_ptr<QvIMPopMenuVc>(new QvIMPopMenuVc(datasource, title, displaySize));
}

QvIMPopMenuVc::QvIMPopMenuVc(const QvIMPopMenuItems& datasource, const QString& title, const QSizeF& displaySize)
    : datasource_(datasource), titleStr_(title), displaySize_(displaySize) {}

QvIMPopMenuVc::~QvIMPopMenuVc() { qInfo().noquote() << QStringLiteral("-[QvIMPopMenuVc dealloc]"); }

QWidget* QvIMPopMenuVc::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMPopMenuVc::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  qvimStylePopMenuPanel(root, kCornerRadius);
  // Has to precede updateWithDatasource, which writes to the label without a null check.
  titleLbl_ = new NSLabel(QRect(0, 0, 100, kHeadingHeight), root);
  qvimFollowPopMenuHeading(titleLbl_, root, kHeadingInset, kHeadingHeight);
  updateWithDatasource(datasource_, titleStr_, displaySize_);
}

void QvIMPopMenuVc::updateWithDatasource(const QvIMPopMenuItems& datasource, const QString& title,
                                         const QSizeF& displaySize) {
  QWidget* root = view();
  // The stored heading stays; only the label shows the new one.
  titleLbl_->setFont(platform::ui::systemFont(kHeadingFont));
  titleLbl_->setTextColor(genericMenuBlack(0.46));
  titleLbl_->setText(title);
  const int width = static_cast<int>(displaySize.width());
  NSLabel* heading = titleLbl_;
  // bottom() is the last row inside the heading, hence the + 1: 27 + 1 + 8 = 36. A root 138 high
  // leaves 102, two rows of 51; a root shorter than 36 gives height 0.
  auto* stack = qvimReplacePopMenuStack(root, stack_, displaySize, qvimTakeBackPopMenuRows, [root, heading] {
    const int top = heading->geometry().bottom() + 1 + kStackGap;
    return QRect(0, top, root->width(), std::max(0, root->height() - top));
  });
  // Dropping the old list may destroy items, and with them their rows, so the old stack is
  // replaced before this. From viewDidLoad this is a self-assignment and changes nothing.
  datasource_ = datasource;
  for (const auto& item : datasource) {
    // A null item gets no row but stays in datasource_.
    if (!item) continue;
    QvIMPopMenuCell* cell = item->cell();
    stack->addArrangedSubview(cell);
    item->updateCell();
    cell->setFixedSize(width, kRowHeight);
    // Qt leaves a widget hidden when it joins a parent that is already visible.
    cell->show();
  }
  stack->layoutArrangedSubviews();
  displaySize_ = displaySize;
  shown_.fit(*this, displaySize);
}

void QvIMPopMenuVc::displayFromSourceView(QWidget* view) {
  // shared_from_this() needs a shared owner, which create() provides.
  shown_.present(shared_from_this(), displaySize_, view, platform::ui::RectEdge::kMaxY);
}

void QvIMPopMenuVc::dismissSelf() { shown_.dismiss(); }
