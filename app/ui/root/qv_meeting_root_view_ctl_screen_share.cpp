// The root controller's side of screen sharing: who may start, the source
// picker and its result, the share toolbar that stands in for the hidden
// meeting window, the delayed start of the capture and the way back.
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace qv_root_screen_share {

void shareLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// The pattern is UTF-8 with one placeholder, which the value replaces.
std::string format(const char* pattern, const QString& value) {
  return QString::fromUtf8(pattern).arg(value).toStdString();
}

// Goes through a double-based duration, so fractions survive: 0.5 stays half a second, where whole
// seconds would give 0. The cast cuts off anything finer than the clock's tick.
platform::dispatch::Duration afterSeconds(double value) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(value));
}

}  // namespace qv_root_screen_share

using qv_root_screen_share::shareLog;

// --- The three questions ---

bool QvMeetingRootViewCtl::someoneIsScreenSharing() const {
  // Looks at each user's substream without singling out the local one; empty entries are skipped.
  for (const auto& user : meetingManager().users())
    if (user && user->substreamAvailable()) return true;
  return false;
}

// Also tells the user when the answer is no, so it belongs at the moment of an action and not in a
// state query. It is asked twice per share: at the button and again at the choice.
bool QvMeetingRootViewCtl::canStartScreenShare() {
  if (!someoneIsScreenSharing()) return true;
  WdSDKCommonTool::showFailureToastOnly(kOtherIsSharingTip);
  return false;
}

// --- Start: the permission, nobody else sharing, then the picker ---

void QvMeetingRootViewCtl::qvimFootMenuDidPressScreenShare() {
  const bool permitted = meetingManager().canScreenShare();
  shareLog(qv_root_screen_share::format(kLogSharePermitFormat, QString::number(permitted ? 1 : 0)));
  // The permission is tested first, so a user who lacks it gets the alert even while somebody else
  // is sharing.
  if (!permitted) {
    showScreenSharePermitAlert();
    shareLog(kLogShareNoPermit);
    return;
  }
  if (!canStartScreenShare()) {
    shareLog(kLogShareOtherSharing);
    return;
  }
  auto self = std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this());
  auto picker = QvMScreenShareSelectionViewCtl::create();
  picker->setActionDelegate(self);
  // Stored before the sources are requested, because the callback finds the picker through this
  // field.
  screenshareSeleCtl_ = picker;
  shareLog(kLogPickerCreated);
  presentViewControllerAsSheet(picker);
  shareLog(kLogPickerShown);
  // The sheet is already up when the list is asked for; it starts without sources and is filled
  // when they arrive.
  meetingManager().screenShareSources([weak = weakSelf()](const QvMeetingManager::ScreenShareSources& sources) {
    auto root = weak.lock();
    if (!root) return;
    shareLog(qv_root_screen_share::format(kLogSourceCountFormat, QString::number(sources.size())));
    // The picker may have been closed while the list was gathered.
    if (auto open = root->screenshareSeleCtl()) open->setSources(sources);
    shareLog(kLogPickerSourcesSet);
  });
}

// --- Choice: checked again, then the toolbar and the delayed steps ---

void QvMeetingRootViewCtl::qvmScreenShareSeleCtlDidSelectSource(const std::shared_ptr<QvMScreenShareModel>& source) {
  if (!source) return;
  shareLog(qv_root_screen_share::format(kLogChoiceFormat, QString::fromStdString(source->sourceName())));
  if (!canStartScreenShare()) {
    // Somebody started meanwhile; the picker stays for another try.
    shareLog(kLogChoiceOtherSharing);
    return;
  }
  // Closed before the window is looked up again, so a choice that has vanished ends the attempt
  // and the user has to press the button anew.
  if (auto picker = screenshareSeleCtl()) dismissViewController(picker.get());

  const auto fresh = meetingManager().screenShareSourceForCheck();
  // Matches by source id, since the fresh list may hold new objects: a window with id 42 that
  // changed its title meanwhile is still found.
  const bool stillThere = std::any_of(fresh.begin(), fresh.end(), [&](const auto& candidate) {
    return candidate && candidate->sourceId() == source->sourceId();
  });
  if (!stillThere) {
    WdSDKCommonTool::showSuccessToastOnly(kChosenWindowClosedTip);
    shareLog(kLogChoiceWindowClosed);
    return;
  }

  shareLog(kLogShowToolbar);
  // The toolbar comes before the delayed steps are queued, as both of them check that it is there.
  showScreenshareCtlMenu();
  // Leaves full screen now, ahead of the delayed hiding of the window.
  if (WdSDKCommonTool::meetRootWindowIsFull()) {
    if (auto window = mainWindow()) window->toggleFullScreen();
  }

  // Both delays count from the choice. A share that ended before them (the
  // stop button, leaving) neither hides the window nor starts a capture that
  // no toolbar could stop.
  // Held weakly: a controller that is gone has no window left to hide.
  const uint64_t generation = shareGeneration_;
  platform::dispatch::mainQueue()->after(qv_root_screen_share::afterSeconds(kHideMainWindowDelaySeconds),
                                         [weak = weakSelf(), generation] {
                                           auto root = weak.lock();
                                           if (root && root->shareStillOn(generation)) root->hideMainWindowForShare();
                                         });
  // The lambda shares ownership of the source, so the model lives until the capture starts even
  // though the picker is gone.
  platform::dispatch::mainQueue()->after(qv_root_screen_share::afterSeconds(kStartCaptureDelaySeconds),
                                         [weak = weakSelf(), source, generation] {
                                           auto root = weak.lock();
                                           if (root && root->shareStillOn(generation))
                                             root->meetingManager().startScreenShare(*source);
                                         });
}

// The number ties a delayed step to its own share. If a share is chosen at generation 3 and
// stopped, the counter goes to 4; steps holding 3 then do nothing, even if a second share has put
// up a new toolbar. The toolbar test covers one that went away without a release.
bool QvMeetingRootViewCtl::shareStillOn(uint64_t generation) const {
  return generation == shareGeneration_ && screenshareCtlMenu();
}

void QvMeetingRootViewCtl::hideMainWindowForShare() {
  const auto window = mainWindow();
  // An attached subtitle window would go with it: it floats on its own instead.
  if (hasSubtitleCtrl() && subtitleWindowIsChildOf(window))
    QvIMSubtitleManager::shared().switchSubtitleWindowToMainWindow(window, false);
  // Comes after the subtitle window is detached, since ordering out a window takes its child
  // windows along.
  if (window) window->orderOut();
  shareLog(kLogHideMainWindow);
}

// --- The toolbar ---

void QvMeetingRootViewCtl::showScreenshareCtlMenu() {
  // One toolbar at a time: a second would overwrite the holder's pointer and leave the first on
  // screen with no one to dismiss it.
  if (screenshareCtlMenu()) {
    shareLog(kLogToolbarAlreadyShown);
    return;
  }
  auto* menu = new QvIMScreenShareCtlMenu(QRect(0, 0, kToolbarInitialWidth, kToolbarInitialHeight));
  menu->setActionDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this()));
  // The holder takes over the menu before it is displayed, so code that runs during the display
  // and asks for the toolbar already finds it.
  screenshareCtlMenu_.menu = menu;
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  shareLog(kLogToolbarCreated);
  // The toolbar's time carries on from the count in the header; without a header it starts at 0.
  menu->displayWithStartTime(headerView() ? headerView()->returnTimeCount() : 0);
  // Read after the display call, and null is accepted for a toolbar without a window.
  const auto window = menu->shareWindow();
  QvMeetingScreenShareState::setShareWindow(window ? window->widget() : nullptr);
  // Needs the menu stored and its window present, because screenShareContentView() reaches the new
  // host through both; a null host leaves the tip where it is.
  if (extendTipToast_) moveExtendTipToast(screenShareContentView(), kShareTipTopInToolbar);
  if (audioSwitched_) showAudioWrongView();
  shareLog(kLogToolbarShown);
}

// --- Stop: the toolbar goes, the meeting window comes back ---

void QvMeetingRootViewCtl::qvimScreenShareCtlMenuDidPressExit() {
  // Also runs when the user stops before the delayed start: the release below then raises the
  // generation, so the waiting capture does not begin.
  meetingManager().stopScreenShare();
  // Done before the window returns, so the steps after it already see sharing as off.
  releaseScreenshareCtlMenu();
  shareLog(kLogShareStop);
  const auto window = mainWindow();
  if (window) window->makeKeyAndOrderFront();
  if (audioSwitched_) showAudioWrongView();
  if (hasSubtitleCtrl()) {
    if (subtitleWindowIsHidden()) {
      shareLog(kLogSubtitleWindowHidden);
    } else {
      auto& subtitles = QvIMSubtitleManager::shared();
      // Attaches the subtitle window again depending on whether it is judged to lie in the meeting
      // window, where hiding always passed false.
      subtitles.switchSubtitleWindowToMainWindow(window, subtitles.judgeSubtitleContainInWindow(window));
    }
  }
  closeInviteWindow(false);
  // The tip may still be a child of the share window, and Qt deletes children with their parent.
  // release() merely queues the toolbar's deletion, so the tip is moved out now, before the event
  // loop runs again.
  if (extendTipToast_) moveExtendTipToast(view(), kShareTipTopInView);
}

void QvMeetingRootViewCtl::releaseScreenshareCtlMenu() {
  // Raised first, which cancels the delayed steps of the share that is ending.
  ++shareGeneration_;
  // The audio bubble, the more menu and the meeting information hang from the
  // toolbar's buttons; left open they would float where the toolbar was.
  dismissAudioInfoPop();
  // The menu is held weakly and may have closed by itself, in which case there is nothing to
  // dismiss.
  if (auto more = shareMorePop_.lock()) more->dismissSelf();
  shareMorePop_.reset();
  if (auto info = meetingInfoPopCtl()) info->dismiss();
  screenshareCtlMenu_.release();
  QvMeetingScreenShareState::setAmiScreenSharing(false);
  QvMeetingScreenShareState::setShareWindow(nullptr);
}

void QvMeetingRootViewCtl::ShareMenuHolder::release() {
  // The field is emptied before dismiss(), so a nested call during it finds no toolbar and does
  // not dismiss twice. The local QPointer turns null if dismiss() destroys the menu, hence the
  // second test. deleteLater() matters because the call can come from one of the menu's own
  // buttons, whose handler is still running.
  const QPointer<QvIMScreenShareCtlMenu> gone = menu;
  menu.clear();
  if (gone) gone->dismiss();
  if (gone) gone->deleteLater();
}

// Covers a controller destroyed while its toolbar is still up.
QvMeetingRootViewCtl::ShareMenuHolder::~ShareMenuHolder() { release(); }

void QvMeetingRootViewCtl::moveExtendTipToast(QWidget* host, int top) {
  QWidget* tip = extendTipToast_ ? extendTipToast_->view() : nullptr;
  // Without a tip or a host nothing moves.
  if (!tip || !host) return;
  // A tip hidden for an attendee stays hidden in its new place.
  const bool visible = !tip->isHidden();
  // setParent() hides a widget, so the state had to be read before this line and the tip is shown
  // again below. isHidden() reports an explicit hide, so a tip whose window is merely off screen
  // still counts as shown.
  tip->setParent(host);
  // Centred across the host: for a host 800 wide and a tip 300 wide, x would be 250. A host
  // narrower than the tip gives a negative x and the tip overhangs on both sides.
  tip->setGeometry((host->width() - kShareTipWidth) / 2, top, kShareTipWidth, kShareTipHeight);
  if (visible) {
    tip->show();
    tip->raise();
  }
}

// Says yes for any method asked about, so a callback added to the delegate needs a real handler in
// this class.
bool QvMeetingRootViewCtl::respondsTo(QvIMScreenShareCtlMenuDelegate::Method) const { return true; }

// --- What the rest of the controller asks of the toolbar ---

bool QvMeetingRootViewCtl::screenShareMenuIsDismissing() const {
  // False without a toolbar as well, so it does not tell "none" from "shown and staying".
  const QvIMScreenShareCtlMenu* menu = screenshareCtlMenu();
  return menu && menu->isDismissing();
}

// Null when there is no toolbar or it has no window; callers use that to fall back or do nothing.
QWidget* QvMeetingRootViewCtl::screenShareContentView() const {
  const QvIMScreenShareCtlMenu* menu = screenshareCtlMenu();
  const auto window = menu ? menu->shareWindow() : nullptr;
  return window ? platform::ui::contentView(window->widget()) : nullptr;
}

void QvMeetingRootViewCtl::setScreenShareSignalImage(const std::string& image, const std::string& toolTip) {
  QvIMScreenShareCtlMenu* menu = screenshareCtlMenu();
  platform::ui::ImageView* signal = menu ? menu->singleImg() : nullptr;
  // Both a missing toolbar and a missing image view end here, so the network state can be reported
  // at any time.
  if (!signal) return;
  signal->setImage(platform::ui::imageNamed(QString::fromStdString(image)));
  signal->setToolTip(QString::fromStdString(toolTip));
}

void QvMeetingRootViewCtl::screenShareMenuRefreshWhenAudioStatuChange() {
  // This and the following refresh calls do nothing while no toolbar is up, so callers need not
  // check for sharing first.
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenAudioStatuChange();
}

void QvMeetingRootViewCtl::screenShareMenuRefreshWhenVideoStatuChange() {
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenVideoStatuChange();
}

void QvMeetingRootViewCtl::screenShareMenuRefreshWhenAttendeeCountChange() {
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenAttendeeCountChange();
}

void QvMeetingRootViewCtl::screenShareMenuRefreshWhenStatuChange() {
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshWhenStatuChange();
}

void QvMeetingRootViewCtl::screenShareMenuRefreshMicVolume(int64_t index) {
  if (QvIMScreenShareCtlMenu* menu = screenshareCtlMenu()) menu->refreshMicVolumeWithVolumeIndex(index);
}

void QvMeetingRootViewCtl::screenShareMenuSetNoReadwaitNumber(int64_t count) {
  QvIMScreenShareCtlMenu* menu = screenshareCtlMenu();
  if (!menu) return;
  // The count is set before the reload, so the attendee entry is redrawn after the new number is
  // in place.
  menu->setNoReadwaitNumber(count);
  menu->reloadAttendeeForWaitEnter();
}

// --- The audio warning as a bubble from the toolbar's microphone ---

bool QvMeetingRootViewCtl::audioInfoPopShown() const { return audioInfoPop_.lock() != nullptr; }

void QvMeetingRootViewCtl::showAudioInfoPop() {
  QvIMScreenShareCtlMenu* menu = screenshareCtlMenu();
  // Needs a microphone button to hang from, and a repeated warning does not stack a second bubble.
  if (!menu || !menu->microphone() || audioInfoPopShown()) return;
  auto pop = QvIMAudioWrongPopCtrl::create();
  pop->displayFromSourceView(menu->microphone());
  // Assigned to a weak reference: this class does not keep the bubble alive, and
  // audioInfoPopShown() turns false by itself once it is gone.
  audioInfoPop_ = pop;
}

void QvMeetingRootViewCtl::dismissAudioInfoPop() {
  if (auto pop = audioInfoPop_.lock()) pop->dismissSelf();
  // Cleared at once, so a new bubble can be shown even if the old one is still closing.
  audioInfoPop_.reset();
}

// --- The toolbar's more menu: invitation, chat, settings ---

void QvMeetingRootViewCtl::showShareMoreMenu(QWidget* anchor) {
  // A second press while the menu is open is ignored.
  if (shareMorePop_.lock()) return;
  struct MoreRow {
    const char* text;
    const char* icon;
  };
  static constexpr MoreRow kRows[] = {
      {"邀请", "qvim_share_pop_invite"}, {"聊天", "qvim_share_pop_chat"}, {"设置", "qvim_share_pop_set"}};
  QvIMRightPopMenuItems rows;
  for (const MoreRow& row : kRows) {
    auto item = std::make_shared<QvIMRightPopMenuItem>(QString::fromUtf8(row.text), QString::fromLatin1(row.icon));
    item->setIsBlack(true);
    rows.push_back(std::move(item));
  }
  // The height follows the row count: three rows give 3 × kShareMoreRowHeight +
  // kShareMoreExtraHeight.
  const QSizeF size(kShareMoreWidth, double(rows.size()) * kShareMoreRowHeight + kShareMoreExtraHeight);
  auto pop = std::make_shared<QvIMRightTopPopCtrl>(rows, size);
  pop->setBgColor(WdSDKCommonTool::colorFromString(kShareMoreColor));
  // The menu does not keep the controller alive; a selection after the controller is gone is
  // dropped.
  pop->setSelectItemAction([weak = weakSelf()](long row) {
    auto self = weak.lock();
    if (!self) return;
    // The index follows the order of kRows: 0 invites, 1 opens the chat, anything else opens the
    // settings. A new or moved row needs its branch changed here too, or it lands in the settings.
    if (row == 0) {
      self->qvimScreenShareCtlMenuDidPressInvitation();
    } else if (row == 1) {
      self->qvimFootMenuDidPressChat();
    } else {
      self->qvimFootMenuDidPressSettings();
    }
  });
  pop->displayFromSourceView(anchor);
  // Kept weakly, so the guard at the top lets the menu open again once it has closed, and
  // releaseScreenshareCtlMenu() can close it with the toolbar.
  shareMorePop_ = pop;
}

