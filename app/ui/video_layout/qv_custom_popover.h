#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "platform/ui/box.h"
#include "platform/ui/popover.h"

class NSLabel;
class QvDownTitleModel;
namespace platform::ui {
class Button;
class TrackingArea;
}  // namespace platform::ui

using QvDownTitleRows = std::vector<std::shared_ptr<QvDownTitleModel>>;

class QvCustomPopoverDelegate {
 public:
  virtual ~QvCustomPopoverDelegate() = default;
  virtual void qvCustomPopoverDidSelectItem(const std::shared_ptr<QvDownTitleModel>& item) = 0;
};

class QvCustomPopoverCellDelegate {
 public:
  virtual ~QvCustomPopoverCellDelegate() = default;
  virtual void qvCustomPopoverCellDidSelect(const std::shared_ptr<QvDownTitleModel>& item) = 0;
};

// One menu row: its title, a separator line and an invisible button that
// takes every click on the row; tinted while the pointer is over it.
class QvCustomPopoverCell : public QWidget {
 public:
  static constexpr int kWidth = 136;
  static constexpr int kHeight = 32;
  static constexpr int kTitleInset = 12;
  static constexpr double kLineHeight = 0.5;

  explicit QvCustomPopoverCell(QWidget* parent = nullptr);

  void setModel(const std::shared_ptr<QvDownTitleModel>& model);
  const std::shared_ptr<QvDownTitleModel>& model() const { return model_; }
  // Held weakly.
  void setActionDele(const std::weak_ptr<QvCustomPopoverCellDelegate>& delegate) { actionDele_ = delegate; }

  void mouseEntered();
  void mouseExited();
  // The button's action.
  void cellClickDidClick();

  platform::ui::Box* bgView() const { return bgView_; }
  NSLabel* titleLabel() const { return titleLabel_; }
  platform::ui::Button* clickBtn() const { return clickBtn_; }
  platform::ui::Box* lineView() const { return lineView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void setupUI();
  void setupLayout();

  std::shared_ptr<QvDownTitleModel> model_;
  std::weak_ptr<QvCustomPopoverCellDelegate> actionDele_;
  platform::ui::Box* bgView_ = nullptr;
  NSLabel* titleLabel_ = nullptr;
  platform::ui::Button* clickBtn_ = nullptr;
  platform::ui::Box* lineView_ = nullptr;
  platform::ui::TrackingArea* trackingArea_ = nullptr;
};

// A tile's command menu: a transient popover without an arrow holding a
// one-column list of rows. It reports a chosen row and stays open; its
// owner closes it.
class QvCustomPopover : public platform::ui::Popover, public QvCustomPopoverCellDelegate {
 public:
  static constexpr int kContentWidth = 136;
  static constexpr int kContentHeight = 600;
  static constexpr int kTableInset = 8;
  static constexpr int kRowHeight = 32;

  static std::shared_ptr<QvCustomPopover> create();
  ~QvCustomPopover() override;

  // Made empty on first read when none was set.
  QvDownTitleRows& dataArr() { return dataArr_; }
  void setDataArr(const QvDownTitleRows& rows) { dataArr_ = rows; }
  // Held weakly.
  void setActionDele(const std::weak_ptr<QvCustomPopoverDelegate>& delegate) { actionDele_ = delegate; }

  // Reloads the rows and shows the popover against the whole of `view`,
  // preferring its max-Y edge.
  void showWithView(QWidget* view);

  int numberOfRowsInTableView() const { return static_cast<int>(dataArr_.size()); }
  // A new row view for the row, with this popover as its delegate.
  QvCustomPopoverCell* tableViewViewForRow(int row);
  // The list; made on first read.
  QWidget* tableView();
  // The row views shown now, in order.
  std::vector<QvCustomPopoverCell*> rowViews() const;

  void qvCustomPopoverCellDidSelect(const std::shared_ptr<QvDownTitleModel>& item) override;

 private:
  QvCustomPopover();
  void setupView();
  void reloadData();

  QvDownTitleRows dataArr_;
  std::weak_ptr<QvCustomPopoverDelegate> actionDele_;
  QWidget* tableView_ = nullptr;
};
