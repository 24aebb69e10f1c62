// The camera and microphone permission sheets, the layout switch, the
// meeting-information popover, the settings window's camera and resolution
// switches, the screen watermark and the host's security menu.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_model.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/video_layout/qv_meeting_focus_view.h"
#include "app/ui/video_layout/qv_meeting_watermark_view.h"
#include "app/ui/waitroom/qvim_wait_room_close_option_vc.h"
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"
#include "platform/video/capture/capture_device.h"

#include <QPointF>
#include <QString>

namespace root_security {

void log(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// Only an explicit refusal counts. Any other status gives false, so the sheets stay away from a
// user who has not refused.
bool accessDenied(const std::string& type) {
  return platform::video::CaptureDevice::authorizationStatusForMediaType(type) ==
         platform::video::AuthorizationStatus::Denied;
}

// May be null, which callers have to check before reading a field.
std::shared_ptr<QvMeetingSocketModel_MeetingInfo> meetingInfo() {
  return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
}

}  // namespace root_security

// --- Permission alerts ---

void QvMeetingRootViewCtl::checkMediaDevicePermit() {
  // Both answers are taken before a sheet is chosen, since two single sheets in a row would
  // replace each other and the first would go unseen.
  const bool camera = root_security::accessDenied(platform::video::kMediaTypeVideo);
  const bool microphone = root_security::accessDenied(platform::video::kMediaTypeAudio);
  if (camera && microphone) {
    showCamMicPermitAlert();
  } else if (microphone) {
    showMicPermitAlert();
  } else if (camera) {
    showCamPermitAlert();
  }
}

// Shared by the three sheets. A sheet already up is dismissed first, so the callers decide
// beforehand whether it should stay. The settings pane opens on confirm only; cancelling does
// nothing further.
void QvMeetingRootViewCtl::presentPermitAlert(const char* title, const char* msg, void (*openPane)()) {
  if (const auto shown = crtSheetStyleVc()) shown->dismiss();
  auto sheet = QvIMSheetStyleVC::create(QString::fromUtf8(title), QString::fromUtf8(msg),
                                        QString::fromUtf8(kPermitCancel), QString::fromUtf8(kPermitConfirm),
                                        [openPane](bool confirmed, QvIMSheetStyleVC*) {
                                          if (confirmed) openPane();
                                        });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  sheet->presentOnVc(shared_from_this());
  // Recorded so that the next request can compare titles with this sheet; the title is what
  // identifies a sheet here.
  setCrtSheetStyleVc(sheet);
}

// The combined sheet already says what the single ones would.
void QvMeetingRootViewCtl::showCamPermitAlert() {
  // The camera sheet gives way to itself and to the combined one. A microphone sheet matches
  // neither title and is replaced.
  if (const auto shown = crtSheetStyleVc()) {
    const QString title = shown->titleStr();
    if (title == QString::fromUtf8(kCamMicPermitTitle) || title == QString::fromUtf8(kCamPermitTitle)) return;
  }
  presentPermitAlert(kCamPermitTitle, kCamPermitMsg, &WdSDKCommonTool::openSetting_camera);
}

void QvMeetingRootViewCtl::showMicPermitAlert() {
  if (const auto shown = crtSheetStyleVc()) {
    const QString title = shown->titleStr();
    if (title == QString::fromUtf8(kCamMicPermitTitle) || title == QString::fromUtf8(kMicPermitTitle)) return;
  }
  presentPermitAlert(kMicPermitTitle, kMicPermitMsg, &WdSDKCommonTool::openSetting_microphone);
}

void QvMeetingRootViewCtl::showCamMicPermitAlert() {
  // Stays only if the combined sheet is already up; a single sheet is replaced, as this one covers
  // both devices.
  if (const auto shown = crtSheetStyleVc(); shown && shown->titleStr() == QString::fromUtf8(kCamMicPermitTitle)) return;
  // One confirm button can open one pane, and for the combined sheet it is the microphone's.
  presentPermitAlert(kCamMicPermitTitle, kCamMicPermitMsg, &WdSDKCommonTool::openSetting_microphone);
}

// True means the camera is refused, not that a new sheet appeared: it is also returned when a
// fitting sheet was already up.
bool QvMeetingRootViewCtl::tryShowCameraNoPermitAlert() {
  if (!root_security::accessDenied(platform::video::kMediaTypeVideo)) return false;
  showCamPermitAlert();
  return true;
}

bool QvMeetingRootViewCtl::tryShowMicrophoneNoPermitAlert() {
  if (!root_security::accessDenied(platform::video::kMediaTypeAudio)) return false;
  showMicPermitAlert();
  return true;
}

// --- Layout ---

void QvMeetingRootViewCtl::switchViewMode() {
  const bool focus = QvMeetingCrtRoomInfoMgr::shared().isFocusModel();
  root_security::log(std::string("[mac-rtc][mac-mervo] 视图模式切换 - ") + (focus ? "演讲者模式" : "宫格模式"));
  // Done for both directions, before any view changes, so streams that are out of sight are
  // stopped whichever layout comes next.
  meetingManager().stopVideoInvisibleWhenSwitch();
  QvMeetingFocusView* focusView = meetingFocusView();
  if (!focus) {
    if (focusView) focusView->hide();
    return;
  }
  // The order is show, reload, refresh: the last step works on a view that is visible and already
  // filled. The reload runs even when there is no focus view.
  if (focusView) focusView->show();
  reloadFocusView("视图模式切换");
  if (focusView) focusView->refreshWhenShow();
}

// --- Header ---

void QvMeetingRootViewCtl::qvimHeaderViewDidClickMeetingInfo(QWidget* anchor) { showMeetingInfoPop(anchor); }

void QvMeetingRootViewCtl::showMeetingInfoPop(QWidget* anchor) {
  if (!anchor) return;
  // An open popover is left as it is; a controller whose popover has closed is replaced by a new
  // one at the given anchor.
  if (const auto shown = meetingInfoPopCtl()) {
    const auto popover = shown->popover();
    if (popover && popover->isShown()) return;
  }
  auto pop = QvIMMeetingInfoPopCtrl::createWithDisplaySize(
      QSizeF(QvIMMeetingInfoPopCtrl::kWidth, QvIMMeetingInfoPopCtrl::kHeight), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->copyMeetingInfoFromPop();
      });
  meetingInfoPopCtl_ = pop;
  pop->displayFromSourceView(anchor);
}

// The header's tick also drives the subtitle controller's time count, so without a subtitle
// controller it has no effect here.
void QvMeetingRootViewCtl::qvimHeaderViewCountAction() {
  if (hasSubtitleCtrl()) subtitleTimeCountAction();
}

// --- Settings window ---

// The camera's completion comes on the device queue; the settings window hears it on the main queue.
void QvMeetingRootViewCtl::qvimSettingsVcDidAskSwitchCamera(const std::shared_ptr<QvMDeviceModel>& device,
                                                            SwitchHandler notSwitch, SwitchHandler /*willSwitch*/,
                                                            SwitchHandler didSwitch) {
  // Without a device none of the handlers is called, so the settings window hears nothing back.
  if (!device) return;
  meetingManager().setCamera(device->pid(), [notSwitch = std::move(notSwitch),
                                             didSwitch = std::move(didSwitch)](bool success) {
    WdSDKCommonTool::performOnMainThread([notSwitch, didSwitch, success] {
      // Success goes to didSwitch(true) and failure to notSwitch(false), one or the other, and an
      // empty handler is skipped.
      const SwitchHandler& handler = success ? didSwitch : notSwitch;
      if (handler) handler(success);
    });
  });
}

void QvMeetingRootViewCtl::qvimSettingsVcDidAskSwitchRes(int64_t type, ResolutionHandler notSwitch,
                                                         ResolutionHandler willSwitch, ResolutionHandler didSwitch) {
  setLocalVideoRes(type, std::move(notSwitch), std::move(willSwitch), std::move(didSwitch));
}

void QvMeetingRootViewCtl::setLocalVideoRes(int64_t type, ResolutionHandler notSet, ResolutionHandler willSet,
                                            ResolutionHandler didSet) {
  const auto me = meetingManager().myself();
  // Read once, before the change: stopMyVideo() below turns the camera off, so asking again at the
  // end would leave it off for good. A missing user counts as camera off.
  const bool cameraOn = me && me->videoAvailable();
  const auto weak = weakSelf();
  meetingManager().setLocalVideoRes(
      type < 0 ? 0 : static_cast<uint64_t>(type),
      [notSet = std::move(notSet)](uint64_t level) {
        if (notSet) notSet(level);
      },
      [weak, cameraOn, willSet = std::move(willSet)](uint64_t level) {
        // The camera stops before the caller hears willSet and starts again before didSet. If the
        // controller is gone by then the camera step is skipped, but the caller's handler still
        // runs.
        if (cameraOn)
          if (auto self = weak.lock()) self->stopMyVideo();
        if (willSet) willSet(level);
      },
      [weak, cameraOn, didSet = std::move(didSet)](uint64_t level) {
        if (cameraOn)
          if (auto self = weak.lock()) self->startMyVideo();
        if (didSet) didSet(level);
      });
}

// --- Watermark ---

std::string QvMeetingRootViewCtl::maskedPhoneForLog(const std::string& phone) {
  // Keeps the last digits only: with three kept, "1234567" becomes the mask followed by "567". A
  // number no longer than the kept part is masked whole, since its tail would be all of it. An
  // empty one stays empty, which shows in the log that none was set.
  if (phone.empty()) return phone;
  if (phone.size() <= kLoggedPhoneDigits) return WdSDKLogMasker::kMask;
  return WdSDKLogMasker::kMask + phone.substr(phone.size() - kLoggedPhoneDigits);
}

void QvMeetingRootViewCtl::watermarkViewDisplay(bool show) {
  const auto removeCurrent = [this] {
    QWidget* current = watermarkView_.data();
    // The member is cleared first, so it no longer points at a view on its way out. Hiding and
    // unparenting take the old mark off the screen at once, while deleteLater() leaves the
    // destruction to the event loop.
    watermarkView_ = nullptr;
    if (!current) return;
    current->hide();
    current->setParent(nullptr);
    current->deleteLater();
  };
  if (!show) {
    root_security::log("[mac-ui] 关闭水印");
    removeCurrent();
    return;
  }
  // A repeated request builds the mark anew instead of returning, so a changed name or phone shows
  // up.
  if (watermarkView_) {
    root_security::log("[mac-ui] 开启水印 - 移除旧水印");
    removeCurrent();
  }
  const auto me = meetingManager().myself();
  const std::string name = me ? me->name() : std::string();
  const std::string phone = me ? me->phone() : std::string();
  // The masking applies to the log line; the view below receives the phone in full.
  root_security::log("[mac-ui] 开启水印 - 【用户名：" + name + "，手机号：" + maskedPhoneForLog(phone) + "】");
  watermarkView_ = QvMeetingWatermarkView::showWatermarkWithMsg(QString::fromStdString(name),
                                                                QString::fromStdString(phone), kWatermarkStyle, view());
  root_security::log("[mac-ui] 开启水印 - 完成");
}

// --- Security menu ---

QvIMPopMenuView* QvMeetingRootViewCtl::safePopMenu() const {
  // The cast holds because showSafeMenuView() stores a QvIMPopMenuView here.
  return static_cast<QvIMPopMenuView*>(safePopMenu_.data());
}

void QvMeetingRootViewCtl::showSafeMenuView(QWidget* anchor, bool isShare) {
  // A second request while a menu exists does nothing, and attendees get no menu at all.
  if (!anchor || safePopMenu_) return;
  const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  if (room.amiAttendee()) return;
  const auto info = root_security::meetingInfo();
  // With no meeting information the three switches all show as off.
  const bool locked = info && info->lock() == "on";
  const bool waitingRoom = info && info->waitingRoom();
  const bool waterMark = info && info->waterMark();
  const auto weak = weakSelf();

  // Each item acts on the state it showed.
  QvIMPopMenuModelList items;
  // Anyone who gets the menu may lock the meeting; the waiting room and the watermark are added
  // for the initiator alone. This item passes on the wanted state, !locked, while the other two
  // pass the shown state and let their handler reverse it.
  items.push_back(QvIMPopMenuModel::create(QString::fromUtf8(kSafeLockTitle), QString(), locked, {},
                                           [weak, locked](const QString&) {
                                             if (auto self = weak.lock()) self->qvInMeetingAttendeeLockMeeting(!locked);
                                           }));
  if (room.amiInitiator()) {
    items.push_back(QvIMPopMenuModel::create(QString::fromUtf8(kSafeWaitRoomTitle), QString(), waitingRoom, {},
                                             [weak, waitingRoom](const QString&) {
                                               if (auto self = weak.lock()) self->safeMenuWaitRoomAction(waitingRoom);
                                             }));
    items.push_back(QvIMPopMenuModel::create(QString::fromUtf8(kSafeWatermarkTitle), QString(), waterMark, {},
                                             [weak, waterMark](const QString&) {
                                               if (auto self = weak.lock()) self->safeMenuWatermarkAction(waterMark);
                                             }));
  }

  auto* menu = new QvIMPopMenuView(std::move(items), anchor);
  // Built for one showing: gone once it closes.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  safePopMenu_ = menu;
  const QSize size = menu->sizeHint();
  // Centres the menu on the anchor and may go negative: an anchor 60 wide and a menu 100 wide give
  // 30 - 50 = -20. The size hint is needed because the menu has not been laid out yet.
  const double x = anchor->width() / 2.0 - size.width() / 2.0;
  const double y = isShare ? 0.0 : anchor->height() + size.height() - kSafeMenuOverlap;
  menu->popUpAtLocation(QPointF(x, y), anchor);
}

// The argument is the state the menu showed, so false starts the waiting room and true closes it.
void QvMeetingRootViewCtl::safeMenuWaitRoomAction(bool open) {
  if (!socketCommandMgr_) return;
  if (!open) {
    socketCommandMgr_->waitRoomStart();
    return;
  }
  // With nobody waiting there is no one to admit or remove, so the room closes without asking.
  if (QvMeetingCrtRoomInfoMgr::shared().waitRoomCount() == 0) {
    socketCommandMgr_->waitRoomClose(false);
    return;
  }
  auto options = QvIMWaitRoomCloseOptionVC::create();
  const auto weak = weakSelf();
  options->setAllEnterBlock([weak] {
    auto self = weak.lock();
    if (!self) return;
    root_security::log("[mac-rtc][mac-mervo] 关闭等候室-全部准入");
    // The flag is set before the command goes out, so it is already in place when the service
    // answers.
    self->setAllEnterWhenClose(true);
    // Checked again, as the command manager may have gone while the sheet was open.
    if (self->socketCommandMgr_) self->socketCommandMgr_->waitRoomClose(true);
  });
  options->setAllRemoveBlock([weak] {
    auto self = weak.lock();
    if (!self) return;
    root_security::log("[mac-rtc][mac-mervo] 关闭等候室-全部移除");
    if (self->socketCommandMgr_) self->socketCommandMgr_->waitRoomClose(false);
  });
  // Cancelling sends nothing and the waiting room stays open.
  options->setCancelBlock([] {});
  options->presentOnVc(shared_from_this());
  waitCloseAlert_ = options;
}

// Switching on waits for the service's answer; its handler shows the watermark.
void QvMeetingRootViewCtl::safeMenuWatermarkAction(bool on) {
  // Here too the argument is the state shown, and both branches only send a request; the watermark
  // view itself is not touched.
  if (on) {
    root_security::log("[mac-rtc][mac-mervo] 当前水印状态开启，走关闭流程");
    if (socketCommandMgr_) socketCommandMgr_->switchWatermark(false);
    return;
  }
  root_security::log("[mac-rtc][mac-mervo] 当前水印状态关闭，走开启流程");
  if (socketCommandMgr_) socketCommandMgr_->queryScreenWaterMarkSwitch();
}
