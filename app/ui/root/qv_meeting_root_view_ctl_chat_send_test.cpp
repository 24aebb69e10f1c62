// The chat page's two callbacks, as the root controller installs them when it
// makes the right-hand panel: Return sends the message, the permission
// choice sends the range.
#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/chat/qvim_right_chat_popover.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/ui/button.h"

#include <QApplication>
#include <QKeyEvent>

namespace root_chat_send_test {
namespace {

using nlohmann::json;
using root_socket_test::RootSocketTest;

class RootChatSendTest : public RootSocketTest {
 protected:
  std::shared_ptr<QvIMChatViewController> page() { return root()->attendeeListVc()->chatCtrl(); }
  // Puts the text into the input field, presses Return and then lets the queue run, so that sent()
  // already shows the outcome when a test reads it.
  void typeAndReturn(const QString& text) {
    QvIMChatInputTextView* input = page()->inputTextField();
    input->setString(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // sendEvent delivers the press before it returns and takes no ownership, so the event can live
    // on the stack.
    QApplication::sendEvent(input, &press);
    idle();
  }
};

TEST_F(RootChatSendTest, ReturnSendsTheMessageToEveryoneOrOneParticipant) {
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  page()->view();
  typeAndReturn(QStringLiteral("hello everyone"));
  // The participant has to exist before its account id can be set, so the queue runs between
  // addUser and the lookup.
  QvMeetingManager::shared().addUser("c-1", "{}");
  idle();
  auto carla = QvMeetingManager::shared().userForId("c-1");
  ASSERT_NE(carla, nullptr);
  carla->setAccountId("c-1");
  auto request = std::make_shared<QvIMRightChatModel>();
  request->setTargetAccountId("c-1");
  // Without a request the first message goes out with no targetAccountId; from here on a message
  // carries c-1, so the order of the two sends matters.
  page()->setPrivateChatModel(request);
  typeAndReturn(QStringLiteral("just you"));
  EXPECT_EQ(sent("BROADCAST_MESSAGE_ZD"),
            (std::vector<json>{{{"msg", "hello everyone"}, {"msgType", 0}},
                               {{"msg", "just you"}, {"msgType", 0}, {"targetAccountId", "c-1"}}}));
}

TEST_F(RootChatSendTest, ThePermissionChoiceSendsTheRangeAsText) {
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  page()->view();
  page()->chatListDidClick(page()->chatListBtn());
  auto popover = page()->customPopover();
  ASSERT_NE(popover, nullptr);
  ASSERT_EQ(popover->rowViews().size(), 4u);
  // Index 2 is the third of the four rows. Choosing it must send range 3, as the string "3" and
  // not as a number.
  popover->rowViews()[2]->chatPopoverDidClick();
  idle();
  EXPECT_EQ(sent("SET_CHAT_RANGE"), (std::vector<json>{{{"chatRange", "3"}}}));
}

}  // namespace
}  // namespace root_chat_send_test
