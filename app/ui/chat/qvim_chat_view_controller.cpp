#include "app/ui/chat/qvim_chat_view_controller.h"

#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/scroll_view.h"

QvIMChatViewController::QvIMChatViewController() = default;
QvIMChatViewController::~QvIMChatViewController() {
  if (inputTextField_) {
    inputTextField_->setDelegate(nullptr);
    QObject::disconnect(inputTextField_, nullptr, inputTextField_, nullptr);
  }
  // Not yet placed in the page: the controller still owns it.
  if (inputScroll_ && !inputScroll_->parent()) delete inputScroll_;
  else if (!inputScroll_ && inputTextField_ && !inputTextField_->parent()) delete inputTextField_;
  if (!inputScroll_ && placeHoldLabel_ && !placeHoldLabel_->parent()) delete placeHoldLabel_;
}

QWidget* QvIMChatViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  return root;
}

void QvIMChatViewController::addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>&) {}
void QvIMChatViewController::updateChatMsgListButton() {}
void QvIMChatViewController::rtcUserJoinOrExitMeet() {}
void QvIMChatViewController::updateTableWithNameChanged(const std::string&) {}
void QvIMChatViewController::chatRangeDidChage() {}
void QvIMChatViewController::rtcUserRemovedWithUser(const std::shared_ptr<QvMUserModel>&) {}
void QvIMChatViewController::setPrivateChatModel(const std::shared_ptr<QvIMRightChatModel>&) {}
