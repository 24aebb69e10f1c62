/*
 * Places items in rows, shifts each row to an alignment and displays the items whose frames meet
 * the widget's bounds. Reloads, new layouts and resizes lead to layoutItems, which has the layout
 * place the items, takes copies of their frames, ends the display of items that left and asks the
 * data source for new ones. prepareLayout must run before frames are asked for, as it stores them
 * and the width that alignment uses. Items that left wait in a queue for makeItemWithIdentifier.
 */
#include "app/ui/video_layout/qv_collection_view_center_flow_layout.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <limits>
#include <set>

namespace {

// Sums of fractional widths may land a hair past the edge they fill.
constexpr double kFlowFitSlack = 1e-9;

// Size is rounded apart from position, so equal items stay equal in pixels: tiles 99 wide at 1.5,
// 100.5 and 199.5 go to 2, 101 and 200, still touching.
QRect flowPixelFrame(const QRectF& frame) {
  return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
}

}  // namespace

// --- Flow layout ---

void QvCollectionViewFlowLayout::prepareLayout(QvCollectionView& view) {
  QvCollectionViewDelegate* delegate = view.delegate();
  prepareLayout(
      view.width(), view.itemCounts(),
      [&](const platform::ui::IndexPath& path) -> std::optional<QSizeF> {
        if (!delegate) return std::nullopt;
        return delegate->collectionViewLayoutSizeForItemAtIndexPath(view, *this, path);
      },
      [&](int64_t section) -> std::optional<QMarginsF> {
        if (!delegate) return std::nullopt;
        return delegate->collectionViewLayoutInsetForSectionAtIndex(view, *this, section);
      });
}

void QvCollectionViewFlowLayout::prepareLayout(
    double width, const std::vector<int64_t>& counts,
    const std::function<std::optional<QSizeF>(const platform::ui::IndexPath&)>& size,
    const std::function<std::optional<QMarginsF>(int64_t)>& inset) {
  width_ = width;
  attributes_.clear();
  double top = 0;
  for (int64_t section = 0; section < static_cast<int64_t>(counts.size()); ++section) {
    const int64_t count = counts[static_cast<size_t>(section)];
    if (count <= 0) continue;
    const QMarginsF in = (inset ? inset(section) : std::nullopt).value_or(sectionInset_);
    top += in.top();
    double rowTop = top;
    double rowHeight = 0;
    double x = in.left();
    size_t rowStart = attributes_.size();
    // Frames go in at rowTop first, because the row's height is known only after its last item. In
    // a row 50 high at top 0, an item 30 high then moves to 10.
    const auto finishRow = [&] {
      // Items of a row share its middle line.
      for (size_t i = rowStart; i < attributes_.size(); ++i) {
        QRectF& frame = attributes_[i].frame;
        frame.moveTop(rowTop + (rowHeight - frame.height()) / 2);
      }
    };
    for (int64_t item = 0; item < count; ++item) {
      const platform::ui::IndexPath path{section, item};
      const QSizeF itemSize = (size ? size(path) : std::nullopt).value_or(itemSize_);
      const bool rowEmpty = attributes_.size() == rowStart;
      // The first item of a row never wraps, so one wider than the view still gets a place. In 300
      // with spacing 10 and no insets, two items of 120 bring x to 250, and 250 + 10 + 120 = 380
      // wraps the third.
      if (!rowEmpty && x + minimumInteritemSpacing_ + itemSize.width() > width - in.right() + kFlowFitSlack) {
        finishRow();
        rowTop += rowHeight + minimumLineSpacing_;
        rowHeight = 0;
        x = in.left();
        rowStart = attributes_.size();
      } else if (!rowEmpty) {
        x += minimumInteritemSpacing_;
      }
      attributes_.push_back({QvCollectionViewLayoutAttributes::Category::kItem, path,
                             QRectF(x, rowTop, itemSize.width(), itemSize.height())});
      x += itemSize.width();
      rowHeight = std::max(rowHeight, itemSize.height());
    }
    // No later item wraps to close the last row, so it is closed here, with no line spacing below
    // it.
    finishRow();
    top = rowTop + rowHeight + in.bottom();
  }
  contentSize_ = QSizeF(width, top);
}

QvCollectionViewLayoutAttributesList QvCollectionViewFlowLayout::layoutAttributesForElementsInRect(const QRectF& rect) {
  QvCollectionViewLayoutAttributesList out;
  for (const auto& attributes : attributes_) {
    if (attributes.frame.intersects(rect)) out.push_back(attributes);
  }
  return out;
}

// --- Centred flow layout ---

QvCollectionViewCenterFlowLayout::QvCollectionViewCenterFlowLayout() {
  setMinimumInteritemSpacing(kDefaultInteritemSpacing);
}

void QvCollectionViewCenterFlowLayout::setInteritemSpacing(double spacing) {
  interitemSpacing_ = spacing;
  // The base wraps rows by its own spacing while alignment places by interitemSpacing_; if they
  // differed, rows would be aligned with other gaps than they were wrapped for.
  setMinimumInteritemSpacing(spacing);
}

QvCollectionViewLayoutAttributesList QvCollectionViewCenterFlowLayout::layoutAttributesForElementsInRect(
    const QRectF& rect) {
  // These are copies, so the moves below leave the prepared frames alone and another call starts
  // from the same placement. The list must keep its size while lineAttributes_ points into it.
  QvCollectionViewLayoutAttributesList list = QvCollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
  if (layoutAlignment_ == kAlignmentFlow) return list;
  using Category = QvCollectionViewLayoutAttributes::Category;
  for (size_t i = 0; i < list.size(); ++i) {
    QvCollectionViewLayoutAttributes& attributes = list[i];
    if (attributes.category == Category::kSectionHeader || attributes.category == Category::kSectionFooter) continue;
    lineAttributes_.push_back(&attributes);
    cellsWidth_ += attributes.frame.width();
    const float top = static_cast<float>(attributes.frame.top());
    // A row ends where the next top differs; the last element is compared with -1, as nothing
    // follows it.
    const float nextTop = i + 1 < list.size() ? static_cast<float>(list[i + 1].frame.top()) : -1.0f;
    if (top != nextTop) layoutAlignmentLineAttributes();
  }
  lineAttributes_.clear();
  return list;
}

void QvCollectionViewCenterFlowLayout::layoutAlignmentLineAttributes() {
  const double width = collectionViewWidth();
  const double spacing = interitemSpacing_;
  const size_t count = lineAttributes_.size();
  if (count > 0) {
    if (layoutAlignment_ == kAlignmentLeft || layoutAlignment_ == kAlignmentCenter) {
      // Half of what cells and gaps leave over: two cells of 120 with spacing 10 in 300 give (300
      // - 240 - 10) / 2 = 25, and the second starts at 25 + 120 + 10 = 155.
      double x = layoutAlignment_ == kAlignmentLeft
                     ? 0
                     : (width - cellsWidth_ - static_cast<double>(count - 1) * spacing) / 2;
      for (QvCollectionViewLayoutAttributes* attributes : lineAttributes_) {
        attributes->frame.moveLeft(x);
        x = attributes->frame.right() + spacing;
      }
    } else if (layoutAlignment_ == kAlignmentRight) {
      double x = width - lineAttributes_.back()->frame.width();
      // Runs from the last cell back, since the right end is the fixed one: widths 100, 80, 60
      // with spacing 10 in 300 give 240, 150, 40.
      for (size_t i = count; i-- > 0;) {
        QRectF& frame = lineAttributes_[i]->frame;
        frame.moveLeft(x);
        if (i > 0) x = x - spacing - lineAttributes_[i - 1]->frame.width();
      }
    }
  }
  // Every row starts its own sum, whatever the alignment: one left over
  // from flush-right rows would shift the first centred row after a switch.
  cellsWidth_ = 0;
  lineAttributes_.clear();
}

void QvCollectionViewCenterFlowLayout::sortAllAttributes(QvCollectionViewLayoutAttributesList& attributes) {
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.indexPath.item < b.indexPath.item; });
}

// --- Collection view ---

QvCollectionView::QvCollectionView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

QvCollectionView::~QvCollectionView() {
  // The item views are children: they go with this view, now.
  for (auto& [path, item] : shown_) {
    // A deleted child leaves its parent's list, so QWidget's destructor won't delete it again. The
    // delegate gets no end-of-display call here.
    if (item && item->isViewLoaded()) delete item->view();
  }
  for (auto& [kind, queue] : reusable_) {
    for (auto& item : queue) {
      if (item && item->isViewLoaded()) delete item->view();
    }
  }
  shown_.clear();
  reusable_.clear();
}

void QvCollectionView::setCollectionViewLayout(std::shared_ptr<QvCollectionViewFlowLayout> layout) {
  layout_ = std::move(layout);
  layoutItems();
}

void QvCollectionView::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void QvCollectionView::registerItemClass(const QString& identifier, ItemFactory factory) {
  factories_[identifier] = std::move(factory);
}

std::shared_ptr<platform::ui::CollectionViewItem> QvCollectionView::makeItemWithIdentifier(
    const QString& identifier, const platform::ui::IndexPath& /*path*/) {
  auto& queue = reusable_[identifier];
  if (!queue.empty()) {
    auto item = std::move(queue.back());
    queue.pop_back();
    return item;
  }
  const auto at = factories_.find(identifier);
  if (at == factories_.end() || !at->second) return nullptr;
  std::shared_ptr<platform::ui::CollectionViewItem> item = at->second();
  if (!item) return nullptr;
  item->view();
  // endDisplay needs this entry to queue the item; one that the data source makes by itself has
  // none, and this view lets go of it after display.
  kinds_[item.get()] = identifier;
  return item;
}

void QvCollectionView::reloadData() {
  std::vector<platform::ui::IndexPath> shown;
  for (const auto& [path, item] : shown_) shown.push_back(path);
  // Works from copied paths, as endDisplay erases from shown_. Ending display before the new
  // layout also fills the queues, so the same items can be handed out again in layoutItems.
  for (const auto& path : shown) endDisplay(path);
  counts_.clear();
  if (dataSource_) {
    const int64_t sections = std::max<int64_t>(0, dataSource_->numberOfSectionsInCollectionView(*this));
    for (int64_t s = 0; s < sections; ++s)
      counts_.push_back(std::max<int64_t>(0, dataSource_->collectionViewNumberOfItemsInSection(*this, s)));
  }
  layoutItems();
}

int64_t QvCollectionView::numberOfItemsInSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return counts_[static_cast<size_t>(section)];
}

platform::ui::CollectionViewItem* QvCollectionView::itemAtIndexPath(const platform::ui::IndexPath& path) const {
  const auto at = shown_.find(path);
  return at == shown_.end() ? nullptr : at->second.get();
}

std::vector<platform::ui::IndexPath> QvCollectionView::indexPathsForVisibleItems() const {
  std::vector<platform::ui::IndexPath> paths;
  for (const auto& [path, item] : shown_) paths.push_back(path);
  return paths;
}

QRectF QvCollectionView::frameForItemAtIndexPath(const platform::ui::IndexPath& path) const {
  const auto at = frames_.find(path);
  return at == frames_.end() ? QRectF() : at->second;
}

void QvCollectionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRectF bounds(QPointF(0, 0), QSizeF(event->size()));
  if (layout_ && (layout_->shouldInvalidateLayoutForBoundsChange(bounds) ||
                  event->oldSize().width() != event->size().width())) {
    layoutItems();
  }
}

void QvCollectionView::paintEvent(QPaintEvent*) {
  if (!background_.isValid() || background_.alpha() == 0) return;
  QPainter painter(this);
  painter.fillRect(rect(), background_);
}

// `path` must not be the key inside shown_: it is still read after the entry is erased, so callers
// pass copies. The entry goes before the delegate is told, so itemAtIndexPath already finds
// nothing; the item is queued only afterwards, so that call can't get it handed out again.
void QvCollectionView::endDisplay(const platform::ui::IndexPath& path) {
  const auto at = shown_.find(path);
  if (at == shown_.end()) return;
  std::shared_ptr<platform::ui::CollectionViewItem> item = std::move(at->second);
  shown_.erase(at);
  if (item->isViewLoaded()) item->view()->hide();
  if (delegate_) delegate_->collectionViewDidEndDisplayingItem(*this, *item, path);
  const auto kind = kinds_.find(item.get());
  if (kind != kinds_.end()) reusable_[kind->second].push_back(std::move(item));
}

void QvCollectionView::layoutItems() {
  // The delegate and data source are called during a pass and may resize or reload the view; a
  // nested call returns at once.
  if (laying_ || !layout_) return;
  laying_ = true;
  layout_->prepareLayout(*this);
  const double far = std::numeric_limits<float>::max();
  // The rect reaches far beyond the bounds, so frames_ also covers items out of sight and
  // alignment gets whole rows.
  const auto attributes = layout_->layoutAttributesForElementsInRect(QRectF(-far / 2, -far / 2, far, far));
  frames_.clear();
  std::set<platform::ui::IndexPath> wanted;
  const QRectF bounds(rect());
  for (const auto& element : attributes) {
    if (element.category != QvCollectionViewLayoutAttributes::Category::kItem) continue;
    frames_[element.indexPath] = element.frame;
    if (element.frame.intersects(bounds)) wanted.insert(element.indexPath);
  }
  std::vector<platform::ui::IndexPath> leaving;
  for (const auto& [path, item] : shown_) {
    if (!wanted.count(path)) leaving.push_back(path);
  }
  // Leaving items go first, so that they are in the queues when the loop below asks for new ones.
  for (const auto& path : leaving) endDisplay(path);
  for (const auto& path : wanted) {
    if (shown_.count(path) || !dataSource_) continue;
    std::shared_ptr<platform::ui::CollectionViewItem> item =
        dataSource_->collectionViewItemForRepresentedObjectAtIndexPath(*this, path);
    if (!item) continue;
    QWidget* view = item->view();
    if (view->parentWidget() != this) view->setParent(this);
    view->setGeometry(flowPixelFrame(frames_[path]));
    // Recorded before the delegate is called, so it can look the item up by path. show() is needed
    // because setParent and endDisplay each leave a view hidden.
    shown_[path] = item;
    if (delegate_) delegate_->collectionViewWillDisplayItem(*this, *item, path);
    view->show();
  }
  for (const auto& [path, item] : shown_) {
    if (item->isViewLoaded()) item->view()->setGeometry(flowPixelFrame(frameForItemAtIndexPath(path)));
  }
  laying_ = false;
}
