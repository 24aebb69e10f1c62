#pragma once

#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QTextCharFormat>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QvIMPageViewEvents;
class NSLabel;
class QvChatSendModel;
class QvIMChatSendView;
class QvIMRightChatDownTitleModel;
class QvIMRightChatModel;
class QvIMRightChatPopover;
class QvIMRightPrivateChatPopover;
class QvMUserModel;
namespace platform::ui {
class Box;
class Button;
class ScrollView;
}  // namespace platform::ui

// The chat page of the right-hand panel: the message list with its time
// separators, the unread bubbles and the new-message marker, and the bottom
// area where the recipient is chosen and messages are typed. Sends nothing
// itself: the root controller's callbacks do. Main thread only.
class QvIMChatViewController : public platform::ui::ViewController,
                               public QvIMChatInputTextViewDelegate,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate {
 public:
  using ChatModelPtr = std::shared_ptr<QvIMRightChatModel>;
  using SendModelPtr = std::shared_ptr<QvChatSendModel>;
  using KeyboardCallback = std::function<void(const std::string& text, const std::string& accountId)>;
  using PermissionCallback = std::function<void(const std::shared_ptr<QvIMRightChatDownTitleModel>&)>;

  // The message input: its scroll area's background, its fonts and the
  // placeholder ("输入消息…").
  static constexpr double kInputInset = 16;
  static constexpr double kInputFont = 14;
  static constexpr double kPlaceholderInset = 8;
  static constexpr double kPlaceholderHeight = 16;
  static constexpr double kPlaceholderAlpha = 0.24;

  // A pause this long (ms) or longer starts a new time separator.
  static constexpr int64_t kSeparatorGapMs = 301000;
  // Within this many points of the end counts as at the end.
  static constexpr double kAtBottomSlack = 10;
  static constexpr double kBottomAreaHeight = 124;
  static constexpr double kBottomRowHeight = 36;
  static constexpr double kTableWidth = 328;
  static constexpr double kBubbleHeight = 28;
  static constexpr double kBubbleInset = 8;
  static constexpr double kPermissionButtonSize = 16;
  static constexpr int kRecipientNameCut = 16;
  static constexpr int kLeaverNameCut = 11;
  static constexpr int kNoticeNameCut = 6;
  static constexpr std::chrono::seconds kNoticeDuration{3};

  static constexpr const char* kSendToText = "发送至:";
  static constexpr const char* kChooseText = "请选择";
  static constexpr const char* kLeftFormat = "\"%1已离开\"";
  static constexpr const char* kForbiddenText = "主持人已禁用聊天功能";
  static constexpr const char* kRangeUpdatedNotice = "聊天权限已更新";
  static constexpr const char* kNoPublicNotice = "您已无公开聊天的权限";
  static constexpr const char* kNoPrivateFormat = "您已无私聊“%1”的权限";
  static constexpr const char* kHostRole = "主持人";
  static constexpr const char* kCoHostRole = "联席主持人";

  QvIMChatViewController();
  ~QvIMChatViewController() override;

  // Appends the message to the chat.
  virtual void addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>& model);
  // After attendee or role changes: recipient choice and the forbidden view.
  virtual void updateChatMsgListButton();
  // A participant joined or left: the recipient popover closes.
  virtual void rtcUserJoinOrExitMeet();
  // That participant's name changed.
  virtual void updateTableWithNameChanged(const std::string& accountId);
  // The chat range changed.
  virtual void chatRangeDidChage();
  // A participant left.
  virtual void rtcUserRemovedWithUser(const std::shared_ptr<QvMUserModel>& user);
  // Private chat with the model's target, chosen from the attendee list or a tile.
  virtual void setPrivateChatModel(const std::shared_ptr<QvIMRightChatModel>& model);

  // --- Callbacks the root controller installs ---
  // The text and the recipient's account id (empty for everyone).
  void setCallbackWithKeyboardDidClick(KeyboardCallback callback) { callbackWithKeyboardDidClick_ = std::move(callback); }
  // The chosen chat-range entry.
  void setCallbackWithMeetingPermissionDidClick(PermissionCallback callback) {
    callbackWithMeetingPermissionDidClick_ = std::move(callback);
  }

  // --- The list ---
  const std::vector<ChatModelPtr>& dataArr() const { return dataArr_; }
  int64_t lastTime() const { return lastTime_; }
  bool markUnRead() const { return markUnRead_; }
  int64_t upIndex() const { return upIndex_; }
  double upHeight() const { return upHeight_; }
  int64_t upUnreadCount() const { return upUnreadCount_; }
  int64_t downUnreadCount() const { return downUnreadCount_; }
  bool isVisible() const { return isVisible_; }
  bool needReload() const { return needReload_; }
  // The bubbles' text and width for a count.
  static QString bubbleText(int64_t count);
  static double bubbleWidth(int64_t count);
  // The list is further up than kAtBottomSlack from its end.
  bool dealMessageStatu() const;
  void boundsDidChangeNotification();
  void upToNewMessageAction();
  void downToNewMessageAction();
  void viewWillAppear();
  void viewWillDisappear();
  // Local wall-clock time in ms since the epoch; tests set their own.
  void setCurrentTimeMillis(std::function<int64_t()> now) { currentTimeMillis_ = std::move(now); }

  // --- Views (made with the root view) ---
  platform::ui::ScrollView* chatScroll() const { return chatScroll_; }
  platform::ui::TableView* tableView() const { return tableView_; }
  platform::ui::Box* upToNewMessageView() const { return upToNewMessageView_; }
  NSLabel* upCountLab() const { return upCountLab_; }
  platform::ui::Box* downToNewMessageView() const { return downToNewMessageView_; }
  NSLabel* downCountLab() const { return downCountLab_; }
  platform::ui::Box* bottomView() const { return bottomView_; }
  NSLabel* sendToLabel() const { return sendToLabel_; }
  QvIMChatSendView* sendView() const { return sendView_; }
  NSLabel* privateChatLabel() const { return privateChatLabel_; }
  NSLabel* statuInfoLabel() const { return statuInfoLabel_; }
  platform::ui::Button* chatListBtn() const { return chatListBtn_; }
  platform::ui::Box* forbidChatView() const { return forbidChatView_; }

  // --- Recipient and permissions ---
  const SendModelPtr& chatModel() const { return chatModel_; }
  const ChatModelPtr& privateChatModel() const { return privateChatModel_; }
  // The open popovers; none once closed.
  std::shared_ptr<QvIMRightChatPopover> customPopover() const;
  std::shared_ptr<QvIMRightPrivateChatPopover> chatCustomPopover() const;
  // Why the local user may not write privately to the participant; empty
  // when allowed. Reads the room's range afresh.
  static std::string infoWithChatToAttendee(const QvMUserModel& user);
  // Why the local user may not write to everyone; empty when allowed.
  static std::string publicChatRefusal();
  // The input's editing commands; true when the command was handled here.
  bool textViewDoCommandBySelector(QvIMChatInputTextView* textView, const char* command);
  void chatListDidClick(QWidget* sender);
  void sendViewDidClick(QWidget* sender);
  void didSelectPrivateAttendee(const SendModelPtr& model);
  void popoverWillClose();
  void discountAction();
  // The first `units` UTF-16 units and "..." when the name is longer.
  static QString cutName(const std::string& name, int units);
  // The input's last shake, while it runs or after.
  QPropertyAnimation* shakeAnimation() const { return shakeAnimation_; }

  // --- The message input ---
  // Made on first use; the input is the scroll area's document.
  platform::ui::ScrollView* inputScroll();
  QvIMChatInputTextView* inputTextField();
  NSLabel* placeHoldLabel();
  // The input's typing attributes: 14-point medium, the dark text colour.
  QTextCharFormat textAttributeDic() const;
  // The input's height from its text at the input's width, at least 71.
  void returnInputHeight();
  // Back to the empty input: 71 high, the placeholder, the typing attributes.
  void messageDidSend();

  bool textViewShouldChangeTextInRangesReplacementStrings(QvIMChatInputTextView* textView, const QvIMTextRange& range,
                                                         const QString& replacement) override;
  void textViewStringDidSet(QvIMChatInputTextView* textView, const QString& text) override;

  // --- The table ---
  int64_t numberOfRowsInTableView(platform::ui::TableView& table) override;
  double tableViewHeightOfRow(platform::ui::TableView& table, int64_t row) override;
  QWidget* tableViewViewForRow(platform::ui::TableView& table, int64_t row) override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:

  void setupUI();
  void setupLayout();
  platform::ui::Box* makeBubble(const QString& arrowImage, NSLabel** label);
  void setBubbleCount(platform::ui::Box* bubble, NSLabel* label, int64_t count);
  void viewFrameDidChange();
  void reloadList();
  void scrollToLastRow();
  bool markerAt(int64_t index) const;
  void removeMarkerAtUpIndex();

  void setupPermission();
  void showRecipientName(const QString& name, bool leave);
  void showNotice(const QString& text);
  void shakeInput();
  void sendMessage();
  void takeAwayRecipientIfRefused(const QString& privateNotice, const QString& publicNotice);
  void closeChooser();
  void closePermissionPopover();

  std::vector<ChatModelPtr> dataArr_;
  int64_t lastTime_ = 0;
  bool markUnRead_ = false;
  int64_t upIndex_ = 0;
  double upHeight_ = 0;
  int64_t upUnreadCount_ = 0;
  int64_t downUnreadCount_ = 0;
  bool isVisible_ = false;
  bool needReload_ = false;
  std::function<int64_t()> currentTimeMillis_;

  SendModelPtr chatModel_;
  ChatModelPtr privateChatModel_;
  std::weak_ptr<QvIMRightChatPopover> customPopover_;
  std::weak_ptr<QvIMRightPrivateChatPopover> chatCustomPopover_;
  KeyboardCallback callbackWithKeyboardDidClick_;
  PermissionCallback callbackWithMeetingPermissionDidClick_;
  // Pending notice hides hold it weakly: gone with the panel, they do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // The page's widgets go with its view, which a released window takes with
  // it; the view is loaded again when the page is shown next.
  QPointer<QvIMPageViewEvents> viewEvents_;
  QPointer<platform::ui::ScrollView> chatScroll_;
  QPointer<platform::ui::TableView> tableView_;
  QPointer<platform::ui::Box> upToNewMessageView_;
  QPointer<NSLabel> upCountLab_;
  QPointer<platform::ui::Box> downToNewMessageView_;
  QPointer<NSLabel> downCountLab_;
  QPointer<platform::ui::Box> bottomView_;
  QPointer<platform::ui::Box> bottomTopView_;
  QPointer<NSLabel> sendToLabel_;
  QPointer<QvIMChatSendView> sendView_;
  QPointer<NSLabel> privateChatLabel_;
  QPointer<NSLabel> statuInfoLabel_;
  QPointer<platform::ui::Button> chatListBtn_;
  QPointer<platform::ui::Box> forbidChatView_;
  QPointer<QPropertyAnimation> shakeAnimation_;

  QPointer<platform::ui::ScrollView> inputScroll_;
  QPointer<QvIMChatInputTextView> inputTextField_;
  QPointer<NSLabel> placeHoldLabel_;
};
