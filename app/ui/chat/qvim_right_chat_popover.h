/*
 * Offers the room's chat ranges in a small popover and tells its owner which one was clicked. The
 * popover serves as data source and delegate of its own table and wraps each entry in a cell. The
 * owner creates it, sets the entries and the callback, then shows it; entries must be set first,
 * since an empty list opens nothing. Entries are held by shared pointer, so the callback receives
 * the same object that was put in the list.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/chat/qvim_right_chat_model.h"
#include "platform/ui/popover.h"
#include "platform/ui/table_view.h"

class NSLabel;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

using QvIMChatPermissionEntries = std::vector<std::shared_ptr<QvIMRightChatDownTitleModel>>;

// One entry of the chat-permission popover: check mark and title, tinted
// while the pointer is over it, a click anywhere on it reports it.
class QvIMRightChatPopoverCell : public QWidget {
 public:
  static constexpr int kWidth = 220;
  // Also the table's row height, so a change here moves every row below the first.
  static constexpr int kHeight = 32;
  static constexpr int kCheckInset = 12;
  static constexpr int kCheckSize = 16;
  static constexpr int kTitleGap = 8;
  static constexpr int kTitleHeight = 18;

  explicit QvIMRightChatPopoverCell(QWidget* parent = nullptr);

  // Copies the title and the check mark into the views at once; a later change to the entry shows
  // only after another call.
  void setModel(const std::shared_ptr<QvIMRightChatDownTitleModel>& model);
  const std::shared_ptr<QvIMRightChatDownTitleModel>& model() const { return model_; }
  void setCallbackWithChatPopoverDidClick(std::function<void(const std::shared_ptr<QvIMRightChatDownTitleModel>&)> cb) {
    callbackWithChatPopoverDidClick_ = std::move(cb);
  }
  // The invisible button's action.
  void chatPopoverDidClick();
  // Run by the tracking area's enter and exit handlers, not by Qt's own event overrides.
  void mouseEntered();
  void mouseExited();

  platform::ui::Box* bgView() const { return bgView_; }
  platform::ui::ImageView* selectImgIcon() const { return selectImgIcon_; }
  NSLabel* titleLabel() const { return titleLabel_; }
  platform::ui::Button* clickBtn() const { return clickBtn_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void setupUI();
  void setupLayout();

  // Null until setModel; a click before that passes null to the callback.
  std::shared_ptr<QvIMRightChatDownTitleModel> model_;
  std::function<void(const std::shared_ptr<QvIMRightChatDownTitleModel>&)> callbackWithChatPopoverDidClick_;
  // These views are created with the cell or bgView_ as parent, and the cell does not delete them
  // itself.
  platform::ui::Box* bgView_ = nullptr;
  platform::ui::ImageView* selectImgIcon_ = nullptr;
  NSLabel* titleLabel_ = nullptr;
  platform::ui::Button* clickBtn_ = nullptr;
  platform::ui::TrackingArea* trackingArea_ = nullptr;
};

// "会中聊天权限": the chat-range entries with the room's range checked; a
// click reports the entry and closes the popover. Sends nothing itself.
class QvIMRightChatPopover : public platform::ui::Popover,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate {
 public:
  static constexpr int kContentWidth = 220;
  static constexpr int kContentHeight = 164;
  static constexpr int kTitleInset = 12;
  static constexpr int kTitleTop = 8;
  static constexpr int kTitleHeight = 16;
  // Used twice: between title and table, and below the table.
  static constexpr int kTableGap = 8;

  static std::shared_ptr<QvIMRightChatPopover> create();
  ~QvIMRightChatPopover() override;

  const QvIMChatPermissionEntries& dataArr() const { return dataArr_; }
  // Copies the list but shares the entries. An open popover keeps its rows until the next
  // showWithView.
  void setDataArr(const QvIMChatPermissionEntries& entries) { dataArr_ = entries; }
  void setCallbackWithChatCellDidClick(std::function<void(const std::shared_ptr<QvIMRightChatDownTitleModel>&)> cb) {
    callbackWithChatCellDidClick_ = std::move(cb);
  }

  // Nothing without entries; else reloads and shows against the anchor's top.
  void showWithView(QWidget* view);

  // This and tableView() build their view on the first call. The constructor already makes both
  // calls, so callers get the existing views.
  NSLabel* tableHeaderLabel();
  platform::ui::TableView* tableView();
  // The row views shown now, in order.
  std::vector<QvIMRightChatPopoverCell*> rowViews() const;

  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  // Returns null for a row outside the entries; otherwise a new row view with its cell inside.
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;

 private:
  // Private so that create() is the only way in: row callbacks take a weak pointer to the popover,
  // which requires that a shared_ptr owns it.
  QvIMRightChatPopover();
  void setupView();

  QvIMChatPermissionEntries dataArr_;
  std::function<void(const std::shared_ptr<QvIMRightChatDownTitleModel>&)> callbackWithChatCellDidClick_;
  NSLabel* tableHeaderLabel_ = nullptr;
  platform::ui::TableView* tableView_ = nullptr;
};
