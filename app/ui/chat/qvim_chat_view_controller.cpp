#include "app/ui/chat/qvim_chat_view_controller.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "platform/ui/box.h"

#include <QString>

QvIMChatViewController::QvIMChatViewController() = default;
QvIMChatViewController::~QvIMChatViewController() = default;

QWidget* QvIMChatViewController::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  return root;
}

void QvIMChatViewController::addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  if (!model) return;
  // The flow log is uploaded: who wrote to whom and how much, never what.
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(
      QString::fromUtf8(kLogNewMessage)
          .arg(QString::fromStdString(model->fromAccountId()), QString::fromStdString(model->targetAccountId()))
          .arg(QString::fromStdString(model->msg()).size())
          .toStdString());
}
void QvIMChatViewController::updateChatMsgListButton() {}
void QvIMChatViewController::rtcUserJoinOrExitMeet() {}
void QvIMChatViewController::updateTableWithNameChanged(const std::string&) {}
void QvIMChatViewController::chatRangeDidChage() {}
void QvIMChatViewController::rtcUserRemovedWithUser(const std::shared_ptr<QvMUserModel>&) {}
void QvIMChatViewController::setPrivateChatModel(const std::shared_ptr<QvIMRightChatModel>&) {}
