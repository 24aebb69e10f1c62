#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/chat/qvim_right_chat_model.h"
#include "platform/ui/popover.h"
#include "platform/ui/table_view.h"

class NSLabel;
class QLineEdit;
namespace platform::ui {
class Box;
class Button;
class ImageView;
class ScrollView;
class TrackingArea;
}  // namespace platform::ui

using QvChatSendModels = std::vector<std::shared_ptr<QvChatSendModel>>;

// One recipient of the chooser: check mark, avatar, name and role mark,
// tinted while the pointer is over it; a click anywhere reports it.
class QvIMRightPrivateChatPopoverCell : public QWidget {
 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 36;
  static constexpr int kAvatarSize = 24;
  static constexpr int kAvatarInset = 32;
  static constexpr int kSearchAvatarInset = 12;
  static constexpr int kTitleInset = 64;
  static constexpr int kSearchTitleInset = 44;
  static constexpr int kEveryoneTitleInset = 36;

  explicit QvIMRightPrivateChatPopoverCell(QWidget* parent = nullptr);

  void setSendModel(const std::shared_ptr<QvChatSendModel>& model);
  const std::shared_ptr<QvChatSendModel>& sendModel() const { return sendModel_; }
  void setIsSelect(bool select);
  bool isSelect() const { return isSelect_; }
  void setIsSearchState(bool search);
  bool isSearchState() const { return isSearchState_; }
  void setPrivateChatDidSelectAction(std::function<void(const std::shared_ptr<QvChatSendModel>&)> action) {
    privateChatDidSelectAction_ = std::move(action);
  }
  void privateChatPopoverDidClick();
  void mouseEntered();
  void mouseExited();

  platform::ui::Box* bgView() const { return bgView_; }
  platform::ui::ImageView* selectImgIcon() const { return selectImgIcon_; }
  platform::ui::Button* userSureNameLabel() const { return userSureNameLabel_; }
  NSLabel* titleLabel() const { return titleLabel_; }
  NSLabel* roleLabel() const { return roleLabel_; }
  platform::ui::Button* clickBtn() const { return clickBtn_; }
  int titleInset() const { return titleInset_; }
  int avatarInset() const { return avatarInset_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void setupUI();
  void setupLayout();

  std::shared_ptr<QvChatSendModel> sendModel_;
  bool isSelect_ = false;
  bool isSearchState_ = false;
  int titleInset_ = kTitleInset;
  int avatarInset_ = kAvatarInset;
  std::function<void(const std::shared_ptr<QvChatSendModel>&)> privateChatDidSelectAction_;
  platform::ui::Box* bgView_ = nullptr;
  platform::ui::ImageView* selectImgIcon_ = nullptr;
  platform::ui::Button* userSureNameLabel_ = nullptr;
  NSLabel* titleLabel_ = nullptr;
  NSLabel* roleLabel_ = nullptr;
  platform::ui::Button* clickBtn_ = nullptr;
  platform::ui::TrackingArea* trackingArea_ = nullptr;
};

// The recipient chooser: everyone and the participants the local user may
// write to under the room's chat range, built once from the RTC participants;
// a search over the names for hosts and under free chat. Choosing a row
// reports it and closes the chooser. Main thread only.
class QvIMRightPrivateChatPopover : public platform::ui::Popover,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
 public:
  static constexpr int kContentWidth = 240;
  static constexpr double kMaxHeight = 240;
  static constexpr int kTopHeight = 36;
  static constexpr int kListTop = 44;
  static constexpr int kRowHeight = 36;
  static constexpr int kHeaderHeight = 22;
  static constexpr int kSearchMaxLength = 50;

  static std::shared_ptr<QvIMRightPrivateChatPopover> create();
  ~QvIMRightPrivateChatPopover() override;

  const std::shared_ptr<QvChatSendModel>& currentModel() const { return currentModel_; }
  void setCurrentModel(const std::shared_ptr<QvChatSendModel>& model) { currentModel_ = model; }
  void setDidSelectPrivateAttendeeAction(std::function<void(const std::shared_ptr<QvChatSendModel>&)> action) {
    didSelectPrivateAttendeeAction_ = std::move(action);
  }
  const QvChatSendModels& originArray() const { return originArray_; }
  const QvChatSendModels& searchOriginArray() const { return searchOriginArray_; }
  const QvChatSendModels& tableArray() const { return tableArray_; }
  double currentHeight() const { return currentHeight_; }

  // Nothing when the list is empty; else the full list against the
  // anchor's bottom.
  void showWithView(QWidget* view);

  // The search field's text changed.
  void controlTextDidChange();
  void filterTableWithText(const QString& text);
  void searchDelDidClick();

  // Views, made on first use. The top area holds the search bar or one of
  // the banners, or nothing.
  QWidget* topSearchView();
  QLineEdit* searchTextField();
  platform::ui::Button* searchDelBtn();
  QWidget* chatToAllView();
  QWidget* chatToHostView();
  platform::ui::ScrollView* privateChatScroll();
  platform::ui::TableView* tableView();
  QWidget* headView();
  QWidget* emptyView();
  // The header shown above the rows now, or none.
  QWidget* tableHeaderView() const { return tableHeaderView_; }
  // The row views shown now, in order.
  std::vector<QvIMRightPrivateChatPopoverCell*> rowViews() const;

  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;

  // "*" and "?" are wildcards, every other character stands for itself;
  // case-sensitive, over whole composed characters.
  static bool likeMatch(const QString& text, const QString& pattern);

 private:
  QvIMRightPrivateChatPopover();
  void configSendListWithMeetingInfo();
  void setupView();
  void setTableHeaderView(QWidget* header);
  void layoutDocument();

  std::shared_ptr<QvChatSendModel> currentModel_;
  std::function<void(const std::shared_ptr<QvChatSendModel>&)> didSelectPrivateAttendeeAction_;
  QvChatSendModels originArray_;
  QvChatSendModels searchOriginArray_;
  QvChatSendModels tableArray_;
  double currentHeight_ = kMaxHeight;
  QvIMChatRange::ChooserContent content_;

  QWidget* topSearchView_ = nullptr;
  QLineEdit* searchTextField_ = nullptr;
  platform::ui::Button* searchDelBtn_ = nullptr;
  QWidget* chatToAllView_ = nullptr;
  QWidget* chatToHostView_ = nullptr;
  platform::ui::ScrollView* privateChatScroll_ = nullptr;
  QWidget* document_ = nullptr;
  platform::ui::TableView* tableView_ = nullptr;
  QWidget* headView_ = nullptr;
  QWidget* emptyView_ = nullptr;
  QWidget* tableHeaderView_ = nullptr;
};
