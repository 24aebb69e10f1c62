/*
 * Keeps one height per row and a sparse map of row views, so that views exist just for the rows
 * meeting the tiling rectangle. Reload, insert and remove put the map and the heights in step
 * first, then size the widget to the summed heights, then tile. Tiling asks the delegate for
 * missing views, and views the table deletes go through dropRowView, which tells the delegate
 * first. Row tops are not stored but summed from the heights on request.
 */
#include "platform/ui/table_view.h"

#include <QMoveEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "platform/ui/scroll_view.h"

namespace platform::ui {

double TableViewDelegate::tableViewHeightOfRow(TableView& table, int64_t /*row*/) { return table.rowHeight(); }

TableView::TableView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

// The delegate is called for each live row view, so it must still exist here or have been cleared.
// Left to the QWidget destructor, the row views would go without that call.
TableView::~TableView() {
  // The delegate may take its views out of the rows first.
  while (!rowViews_.empty()) dropRowView(rowViews_.begin()->first);
}

void TableView::reloadData() {
  while (!rowViews_.empty()) dropRowView(rowViews_.begin()->first);
  // The old views are gone by now, so the delegate heard of them under their old row numbers.
  rebuildHeights();
  updateHeight();
  // Resizing to an unchanged size sends no resize event, so tiling is asked for explicitly.
  tileRows();
}

void TableView::insertRowAtIndex(int64_t row) {
  row = std::clamp<int64_t>(row, 0, numberOfRows());
  std::map<int64_t, QPointer<QWidget>> moved;
  // Views keep their widgets and only change keys: inserting at 1 turns keys 0, 1, 2 into 0, 2, 3,
  // and tileRows fills the gap at 1.
  for (auto& [at, view] : rowViews_) moved[at >= row ? at + 1 : at] = view;
  rowViews_ = std::move(moved);
  const double height = delegate_ ? delegate_->tableViewHeightOfRow(*this, row) : rowHeight_;
  heights_.insert(heights_.begin() + row, height);
  updateHeight();
  tileRows();
}

void TableView::removeRowAtIndex(int64_t row) {
  if (row < 0 || row >= numberOfRows()) return;
  // Dropped before the keys shift, so the delegate gets the row's old number and the next row can
  // take its key.
  dropRowView(row);
  std::map<int64_t, QPointer<QWidget>> moved;
  for (auto& [at, view] : rowViews_) moved[at > row ? at - 1 : at] = view;
  rowViews_ = std::move(moved);
  heights_.erase(heights_.begin() + row);
  updateHeight();
  tileRows();
}

QRectF TableView::rectOfRow(int64_t row) const {
  if (row < 0 || row >= numberOfRows()) return {};
  double top = 0;
  for (int64_t i = 0; i < row; ++i) top += heights_[static_cast<size_t>(i)];
  return QRectF(0, top, width(), heights_[static_cast<size_t>(row)]);
}

TableView::RowRange TableView::rowsInRect(const QRectF& rect) const {
  if (rect.isEmpty()) return {};
  RowRange range{0, 0};
  double top = 0;
  bool found = false;
  for (int64_t i = 0; i < numberOfRows(); ++i) {
    // Rows touching the rect at an edge are left out: with rows of 98, a rect from 98 to 588 gives
    // location 1, length 5.
    const double bottom = top + heights_[static_cast<size_t>(i)];
    // A row meets the rect when they overlap by more than an edge.
    if (bottom > rect.top() && top < rect.bottom()) {
      if (!found) range.location = i;
      found = true;
      ++range.length;
    } else if (found) {
      break;
    }
    top = bottom;
  }
  return found ? range : RowRange{};
}

QRectF TableView::visibleRect() const { return visibleRectOf(this); }

void TableView::scrollRowToVisible(int64_t row) {
  auto* scroll = dynamic_cast<ScrollView*>(parentWidget());
  if (scroll && row >= 0 && row < numberOfRows()) scroll->scrollRectToVisible(rectOfRow(row));
  tileRows();
}

QWidget* TableView::viewAtRow(int64_t row) const {
  const auto at = rowViews_.find(row);
  return at == rowViews_.end() ? nullptr : at->second.data();
}

void TableView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  tileRows();
}

void TableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tileRows();
}

void TableView::rebuildHeights() {
  heights_.clear();
  const int64_t rows = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfRowsInTableView(*this)) : 0;
  heights_.reserve(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i)
    heights_.push_back(delegate_ ? delegate_->tableViewHeightOfRow(*this, i) : rowHeight_);
}

void TableView::updateHeight() {
  double total = 0;
  for (double h : heights_) total += h;
  resize(width(), static_cast<int>(std::lround(total)));
  // A shorter list keeps the scroll offset inside it.
  if (auto* scroll = dynamic_cast<ScrollView*>(parentWidget())) scroll->scrollToPoint(scroll->scrollOffset());
}

QRectF TableView::tilingRect() const {
  // Without a ScrollView as direct parent, tiling spans the whole table.
  if (auto* scroll = dynamic_cast<ScrollView*>(parentWidget())) return scroll->documentVisibleRect();
  return QRectF(QPointF(), QSizeF(size()));
}

void TableView::tileRows() {
  // Delegate calls and widget events during tiling can lead back here; a nested run would change
  // rowViews_ under the loops below.
  if (tiling_) return;
  tiling_ = true;
  const RowRange range = rowsInRect(tilingRect());
  // Collected first, because dropRowView erases from the map being walked. Entries whose widget
  // has died are cleared too.
  std::vector<int64_t> gone;
  for (const auto& [row, view] : rowViews_) {
    if (row < range.location || row >= range.location + range.length || !view) gone.push_back(row);
  }
  for (int64_t row : gone) dropRowView(row);
  for (int64_t row = range.location; row < range.location + range.length; ++row) {
    const QRectF rect = rectOfRow(row);
    QWidget* view = viewAtRow(row);
    if (!view && delegate_) {
      view = delegate_->tableViewViewForRow(*this, row);
      if (view) {
        view->setParent(this);
        rowViews_[row] = view;
      }
    }
    if (!view) continue;
    // Kept views are placed again as well, which moves them after an insertion or removal. A
    // 160-wide view in a 176-wide table lands at x 8.
    view->setGeometry(static_cast<int>(std::lround((width() - view->width()) / 2.0)),
                      static_cast<int>(std::lround(rect.top())), view->width(), static_cast<int>(rect.height()));
    // Reparenting hides a widget, so a new view needs this to appear.
    view->show();
  }
  tiling_ = false;
}

void TableView::dropRowView(int64_t row) {
  const auto at = rowViews_.find(row);
  if (at == rowViews_.end()) return;
  QPointer<QWidget> view = at->second;
  // The entry goes before the delegate is called, so viewAtRow already gives null for the row. The
  // QPointer copy turns null if the delegate deletes the view itself, and the delete below then
  // does nothing.
  rowViews_.erase(at);
  if (!view) return;
  if (delegate_) delegate_->tableViewDidRemoveRowView(*this, view, row);
  delete view.data();
}

}  // namespace platform::ui
