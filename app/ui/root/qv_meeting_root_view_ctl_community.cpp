// The meeting window's right-hand column: its one panel, opening and closing
// tabs with the window widened and narrowed, the tabs' own windows, and the
// participant events the panel redraws from.
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/attendees/qvim_attendee_view_controller.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/ui/window_chrome/qvim_right_window.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/screen.h"
#include "platform/ui/split_view_controller.h"
#include "platform/ui/window.h"

#include <QString>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>

namespace {

void communityLog(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

}  // namespace

// --- The panel ---

std::shared_ptr<QvIMRightCommunityViewController> QvMeetingRootViewCtl::attendeeListVc() {
  // The panel is built on the first call and kept, so a participant event that arrives before the
  // column was opened still creates it.
  if (attendeeListVc_) return attendeeListVc_;
  attendeeListVc_ = QvIMRightCommunityViewController::create();
  // The panel is held by this controller and keeps these callbacks, so they capture a weak
  // pointer; a strong one would form a cycle that keeps both alive.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  if (const auto self = weak.lock()) attendeeListVc_->setCommunityDelegate(self);
  attendeeListVc_->setCallbackWithClearNoReadMsgBlock([weak] {
    if (const auto self = weak.lock()) self->clearChatUnread();
  });
  attendeeListVc_->setWaitRoomVisiableCallback([weak] {
    if (const auto self = weak.lock()) self->setWaitRoomBadges(0);
  });
  // The chat page sends nothing itself: its message and range choice go out here.
  const auto chat = attendeeListVc_->chatCtrl();
  chat->setCallbackWithKeyboardDidClick([weak](const std::string& text, const std::string& accountId) {
    if (const auto self = weak.lock(); self && self->socketCommandMgr_) self->socketCommandMgr_->chatToAll(text, accountId);
  });
  chat->setCallbackWithMeetingPermissionDidClick([weak](const std::shared_ptr<QvIMRightChatDownTitleModel>& entry) {
    if (const auto self = weak.lock(); self && self->socketCommandMgr_ && entry)
      self->socketCommandMgr_->setChatRange(entry->chatRange());
  });
  return attendeeListVc_;
}

// Sets the count before reloading the view, so the redraw works from the new number. Without a
// foot menu there is nothing to clear.
void QvMeetingRootViewCtl::clearChatUnread() {
  if (QvIMFootMenu* menu = qvimFootMenu()) {
    menu->setNoReadNum(0);
    menu->reloadNoReadMsgView();
  }
}

// Opens, switches or closes, depending on the column. Collapsed: it is opened, the window widened
// and the tab selected. Open on another tab: the tab is switched to. Open on this very tab: the
// tab is closed. A caller that wants a tab to stay open must therefore check that it isn't already
// selected.
void QvMeetingRootViewCtl::toggleCommunityViewWithTopIndex(uint64_t index) {
  communityLog(QString::fromUtf8(kLogCommunityToggle).arg(index));
  const auto panel = attendeeListVc();
  const auto item = attendeeVcItem();
  if (!item || item->isCollapsed()) {
    // Measured before the column shows: showing it raises the window's least width.
    const double expansion = judgeWhetherWindowNeedExpend();
    const auto window = mainWindow();
    const QRectF before = window ? window->frame() : QRectF();
    // A missing split item takes this branch too, and the tab is still loaded into the panel.
    if (item) item->setCollapsed(false);
    if (window && expansion > 0) {
      // Widens from the frame saved earlier, not the current one, so growth caused by showing the
      // column isn't added twice: a window 1000 wide with an expansion of 360 ends at 1360.
      QRectF frame = before;
      frame.setWidth(before.width() + expansion);
      window->setFrame(frame);
      window->widget()->update();
    }
    panel->reloadTopStackWithType(index);
    return;
  }
  if (panel->topIndex() == index) {
    panel->closeTopButtonWithType(index);
  } else {
    panel->reloadTopStackWithType(index);
  }
}

void QvMeetingRootViewCtl::qvInMeetingCtrlHideRightCtrl() { narrowWindowForClosedPanel(); }

void QvMeetingRootViewCtl::qvInMeetingCtrlSingleWith(const std::shared_ptr<platform::ui::ViewController>&,
                                                     uint64_t type) {
  // The page passed in is ignored, because showTabInWindow finds it again from the type. Any type
  // other than attendees or subtitles is handled as chat.
  communityLog(QString::fromUtf8(kLogCommunitySingle).arg(type));
  if (type == QvIMRightCommunityViewController::kTypeAttendee) {
    showAttendeeListInWindow();
  } else if (type == QvIMRightCommunityViewController::kTypeSubtitle) {
    showSubtitleInWindow();
  } else {
    clearChatUnread();
    showChatInWindow();
  }
}

// --- The tabs' own windows ---

std::shared_ptr<QvIMRightWindow>& QvMeetingRootViewCtl::communityWindowSlot(uint64_t index) {
  // Returns a reference to the member itself, so callers can test, empty or fill the slot through
  // it. Any index not named here falls to the chat slot.
  if (index == QvIMRightCommunityViewController::kTypeSubtitle) return subtitleVcWindow_;
  if (index == QvIMRightCommunityViewController::kTypeAttendee) return attendeeVcWindow_;
  return chatVcWindow_;
}

// Empties the slot at once but puts off the window's destruction. The window's own close and
// combine blocks call this, and freeing it here could destroy the block while it is still running.
// It doesn't hide the window; callers do that first when the window hasn't hidden itself.
void QvMeetingRootViewCtl::releaseCommunityWindow(uint64_t index) {
  std::shared_ptr<QvIMRightWindow> window = std::move(communityWindowSlot(index));
  communityWindowSlot(index).reset();
  if (!window) return;
  // The block does nothing when run. Its copy of the pointer keeps the window alive until the main
  // queue has finished with the block.
  platform::dispatch::mainQueue()->async([window] {});
}

void QvMeetingRootViewCtl::showSubtitleInWindow() { showTabInWindow(QvIMRightCommunityViewController::kTypeSubtitle); }
void QvMeetingRootViewCtl::showAttendeeListInWindow() {
  showTabInWindow(QvIMRightCommunityViewController::kTypeAttendee);
}
void QvMeetingRootViewCtl::showChatInWindow() { showTabInWindow(QvIMRightCommunityViewController::kTypeChat); }

void QvMeetingRootViewCtl::showTabInWindow(uint64_t index) {
  const auto panel = attendeeListVc();
  std::shared_ptr<platform::ui::ViewController> page;
  QString title;
  if (index == QvIMRightCommunityViewController::kTypeSubtitle) {
    page = panel->subtitleCtrl();
    title = QString::fromUtf8(kSubtitleWindowTitle);
  } else if (index == QvIMRightCommunityViewController::kTypeAttendee) {
    page = panel->attendeeCtrl();
    // The count is the one at opening time and includes the local user, so one other participant
    // gives 2.
    title = QString::fromUtf8(kAttendeeWindowTitleFormat).arg(meetingManager().userSet().size());
  } else {
    // Turns an unknown index into the chat type before the blocks below capture it, so that
    // combining later reselects a real tab.
    index = QvIMRightCommunityViewController::kTypeChat;
    page = panel->chatCtrl();
    title = QString::fromUtf8(kChatWindowTitle);
  }
  // The view is shown explicitly, whatever hidden state it had in the column.
  page->view()->setHidden(false);
  // One window per tab: a second one would take the page from the first.
  if (communityWindowSlot(index)) releaseCommunityWindow(index);

  const auto window = QvIMRightWindow::create(QRectF(), QvIMRightWindow::kStyleMask);
  // The slot holds the window and the window holds its blocks, so a strong capture of this
  // controller would close a cycle.
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
  // The window has hidden itself.
  window->setCloseBlock([weak, index] {
    if (const auto self = weak.lock()) self->releaseCommunityWindow(index);
  });
  // Combining hides the window and then returns the tab to the column, at once or after full
  // screen is left.
  window->setCombineBlock([weak, index] {
    const auto self = weak.lock();
    if (!self) return;
    // Has to come before the release: the reference points into the slot, which the release
    // empties, and the window would otherwise stay on screen until the queue lets it go.
    if (const auto& shown = self->communityWindowSlot(index)) shown->orderOut();
    self->releaseCommunityWindow(index);
    // During a share the meeting window is hidden, so the tab is only closed, not reopened in the
    // column.
    if (self->amiScreenSharing()) return;
    if (WdSDKCommonTool::meetRootWindowIsFull()) {
      // Both values are stored before full screen is toggled, so the choice of tab is already in
      // place when the window leaves it. The column isn't opened here.
      self->setNeedReselect(true);
      self->setSelectType(index);
      if (const auto main = self->mainWindow()) main->toggleFullScreen();
      return;
    }
    self->toggleCommunityViewWithTopIndex(index);
  });
  window->setTitle(title);
  window->setContentViewController(page);
  // With a screen of 1920 by 1080 at the origin, a width of 360 and a rise of 350, the window is
  // placed at x (1920 - 360) / 2 = 780 and y 540 - 350 = 190.
  const QRectF screen = platform::ui::mainScreenFrame();
  window->setFrame(QRectF(screen.x() + (screen.width() - kTabWindowWidth) / 2, screen.height() / 2 - kTabWindowRise,
                          kTabWindowWidth, kTabWindowHeight));
  window->setMinSize(QSizeF(kTabWindowWidth, kTabWindowMinHeight));
  // The attendee list comes to the front without taking the keyboard, but
  // over a full-screen meeting window only a window that takes it shows.
  if (index == QvIMRightCommunityViewController::kTypeAttendee && !WdSDKCommonTool::meetRootWindowIsFull()) {
    window->orderFront();
  } else {
    window->makeKeyAndOrderFront();
  }
  // From here on the open tests count the tab as open. The blocks find the window through this
  // slot by index and don't capture it, so it doesn't hold itself alive.
  communityWindowSlot(index) = window;
}

void QvMeetingRootViewCtl::closeCommunityWindows() {
  for (const uint64_t index : {QvIMRightCommunityViewController::kTypeAttendee,
                               QvIMRightCommunityViewController::kTypeSubtitle,
                               QvIMRightCommunityViewController::kTypeChat}) {
    if (const auto& window = communityWindowSlot(index)) window->orderOut();
    releaseCommunityWindow(index);
  }
}

// --- The foot menu's attendee and chat buttons ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressAttendee() {
  pressCommunityTab(QvIMRightCommunityViewController::kTypeAttendee);
}

void QvMeetingRootViewCtl::qvimFootMenuDidPressChat() {
  // Cleared on a press that closes the chat as well as on one that opens it.
  clearChatUnread();
  pressCommunityTab(QvIMRightCommunityViewController::kTypeChat);
}

void QvMeetingRootViewCtl::toggleSubtitleSwitch() { pressCommunityTab(QvIMRightCommunityViewController::kTypeSubtitle); }

// The tab's own window is checked first, so a second press closes it whatever state the meeting
// window is in. Only then is the column or a new window chosen.
void QvMeetingRootViewCtl::pressCommunityTab(uint64_t index) {
  if (const auto& window = communityWindowSlot(index)) {
    window->orderOut();
    releaseCommunityWindow(index);
    return;
  }
  if (!WdSDKCommonTool::meetRootWindowIsFull() && !amiScreenSharing()) {
    toggleCommunityViewWithTopIndex(index);
    return;
  }
  // In full screen, or while the meeting window is hidden for a share, the
  // tab opens in a window of its own.
  const auto panel = attendeeListVc();
  platform::ui::ViewController* page = nullptr;
  if (index == QvIMRightCommunityViewController::kTypeAttendee) {
    page = panel->attendeeCtrl().get();
  } else if (index == QvIMRightCommunityViewController::kTypeSubtitle) {
    page = panel->subtitleCtrl().get();
  } else {
    page = panel->chatCtrl().get();
  }
  // The tab is removed only if its page is in the panel now, and before the page becomes a
  // window's content, so the page isn't claimed by both.
  const auto& children = panel->childViewControllers();
  if (std::any_of(children.begin(), children.end(), [page](const auto& child) { return child.get() == page; }))
    panel->removeTopButtonWithType(index);
  narrowWindowForClosedPanel();
  if (index == QvIMRightCommunityViewController::kTypeAttendee) {
    showAttendeeListInWindow();
  } else if (index == QvIMRightCommunityViewController::kTypeSubtitle) {
    showSubtitleInWindow();
  } else {
    showChatInWindow();
  }
}

// --- Open tests ---

bool QvMeetingRootViewCtl::checkSubtitleIsOpen() {
  // A tab is open if it has its own window or sits in a column that is showing. The collapsed
  // check comes before the panel is asked, because tabs can stay in the bar of a collapsed column.
  if (subtitleVcWindow_) return true;
  const auto item = attendeeVcItem();
  if (!item || item->isCollapsed()) return false;
  return attendeeListVc()->checkSubtitleIsExistTop();
}

bool QvMeetingRootViewCtl::checkAttendeeIsOpen() {
  if (attendeeVcWindow_) return true;
  const auto item = attendeeVcItem();
  if (!item || item->isCollapsed()) return false;
  return attendeeListVc()->checkAttendeeIsOpen();
}

bool QvMeetingRootViewCtl::checkChatIsOpen() {
  if (chatVcWindow_) return true;
  const auto item = attendeeVcItem();
  if (!item || item->isCollapsed()) return false;
  return attendeeListVc()->checkChatIsOpen();
}

void QvMeetingRootViewCtl::openPrivateChat(const std::shared_ptr<QvMUserModel>& user, const std::string& fromAccountId,
                                           bool windowWhileSharing) {
  // The user must not be null, since its id and name are read straight away.
  auto model = std::make_shared<QvIMRightChatModel>();
  model->setMsg(std::string());
  model->setFromAccountId(fromAccountId);
  model->setTargetAccountId(user->accountId());
  model->setTargetAccountName(user->name());
  model->setIsRead(false);
  model->setType(QvIMRightChatModel::kTypeReceived);

  const auto panel = attendeeListVc();
  // An open chat is left alone: toggling it while its tab is selected would close it.
  if (!checkChatIsOpen()) {
    if (WdSDKCommonTool::meetRootWindowIsFull() || (windowWhileSharing && amiScreenSharing())) {
      // The chat leaves the column for its own window; the column stays as it is.
      const auto chat = panel->chatCtrl();
      const auto& children = panel->childViewControllers();
      if (std::any_of(children.begin(), children.end(), [&chat](const auto& child) { return child == chat; }))
        panel->removeTopButtonWithType(QvIMRightCommunityViewController::kTypeChat);
      showChatInWindow();
    } else {
      toggleCommunityViewWithTopIndex(QvIMRightCommunityViewController::kTypeChat);
    }
  }
  // Handed over last, once the chat is showing. The same page serves column and window, so one
  // call covers both cases.
  panel->chatCtrl()->setPrivateChatModel(model);
}

// --- Participant events the panel redraws from ---

void QvMeetingRootViewCtl::attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user, int type) {
  // A negative kind is one of the "other" kinds: a reload.
  attendeeListVc()->attendeeInfoChangeAction(user, static_cast<uint64_t>(type));
}

void QvMeetingRootViewCtl::attendeeCountChangeAction() { attendeeListVc()->attendeeCountChangeAction(); }

void QvMeetingRootViewCtl::attendeeLiveRoomInChat(const std::shared_ptr<QvMUserModel>& user) {
  attendeeListVc()->attendeeLiveRoomInChat(user);
}

void QvMeetingRootViewCtl::refreshAttendeeWhenMicInputChange(const std::vector<std::shared_ptr<QvMUserModel>>& users) {
  // Goes straight to the attendee page, whereas the other events pass through the panel.
  attendeeListVc()->attendeeCtrl()->refreshAttendeeWhenMicInputChange(users);
}

void QvMeetingRootViewCtl::reconnectMeetingUploadAction() { attendeeListVc()->reconnectMeetingUploadAction(); }

void QvMeetingRootViewCtl::joinMeetingUploadAction(const std::shared_ptr<QvMUserModel>& user) {
  attendeeListVc()->joinMeetingUploadAction(user);
}

void QvMeetingRootViewCtl::waitRoomCountChange() { attendeeListVc()->waitRoomCountChange(); }
