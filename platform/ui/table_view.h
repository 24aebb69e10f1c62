#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

namespace platform::ui {

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int64_t numberOfRowsInTableView(TableView& table) = 0;
};

// Every method but the row view is optional.
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  // The table's row height when left alone.
  virtual double tableViewHeightOfRow(TableView& table, int64_t row);
  // A fresh view for the row, which the table takes; none leaves the row empty.
  virtual QWidget* tableViewViewForRow(TableView& table, int64_t row) = 0;
  // The row's view is about to be deleted (scrolled away, reloaded or
  // removed): a view of the delegate's inside it can be taken out first.
  virtual void tableViewDidRemoveRowView(TableView& /*table*/, QWidget* /*rowView*/, int64_t /*row*/) {}
};

// A one-column list of rows, the document of a ScrollView. Row views are
// asked for only while their row lies in the scroll view's visible part and
// are deleted once it leaves it, so a list of any length holds a page of
// views. Row views keep their own width and are centred in the table.
class TableView : public QWidget {
 public:
  struct RowRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const RowRange&) const = default;
  };

  explicit TableView(QWidget* parent = nullptr);
  ~TableView() override;

  // Both held weakly: the owner outlives the table or clears them.
  void setDataSource(TableViewDataSource* source) { dataSource_ = source; }
  void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }
  void setRowHeight(double height) { rowHeight_ = height; }
  double rowHeight() const { return rowHeight_; }

  // Asks the data source again; every row view is made anew.
  void reloadData();
  // One row, already in the data source, at `row`; the rows after it move down.
  void insertRowAtIndex(int64_t row);
  // The row at `row`, already gone from the data source.
  void removeRowAtIndex(int64_t row);
  int64_t numberOfRows() const { return static_cast<int64_t>(heights_.size()); }

  QRectF rectOfRow(int64_t row) const;
  // The rows that meet the rect (table coordinates).
  RowRange rowsInRect(const QRectF& rect) const;
  // The part of the table in sight (visibleRectOf).
  QRectF visibleRect() const;
  // Scrolls the enclosing scroll view so that the row shows whole.
  void scrollRowToVisible(int64_t row);
  // The row's view while it has one.
  QWidget* viewAtRow(int64_t row) const;
  // Makes the views of the rows in the scroll view's visible part and drops
  // the others; the scroll view calls it whenever that part changes.
  void tileRows();

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildHeights();
  void updateHeight();
  void dropRowView(int64_t row);
  QRectF tilingRect() const;

  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  double rowHeight_ = 24;
  std::vector<double> heights_;
  std::map<int64_t, QPointer<QWidget>> rowViews_;
  bool tiling_ = false;
};

}  // namespace platform::ui
