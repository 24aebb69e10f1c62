#include "app/ui/chat/qvim_chat_view_controller.h"

#include "platform/ui/box.h"

QvIMChatViewController::QvIMChatViewController() = default;
QvIMChatViewController::~QvIMChatViewController() = default;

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
