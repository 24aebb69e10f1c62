#pragma once

#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "platform/ui/view_controller.h"

#include <QTextCharFormat>

#include <memory>
#include <string>

class NSLabel;
class QvIMRightChatModel;
class QvMUserModel;
namespace platform::ui {
class ScrollView;
}  // namespace platform::ui

// The chat page of the right-hand panel. For now an empty white page that
// takes the panel's events and does nothing with them yet. Main thread only.
class QvIMChatViewController : public platform::ui::ViewController, public QvIMChatInputTextViewDelegate {
 public:
  // The message input: its scroll area's background, its fonts and the
  // placeholder ("输入消息…").
  static constexpr double kInputInset = 16;
  static constexpr double kInputFont = 14;
  static constexpr double kPlaceholderInset = 8;
  static constexpr double kPlaceholderHeight = 16;
  static constexpr double kPlaceholderAlpha = 0.24;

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

 protected:
  QWidget* loadView() override;

 private:
  platform::ui::ScrollView* inputScroll_ = nullptr;
  QvIMChatInputTextView* inputTextField_ = nullptr;
  NSLabel* placeHoldLabel_ = nullptr;
};
