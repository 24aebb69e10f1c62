#pragma once

#include "platform/ui/view_controller.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace platform::ui {

class CollectionView;

struct IndexPath {
  int64_t section = 0;
  int64_t item = 0;
  auto operator<=>(const IndexPath&) const = default;
};

// One cell of a collection view: a controller with a view and a selected
// state. The base only keeps the flag; kinds that show it override
// setSelected.
class CollectionViewItem : public ViewController {
 public:
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }

 private:
  bool selected_ = false;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int64_t numberOfSectionsInCollectionView(CollectionView& /*view*/) { return 1; }
  virtual int64_t collectionViewNumberOfItemsInSection(CollectionView& view, int64_t section) = 0;
  // Usually one made with makeItemWithIdentifier; none leaves the place empty.
  virtual std::shared_ptr<CollectionViewItem> collectionViewItemForIndexPath(CollectionView& view,
                                                                             const IndexPath& path) = 0;
};

// Every method is optional.
class CollectionViewDelegate {
 public:
  virtual ~CollectionViewDelegate() = default;
  // What of the proposed paths becomes selected; empty refuses the click.
  virtual std::set<IndexPath> collectionViewShouldSelectItemsAtIndexPaths(CollectionView& /*view*/,
                                                                          const std::set<IndexPath>& paths) {
    return paths;
  }
  virtual void collectionViewDidSelectItemsAtIndexPaths(CollectionView& /*view*/,
                                                        const std::set<IndexPath>& /*paths*/) {}
};

// A grid of items in sections, laid out as a flow: fixed item size, rows
// filled left to right, each section on rows of its own inside its insets.
// It is the document of a ScrollView (it takes the scroll view's width and
// its own height) and makes every item on reload. Items take no clicks of
// their own: a press on an item selects it (single selection) when the view
// is selectable; the old selection's items are deselected, the new one's
// selected. A new item shows the state the data source gave it. Main thread
// only.
class CollectionView : public QWidget {
 public:
  using ItemFactory = std::function<std::shared_ptr<CollectionViewItem>()>;

  explicit CollectionView(QWidget* parent = nullptr);
  ~CollectionView() override;

  // Both held weakly: the owner outlives the view or clears them.
  void setDataSource(CollectionViewDataSource* source) { dataSource_ = source; }
  CollectionViewDataSource* dataSource() const { return dataSource_; }
  void setDelegate(CollectionViewDelegate* delegate) { delegate_ = delegate; }
  CollectionViewDelegate* delegate() const { return delegate_; }

  // --- Flow layout ---
  void setItemSize(const QSizeF& size);
  QSizeF itemSize() const { return itemSize_; }
  void setMinimumInteritemSpacing(double spacing);
  void setMinimumLineSpacing(double spacing);
  void setSectionInset(const QMarginsF& inset);
  QMarginsF sectionInset() const { return sectionInset_; }

  // --- Items ---
  void registerItemClass(const QString& identifier, ItemFactory factory);
  // A new item of the registered kind with its view loaded; none for an
  // unknown identifier.
  std::shared_ptr<CollectionViewItem> makeItemWithIdentifier(const QString& identifier, const IndexPath& path);
  // Asks the data source again; every item is made anew. Selected paths that
  // no longer exist are dropped.
  void reloadData();
  int64_t numberOfSections() const { return static_cast<int64_t>(counts_.size()); }
  int64_t numberOfItemsInSection(int64_t section) const;
  CollectionViewItem* itemAtIndexPath(const IndexPath& path) const;
  QRectF frameForItemAtIndexPath(const IndexPath& path) const;
  // The path of the item under the point (view coordinates), if any.
  std::optional<IndexPath> indexPathForItemAtPoint(const QPointF& point) const;

  // --- Selection ---
  void setSelectable(bool selectable) { selectable_ = selectable; }
  bool isSelectable() const { return selectable_; }
  const std::set<IndexPath>& selectionIndexPaths() const { return selection_; }
  // Sets the paths without asking the delegate or touching the items.
  void setSelectionIndexPaths(const std::set<IndexPath>& paths) { selection_ = paths; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void layoutItems();
  void selectFromClick(const IndexPath& path);

  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  QSizeF itemSize_{100, 100};
  double interitemSpacing_ = 10;
  double lineSpacing_ = 10;
  QMarginsF sectionInset_;
  bool selectable_ = false;
  std::map<QString, ItemFactory> factories_;
  std::vector<int64_t> counts_;
  std::map<IndexPath, QRectF> frames_;
  std::map<IndexPath, std::shared_ptr<CollectionViewItem>> items_;
  std::set<IndexPath> selection_;
  bool laying_ = false;
};

}  // namespace platform::ui
