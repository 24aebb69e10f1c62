/*
 * Builds and runs a popover menu of sections and checkable rows. The menu holds the sections, a
 * section holds its rows, and a row makes its cell on first use and deletes it at the end; the
 * view's containers only borrow the cells. updateWithDatasource lays everything out and gives each
 * row a click action, which moves the check mark, calls the section's callback and closes the
 * popover. Closing detaches the cells and empties the sections. Links back up, from cell to row
 * and from row to section and menu, are weak.
 */
#include "app/ui/settings/qvim_media_pop_menu_vc.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_presenter.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/tracking_area.h"

namespace qvim_media_pop_menu {
namespace {

const QString kCheckImage = QStringLiteral("choose");

QColor mediaMenuBlack(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

// The check box: the "choose" picture, or a drawn tick where the resources
// have none, so a checked row never looks unchecked.
class MediaCheckMark final : public platform::ui::ImageView {
 public:
  explicit MediaCheckMark(QWidget* parent) : platform::ui::ImageView(parent) {}
  void setMarked(bool marked) {
    marked_ = marked;
    update();
  }

 protected:
  // Takes over from the image view only when marked with no picture to show. The points are
  // fractions of the widget, so the tick scales: at 20 by 20 it runs from (3.6, 10.4) down to
  // (8.4, 14.8) and up to (16.8, 5.6).
  void paintEvent(QPaintEvent* event) override {
    if (!image().isNull() || !marked_) {
      platform::ui::ImageView::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QvIMColor::_3574ff(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const double w = width();
    const double h = height();
    QPainterPath tick;
    tick.moveTo(w * 0.18, h * 0.52);
    tick.lineTo(w * 0.42, h * 0.74);
    tick.lineTo(w * 0.84, h * 0.28);
    painter.drawPath(tick);
  }

 private:
  bool marked_ = false;
};

// A separator thinner than a pixel, along the bottom of its frame.
class MediaHairline final : public platform::ui::Box {
 public:
  explicit MediaHairline(QWidget* parent) : platform::ui::Box(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double h = QvIMMediaPopMenuCell::kLineHeight;
    // The widget itself is a whole pixel high, set in layoutContent; only the lowest kLineHeight
    // of it is painted.
    painter.fillRect(QRectF(0, height() - h, width(), h), fillColor());
  }
};

}  // namespace
}  // namespace qvim_media_pop_menu

// --- Cell ---

QvIMMediaPopMenuCell::QvIMMediaPopMenuCell(const QRect& frame, QWidget* parent) : platform::ui::Box(parent) {
  setGeometry(frame);
  // Created first, so it lies beneath the title, tag and checkbox; Qt stacks newer siblings on
  // top.
  selectionBg_ = new platform::ui::Box(this);
  selectionBg_->setCornerRadius(kHighlightRadius);
  selectionBg_->setFillColor(Qt::transparent);
  // Lets the mouse through to the cell, which handles clicks and hover; the title, tag and line
  // are set the same way.
  selectionBg_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_ = new NSLabel(this);
  title_->setDrawsBackground(false);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  tagView_ = new QvIMTagView(QRect(0, 0, kTagWidth, kTagHeight), this);
  tagView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  checkbox_ = new qvim_media_pop_menu::MediaCheckMark(this);
  line_ = new qvim_media_pop_menu::MediaHairline(this);
  line_->setFillColor(QvIMColor::_black008());
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  area_ = new platform::ui::TrackingArea(this);
  area_->setOnEnter([this] { mouseEntered(); });
  area_->setOnExit([this] { mouseExited(); });
  setOnClick([this] { clickAction(); });
  layoutContent(false, false);
}

QvIMMediaPopMenuCell::~QvIMMediaPopMenuCell() = default;

void QvIMMediaPopMenuCell::setCheckboxImageName(const QString& name) {
  checkboxImageName_ = name;
  checkbox_->setImage(name.isEmpty() ? QPixmap() : platform::ui::imageNamed(name));
  // The cast relies on the constructor making checkbox_ a MediaCheckMark. The mark follows the
  // name, not the loaded picture, so a missing picture still shows a tick.
  static_cast<qvim_media_pop_menu::MediaCheckMark*>(checkbox_)->setMarked(!name.isEmpty());
}

void QvIMMediaPopMenuCell::layoutContent(bool checkboxColumn, bool tagShown) {
  checkboxColumn_ = checkboxColumn;
  tagShown_ = tagShown;
  const int w = width();
  const int h = height();
  // Placed from the right edge inwards: checkbox, tag, then the title in what is left. A hidden
  // tag has width 0, but its gap to the checkbox stays.
  const int checkboxLeft = w - kCheckboxRight - kCheckboxSize;
  checkbox_->setGeometry(checkboxLeft, (h - kCheckboxSize) / 2, kCheckboxSize, kCheckboxSize);
  const int tagWidth = tagShown ? kTagWidth : 0;
  const int tagLeft = checkboxLeft - kTagCheckboxGap - tagWidth;
  tagView_->setGeometry(tagLeft, (h - kTagHeight) / 2, tagWidth, kTagHeight);
  // Without a checkbox column the title runs on to kTitleInset from the right edge. The max below
  // keeps a very narrow cell from getting a negative width.
  const int titleRight = checkboxColumn ? tagLeft - kTitleTagGap : w - kTitleInset;
  title_->setGeometry(kTitleInset, (h - kTitleHeight) / 2, std::max(0, titleRight - kTitleInset), kTitleHeight);
  line_->setGeometry(kLineInset, h - 1, std::max(0, w - 2 * kLineInset), 1);
  selectionBg_->setGeometry(kHighlightInset, (h - kHighlightHeight) / 2, std::max(0, w - 2 * kHighlightInset),
                            kHighlightHeight);
  // The zone keeps its place from the cell's bottom as the cell's height changes.
  area_->setZone(platform::ui::fromAppKitRect(QRectF(0, kTrackingBottom, kTrackingWidth, kTrackingHeight), h));
}

void QvIMMediaPopMenuCell::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent(checkboxColumn_, tagShown_);
}

void QvIMMediaPopMenuCell::mouseEntered() {
  // The colour changes on every row, but updateCell hides the highlight on rows without a
  // devicePid, so those show just the pointing hand.
  selectionBg_->setFillColor(qvim_media_pop_menu::mediaMenuBlack(kHoverAlpha));
  platform::ui::setCursor(this, platform::ui::Cursor::kPointingHand);
}

void QvIMMediaPopMenuCell::mouseExited() {
  selectionBg_->setFillColor(Qt::transparent);
  platform::ui::setCursor(this, platform::ui::Cursor::kArrow);
}

void QvIMMediaPopMenuCell::clickAction() {
  // A strong reference for the whole call, so the row outlives its own action even when the menu
  // drops it.
  auto row = model_.lock();
  if (!row || !row->action()) return;
  // The action may close the menu and let go of the row.
  auto action = row->action();
  action(row);
}

// --- Row ---

std::shared_ptr<QvIMMediaRowItem> QvIMMediaRowItem::create(const QString& title, bool showCheckbox, bool checked) {
  // Rows have to be owned by a shared_ptr, since cell() hands out weak_from_this(); on an unowned
  // row that is empty and clicks would do nothing.
  return std::shared_ptr<QvIMMediaRowItem>(new QvIMMediaRowItem(title, showCheckbox, checked));
}

QvIMMediaRowItem::QvIMMediaRowItem(const QString& title, bool showCheckbox, bool checked)
    : showCheckbox_(showCheckbox), checked_(checked), detailStr_(title) {}

QvIMMediaRowItem::~QvIMMediaRowItem() {
  // Later: the row may go inside its own cell's click.
  if (cell_) {
    // Deletion waits for the event loop, so the cell is hidden and cut off from the row at once.
    cell_->hide();
    cell_->setModel({});
    cell_->deleteLater();
  }
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-release] QvIMMediaRowItem");
}

QvIMMediaPopMenuCell* QvIMMediaRowItem::cell() {
  // Made on first use and without a parent; updateWithDatasource puts it into a container later.
  if (!cell_) {
    cell_ = new QvIMMediaPopMenuCell(
        QRect(0, 0, QvIMMediaPopMenuCell::kCellWidth, QvIMMediaPopMenuCell::kCellHeight));
  }
  cell_->setModel(weak_from_this());
  return cell_;
}

void QvIMMediaRowItem::updateCell() {
  QvIMMediaPopMenuCell* view = cell();
  view->title()->setFont(platform::ui::systemFont(kTitleFont));
  view->title()->setTextColor(qvim_media_pop_menu::mediaMenuBlack(kTitleAlpha));
  view->title()->setText(detailStr_);
  view->checkbox()->setVisible(showCheckbox_);
  view->setCheckboxImageName(checked_ ? qvim_media_pop_menu::kCheckImage : QString());
  view->tagView()->setTagstr(platform::ui::AttributedString(QStringLiteral("异常"), platform::ui::systemFont(kTagFont),
                                                            QvIMColor::_ffc229()));
  view->tagView()->setVisible(showTag_);
  view->line()->setVisible(showLine_);
  view->selectionBg()->setVisible(devicePid_.has_value());
  view->layoutContent(showCheckbox_, showTag_);
}

// --- Section ---

std::shared_ptr<QvIMMediaSectionItem> QvIMMediaSectionItem::create(const QString& title, const QvIMMediaRowItems& rows,
                                                                   Action callback) {
  return std::shared_ptr<QvIMMediaSectionItem>(new QvIMMediaSectionItem(title, rows, std::move(callback)));
}

QvIMMediaSectionItem::QvIMMediaSectionItem(const QString& title, const QvIMMediaRowItems& rows, Action callback)
    : sectionAction_(std::move(callback)), titleStr_(title), rowArray_(rows) {}

QvIMMediaSectionItem::~QvIMMediaSectionItem() {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-release] QvIMMediaSectionItem");
}

// --- Menu ---

QvIMMediaPopMenuVC::QvIMMediaPopMenuVC(const QvIMMediaSectionItems& datasource, const QSizeF& displaySize)
    : datasource_(datasource), displaySize_(displaySize) {}

QvIMMediaPopMenuVC::~QvIMMediaPopMenuVC() {
  releaseCells();
  qInfo().noquote() << QStringLiteral("media pop dealloc");
}

// Example: sections of 3 and 2 rows give 5 * kRowHeight + kSectionTitleHeight + 2 * kMargin. One
// section fewer than the total is counted as titled, so a lone section adds no title height. Empty
// row pointers count too, matching the gap updateWithDatasource leaves for them.
double QvIMMediaPopMenuVC::contentHeight(const QvIMMediaSectionItems& datasource) {
  size_t rows = 0;
  for (const auto& section : datasource) {
    if (section) rows += section->rowArray().size();
  }
  const size_t sections = datasource.size();
  const size_t titled = sections > 0 ? sections - 1 : 0;
  return double(kRowHeight * rows + kSectionTitleHeight * titled + 2 * kMargin);
}

QWidget* QvIMMediaPopMenuVC::loadView() {
  auto* root = new platform::ui::Box();
  root->resize(displaySize_.toSize());
  return root;
}

void QvIMMediaPopMenuVC::viewDidLoad() {
  auto* root = static_cast<platform::ui::Box*>(view());
  root->setFillColor(Qt::white);
  root->setCornerRadius(kCornerRadius);
  root->setClipsToBounds(true);
  updateWithDatasource(datasource_, displaySize_);
}

void QvIMMediaPopMenuVC::releaseCells() {
  // The cells are their rows'; the containers going with the old stack must
  // not take them along. Without a stack no row was drawn here.
  if (!stack_) return;
  for (const auto& section : datasource_) {
    if (!section) continue;
    for (const auto& row : section->rowArray()) {
      if (!row) continue;
      QvIMMediaPopMenuCell* cell = row->cell();
      cell->hide();
      platform::ui::detachFromSuperview(cell);
    }
  }
}

std::vector<QWidget*> QvIMMediaPopMenuVC::sectionViews() const {
  if (!stack_) return {};
  return stack_->arrangedSubviews();
}

void QvIMMediaPopMenuVC::updateWithDatasource(const QvIMMediaSectionItems& datasource, const QSizeF& displaySize) {
  QWidget* root = view();
  const int width = int(displaySize.width());
  // The height passed in is not used; the rows decide it.
  const int height = int(contentHeight(datasource));

  auto* fresh = new platform::ui::StackView();
  fresh->setGeometry(0, 0, width, height);
  fresh->setDistribution(platform::ui::StackView::Distribution::kFillProportionally);
  fresh->setSpacing(0);
  if (stack_) {
    // Must run before datasource_ is replaced, as it walks the old sections; rows present in both
    // lists get their cells placed again below.
    releaseCells();
    platform::ui::removeFromSuperview(stack_);
  }
  fresh->setParent(root);
  platform::ui::followSuperview(fresh, root, [fresh, root] {
    // Leaves free the kMargin above and below that contentHeight added.
    fresh->setGeometry(0, kMargin, root->width(), std::max(0, root->height() - 2 * kMargin));
  });
  fresh->show();
  stack_ = fresh;
  datasource_ = datasource;

  // Weak, because the menu owns the sections, they own the rows and a row owns its action: a
  // strong pointer would close a ring that keeps the menu alive. shared_from_this() also requires
  // that a shared_ptr already owns the menu.
  std::weak_ptr<QvIMMediaPopMenuVC> weakMenu = std::static_pointer_cast<QvIMMediaPopMenuVC>(shared_from_this());
  for (size_t t = 0; t < datasource_.size(); ++t) {
    const auto& section = datasource_[t];
    // One container per section, even for an empty pointer, so sectionViews() keeps the order and
    // count of datasource_.
    auto* container = new QWidget();
    int y = 0;
    if (section && !WdSDKCommonTool::isNULL(section->titleStr().toStdString())) {
      auto* title = new NSLabel(QRect(kTitleInset, kTitleTop, std::max(0, width - 2 * kTitleInset), kTitleHeight),
                                container);
      title->setFont(platform::ui::systemFont(kTitleFont));
      title->setTextColor(QvIMColor::_3574ff());
      title->setText(section->titleStr());
      y = kSectionTitleHeight;
    }
    if (section) {
      std::weak_ptr<QvIMMediaSectionItem> weakSection = section;
      const auto& rows = section->rowArray();
      for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (!row) {
          // An empty entry keeps its place, so the indexes given to callbacks still match
          // rowArray().
          y += kRowHeight;
          continue;
        }
        QvIMMediaPopMenuCell* cell = row->cell();
        cell->setParent(container);
        cell->setGeometry(0, y, width, kRowHeight);
        // A line goes under the last row of each section but the last: with sections of 3 and 2
        // rows, only under row 2 of section 0. It is set before updateCell(), which reads it.
        row->setShowLine(i + 1 == rows.size() && t + 1 != datasource_.size());
        // Seeds the index that the next click unchecks. With several checked rows the last one
        // wins.
        if (row->checked()) section->setSelectIdx(int64_t(i));
        row->updateCell();
        const int64_t index = int64_t(i);
        // Example: with row 0 selected, a click on checkbox row 2 unchecks 0, checks 2 and stores
        // 2 before the callback gets index 2. Clicking the selected row, or one without a
        // checkbox, moves no mark but still calls back and closes the menu.
        row->setAction([weakSection, weakMenu, index](const std::shared_ptr<QvIMMediaRowItem>& clicked) {
          auto owner = weakSection.lock();
          if (!owner) return;
          const auto& siblings = owner->rowArray();
          const int64_t previous = owner->selectIdx();
          if (clicked->showCheckbox() && previous != index) {
            if (previous >= 0 && previous < int64_t(siblings.size()) && siblings[size_t(previous)]) {
              siblings[size_t(previous)]->setChecked(false);
              siblings[size_t(previous)]->updateCell();
            }
            clicked->setChecked(true);
            owner->setSelectIdx(index);
            clicked->updateCell();
          }
          // Held across the callback, which may drop the last other reference to the menu.
          auto menu = weakMenu.lock();
          if (owner->sectionAction()) {
            // The callback may refresh or close the menu.
            auto callback = owner->sectionAction();
            callback(index, clicked, menu);
          }
          if (menu) menu->dismissSelf();
        });
        cell->show();
        y += kRowHeight;
      }
    }
    container->setFixedSize(width, y);
    fresh->addArrangedSubview(container);
    container->show();
  }
  fresh->layoutArrangedSubviews();

  displaySize_ = QSizeF(width, height);
  root->resize(displaySize_.toSize());
  setPreferredContentSize(displaySize_);
  // A refresh while the menu is open resizes the popover as well.
  if (auto shown = popover_.lock()) shown->setContentSize(displaySize_);
}

std::shared_ptr<platform::ui::Popover> QvIMMediaPopMenuVC::displayFromSourceView(QWidget* view) {
  // Shown once: a second call keeps the open popover.
  if (auto open = popover_.lock(); open && open->isShown()) return open;
  // An empty result means nothing was shown; popover_ is left as it was.
  auto shown = qvimPresentPopMenu(shared_from_this(), displaySize_, view, platform::ui::RectEdge::kMaxY);
  if (!shown) return shown;
  popover_ = shown;
  std::weak_ptr<QvIMMediaPopMenuVC> weakMenu = std::static_pointer_cast<QvIMMediaPopMenuVC>(shared_from_this());
  shown->setOnDidClose([weakMenu] {
    if (auto menu = weakMenu.lock()) menu->popoverDidClose();
  });
  // The size the rows asked for once the view loaded.
  shown->setContentSize(displaySize_);
  return shown;
}

void QvIMMediaPopMenuVC::dismissSelf() {
  if (auto shown = popover_.lock()) shown->close();
}

bool QvIMMediaPopMenuVC::isShown() const {
  auto shown = popover_.lock();
  return shown && shown->isShown();
}

void QvIMMediaPopMenuVC::updateSelectedRes(int64_t res) {
  for (const auto& section : datasource_) {
    if (!section || section->sectionType() != QvIMMediaSectionItem::kResolutionSectionType) continue;
    for (const auto& row : section->rowArray()) {
      if (!row) continue;
      // Rows that do not match are unchecked, so an unknown value clears the section.
      row->setChecked(row->res() == res);
      row->updateCell();
    }
  }
}

void QvIMMediaPopMenuVC::updateSelectedDevice(const QString& devicePid, uint64_t type) {
  for (const auto& section : datasource_) {
    if (!section || section->sectionType() != type) continue;
    for (const auto& row : section->rowArray()) {
      if (!row) continue;
      // A row without a devicePid does not match, not even when an empty string is passed.
      row->setChecked(row->devicePid().has_value() && *row->devicePid() == devicePid);
      row->updateCell();
    }
  }
}

void QvIMMediaPopMenuVC::popoverDidClose() {
  qInfo().noquote() << QStringLiteral("media pop did close");
  // Comes before the move below, since releaseCells walks datasource_.
  releaseCells();
  // Hold them until the loop ends: emptying a section may release rows
  // whose cell is handling the click that closed the menu.
  const QvIMMediaSectionItems closing = std::move(datasource_);
  datasource_.clear();
  for (const auto& section : closing) {
    // Empties the section for whoever else holds it, so showing this menu again with content takes
    // another updateWithDatasource with filled sections.
    if (section && !section->rowArray().empty()) section->setRowArray({});
  }
}
