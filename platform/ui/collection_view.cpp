/*
 * Lays out items in a wrapping grid and handles single selection by mouse. reloadData asks the
 * data source for counts and items, then layoutItems turns the counts into frames_, places the
 * item views and sets the widget's height. Hit testing and drawing positions both come from
 * frames_, so a press resolves to a path without asking the item views. The layout setters
 * rearrange what is loaded but do not query the data source.
 */
#include "platform/ui/collection_view.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>


namespace platform::ui {

CollectionView::CollectionView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

CollectionView::~CollectionView() {
  // The items' views are ours: take them along now rather than later.
  for (auto& [path, item] : items_) {
    // isViewLoaded is asked first so that teardown does not call view() on an item that has no
    // view yet.
    if (item && item->isViewLoaded()) delete item->view();
  }
  items_.clear();
}

void CollectionView::setItemSize(const QSizeF& size) {
  itemSize_ = size;
  layoutItems();
}

void CollectionView::setMinimumInteritemSpacing(double spacing) {
  interitemSpacing_ = spacing;
  layoutItems();
}

void CollectionView::setMinimumLineSpacing(double spacing) {
  lineSpacing_ = spacing;
  layoutItems();
}

void CollectionView::setSectionInset(const QMarginsF& inset) {
  sectionInset_ = inset;
  layoutItems();
}

void CollectionView::registerItemClass(const QString& identifier, ItemFactory factory) {
  factories_[identifier] = std::move(factory);
}

std::shared_ptr<CollectionViewItem> CollectionView::makeItemWithIdentifier(const QString& identifier,
                                                                           const IndexPath& /*path*/) {
  const auto at = factories_.find(identifier);
  // An identifier registered with an empty factory counts as unknown.
  if (at == factories_.end() || !at->second) return nullptr;
  std::shared_ptr<CollectionViewItem> item = at->second();
  // Called for its effect only: the item is handed out with its view loaded.
  if (item) item->view();
  return item;
}

void CollectionView::reloadData() {
  // The old views go once control returns to the event loop: one of them may
  // be handling the click that asked for this reload.
  items_.clear();
  counts_.clear();
  // Without a data source counts_ stays empty, so the item loop below does not run and dataSource_
  // is not dereferenced there.
  if (dataSource_) {
    const int64_t sections = std::max<int64_t>(0, dataSource_->numberOfSectionsInCollectionView(*this));
    for (int64_t s = 0; s < sections; ++s)
      counts_.push_back(std::max<int64_t>(0, dataSource_->collectionViewNumberOfItemsInSection(*this, s)));
  }
  // Needs the new counts, so it comes after they are filled: with 2 items now in section 0, path
  // {0, 2} is erased and {0, 1} stays.
  for (auto it = selection_.begin(); it != selection_.end();) {
    it = (it->section < numberOfSections() && it->item < numberOfItemsInSection(it->section)) ? std::next(it)
                                                                                            : selection_.erase(it);
  }
  for (int64_t s = 0; s < numberOfSections(); ++s) {
    for (int64_t i = 0; i < counts_[static_cast<size_t>(s)]; ++i) {
      const IndexPath path{s, i};
      std::shared_ptr<CollectionViewItem> item = dataSource_->collectionViewItemForIndexPath(*this, path);
      // The path still gets a frame from layoutItems, so the gap keeps its place and the items
      // after it do not move up.
      if (!item) continue;
      QWidget* view = item->view();
      // Items only show: every press lands on the grid itself, which outlives
      // the reload a selection brings (an item's view would not).
      view->setAttribute(Qt::WA_TransparentForMouseEvents);
      // setParent hides a widget, so show has to follow it.
      view->setParent(this);
      view->show();
      items_[path] = std::move(item);
    }
  }
  layoutItems();
}

int64_t CollectionView::numberOfItemsInSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return counts_[static_cast<size_t>(section)];
}

CollectionViewItem* CollectionView::itemAtIndexPath(const IndexPath& path) const {
  const auto at = items_.find(path);
  return at == items_.end() ? nullptr : at->second.get();
}

QRectF CollectionView::frameForItemAtIndexPath(const IndexPath& path) const {
  const auto at = frames_.find(path);
  return at == frames_.end() ? QRectF() : at->second;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(const QPointF& point) const {
  // Paths are visited in order and QRectF::contains includes the edges, so where two frames touch
  // the earlier path wins.
  for (const auto& [path, frame] : frames_) {
    if (frame.contains(point)) return path;
  }
  return std::nullopt;
}

void CollectionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the width affects the flow. The height is a result of the layout, so a change of height
  // alone needs no new pass.
  if (event->oldSize().width() != event->size().width()) layoutItems();
}

void CollectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // The path is a copy, so it stays valid if the delegate reloads and frames_ is rebuilt.
  if (const std::optional<IndexPath> path = indexPathForItemAtPoint(event->position())) selectFromClick(*path);
}

void CollectionView::selectFromClick(const IndexPath& path) {
  if (!selectable_ || selection_.count(path)) return;
  std::set<IndexPath> chosen{path};
  // The delegate may return other paths than the one clicked; the first in section and item order
  // is the one kept.
  if (delegate_) chosen = delegate_->collectionViewShouldSelectItemsAtIndexPaths(*this, chosen);
  if (chosen.empty()) return;
  // Single selection: one path at most.
  chosen = {*chosen.begin()};
  for (const IndexPath& old : selection_) {
    if (CollectionViewItem* item = itemAtIndexPath(old)) item->setSelected(false);
  }
  // The selection and the items are up to date before the delegate hears of it, so it can read
  // them or reload from the callback.
  selection_ = chosen;
  if (CollectionViewItem* item = itemAtIndexPath(*chosen.begin())) item->setSelected(true);
  if (delegate_) delegate_->collectionViewDidSelectItemsAtIndexPaths(*this, chosen);
}

void CollectionView::layoutItems() {
  // Resizing below can lead back here through resizeEvent; the flag turns such a nested call away
  // while frames_ is in use.
  if (laying_) return;
  laying_ = true;
  frames_.clear();
  // n items need n widths but only n - 1 gaps, so one gap is added to the usable width. Width 360,
  // insets 10, items 100 and spacing 20 give (340 + 20) / 120 = 3 a row.
  const double usable = width() - sectionInset_.left() - sectionInset_.right();
  // At least one item a row, however narrow the view.
  const int64_t perRow =
      std::max<int64_t>(1, static_cast<int64_t>(std::floor((usable + interitemSpacing_) /
                                                           std::max(1.0, itemSize_.width() + interitemSpacing_))));
  double top = 0;
  for (int64_t s = 0; s < numberOfSections(); ++s) {
    const int64_t count = counts_[static_cast<size_t>(s)];
    if (count == 0) continue;
    top += sectionInset_.top();
    // Rounds up: 4 items at 3 a row give (4 + 2) / 3 = 2 rows.
    const int64_t rows = (count + perRow - 1) / perRow;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t row = i / perRow;
      const int64_t column = i % perRow;
      frames_[IndexPath{s, i}] = QRectF(sectionInset_.left() + column * (itemSize_.width() + interitemSpacing_),
                                        top + row * (itemSize_.height() + lineSpacing_), itemSize_.width(),
                                        itemSize_.height());
    }
    // One line gap fewer than rows. Two rows of 50 with a gap of 20 and insets of 10 move top from
    // 10 to 140.
    top += rows * itemSize_.height() + (rows - 1) * lineSpacing_ + sectionInset_.bottom();
  }
  for (auto& [path, item] : items_) {
    if (item && item->isViewLoaded()) item->view()->setGeometry(frameForItemAtIndexPath(path).toRect());
  }
  const int height = static_cast<int>(std::ceil(top));
  if (height != this->height()) resize(width(), height);
  laying_ = false;
}

}  // namespace platform::ui
