#pragma once

#include "platform/ui/view_controller.h"

#include <memory>
#include <string>

class QvIMRightChatModel;
class QvMUserModel;

// The chat page of the right-hand panel. For now an empty white page that
// takes the panel's events and does nothing with them yet. Main thread only.
class QvIMChatViewController : public platform::ui::ViewController {
 public:
  // The sender's and the recipient's account ids and the text's length in UTF-16 units.
  static constexpr const char* kLogNewMessage = "[mac-rtc] chat - 新增消息 (%1)->(%2) 长度:%3";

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

 protected:
  QWidget* loadView() override;
};
