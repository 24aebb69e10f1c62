/*
 * Shows the meeting's participants as pages of 16:9 video tiles in centred rows, with buttons to
 * turn the page. A reload cuts the current page out of the user list, makes one item per user,
 * moves that user's tile into the item and lets the flow layout place the items. The page slice is
 * cached until the next reload, and building it also tells the layout how many items to expect.
 * Joins, leaves and page turns first settle the page number, then reload. While its owner hides
 * it, the gallery starts no video and puts off filling its items until it is shown.
 */
#include "app/ui/video_layout/qvim_meeting_gallery_view.h"

#include <QHideEvent>
#include <QMoveEvent>
#include <QShowEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

namespace qvim_meeting_gallery {

void galleryLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Passes the gallery's calls on to the meeting manager. It holds a plain reference, so the manager
// must outlive it.
class ManagerMeeting final : public QvIMGalleryMeeting {
 public:
  explicit ManagerMeeting(QvMeetingManager& manager) : manager_(manager) {}
  UserList users() const override { return manager_.users(); }
  void startVideoForUser(const std::shared_ptr<QvMUserModel>& user) override { manager_.startVideoForUser(user); }
  void galleryRefreshForPage(int64_t page, int64_t oldPage, int64_t pageSize) override {
    manager_.galleryRefreshForPage(page, oldPage, pageSize);
  }

 private:
  QvMeetingManager& manager_;
};

// Tiles belong to their models: an item that goes gives its tile back.
void giveTilesBack(QWidget* container) {
  // A widget deletes its children when it is destroyed, so a tile left in its container would go
  // with it while its model still refers to it.
  if (!container) return;
  const QObjectList children = container->children();  // a copy: detaching changes it
  for (QObject* child : children) {
    if (auto* tile = dynamic_cast<QvMeetingFocusCell*>(child)) platform::ui::detachFromSuperview(tile);
  }
}

// Neighbouring tiles share their edges after rounding.
QRect snappedFrame(const QRectF& frame) {
  // The edges are rounded, not the widths. Two tiles 480.5 wide become 0 to 481 and 481 to 961;
  // rounding each width instead would give 481 twice and run one pixel past the end.
  const int left = static_cast<int>(std::lround(frame.left()));
  const int top = static_cast<int>(std::lround(frame.top()));
  const int right = static_cast<int>(std::lround(frame.right()));
  const int bottom = static_cast<int>(std::lround(frame.bottom()));
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace qvim_meeting_gallery

using qvim_meeting_gallery::giveTilesBack;
using qvim_meeting_gallery::snappedFrame;
using qvim_meeting_gallery::galleryLog;

std::shared_ptr<QvIMGalleryMeeting> QvIMGalleryMeeting::of(QvMeetingManager& manager) {
  return std::make_shared<qvim_meeting_gallery::ManagerMeeting>(manager);
}

// --- Flow layout ---

void QvIMMeetingGalleryFlowLayout::prepare(int64_t numberOfItems, const QSizeF& itemSize, const QSizeF& bounds) {
  // Must run before attributes are asked for. The expected item count is set separately, when the
  // gallery builds its page slice.
  numberOfItems_ = numberOfItems;
  itemSize_ = itemSize;
  bounds_ = bounds;
}

// The plain left to right flow, before any centring. It decides which items the rectangle shows;
// the final places are worked out by the caller.
QvIMMeetingGalleryFlowLayout::Attributes QvIMMeetingGalleryFlowLayout::flowAttributesInRect(const QRectF& rect) const {
  Attributes out;
  // An empty item size would otherwise be divided by below.
  if (numberOfItems_ <= 0 || itemSize_.width() <= 0 || itemSize_.height() <= 0) return out;
  // Rows as wide as the bounds hold, without gaps; a hair of tolerance so
  // that W/c tiles fit c to a row.
  const int64_t perRow = std::max<int64_t>(1, static_cast<int64_t>(std::floor((bounds_.width() + 1e-6) / itemSize_.width())));
  // With three to a row, item 5 lands in column 2 of row 1.
  for (int64_t i = 0; i < numberOfItems_; ++i) {
    const QRectF frame(QPointF(double(i % perRow) * itemSize_.width(), double(i / perRow) * itemSize_.height()), itemSize_);
    // Frames that only touch the rectangle's edge do not intersect it and are left out.
    if (frame.intersects(rect)) out.push_back({i, frame});
  }
  return out;
}

// Turns the plain flow into centred rows. For 5 tiles on 1600 x 900 the tile is 533.3 x 300, so
// the rows start at y = (900 - 600) / 2 = 150; the first holds three tiles from x = 0 and the
// second two from x = 266.7.
QvIMMeetingGalleryFlowLayout::Attributes QvIMMeetingGalleryFlowLayout::layoutAttributesForElementsInRect(
    const QRectF& rect) {
  const Attributes copies = flowAttributesInRect(rect);
  itemCount_ = static_cast<int64_t>(copies.size());
  // Rows can be worked out only when every item is present. If the rectangle shows a different
  // number, the last result is returned unchanged, or the plain flow when there is none yet.
  if (collectionItemCount_ != 0 && collectionItemCount_ != itemCount_) {
    if (lastArray_) return *lastArray_;
    lastArray_ = copies;
    return copies;
  }
  if (copies.empty()) {
    lastArray_ = copies;
    return copies;
  }
  // Every frame has the same size, so any one of them would do.
  tileSize_ = copies.back().frame.size();
  rowTop_ = (bounds_.height() - double(returnNumberOfRow()) * tileSize_.height()) / 2;
  placed_.clear();
  line_.clear();
  // Starts at the first item's row, so no empty line is laid out; that would move rowTop_ down by
  // one tile.
  int64_t previousRow = 1;
  for (size_t i = 0; i < copies.size(); ++i) {
    // Row lookup counts items from 1, not 0.
    const int64_t row = returnRowIndexWithIdx(static_cast<int64_t>(i) + 1);
    if (row != previousRow) layoutAlignmentLineAttributes();
    previousRow = row;
    line_.push_back(copies[i]);
  }
  // The loop lays out a line only when the next one begins, so the last line is still waiting
  // here.
  layoutAlignmentLineAttributes();
  lastArray_ = placed_;
  return placed_;
}

// Centres the collected line across the bounds, appends it to the result and moves down one row.
// It leaves the line empty for the next row.
void QvIMMeetingGalleryFlowLayout::layoutAlignmentLineAttributes() {
  double x = (bounds_.width() - double(line_.size()) * tileSize_.width()) / 2;
  for (QvIMGalleryItemAttributes attributes : line_) {
    attributes.frame = QRectF(QPointF(x, rowTop_), tileSize_);
    x += tileSize_.width();
    placed_.push_back(attributes);
  }
  rowTop_ += tileSize_.height();
  line_.clear();
}

// Row, from 1, of the n-th item, also from 1, out of m. Five items split 3 + 2, seven 3 + 3 + 1
// and ten 4 + 4 + 2. The limits must stay in step with columnsForCount and rowsForCount, or the
// rows would no longer match the tile size and the vertical centring.
int64_t QvIMMeetingGalleryFlowLayout::returnRowIndexWithIdx(int64_t n) const {
  const int64_t m = collectionItemCount_ != 0 ? collectionItemCount_ : itemCount_;
  if (n <= 2) return 1;
  if (n == 3) return m < 5 ? 2 : 1;
  if (n == 4) return m < 10 ? 2 : 1;
  if (n <= 6) return 2;
  if (n <= 8) return m < 10 ? 3 : 2;
  if (n <= 12) return 3;
  return 4;
}

int64_t QvIMMeetingGalleryFlowLayout::returnNumberOfRow() const {
  return QvIMMeetingGalleryView::rowsForCount(collectionItemCount_ != 0 ? collectionItemCount_ : itemCount_);
}

// --- Gallery ---

// The grid: the items' views over the gallery's background.
class QvIMMeetingGalleryView::Grid final : public platform::ui::Box {
 public:
  explicit Grid(QWidget* parent) : platform::ui::Box(parent) {
    setFillColor(WdSDKCommonTool::colorFromString(kBackgroundColor));
  }
};

namespace qvim_meeting_gallery {

// Tiles belong to the user models and can outlive the gallery. The QPointer turns null when the
// gallery goes, and commands that arrive later are dropped.
class GalleryCellDelegate final : public QvMeetingFocusCellDelegate {
 public:
  explicit GalleryCellDelegate(QvIMMeetingGalleryView* gallery) : gallery_(gallery) {}
  void qvmFocusCellDidCommandFullScreen() override {
    if (gallery_) gallery_->qvmFocusCellDidCommandFullScreen();
  }
  void qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row, QvMUserModel* user) override {
    if (gallery_) gallery_->qvmFocusCellDidCommandAction(row, user);
  }

 private:
  QPointer<QvIMMeetingGalleryView> gallery_;
};

}  // namespace qvim_meeting_gallery

// Together with rowsForCount this gives a grid that holds the count: 5 gives 3 x 2, 7 gives 3 x 3
// and 10 gives 4 x 3. Both stop at 4, so the grid has room for at most 16 tiles.
int64_t QvIMMeetingGalleryView::columnsForCount(int64_t count) {
  if (count <= 1) return 1;
  if (count <= 4) return 2;
  if (count <= 9) return 3;
  return 4;
}

int64_t QvIMMeetingGalleryView::rowsForCount(int64_t count) {
  if (count <= 2) return 1;
  if (count <= 6) return 2;
  if (count <= 12) return 3;
  return 4;
}

// Largest 16:9 tile that fits one grid cell. Four tiles on 1600 x 600 have cells of 800 x 300, too
// wide, and become 533.3 x 300; two on 1600 x 900 have cells of 800 x 900, too tall, and become
// 800 x 450.
QSizeF QvIMMeetingGalleryView::tileSizeFor(const QSizeF& frame, int64_t count) {
  const double cellWidth = frame.width() / double(columnsForCount(count));
  const double cellHeight = frame.height() / double(rowsForCount(count));
  if (cellWidth > 16.0 / 9.0 * cellHeight) return QSizeF(16.0 / 9.0 * cellHeight, cellHeight);
  if (cellHeight > 9.0 / 16.0 * cellWidth) return QSizeF(cellWidth, 9.0 / 16.0 * cellWidth);
  return QSizeF(cellWidth, cellHeight);
}

QvIMMeetingGalleryView::QvIMMeetingGalleryView(QWidget* parent)
    : QvIMMeetingGalleryView(QvIMGalleryMeeting::of(QvMeetingManager::shared()), parent) {}

QvIMMeetingGalleryView::QvIMMeetingGalleryView(std::shared_ptr<QvIMGalleryMeeting> meeting, QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), cellDelegate_(std::make_shared<qvim_meeting_gallery::GalleryCellDelegate>(this)) {
  createSubview();
}

// Tiles are detached before the base class destructor deletes the child widgets, and the tiles in
// them.
QvIMMeetingGalleryView::~QvIMMeetingGalleryView() {
  for (const auto& item : items_) giveTilesBack(item->view());
}

void QvIMMeetingGalleryView::createSubview() {
  mainCollection();
  leftPageBtn();
  rightPageBtn();
  layoutButtons();
}

// Made on first use and lowered, so that it lies beneath the page buttons.
QWidget* QvIMMeetingGalleryView::mainCollection() {
  if (!mainCollection_) {
    auto* grid = new Grid(this);
    grid->setGeometry(rect());
    grid->lower();
    mainCollection_ = grid;
  }
  return mainCollection_;
}

namespace qvim_meeting_gallery {

// Starts hidden; the page state decides later whether the button shows.
platform::ui::Button* makePageButton(QWidget* parent, const char* image, std::function<void()> action) {
  auto* button = new qvim_chrome::LayerButton(parent);
  button->setImage(platform::ui::imageNamed(QString::fromLatin1(image)));
  button->setCornerRadius(QvIMMeetingGalleryView::kPageButtonRadius);
  button->setAction(std::move(action));
  button->resize(QvIMMeetingGalleryView::kPageButtonWidth, QvIMMeetingGalleryView::kPageButtonHeight);
  button->hide();
  return button;
}

}  // namespace qvim_meeting_gallery

platform::ui::Button* QvIMMeetingGalleryView::leftPageBtn() {
  // The action may keep a bare this, because the button is the gallery's child and does not
  // outlive it.
  if (!leftPageBtn_) leftPageBtn_ = qvim_meeting_gallery::makePageButton(this, "qvim_gallery_left", [this] { pageUpAction(); });
  return leftPageBtn_;
}

platform::ui::Button* QvIMMeetingGalleryView::rightPageBtn() {
  if (!rightPageBtn_) rightPageBtn_ = qvim_meeting_gallery::makePageButton(this, "qvim_gallery_right", [this] { pageDownAction(); });
  return rightPageBtn_;
}

// Sets both buttons at mid height near the side edges and raises them, so the grid cannot cover
// them.
void QvIMMeetingGalleryView::layoutButtons() {
  const int top = (height() - kPageButtonHeight) / 2;
  leftPageBtn()->setGeometry(kPageButtonInset, top, kPageButtonWidth, kPageButtonHeight);
  rightPageBtn()->setGeometry(width() - kPageButtonInset - kPageButtonWidth, top, kPageButtonWidth, kPageButtonHeight);
  leftPageBtn()->raise();
  rightPageBtn()->raise();
}

// True only after an explicit hide. A gallery not shown yet is hidden too but lacks the attribute,
// and one whose parent is hidden does not count as hidden itself.
bool QvIMMeetingGalleryView::hiddenByOwner() const {
  return isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void QvIMMeetingGalleryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grid takes its new size first, since the layout further down reads its bounds from it.
  mainCollection()->setGeometry(rect());
  layoutButtons();
  if (!hiddenByOwner()) refreshWhenWindowSizeChange();
}

void QvIMMeetingGalleryView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!hiddenByOwner()) refreshWhenWindowSizeChange();
}

void QvIMMeetingGalleryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The grid asks for its items when it first shows, and again when shown
  // after its owner hid it: its items were made empty meanwhile, or its
  // tiles taken by another layout.
  if (!loaded_ || reloadOnShow_) {
    // Cleared before the reload, because itemForIndex can set it again.
    reloadOnShow_ = false;
    reloadPage();
  }
}

// Hiding a parent also sends this event, but then the items stay as they are and no reload is due.
void QvIMMeetingGalleryView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (hiddenByOwner()) reloadOnShow_ = true;
}

// --- Page ---

const QvIMMeetingGalleryView::UserList& QvIMMeetingGalleryView::collectionArray() {
  // Built once after each reload and then reused, so the items and the layout work from the same
  // list even if the meeting's users change in between.
  if (!collectionArray_) {
    const UserList all = users();
    const int64_t count = static_cast<int64_t>(all.size());
    const int64_t start = currentPage_ * kPageSize;
    UserList slice;
    // A start past the end would be a page that no longer exists: the
    // handlers bring the page back first, and this takes nothing rather than
    // reading past the list.
    if (start >= 0 && start < count) {
      // The last page may be shorter than a full one.
      const int64_t length = std::min(kPageSize, count - start);
      slice.assign(all.begin() + start, all.begin() + start + length);
    }
    // The layout compares this count with what it finds, so it has to change together with the
    // slice.
    collectionFlow_.setCollectionItemCount(static_cast<int64_t>(slice.size()));
    collectionArray_ = std::move(slice);
  }
  return *collectionArray_;
}

// Tiles leave their containers before the items are dropped, and the cached slice is cleared
// before it is read again, so that it reflects the current users and page. Layout comes last
// because it needs the new items.
void QvIMMeetingGalleryView::reloadPage() {
  loaded_ = true;
  ++reloadCount_;
  for (const auto& item : items_) giveTilesBack(item->view());
  items_.clear();
  collectionArray_.reset();
  const int64_t count = static_cast<int64_t>(collectionArray().size());
  for (int64_t i = 0; i < count; ++i) items_.push_back(itemForIndex(i));
  layoutGrid();
}

// Makes the item for one place in the slice and moves that user's tile into it. An item comes back
// even when there is nothing to put in it, so the items keep matching the slice by index.
std::shared_ptr<QvIMMeetingGalleryCollectionItem> QvIMMeetingGalleryView::itemForIndex(int64_t index) {
  auto item = std::make_shared<QvIMMeetingGalleryCollectionItem>();
  QWidget* container = item->view();
  container->setParent(mainCollection());
  container->show();
  giveTilesBack(container);
  // Leaves the item empty, so that no tile is taken from the layout now showing and no video
  // starts; the next show reloads the page.
  if (hiddenByOwner()) {
    reloadOnShow_ = true;
    return item;
  }
  const UserList& slice = collectionArray();
  if (index < 0 || index >= static_cast<int64_t>(slice.size())) return item;
  const UserPtr user = slice[static_cast<size_t>(index)];
  user->setIsVisible(true);
  // A user whose video is already showing is not started a second time.
  if (user->videoAvailable() && !user->isShowing()) {
    galleryLog("[mac-rtc][mac-gallery] " + user->name() + ":成员显示在宫格窗口中，开始拉流");
    meeting_->startVideoForUser(user);
  }
  QvMeetingFocusCell* tile = user->focusCell();
  if (!tile) return item;
  tile->setCellDelegate(cellDelegate_);
  // A tile is one view: it leaves the place it had.
  platform::ui::detachFromSuperview(tile);
  tile->setParent(container);
  platform::ui::pinToEdges(tile, container);
  // Changing a widget's parent hides it, so it has to be shown again.
  tile->show();
  tile->setIsGalleryMode(true);
  user->refreshUi();
  return item;
}

// Places the existing items without reloading them, so a resize neither moves tiles between
// containers nor starts video.
void QvIMMeetingGalleryView::layoutGrid() {
  QWidget* grid = mainCollection();
  const QSizeF itemSize = items_.empty() ? QSizeF() : returnCurrentItemSize(0);
  collectionFlow_.prepare(static_cast<int64_t>(items_.size()), itemSize, QSizeF(grid->size()));
  const auto attributes = collectionFlow_.layoutAttributesForElementsInRect(QRectF(grid->rect()));
  for (const auto& placed : attributes) {
    // The layout can return an earlier result, made when there were more items; places without an
    // item are skipped.
    if (placed.index < 0 || placed.index >= static_cast<int64_t>(items_.size())) continue;
    items_[static_cast<size_t>(placed.index)]->view()->setGeometry(snappedFrame(placed.frame));
  }
}

void QvIMMeetingGalleryView::refreshWhenWindowSizeChange() { layoutGrid(); }

// The index does not matter, as all tiles on a page share one size.
QSizeF QvIMMeetingGalleryView::returnCurrentItemSize(int64_t) {
  return tileSizeFor(QSizeF(size()), static_cast<int64_t>(collectionArray().size()));
}

int64_t QvIMMeetingGalleryView::returnCountPerLine() {
  return columnsForCount(static_cast<int64_t>(collectionArray().size()));
}

int64_t QvIMMeetingGalleryView::returnNumberOfRow() {
  return rowsForCount(static_cast<int64_t>(collectionArray().size()));
}

// --- Page change ---

void QvIMMeetingGalleryView::changePage(int64_t page, int64_t oldPage, const char* logHead) {
  // The page number is set first, because both the buttons and the reload read it. The meeting
  // hears of the change last, once the new page's items exist.
  currentPage_ = page;
  galleryLog(std::string(logHead) + std::to_string(page));
  refreshPageBtnState();
  reloadPage();
  meeting_->galleryRefreshForPage(page, oldPage, kPageSize);
}

// Stops at the first page. From page 2 it goes to 1 and reports 2 as the old page.
void QvIMMeetingGalleryView::pageUpAction() {
  const int64_t page = std::max<int64_t>(currentPage_ - 1, 0);
  changePage(page, page + 1, "[mac-rtc] 宫格视图 向左翻页: ");
}

// Stops at the last page: with three pages, page 1 leads to 2. The outer limit keeps the page at 0
// when there are no pages and pageCount_ - 1 is -1.
void QvIMMeetingGalleryView::pageDownAction() {
  const int64_t page = std::max<int64_t>(std::min(currentPage_ + 1, pageCount_ - 1), 0);
  changePage(page, page - 1, "[mac-rtc] 宫格视图 向右翻页: ");
}

// With three pages, page 0 shows only the right button, page 1 both and page 2 only the left. The
// flags remember this so that showPageButtonWithFlag can bring the right buttons back.
void QvIMMeetingGalleryView::refreshPageBtnState() {
  galleryLog("[mac-ui][mac-gallery] 视频列表 refreshPageBtnState - 开始");
  const bool hideLeft = currentPage_ == 0;
  leftPageBtn()->setHidden(hideLeft);
  needShowLeftButton_ = !hideLeft;
  const bool hideRight = pageCount_ < 2 || currentPage_ >= pageCount_ - 1;
  rightPageBtn()->setHidden(hideRight);
  needShowRightButton_ = !hideRight;
  galleryLog("[mac-ui][mac-gallery] 视频列表 refreshPageBtnState - 结束");
}

// Hiding leaves the flags alone; showing brings back only the buttons that the page state allows.
void QvIMMeetingGalleryView::showPageButtonWithFlag(bool show) {
  if (!show) {
    leftPageBtn()->hide();
    rightPageBtn()->hide();
    return;
  }
  if (needShowLeftButton_) leftPageBtn()->show();
  if (needShowRightButton_) rightPageBtn()->show();
}

// --- Participants ---

bool QvIMMeetingGalleryView::judgeIndexWhenAddUserInCurrentPage(int64_t index) const {
  // A join on this page or before it shifts the page's slice, as a leave does.
  return index < currentPage_ * kPageSize + kPageSize;
}

// On page 1 the limit is 2 * kPageSize. A leave at or beyond it does not touch this page's slice,
// so no reload is needed.
bool QvIMMeetingGalleryView::judgeIndexWhenRemoveUserInCurrentPage(int64_t index) const {
  return index < currentPage_ * kPageSize + kPageSize;
}

// Recounts the pages, brings the current page back into range and returns whether it changed.
// Callers must save the old page first, since it is overwritten here.
bool QvIMMeetingGalleryView::updatePageCount(bool showFrom16) {
  const int64_t count = static_cast<int64_t>(users().size());
  // Rounds up: kPageSize users make one page, one more makes two, and none makes zero.
  pageCount_ = (count + kPageSize - 1) / kPageSize;
  const int64_t before = currentPage_;
  const bool paged = showFrom16 ? count >= kPageSize : pageCount_ >= 2;
  if (!paged) {
    leftPageBtn()->hide();
    rightPageBtn()->hide();
    needShowLeftButton_ = false;
    needShowRightButton_ = false;
    currentPage_ = 0;
  } else {
    // Leaves can leave the page past the last one: it comes back to the
    // last page, whose buttons are set anew.
    if (currentPage_ > pageCount_ - 1) {
      // For example, on page 2 of three, a leave that ends the third page moves the gallery to
      // page 1.
      currentPage_ = std::max<int64_t>(pageCount_ - 1, 0);
      refreshPageBtnState();
    }
    if (currentPage_ > 0) {
      needShowLeftButton_ = true;
      leftPageBtn()->show();
    }
    if (currentPage_ < pageCount_ - 1) {
      needShowRightButton_ = true;
      rightPageBtn()->show();
    }
  }
  return currentPage_ != before;
}

// A changed page number means a different slice, so the reload does not depend on who joined or
// left.
void QvIMMeetingGalleryView::pageMovedByCount(int64_t oldPage) {
  reloadPage();
  // Hidden, the gallery starts no video: another layout shows.
  if (!hiddenByOwner()) meeting_->galleryRefreshForPage(currentPage_, oldPage, kPageSize);
}

// The user must already be in the meeting's list, because the place there decides whether this
// page is affected. A null or unlisted user changes nothing.
void QvIMMeetingGalleryView::onRtcUserAdded(const UserPtr& user) {
  const UserList all = users();
  const auto at = std::find(all.begin(), all.end(), user);
  if (!user || at == all.end()) return;
  const int64_t index = at - all.begin();
  const int64_t before = currentPage_;
  // When the page has moved, pageMovedByCount has already reloaded it, and the index check would
  // only do so again.
  if (updatePageCount(false)) {
    pageMovedByCount(before);
    return;
  }
  if (judgeIndexWhenAddUserInCurrentPage(index)) reloadPage();
}

// The place in the list comes from the caller; the user is not looked up here.
void QvIMMeetingGalleryView::onRtcUserRemoved(const UserPtr&, int64_t index) {
  const int64_t before = currentPage_;
  if (updatePageCount(false)) {
    pageMovedByCount(before);
    return;
  }
  if (judgeIndexWhenRemoveUserInCurrentPage(index)) reloadPage();
}

// For changes not tied to one user: the page is reloaded exactly once, whether or not its number
// moved.
void QvIMMeetingGalleryView::refreshWhenUserCountChange() {
  const int64_t before = currentPage_;
  if (updatePageCount(true)) {
    pageMovedByCount(before);
    return;
  }
  reloadPage();
}

void QvIMMeetingGalleryView::qvmFocusCellDidCommandAction(const std::shared_ptr<QvDownTitleModel>& row,
                                                          QvMUserModel* user) {
  if (!callBackWhenGalleryClickMoreItem_) return;
  const UserList all = users();
  // The tile hands over a bare pointer. Finding it in the list gives the shared pointer that the
  // callback takes, and the bare one is only compared, not read.
  const auto at = std::find_if(all.begin(), all.end(), [user](const UserPtr& entry) { return entry.get() == user; });
  // A participant who has gone takes his command with him.
  if (at == all.end()) return;
  callBackWhenGalleryClickMoreItem_(row, *at, 0);
}
