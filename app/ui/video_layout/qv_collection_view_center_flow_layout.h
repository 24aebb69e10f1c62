#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/collection_view.h"

class QvCollectionView;
class QvCollectionViewFlowLayout;

// Where one element of a collection view goes.
struct QvCollectionViewLayoutAttributes {
  enum class Category { kItem, kSectionHeader, kSectionFooter };
  Category category = Category::kItem;
  platform::ui::IndexPath indexPath;
  QRectF frame;
};
using QvCollectionViewLayoutAttributesList = std::vector<QvCollectionViewLayoutAttributes>;

// What a flow layout asks of the collection view's delegate on every pass;
// none keeps the layout's own value.
class QvCollectionViewDelegateFlowLayout {
 public:
  virtual ~QvCollectionViewDelegateFlowLayout() = default;
  virtual std::optional<QSizeF> collectionViewLayoutSizeForItemAtIndexPath(QvCollectionView& /*view*/,
                                                                          QvCollectionViewFlowLayout& /*layout*/,
                                                                          const platform::ui::IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual std::optional<QMarginsF> collectionViewLayoutInsetForSectionAtIndex(QvCollectionView& /*view*/,
                                                                             QvCollectionViewFlowLayout& /*layout*/,
                                                                             int64_t /*section*/) {
    return std::nullopt;
  }
};

// A vertical flow layout: items fill rows left to right from the section's
// left inset, at least the inter-item spacing apart, a row wrapping when the
// next item would pass the right inset; rows are the minimum line spacing
// apart and as high as their tallest item, which sets the tops of the row;
// each section starts on rows of its own.
class QvCollectionViewFlowLayout {
 public:
  QvCollectionViewFlowLayout() = default;
  virtual ~QvCollectionViewFlowLayout() = default;
  QvCollectionViewFlowLayout(const QvCollectionViewFlowLayout&) = delete;
  QvCollectionViewFlowLayout& operator=(const QvCollectionViewFlowLayout&) = delete;

  void setItemSize(const QSizeF& size) { itemSize_ = size; }
  QSizeF itemSize() const { return itemSize_; }
  void setMinimumLineSpacing(double spacing) { minimumLineSpacing_ = spacing; }
  double minimumLineSpacing() const { return minimumLineSpacing_; }
  void setMinimumInteritemSpacing(double spacing) { minimumInteritemSpacing_ = spacing; }
  double minimumInteritemSpacing() const { return minimumInteritemSpacing_; }
  void setSectionInset(const QMarginsF& inset) { sectionInset_ = inset; }
  QMarginsF sectionInset() const { return sectionInset_; }

  // Places every item of the view's sections for its current width, with
  // the sizes and insets of its delegate. The collection view runs it
  // before each pass.
  void prepareLayout(QvCollectionView& view);
  // Places items of the given counts per section in a view `width` wide;
  // `size` and `inset` stand for the delegate (none: the layout's own).
  void prepareLayout(double width, const std::vector<int64_t>& counts,
                     const std::function<std::optional<QSizeF>(const platform::ui::IndexPath&)>& size,
                     const std::function<std::optional<QMarginsF>(int64_t)>& inset);

  // The width of the collection view the layout was last prepared for.
  double collectionViewWidth() const { return width_; }
  QSizeF collectionViewContentSize() const { return contentSize_; }

  // Copies of the attributes of the elements meeting the rect, in item order.
  virtual QvCollectionViewLayoutAttributesList layoutAttributesForElementsInRect(const QRectF& rect);
  virtual bool shouldInvalidateLayoutForBoundsChange(const QRectF& /*newBounds*/) { return false; }

 private:
  QSizeF itemSize_{50, 50};
  double minimumLineSpacing_ = 10;
  double minimumInteritemSpacing_ = 10;
  QMarginsF sectionInset_;
  double width_ = 0;
  QSizeF contentSize_;
  QvCollectionViewLayoutAttributesList attributes_;
};

// A flow layout that re-aligns every row: flush left, flush right or centred.
class QvCollectionViewCenterFlowLayout : public QvCollectionViewFlowLayout {
 public:
  // 0 keeps the flow layout's placement.
  static constexpr int64_t kAlignmentFlow = 0;
  static constexpr int64_t kAlignmentLeft = 1;
  static constexpr int64_t kAlignmentRight = 2;
  static constexpr int64_t kAlignmentCenter = 3;
  static constexpr double kDefaultInteritemSpacing = 10;

  QvCollectionViewCenterFlowLayout();

  int64_t layoutAlignment() const { return layoutAlignment_; }
  void setLayoutAlignment(int64_t alignment) { layoutAlignment_ = alignment; }
  double interitemSpacing() const { return interitemSpacing_; }
  // Also the flow's minimum inter-item spacing.
  void setInteritemSpacing(double spacing);

  QvCollectionViewLayoutAttributesList layoutAttributesForElementsInRect(const QRectF& rect) override;
  // Every bounds change lays the grid out again.
  bool shouldInvalidateLayoutForBoundsChange(const QRectF& /*newBounds*/) override { return true; }
  // Stable sort by item index, ascending.
  static void sortAllAttributes(QvCollectionViewLayoutAttributesList& attributes);

 private:
  // Places the collected row and empties it.
  void layoutAlignmentLineAttributes();

  int64_t layoutAlignment_ = kAlignmentFlow;
  double interitemSpacing_ = kDefaultInteritemSpacing;
  // The row being aligned: places in the list being returned.
  std::vector<QvCollectionViewLayoutAttributes*> lineAttributes_;
  double cellsWidth_ = 0;
};

class QvCollectionViewDataSource {
 public:
  virtual ~QvCollectionViewDataSource() = default;
  virtual int64_t numberOfSectionsInCollectionView(QvCollectionView& /*view*/) { return 1; }
  virtual int64_t collectionViewNumberOfItemsInSection(QvCollectionView& view, int64_t section) = 0;
  // Usually one from makeItemWithIdentifier; none leaves the place empty.
  virtual std::shared_ptr<platform::ui::CollectionViewItem> collectionViewItemForRepresentedObjectAtIndexPath(
      QvCollectionView& view, const platform::ui::IndexPath& path) = 0;
};

// Every method is optional.
class QvCollectionViewDelegate : public QvCollectionViewDelegateFlowLayout {
 public:
  virtual void collectionViewWillDisplayItem(QvCollectionView& /*view*/, platform::ui::CollectionViewItem& /*item*/,
                                             const platform::ui::IndexPath& /*path*/) {}
  // `path` is where the item stood when it was displayed.
  virtual void collectionViewDidEndDisplayingItem(QvCollectionView& /*view*/,
                                                  platform::ui::CollectionViewItem& /*item*/,
                                                  const platform::ui::IndexPath& /*path*/) {}
};

// A grid that does not scroll: its items are placed by its layout and
// displayed while their frames meet its bounds; the rest is clipped. Items
// take their own clicks and hover. A reload ends the display of every item
// and asks the data source again; items that leave display go back to a
// queue of their kind for reuse. Main thread only.
class QvCollectionView : public QWidget {
 public:
  using ItemFactory = std::function<std::shared_ptr<platform::ui::CollectionViewItem>()>;

  explicit QvCollectionView(QWidget* parent = nullptr);
  ~QvCollectionView() override;

  // Both held weakly: the owner outlives the view or clears them.
  void setDataSource(QvCollectionViewDataSource* source) { dataSource_ = source; }
  QvCollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDelegate(QvCollectionViewDelegate* delegate) { delegate_ = delegate; }
  QvCollectionViewDelegate* delegate() const { return delegate_; }
  void setCollectionViewLayout(std::shared_ptr<QvCollectionViewFlowLayout> layout);
  QvCollectionViewFlowLayout* collectionViewLayout() const { return layout_.get(); }
  // Invalid: no fill.
  void setBackgroundColor(const QColor& color);

  void registerItemClass(const QString& identifier, ItemFactory factory);
  // A reused item of the kind, or a new one with its view loaded; none for
  // an unknown identifier.
  std::shared_ptr<platform::ui::CollectionViewItem> makeItemWithIdentifier(const QString& identifier,
                                                                           const platform::ui::IndexPath& path);

  void reloadData();
  int64_t numberOfSections() const { return static_cast<int64_t>(counts_.size()); }
  int64_t numberOfItemsInSection(int64_t section) const;
  const std::vector<int64_t>& itemCounts() const { return counts_; }
  // The displayed item at the path; none when it is not displayed.
  platform::ui::CollectionViewItem* itemAtIndexPath(const platform::ui::IndexPath& path) const;
  // The displayed items, by path.
  std::vector<platform::ui::IndexPath> indexPathsForVisibleItems() const;
  QRectF frameForItemAtIndexPath(const platform::ui::IndexPath& path) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutItems();
  void endDisplay(const platform::ui::IndexPath& path);

  QvCollectionViewDataSource* dataSource_ = nullptr;
  QvCollectionViewDelegate* delegate_ = nullptr;
  std::shared_ptr<QvCollectionViewFlowLayout> layout_;
  QColor background_;
  std::map<QString, ItemFactory> factories_;
  std::map<QString, std::vector<std::shared_ptr<platform::ui::CollectionViewItem>>> reusable_;
  // The kind each item was made as, for its way back to the queue.
  std::map<const platform::ui::CollectionViewItem*, QString> kinds_;
  std::vector<int64_t> counts_;
  std::map<platform::ui::IndexPath, QRectF> frames_;
  std::map<platform::ui::IndexPath, std::shared_ptr<platform::ui::CollectionViewItem>> shown_;
  bool laying_ = false;
};
