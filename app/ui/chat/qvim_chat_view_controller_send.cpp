/*
 * Decides to whom the next chat message goes and whether it may go. chatModel_ holds the
 * recipient: everyone, one participant, or null while one must be chosen, and the send bar then
 * carries its leave mark. The chooser, setPrivateChatModel and role or range updates change it.
 * Return leads to sendMessage, which asks the rules again under the current range before it hands
 * the text to the callback. A refusal is a non-empty string and is shown as a toast. Popovers are
 * held weakly, and delayed or stored callbacks test alive_ before they touch the page.
 */
#include "app/ui/chat/qvim_chat_view_controller.h"

#include <QPropertyAnimation>

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/chat/qvim_right_chat_popover.h"
#include "app/ui/chat/qvim_right_private_chat_popover.h"
#include "app/ui/kit/ns_label.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"

namespace qvim_chat_send {
namespace {

void chatLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Read from the meeting info at the moment of the call, so a changed range counts without the page
// being told. Without meeting info the answer is kNotSet.
uint64_t chatRange() {
  const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  return info ? info->chatRange() : QvIMChatRange::kNotSet;
}

bool isPrivileged(const QvMUserModel& user) { return user.isInitiator() || user.isCoinitiator(); }

bool localIsAttendee() { return QvMeetingManager::shared().myself()->isAttendee(); }

// Empty for an ordinary attendee and for a user who was not found. takeAwayRecipientIfRefused
// relies on this: an empty role marks a recipient who is not a host or co-host.
std::string roleStringOf(const QvMUserModel* user) {
  if (!user) return {};
  if (user->isInitiator()) return QvIMChatViewController::kHostRole;
  if (user->isCoinitiator()) return QvIMChatViewController::kCoHostRole;
  return {};
}

// Spaces and tabs only: line breaks at the ends are part of the message.
QString trimBlanks(const QString& text) {
  // For "\t hi\n " start stops at 2 and end at 5, which gives "hi\n". For blanks only, start runs
  // up to end and the result is empty.
  qsizetype start = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

}  // namespace
}  // namespace qvim_chat_send

using namespace qvim_chat_send;

// An empty result means the private chat is allowed. Callers show a non-empty one and leave the
// recipient and the text as they were.
std::string QvIMChatViewController::infoWithChatToAttendee(const QvMUserModel& user) {
  return QvIMChatRange::privateChatRefusal(isPrivileged(*QvMeetingManager::shared().myself()), isPrivileged(user),
                                           chatRange());
}

std::string QvIMChatViewController::publicChatRefusal() {
  return QvIMChatRange::publicChatRefusal(isPrivileged(*QvMeetingManager::shared().myself()), chatRange());
}

// Sets the starting state and needs the labels, the button and the bar to exist. An attendee under
// kPrivateWithHostsOnly may not write to everyone, so there is no default recipient and one must
// be chosen. Otherwise everyone is the start, even under kAllMuted, where the forbidden panel
// shows as well.
void QvIMChatViewController::setupPermission() {
  const uint64_t range = chatRange();
  if (localIsAttendee()) {
    chatListBtn_->hide();
    if (range == QvIMChatRange::kAllMuted) forbidChatView_->show();
  } else {
    chatListBtn_->show();
  }
  privateChatLabel_->hide();
  statuInfoLabel_->hide();
  if (range == QvIMChatRange::kPrivateWithHostsOnly && localIsAttendee()) {
    chatModel_.reset();
    showRecipientName(QString::fromUtf8(kChooseText), true);
  } else {
    chatModel_ = QvChatSendModel::everyone();
    showRecipientName(QString::fromUtf8(QvChatSendModel::kEveryoneName), false);
  }
}

void QvIMChatViewController::showRecipientName(const QString& name, bool leave) {
  sendView_->setContent(name);
  sendView_->setLeaveStatu(leave);
  // The marks sit right of the bar, whose width follows its text.
  if (isViewLoaded() && chatScroll_) setupLayout();
}

void QvIMChatViewController::showNotice(const QString& text) {
  statuInfoLabel_->setText(text);
  statuInfoLabel_->show();
  // Every notice hides the label 3 s after itself; earlier hides stay due.
  std::weak_ptr<int> alive = alive_;
  // The token is tested first because the page may be destroyed during the delay, and this would
  // then dangle. Notices at 0 s and 2 s queue hides at 3 s and 5 s.
  platform::dispatch::mainQueue()->after(kNoticeDuration, [this, alive] {
    if (alive.lock()) discountAction();
  });
}

void QvIMChatViewController::discountAction() {
  if (statuInfoLabel_) statuInfoLabel_->hide();
}

void QvIMChatViewController::shakeInput() {
  QvIMChatInputTextView* input = inputTextField();
  QPoint origin = input->pos();
  // A shake still running is stopped where it is: start again from its rest position.
  if (shakeAnimation_) {
    // In mid-shake pos() can be up to 5 points off, and repeated Returns would let the input drift
    // to the right. The start value still holds the rest position.
    origin = shakeAnimation_->startValue().toPoint();
    shakeAnimation_->stop();
    input->move(origin);
  }
  // From the rest position 5 points right and back, 0.1 s each way, four times.
  auto* shake = new QPropertyAnimation(input, "pos", input);
  shake->setObjectName(QStringLiteral("shake"));
  shake->setDuration(200);
  shake->setStartValue(origin);
  shake->setKeyValueAt(0.5, origin + QPoint(5, 0));
  shake->setEndValue(origin);
  shake->setLoopCount(4);
  shakeAnimation_ = shake;
  // The animation deletes itself after four loops of 200 ms, 0.8 s in all, or earlier when the
  // stop above ends it.
  shake->start(QAbstractAnimation::DeleteWhenStopped);
}

bool QvIMChatViewController::textViewDoCommandBySelector(QvIMChatInputTextView*, const char* command) {
  if (std::string(command) != "insertNewline:") return false;
  sendMessage();
  // Consumed in every outcome: a refused send keeps the text as it was,
  // without a line break added to it.
  return true;
}

void QvIMChatViewController::sendMessage() {
  QvIMChatInputTextView* input = inputTextField();
  const QString text = trimBlanks(input->string());
  // The check also matches the word null, so that text is cleared without being sent, just like
  // blanks.
  if (WdSDKCommonTool::isNULL(text.toStdString())) {
    input->setString(QString());
    return;
  }
  // Without a recipient the text stays and the shake tells the user to choose one. The null model
  // and the leave mark are set together in this class, and either one stops the send.
  if (!chatModel_ || sendView_->leaveStatu()) {
    shakeInput();
    return;
  }
  if (chatModel_->isEveryone()) {
    const std::string refusal = publicChatRefusal();
    if (!refusal.empty()) {
      WdSDKCommonTool::showSuccessToastOnly(refusal);
      return;
    }
    // An empty account id stands for everyone. The message is not added to the list here.
    if (callbackWithKeyboardDidClick_) callbackWithKeyboardDidClick_(text.toStdString(), std::string());
    input->setString(QString());
    return;
  }
  const auto user = QvMeetingManager::shared().userForId(chatModel_->accountId());
  // The recipient is no longer in the meeting: nothing is sent, and the text stays in the input.
  if (!user) return;
  // The recipient passed this check when chosen, but roles and the range may have changed since,
  // so it is asked again at the moment of sending.
  const std::string refusal = infoWithChatToAttendee(*user);
  if (!refusal.empty()) {
    WdSDKCommonTool::showSuccessToastOnly(refusal);
    return;
  }
  if (callbackWithKeyboardDidClick_) callbackWithKeyboardDidClick_(text.toStdString(), user->accountId());
  input->setString(QString());
}

// --- The recipient chooser ---

// A closed popover lingers until the event loop releases it: only a shown
// one counts as open.
std::shared_ptr<QvIMRightChatPopover> QvIMChatViewController::customPopover() const {
  auto popover = customPopover_.lock();
  return popover && popover->isShown() ? popover : nullptr;
}

std::shared_ptr<QvIMRightPrivateChatPopover> QvIMChatViewController::chatCustomPopover() const {
  auto chooser = chatCustomPopover_.lock();
  return chooser && chooser->isShown() ? chooser : nullptr;
}

void QvIMChatViewController::sendViewDidClick(QWidget* sender) {
  if (chatCustomPopover()) return;
  auto chooser = QvIMRightPrivateChatPopover::create();
  chooser->setCurrentModel(chatModel_);
  std::weak_ptr<int> alive = alive_;
  chooser->setDidSelectPrivateAttendeeAction([this, alive](const SendModelPtr& model) {
    if (alive.lock()) didSelectPrivateAttendee(model);
  });
  chooser->setOnDidClose([this, alive] {
    if (alive.lock()) popoverWillClose();
  });
  // The member is weak; the local pointer keeps the chooser alive until this method returns, so
  // the isShown test below is valid.
  chatCustomPopover_ = chooser;
  chooser->showWithView(sender);
  // Nobody to list: no chooser shows, and none will close to put the arrow back.
  if (!chooser->isShown()) popoverWillClose();
}

void QvIMChatViewController::didSelectPrivateAttendee(const SendModelPtr& model) {
  if (!model) return;
  if (model->isEveryone()) {
    chatLog("[mac-rtc] 聊天 选择 所有人");
    privateChatLabel_->hide();
    chatModel_ = QvChatSendModel::everyone();
    showRecipientName(QString::fromUtf8(QvChatSendModel::kEveryoneName), false);
  } else {
    // The entry may name someone who has left since the list was made; the current user also
    // supplies the current role for the rule check.
    const auto user = QvMeetingManager::shared().userForId(model->accountId());
    if (!user) return;
    chatLog("[mac-rtc] 聊天 私聊选择：" + model->userName());
    const std::string refusal = infoWithChatToAttendee(*user);
    if (!refusal.empty()) {
      WdSDKCommonTool::showSuccessToastOnly(refusal);
      return;
    }
    // The chooser's object is kept, not a copy, and updateChatMsgListButton later writes a renewed
    // role into it. The model keeps the full name; the bar alone gets the cut one.
    chatModel_ = model;
    showRecipientName(cutName(model->userName(), kRecipientNameCut), false);
    privateChatLabel_->show();
  }
  statuInfoLabel_->hide();
}

void QvIMChatViewController::popoverWillClose() {
  if (sendView_) sendView_->setShowStatu(false);
}

void QvIMChatViewController::closeChooser() {
  if (auto chooser = chatCustomPopover()) chooser->close();
}

void QvIMChatViewController::closePermissionPopover() {
  if (auto popover = customPopover()) popover->close();
}

void QvIMChatViewController::setPrivateChatModel(const std::shared_ptr<QvIMRightChatModel>& model) {
  if (!model) return;
  // Loads the view if need be, because the labels and the bar used below come with it.
  view();
  const auto user = QvMeetingManager::shared().userForId(model->targetAccountId());
  if (!user) return;
  const std::string refusal = infoWithChatToAttendee(*user);
  // A refusal returns before anything is changed, so the former recipient stays in force.
  if (!refusal.empty()) {
    WdSDKCommonTool::showSuccessToastOnly(refusal);
    return;
  }
  privateChatModel_ = model;
  privateChatLabel_->show();
  statuInfoLabel_->hide();
  const std::string name = user->name();
  showRecipientName(cutName(name, kRecipientNameCut), false);
  // Built from the user found in the meeting, not from the request, so name and role are the
  // current ones.
  auto recipient = std::make_shared<QvChatSendModel>();
  recipient->setUserName(name);
  recipient->setAccountId(user->accountId());
  recipient->setRoleString(roleStringOf(user.get()));
  chatModel_ = recipient;
}

// --- Permissions ---

void QvIMChatViewController::chatListDidClick(QWidget* sender) {
  if (customPopover()) return;
  auto popover = QvIMRightChatPopover::create();
  std::weak_ptr<int> alive = alive_;
  popover->setCallbackWithChatCellDidClick([this, alive](const std::shared_ptr<QvIMRightChatDownTitleModel>& entry) {
    if (!entry || !alive.lock()) return;
    chatLog("[mac-rtc] 聊天 权限选择：" + entry->title());
    // The choice is passed on and the range is not written here; chatRange() follows the meeting
    // info.
    if (callbackWithMeetingPermissionDidClick_) callbackWithMeetingPermissionDidClick_(entry);
  });
  QvIMChatPermissionEntries entries;
  for (const QvIMRightChatDownTitleModel& entry : QvIMChatRange::permissionEntries(chatRange()))
    entries.push_back(std::make_shared<QvIMRightChatDownTitleModel>(entry));
  popover->setDataArr(entries);
  customPopover_ = popover;
  popover->showWithView(sender);
}

void QvIMChatViewController::takeAwayRecipientIfRefused(const QString& privateNotice, const QString& publicNotice) {
  const uint64_t range = chatRange();
  const bool publicOnlyOrHosts = range == QvIMChatRange::kPublicOnly || range == QvIMChatRange::kPrivateWithHostsOnly;
  // Takes away a private recipient without a host role. The reset below makes the second check
  // fail, so one call shows at most one notice. An empty privateNotice asks for the text that
  // names the lost recipient.
  if (chatModel_ && !chatModel_->isEveryone() && chatModel_->roleString().empty() && publicOnlyOrHosts) {
    privateChatLabel_->hide();
    const QString notice = privateNotice.isEmpty()
                               ? QString::fromUtf8(kNoPrivateFormat).arg(cutName(chatModel_->userName(), kNoticeNameCut))
                               : privateNotice;
    chatModel_.reset();
    showRecipientName(QString::fromUtf8(kChooseText), true);
    showNotice(notice);
  }
  // Everyone remains a valid recipient under kPublicOnly; the hosts-only range is the one that
  // rules it out.
  if (chatModel_ && chatModel_->userName() == QvChatSendModel::kEveryoneName &&
      range == QvIMChatRange::kPrivateWithHostsOnly) {
    chatModel_.reset();
    showRecipientName(QString::fromUtf8(kChooseText), true);
    showNotice(publicNotice);
  }
}

void QvIMChatViewController::updateChatMsgListButton() {
  view();
  chatLog("[mac-rtc] 聊天 - updateChatMsgListButton 开始");
  // Both popovers were filled under the old roles and range, so they are closed and not updated in
  // place.
  closePermissionPopover();
  closeChooser();
  if (chatModel_ && !chatModel_->isEveryone()) {
    const auto user = QvMeetingManager::shared().userForId(chatModel_->accountId());
    // Renewed before takeAwayRecipientIfRefused reads it: a recipient promoted to host is kept,
    // while one who was not found gets an empty role and may be taken away.
    chatModel_->setRoleString(roleStringOf(user.get()));
  }
  if (localIsAttendee()) {
    chatListBtn_->hide();
    if (chatRange() == QvIMChatRange::kAllMuted) forbidChatView_->show();
    takeAwayRecipientIfRefused(QString(), QString::fromUtf8(kNoPublicNotice));
  } else {
    chatListBtn_->show();
    forbidChatView_->hide();
  }
  chatLog("[mac-rtc] 聊天 updateChatMsgListButton 结束");
}

void QvIMChatViewController::chatRangeDidChage() {
  view();
  chatLog("[mac-rtc] 聊天 chatRangeDidChage 开始");
  if (localIsAttendee()) {
    closeChooser();
    // Under kAllMuted the recipient is left alone, so it is still chosen when the range opens
    // again and the panel goes away.
    if (chatRange() == QvIMChatRange::kAllMuted) {
      forbidChatView_->show();
    } else {
      forbidChatView_->hide();
      const QString updated = QString::fromUtf8(kRangeUpdatedNotice);
      takeAwayRecipientIfRefused(updated, updated);
    }
  }
  chatLog("[mac-rtc] 聊天 chatRangeDidChage 结束");
}
