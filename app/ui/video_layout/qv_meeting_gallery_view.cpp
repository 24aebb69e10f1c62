/*
 * Lays out meeting participants as a centred grid of tiles without paging, picking columns and box
 * shape from the head count. A resize notice fits the box into the content area and stores its
 * size; box placement, tile size and section inset then read that stored size, or fall back to an
 * initial box while none is set. Joins and leaves reload the grid, which asks this object again
 * for count, tiles and sizes. Menu choices travel from a tile through a weak link back to the
 * gallery and on to its owner's callback. The manager is held by reference and must outlive the
 * view.
 */
#include "app/ui/video_layout/qv_meeting_gallery_view.h"

#include <QResizeEvent>

#include <algorithm>
#include <cstdio>

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_down_title_model.h"
#include "app/ui/video_layout/qv_meeting_gallery_cell.h"

namespace {

// Position and size are rounded separately: a box 800 wide in an area of 1001 starts at 100.5,
// which becomes 101, and keeps its width of 800.
QRect galleryPixelFrame(const QRectF& frame) {
  return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
}

}  // namespace

// The box stays centred in the content area whenever the area changes.
class QvMeetingGalleryView::ContentView : public QWidget {
 public:
  ContentView(QvMeetingGalleryView* gallery, QWidget* parent) : QWidget(parent), gallery_(gallery) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A resize can arrive before the grid exists; `placeBox` then returns without doing anything.
    if (gallery_) gallery_->placeBox();
  }

 private:
  QPointer<QvMeetingGalleryView> gallery_;
};

QvMeetingGalleryView::QvMeetingGalleryView(QWidget* parent) : QvMeetingGalleryView(QvMeetingManager::shared(), parent) {}

QvMeetingGalleryView::QvMeetingGalleryView(QvMeetingManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
  setupView();
}

QvMeetingGalleryView::~QvMeetingGalleryView() {
  // The grid would otherwise be destroyed by the QWidget base, after this class's part is gone.
  // Detaching and deleting it here keeps it from calling back into a half-destroyed data source or
  // delegate.
  if (collectionView_) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
    delete collectionView_.data();
  }
  std::fprintf(stderr, "%s\n", "-[QvMeetingGalleryView dealloc]");
}

// --- The box and tile maths ---

double QvMeetingGalleryView::boxRatioHeight(int64_t count) {
  // Heights belonging to a box `kBoxWidth` wide. A full grid has 446; counts that leave a row
  // empty get only the share of the rows in use: 223 is one of two, 297 about two of three, 334.5
  // three of four.
  if (count == 2) return 223;
  if (count >= 5 && count <= 6) return 297;
  if (count >= 10 && count <= 12) return 334.5;
  return 446;
}

int64_t QvMeetingGalleryView::columnCount(int64_t count) {
  if (count == 1) return 1;
  if (count >= 2 && count <= 4) return 2;
  if (count >= 5 && count <= 9) return 3;
  if (count >= 10 && count <= 16) return kMaxColumns;
  // Nobody, or more than the grid holds: one tile as large as the box.
  return 1;
}

// Fits the largest box of the count's proportions into the content. For two people and a content
// of 2 x `kBoxWidth` by 1000, the full width needs a height of 446, which fits. With a height of
// only 300 the height decides, and the width becomes `kBoxWidth` x 300 / 223.
QSizeF QvMeetingGalleryView::boxSizeForContentSize(const QSizeF& content, int64_t count) {
  const double k = boxRatioHeight(count);
  const double width = content.width();
  const double height = content.height();
  // Must come before the ratio below, which divides by the width. The zero size makes the other
  // calculations use the initial box.
  if (width <= 0 || height <= 0) return QSizeF(0, 0);
  if (height / width >= k / kBoxWidth) return QSizeF(width, k * width / kBoxWidth);
  return QSizeF(kBoxWidth * height / k, height);
}

QSizeF QvMeetingGalleryView::tileSize(double collectWidth, int64_t count) {
  const double box = collectWidth > 0 ? collectWidth : kInitialBoxWidth;
  const double column = box / static_cast<double>(columnCount(count));
  // Four people in the initial box get columns of 900 and tiles of 899 x 445. The missing unit per
  // column leaves slack, so rounding the box to whole pixels cannot make a row too wide for it.
  return QSizeF(column - 1, kTileRatio * column - 1);
}

QMarginsF QvMeetingGalleryView::sectionInset(double collectHeight, int64_t count) {
  double top = 0;
  // Once a size is stored, the box itself is cut to the rows in use and needs no inset. Before
  // that, two people have one row of 446 in 892, which gives a top of 223.
  if (collectHeight <= 0) {
    // The 1800 x 892 box before the first resize: rows that fill only part
    // of it sit in its middle.
    const double boxHeight = kInitialBoxWidth * kTileRatio;
    const double rowHeight = kTileRatio * kInitialBoxWidth / static_cast<double>(columnCount(count));
    if (count == 2) top = (boxHeight - rowHeight) / 2;
    if (count >= 5 && count <= 6) top = (boxHeight - 2 * rowHeight) / 2;
    if (count >= 10 && count <= 12) top = (boxHeight - 3 * rowHeight) / 2;
  }
  return QMarginsF(0, top, 0, 0);
}

QRectF QvMeetingGalleryView::boxFrameInContent(const QSizeF& content, double collectWidth, double collectHeight) {
  if (collectWidth > 0 && collectHeight > 0) {
    return QRectF((content.width() - collectWidth) / 2, (content.height() - collectHeight) / 2, collectWidth,
                  collectHeight);
  }
  const double width = kInitialBoxWidth;
  const double height = kInitialBoxWidth * kTileRatio;
  // In an area of 1000 x 600 the initial box starts at x = -400 and overhangs both sides equally,
  // while y is held at 0 so that the top row stays in view.
  return QRectF((content.width() - width) / 2, std::max(0.0, (content.height() - height) / 2), width, height);
}

// --- Views ---

QWidget* QvMeetingGalleryView::collectContentView() {
  if (!collectContentView_) collectContentView_ = new ContentView(this, this);
  return collectContentView_;
}

QvCollectionView* QvMeetingGalleryView::collectionView() {
  if (!collectionView_) {
    auto* grid = new QvCollectionView(collectContentView());
    // The factory captures the manager and not the gallery, so making a tile does not depend on
    // this view.
    QvMeetingManager* manager = &manager_;
    grid->registerItemClass(QString::fromLatin1(kItemIdentifier),
                            [manager] { return std::make_shared<QvMeetingGalleryCell>(*manager); });
    grid->setDataSource(this);
    grid->setDelegate(this);
    grid->setBackgroundColor(Qt::transparent);
    layout_ = std::make_shared<QvCollectionViewCenterFlowLayout>();
    layout_->setLayoutAlignment(QvCollectionViewCenterFlowLayout::kAlignmentCenter);
    layout_->setMinimumLineSpacing(0);
    layout_->setMinimumInteritemSpacing(0);
    layout_->setInteritemSpacing(0);
    grid->setCollectionViewLayout(layout_);
    collectionView_ = grid;
  }
  return collectionView_;
}

// The content area gets its size first because `placeBox` measures it. The explicit call is needed
// since Qt holds back resize events for a widget that is not yet shown.
void QvMeetingGalleryView::setupView() {
  collectContentView()->setGeometry(rect());
  collectionView();
  placeBox();
  reloadGallery();
}

// Only recentres the box; its stored size changes in `rootViewFrameResizeActionWithFrameSize`.
void QvMeetingGalleryView::placeBox() {
  if (!collectContentView_ || !collectionView_) return;
  const QRectF frame = boxFrameInContent(QSizeF(collectContentView_->size()), collectWidth_, collectHeight_);
  collectionView_->setGeometry(galleryPixelFrame(frame));
}

void QvMeetingGalleryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resizing the content area leads to its own resize event, which recentres the box.
  collectContentView()->setGeometry(rect());
}

void QvMeetingGalleryView::reloadGallery() { collectionView()->reloadData(); }

// The passed size is ignored and the content area measured instead, so that area must already have
// its new geometry. Both stored values are set before placing and reloading, which read them.
void QvMeetingGalleryView::rootViewFrameResizeActionWithFrameSize(const QSizeF& /*size*/) {
  const QSizeF box = boxSizeForContentSize(QSizeF(collectContentView()->geometry().size()), userCount());
  collectWidth_ = box.width();
  collectHeight_ = box.height();
  placeBox();
  collectionView()->reloadData();
}

// --- Participant events ---

void QvMeetingGalleryView::onRtcUserAdded(const UserPtr& /*user*/) { collectionView()->reloadData(); }

void QvMeetingGalleryView::onRtcUserRemoved(const UserPtr& /*user*/) { collectionView()->reloadData(); }

// Tiles render no video and keep the same microphone image whatever the audio, so this and the
// next two events leave the grid alone.
void QvMeetingGalleryView::onRtcUserVideoChanged(const UserPtr& /*user*/) {}

void QvMeetingGalleryView::onRtcUserAudioChanged(const UserPtr& /*user*/) {}

void QvMeetingGalleryView::onRtcUserSubstreamChanged(const UserPtr& /*user*/) {}

void QvMeetingGalleryView::configDownTitleClickWithDownModel(const std::shared_ptr<QvDownTitleModel>& row,
                                                             const UserPtr& user) {
  if (!callbackWithGalleryViewDidClick_) return;
  // The copy keeps the callable alive if the handler replaces the callback or destroys this view
  // during the call.
  const GalleryViewDidClick callback = callbackWithGalleryViewDidClick_;
  callback(row, user, kCommandVideoType);
}

// --- Collection data source and delegate ---

int64_t QvMeetingGalleryView::userCount() const { return static_cast<int64_t>(manager_.users().size()); }

int64_t QvMeetingGalleryView::collectionViewNumberOfItemsInSection(QvCollectionView& /*view*/, int64_t /*section*/) {
  return userCount();
}

std::shared_ptr<platform::ui::CollectionViewItem> QvMeetingGalleryView::collectionViewItemForRepresentedObjectAtIndexPath(
    QvCollectionView& view, const platform::ui::IndexPath& path) {
  auto cell =
      std::dynamic_pointer_cast<QvMeetingGalleryCell>(view.makeItemWithIdentifier(QString::fromLatin1(kItemIdentifier), path));
  if (!cell) return nullptr;
  const auto users = manager_.users();
  // The list may have shrunk since the grid asked for the count; an index past its end leaves the
  // model unset by this call.
  if (!users.empty() && path.item >= 0 && path.item < static_cast<int64_t>(users.size())) {
    cell->setModel(users[static_cast<size_t>(path.item)]);
  }
  // A tile or its open menu may outlast the gallery; the choice is then dropped.
  QPointer<QvMeetingGalleryView> weak(this);
  cell->setCallbackWithGalleryDidClick(
      [weak](const std::shared_ptr<QvDownTitleModel>& row, const std::shared_ptr<QvMUserModel>& user) {
        if (weak) weak->configDownTitleClickWithDownModel(row, user);
      });
  return cell;
}

void QvMeetingGalleryView::collectionViewDidEndDisplayingItem(QvCollectionView& /*view*/,
                                                              platform::ui::CollectionViewItem& item,
                                                              const platform::ui::IndexPath& /*path*/) {
  // After a join or a leave the index names someone else: the tile's own
  // participant is the one whose tile went, and only while still present.
  auto* cell = dynamic_cast<QvMeetingGalleryCell*>(&item);
  const UserPtr user = cell ? cell->model() : nullptr;
  // Compares objects, not just ids: someone who left and came back under the same id as a new
  // object is not stopped on account of the old tile.
  if (!user || manager_.userForId(user->userId()) != user) return;
  if (manager_.isMyself(user.get())) return;
  manager_.stopVideoForUser(user);
}

std::optional<QSizeF> QvMeetingGalleryView::collectionViewLayoutSizeForItemAtIndexPath(
    QvCollectionView& /*view*/, QvCollectionViewFlowLayout& /*layout*/, const platform::ui::IndexPath& /*path*/) {
  // A stored width of 0 makes `tileSize` use the initial box.
  return tileSize(collectWidth_, userCount());
}

std::optional<QMarginsF> QvMeetingGalleryView::collectionViewLayoutInsetForSectionAtIndex(
    QvCollectionView& /*view*/, QvCollectionViewFlowLayout& /*layout*/, int64_t /*section*/) {
  return sectionInset(collectHeight_, userCount());
}
