// Renders of the chat panel: own, others' and private messages after a time
// separator; both unread bubbles; the new-message marker after the jump; a
// departed recipient's notice; the chat-forbidden panel of an attendee.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/scroll_view.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>

#include <memory>
#include <string>

namespace chatpanel_snapshots {

// Feeds made-up messages to a chat controller standing in a bare host widget and saves the panel
// in several states. Each block builds its own Panel, whose constructor writes the local role and
// the chat range to the shared manager and room info before it creates the controller. Messages go
// straight to the page, without signalling, and pending work is drained with idle before a picture
// is taken. The group ends by resetting the users and clearing the meeting info.
constexpr int kPanelWidth = 328;
constexpr int kPanelHeight = 600;

// Qt's pending events run first, so work they put on the main queue is still drained in the same
// call.
void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

// Replaces the whole meeting info with a new object that carries only the range, so anything set
// on the earlier one is no longer in effect.
void chatRange(uint64_t range) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setChatRange(range);
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
}

// The type decides the sender: own messages come from snapshot-me, all others from Bob. An empty
// target makes the message public. Any other target is named Carla, even when the id is the local
// user's.
std::shared_ptr<QvIMRightChatModel> message(uint64_t type, bool open, const std::string& text,
                                            const std::string& target = "") {
  auto model = std::make_shared<QvIMRightChatModel>();
  model->setType(type);
  model->setIsOpen(open);
  model->setMsg(text);
  model->setFromAccountId(type == QvIMRightChatModel::kTypeOwn ? "snapshot-me" : "snap-bob");
  model->setFromAccountName(type == QvIMRightChatModel::kTypeOwn ? "我" : "Bob Marchetti");
  model->setAvatarLetter("B");
  model->setAvatarColorStr("1e64ff");
  model->setTargetAccountId(target);
  model->setTargetAccountName(target.empty() ? "" : "Carla");
  return model;
}

struct Panel {
  Panel(uint64_t localRole, uint64_t range) {
    QvMeetingManager::shared().myself()->setRole(localRole);
    chatRange(range);
    host.resize(kPanelWidth, kPanelHeight);
    page = std::make_shared<QvIMChatViewController>();
    // The page reads its time from the member below through this pointer, so a block moves the
    // clock by changing that member, and the Panel must stay where it was built. The member has
    // its start value before this body runs.
    page->setCurrentTimeMillis([this] { return now; });
    page->view()->setParent(&host);
    page->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    host.show();
    page->view()->show();
    idle();
  }
  // Declared before the page and therefore destroyed after it; the page's view is a child of this
  // widget.
  QWidget host;
  std::shared_ptr<QvIMChatViewController> page;
  int64_t now = 1'700'000'000'000;
};

}  // namespace chatpanel_snapshots

CORANDEL_SNAPSHOT_GROUP(chatpanelChatPanel) {
  namespace s = chatpanel_snapshots;
  using Model = QvIMRightChatModel;
  auto& shots = context.shots;
  const snapshots::MeetingStage stage;
  auto& manager = QvMeetingManager::shared();
  manager.resetUsersForRoomEntry();
  manager.addUser("snap-carla", "{}");
  s::idle();
  auto carla = manager.userForId("snap-carla");
  // The same id is the target of the private messages below, which ties them to this user.
  carla->setAccountId("snap-carla");
  carla->setName("Carla Benedetti-Rossi");

  {
    s::Panel panel(QvMUserModel::kRoleHost, 1);
    panel.page->addNewMessageWithChatModel(s::message(Model::kTypeReceived, true, "hello everyone"));
    // The target is the id that own messages use as sender, so this is a private message to the
    // local user.
    panel.page->addNewMessageWithChatModel(
        s::message(Model::kTypeReceived, true, "a private word for you only, across two lines of the bubble",
                   "snapshot-me"));
    panel.page->addNewMessageWithChatModel(s::message(Model::kTypeOwn, true, "hi Bob"));
    // Puts the clock 301 seconds ahead, just over five minutes, so the last message comes after a
    // gap in the conversation.
    panel.now += 301'000;
    panel.page->addNewMessageWithChatModel(s::message(Model::kTypeOwn, true, "see you at ten", "snap-carla"));
    s::idle();
    shots.save(&panel.host, "chatpanel_messages");
  }
  {
    s::Panel panel(QvMUserModel::kRoleHost, 1);
    // The view is hidden while twelve messages come in with their open flag off, which makes them
    // unread when it is shown again.
    panel.page->view()->hide();
    for (int i = 0; i < 12; ++i)
      panel.page->addNewMessageWithChatModel(s::message(Model::kTypeReceived, false, "unread " + std::to_string(i + 1)));
    panel.page->view()->show();
    auto* scroll = panel.page->chatScroll();
    // Stops 200 above the lowest position: with 1000 of content and 400 visible, the end is at 600
    // and this scrolls to 400. The three messages that follow therefore arrive while the reader is
    // higher up, which brings the second bubble.
    scroll->scrollToPoint(QPointF(0, panel.page->tableView()->height() - scroll->height() - 200));
    for (int i = 0; i < 3; ++i)
      panel.page->addNewMessageWithChatModel(s::message(Model::kTypeReceived, true, "while reading higher up"));
    s::idle();
    shots.save(&panel.host, "chatpanel_both_bubbles");
    // Calls the bubble's jump directly, in place of a click, and the next picture shows where it
    // lands.
    panel.page->upToNewMessageAction();
    s::idle();
    shots.save(&panel.host, "chatpanel_marker");
  }
  {
    s::Panel panel(QvMUserModel::kRoleAttendee, 1);
    // A model with nothing but a target id is enough to ask the page for a private chat.
    auto request = std::make_shared<Model>();
    request->setTargetAccountId("snap-carla");
    panel.page->setPrivateChatModel(request);
    s::idle();
    shots.save(&panel.host, "chatpanel_private_recipient");
    // Only the page is told of the departure; the group itself does not take Carla out of the
    // manager here.
    panel.page->rtcUserRemovedWithUser(carla);
    s::idle();
    shots.save(&panel.host, "chatpanel_recipient_left");
  }
  {
    s::Panel panel(QvMUserModel::kRoleAttendee, 4);
    // No drain is needed before this picture, because the Panel's constructor ends with one.
    shots.save(&panel.host, "chatpanel_forbidden");
  }
  manager.resetUsersForRoomEntry();
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
  s::idle();
}
