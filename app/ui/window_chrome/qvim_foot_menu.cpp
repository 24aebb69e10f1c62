/*
 * Draws the strip at the bottom of the meeting view and keeps its buttons in step with the
 * meeting. The constructor makes the buttons once; refreshDisplay then picks the exit title, the
 * centre row and the icons from the shared room, configuration and device managers. Later
 * refreshes write to a button's model and call updateCellUi, which copies the model into the
 * button's views. Presses travel the other way: the button's model holds a callback, the callback
 * calls send, and send reaches the weakly held delegate.
 */
#include "app/ui/window_chrome/qvim_foot_menu.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"
#include "platform/video/capture/capture_device.h"

#include <QPainter>

#include <algorithm>

namespace qvim_foot_menu_view {
namespace {

// One red serves the exit button's border, its resting title and its hover fill.
QColor exitRed() { return WdSDKCommonTool::colorFromString("FF453A"); }

void log(const char* text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// A row of buttons side by side, each at its own fixed width.
QWidget* makeRow(QWidget* parent, const std::vector<QWidget*>& buttons) {
  auto* row = new QWidget(parent);
  // Ends as the sum of the widths and so as the row's own width: buttons 60, 60 and 70 wide stand
  // at 0, 60 and 120 in a row of 190.
  int x = 0;
  for (QWidget* button : buttons) {
    button->setParent(row);
    button->move(x, 0);
    // Qt hides a widget when setParent moves it, so each button has to be shown again.
    button->show();
    x += button->width();
  }
  row->resize(x, qvim_foot_menu::kHeight);
  return row;
}

}  // namespace
}  // namespace qvim_foot_menu_view

namespace fm = qvim_foot_menu;
namespace fmv = qvim_foot_menu_view;
using FootMenuMethod = QvIMFootMenuDelegate::Method;

// The order matters: buildButtons fills microphone_ and camera_ before makeRow uses them, and
// topLine_ comes after the exit button and leading row because layoutViews takes it as the sign
// that they exist. The closing refreshDisplay adds the centre row and does the first layout.
QvIMFootMenu::QvIMFootMenu(QWidget* parent) : QWidget(parent) {
  resize(width(), kHeight);

  auto* exit = new qvim_chrome::LayerButton(this);
  exit->setCornerRadius(fm::kCornerRadius);
  exit->setLayerBorder(fmv::exitRed(), 1);
  exit->setAction([this] { onExitClicked(); });
  exitBtn_ = exit;
  // 48 high from the button's bottom-left origin, so it reaches above the
  // 28-point button.
  exitArea_ = new platform::ui::TrackingArea(
      exitBtn_, platform::ui::fromAppKitRect(QRectF(0, 0, kExitWidth, kExitAreaHeight), kExitHeight));
  // The hover look therefore starts up to 20 points above the visible button, 48 less 28.
  exitArea_->setOnEnter([this] { exitHovered(true); });
  exitArea_->setOnExit([this] { exitHovered(false); });

  buildButtons();
  leadingStack_ = fmv::makeRow(this, {microphone_, camera_});

  auto* line = new qvim_chrome::LayerView(this);
  line->setLayerBackground(QColor::fromRgbF(1, 1, 1, 0.08));
  // The line lies over the top pixel of the rows, so it lets mouse events through to what is below
  // it.
  line->setAttribute(Qt::WA_TransparentForMouseEvents);
  topLine_ = line;

  refreshDisplay();
}

// The raw view pointers own nothing. Rows and buttons are child widgets, which QWidget deletes
// along with the menu.
QvIMFootMenu::~QvIMFootMenu() = default;

// Locking the weak pointer keeps the delegate alive until body returns, even if its owner lets go
// of it during the call. With no delegate, or one that does not respond to the method, the press
// has no effect.
template <class Send>
void QvIMFootMenu::send(FootMenuMethod method, Send&& body) {
  auto delegate = actionDelegate();
  if (delegate && delegate->respondsTo(method)) body(*delegate);
}

void QvIMFootMenu::buildButtons() {
  struct Spec {
    const char* title;
    const char* icon;
  };
  // Callbacks hold the menu weakly: one that outlives it does nothing.
  QPointer<QvIMFootMenu> weak = this;
  const auto plain = [this, weak](const Spec& spec, FootMenuMethod method, auto body) {
    auto* button = new QvIMFootMenuButton(this);
    // A child that was never hidden would appear together with the menu. This one stays hidden
    // until makeRow shows it, so a button left out of the centre row is not seen.
    button->hide();
    auto* model = button->model();
    model->setMainAction([weak, method, body] {
      if (weak) weak->send(method, body);
    });
    model->setTitle(QString::fromUtf8(spec.title));
    model->setIconImgName(QString::fromUtf8(spec.icon));
    model->updateCellUi();
    return button;
  };
  // Same as plain, with a second callback for the arrow part that also hands the delegate a view
  // to anchor to.
  const auto device = [this, weak](const Spec& spec, FootMenuMethod method, auto body, FootMenuMethod arrowMethod, auto arrowBody) {
    auto* button = new QvIMFootMenuDeviceButton(this);
    button->hide();
    auto* model = button->model();
    model->setMainAction([weak, method, body] {
      if (weak) weak->send(method, body);
    });
    // Held weakly as well: if the arrow image is gone by the time of the press, the delegate gets
    // null and not a dangling pointer.
    QPointer<QWidget> anchor = button->accessoryImgView();
    model->setAccessoryAction([weak, arrowMethod, arrowBody, anchor] {
      if (weak) weak->send(arrowMethod, [&](QvIMFootMenuDelegate& d) { arrowBody(d, anchor.data()); });
    });
    model->setTitle(QString::fromUtf8(spec.title));
    model->setIconImgName(QString::fromUtf8(spec.icon));
    model->updateCellUi();
    return button;
  };
  using D = QvIMFootMenuDelegate;
  microphone_ = device(
      {"麦克风", kMicCloseImage}, FootMenuMethod::DidPressAudio, [](D& d) { d.qvimFootMenuDidPressAudio(); },
      FootMenuMethod::DidPressAudioAccessory, [](D& d, QWidget* a) { d.qvimFootMenuDidPressAudioAccessory(a); });
  camera_ = device(
      {"摄像头", kCameraCloseImage}, FootMenuMethod::DidPressVideo, [](D& d) { d.qvimFootMenuDidPressVideo(); },
      FootMenuMethod::DidPressVideoAccessory, [](D& d, QWidget* a) { d.qvimFootMenuDidPressVideoAccessory(a); });
  screenshare_ = plain({"共享屏幕", "qvim_foot_share"}, FootMenuMethod::DidPressScreenShare,
                       [](D& d) { d.qvimFootMenuDidPressScreenShare(); });
  // The button is read from the menu at press time, since invitation_ is not yet assigned when
  // this callback is made. The safe button below does the same.
  invitation_ = plain({"邀请", "qvim_foot_invite"}, FootMenuMethod::DidPressInvitation, [weak](D& d) {
    if (weak) d.qvimFootMenuDidPressInvitation(weak->invitation_);
  });
  // Attendee and chat need these shared title constants: the button's updateUi compares titles to
  // decide which button gets a badge or a member count.
  attendee_ = plain({fm::kAttendeeTitle, kAttendeeImage}, FootMenuMethod::DidPressAttendee,
                    [](D& d) { d.qvimFootMenuDidPressAttendee(); });
  subtitle_ = device(
      {fm::kSubtitleTitle, "qvim_foot_subtitle"}, FootMenuMethod::DidPressSubtitle,
      [](D& d) { d.qvimFootMenuDidPressSubtitle(); }, FootMenuMethod::DidPressSubtitleAccessory,
      [](D& d, QWidget* a) { d.qvimFootMenuDidPressSubtitleAccessory(a); });
  subtitle_->setToolTip(QString::fromUtf8(kSubtitleTip));
  chat_ = plain({fm::kChatTitle, "qvim_foot_chat"}, FootMenuMethod::DidPressChat, [](D& d) { d.qvimFootMenuDidPressChat(); });
  settings_ = plain({"设置", "qvim_foot_setting"}, FootMenuMethod::DidPressSettings,
                    [](D& d) { d.qvimFootMenuDidPressSettings(); });
  safe_ = plain({"安全", "qvim_foot_safe"}, FootMenuMethod::DidPressSafe, [weak](D& d) {
    if (weak) d.qvimFootMenuDidPressSafe(weak->safe_);
  });
  feedback_ = plain({"反馈", "qvim_foot_callback"}, FootMenuMethod::DidPressFeedback,
                    [](D& d) { d.qvimFootMenuDidPressFeedback(); });
}

void QvIMFootMenu::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutViews();
}

void QvIMFootMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QvIMColor::_1f1f1f());
}

// In a bar 1000 by 56 the exit button lands at x = 1000 - 16 - 72 = 912 and y = (56 - 28) / 2 =
// 14, and a centre row 600 wide starts at x = 200. The row is centred on the whole bar, not on the
// gap between the side parts.
void QvIMFootMenu::layoutViews() {
  // A resize can arrive before the constructor has made the views; centerStack_ has its own check
  // because it comes later still.
  if (!topLine_) return;
  const int h = height();
  exitBtn_->setGeometry(width() - kExitTrailingInset - kExitWidth, (h - kExitHeight) / 2, kExitWidth, kExitHeight);
  leadingStack_->move(kLeadingInset, (h - kHeight) / 2);
  if (centerStack_) centerStack_->move((width() - centerStack_->width()) / 2, (h - kHeight) / 2);
  topLine_->setGeometry(0, 0, width(), 1);
}

std::vector<QWidget*> QvIMFootMenu::centerButtons() const {
  std::vector<QWidget*> out;
  if (!centerStack_) return out;
  // Direct children only, or the inner parts of the buttons would be listed too.
  for (QWidget* child : centerStack_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) out.push_back(child);
  // Child order follows stacking, which raising a widget changes, so position decides.
  std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  return out;
}

void QvIMFootMenu::refreshDisplay() {
  fmv::log("[mac-rtc] footmenu - refreshDisplay 开始");
  setExitTitle(fmv::exitRed());
  rebuildCenterStack();
  updateAttendeeIcon();
  // Runs before the two icon updates because it makes no updateCellUi call itself; theirs then
  // puts the dots on screen.
  updateAlertDots();
  updateCameraIcon();
  updateMicrophoneIcon();
  fmv::log("[mac-rtc] footmenu - refreshDisplay 结束");
}

// The wording is chosen anew on each call, so a hover change also picks up a change of initiator.
void QvIMFootMenu::setExitTitle(const QColor& color) {
  const char* text = QvMeetingCrtRoomInfoMgr::shared().amiInitiator() ? kEndTitle : kLeaveTitle;
  exitBtn_->setAttributedTitle(platform::ui::AttributedString(
      QString::fromUtf8(text), platform::ui::systemFont(kFontSize), color, Qt::AlignHCenter));
}

// The row has six fixed buttons, plus safe for anyone who is not a plain attendee and feedback
// when the configuration asks for it. An attendee without feedback gets six, a host with feedback
// eight.
void QvIMFootMenu::rebuildCenterStack() {
  std::vector<QWidget*> row{screenshare_};
  if (!QvMeetingCrtRoomInfoMgr::shared().amiAttendee()) row.push_back(safe_);
  for (QWidget* button : {static_cast<QWidget*>(invitation_), static_cast<QWidget*>(attendee_),
                          static_cast<QWidget*>(subtitle_), static_cast<QWidget*>(chat_),
                          static_cast<QWidget*>(settings_)})
    row.push_back(button);
  if (QvMeetingSdkConfig::shared().displayFeedback()) row.push_back(feedback_);

  // The buttons outlive the stack: they leave it before it goes.
  if (centerStack_) {
    // Covers all eight buttons, not just those in the new row, because the old row may hold one
    // that the new role drops.
    for (QWidget* button : {static_cast<QWidget*>(screenshare_), static_cast<QWidget*>(safe_),
                            static_cast<QWidget*>(invitation_), static_cast<QWidget*>(attendee_),
                            static_cast<QWidget*>(subtitle_), static_cast<QWidget*>(chat_),
                            static_cast<QWidget*>(settings_), static_cast<QWidget*>(feedback_)}) {
      button->hide();
      button->setParent(this);
    }
    // A pointer taken from centerStack() is valid only until the next refreshDisplay, which
    // replaces the row.
    delete centerStack_;
  }
  centerStack_ = fmv::makeRow(this, row);
  // A new child starts on top of its siblings and, under a visible parent, hidden. It is put below
  // the line and then shown.
  centerStack_->stackUnder(topLine_);
  centerStack_->show();
  // The new row stands at the origin and may have another width, so it has to be centred again.
  layoutViews();
}

namespace qvim_foot_menu_icons {

// Only an explicit denial counts; any other status gives false and so no dot.
bool captureDenied(const char* mediaType) {
  return platform::video::CaptureDevice::authorizationStatusForMediaType(mediaType) ==
         platform::video::AuthorizationStatus::Denied;
}

const char* cameraIcon() {
  auto& manager = QvMeetingManager::shared();
  // Running video is checked first, so it shows as open whatever the camera's name is.
  if (manager.myself()->videoAvailable()) return QvIMFootMenu::kCameraOpenImage;
  if (WdSDKCommonTool::isNULL(manager.crtCamera()->name())) return QvIMFootMenu::kCameraNullImage;
  return QvIMFootMenu::kCameraCloseImage;
}

const char* microphoneIcon() {
  auto& manager = QvMeetingManager::shared();
  if (manager.myself()->audioAvailable()) return QvIMFootMenu::kMicOpenImage;
  // An empty record is no current microphone, which shows as closed.
  const auto current = manager.crtMicrophone();
  if (!current->pid().empty() && current->canUse()) return QvIMFootMenu::kMicNullImage;
  return QvIMFootMenu::kMicCloseImage;
}

// Index 7 gives "qvim_footmenu_mic_7". The index is not clamped, so callers must keep it in range.
QString micLevelIcon(int64_t index) {
  return index != 0 ? QString::fromLatin1(QvIMFootMenu::kMicLevelFormat).arg(index)
                    : QString::fromLatin1(QvIMFootMenu::kMicOpenImage);
}

const char* attendeeIcon() {
  const auto room = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  // A lock value of "on" shows the lock and "off" does not; with no room model the room counts as
  // unlocked.
  const bool locked = room && room->lock().find("on") != std::string::npos;
  return locked ? QvIMFootMenu::kLockImage : QvIMFootMenu::kAttendeeImage;
}

}  // namespace qvim_foot_menu_icons

namespace fmi = qvim_foot_menu_icons;

void QvIMFootMenu::updateAttendeeIcon() {
  attendee_->model()->setIconImgName(QString::fromLatin1(fmi::attendeeIcon()));
  attendee_->model()->updateCellUi();
}

void QvIMFootMenu::updateAlertDots() {
  camera_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeVideo));
  microphone_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeAudio));
}

void QvIMFootMenu::updateCameraIcon() {
  camera_->model()->setIconImgName(QString::fromLatin1(fmi::cameraIcon()));
  camera_->model()->updateCellUi();
}

void QvIMFootMenu::updateMicrophoneIcon() {
  microphone_->model()->setIconImgName(QString::fromLatin1(fmi::microphoneIcon()));
  microphone_->model()->updateCellUi();
}

void QvIMFootMenu::refreshWhenAudioStatuChange() {
  fmv::log("[mac-rtc] 底部工具栏 - 麦克风状态变动");
  // Set before the icon, because updateMicrophoneIcon ends in the updateCellUi that shows both.
  microphone_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeAudio));
  updateMicrophoneIcon();
}

void QvIMFootMenu::refreshWhenVideoStatuChange() {
  fmv::log("[mac-rtc] 底部工具栏 - 摄像头状态变动");
  camera_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeVideo));
  updateCameraIcon();
}

// Does not look at the audio state: index 0 shows an open microphone even when muted, so call it
// only while audio is on. The next updateMicrophoneIcon replaces the level image.
void QvIMFootMenu::refreshMicVolumeWithVolumeIndex(int64_t index) {
  microphone_->model()->setIconImgName(fmi::micLevelIcon(index));
  microphone_->model()->updateCellUi();
}

void QvIMFootMenu::refreshWhenMeetLockChange() {
  fmv::log("[mac-rtc] 底部工具栏 - 会议锁定状态变动");
  updateAttendeeIcon();
}

void QvIMFootMenu::reloadNoReadMsgView() {
  fmv::log("[mac-rtc] 底部工具栏 - 聊天未读数量变动");
  chat_->model()->setNoReadNum(noReadNum_);
  chat_->model()->updateCellUi();
}

// The attendee badge carries the waiting-room number; the member count goes into the caption
// instead.
void QvIMFootMenu::reloadAttendeeForWaitEnter() {
  fmv::log("[mac-rtc] 底部工具栏 - 等候室未读数量变动");
  attendee_->model()->setNoReadNum(waitNoReadNum_);
  attendee_->model()->updateCellUi();
}

// Passes no number: the button reads the size of the user set itself, so the set must be up to
// date before this call.
void QvIMFootMenu::refreshWhenAttendeeCountChange() {
  fmv::log("[mac-rtc] 底部工具栏 - 成员数量变动");
  attendee_->model()->updateCellUi();
}

void QvIMFootMenu::refreshWhenSubtitleStatusChange() {
  fmv::log("[mac-rtc] 底部工具栏 - 字幕状态变动");
  subtitle_->model()->updateCellUi();
}

// Ending and leaving send the same message; the delegate has to tell them apart.
void QvIMFootMenu::onExitClicked() {
  send(FootMenuMethod::DidPressExit, [](QvIMFootMenuDelegate& d) { d.qvimFootMenuDidPressExit(); });
}

void QvIMFootMenu::exitHovered(bool inside) {
  exitBtn_->setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
  exitBtn_->setLayerBackground(inside ? fmv::exitRed() : QColor(Qt::transparent));
  setExitTitle(inside ? QColor(Qt::white) : fmv::exitRed());
}

// Qt's show() and hide() go through this virtual method, so they reset the tooltips too.
void QvIMFootMenu::setVisible(bool visible) {
  QWidget::setVisible(visible);
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QString tip = child->toolTip();
    if (tip.isEmpty()) continue;
    // Clearing first makes the next call a real change of value.
    child->setToolTip(QString());
    child->setToolTip(tip);
  }
}
