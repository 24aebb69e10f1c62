/*
 * Runs the waiting room: a window with the meeting's details, a link to the host process and a
 * socket to the meeting service. Showing the window loads the view, which starts both connections
 * and then builds the widgets. Service messages, host requests, a lost link and the user's own
 * leave lead to releaseSourceAndClose(), at once or after a delay that lets a message be read. The
 * first such call wins: it hides the window, lets go of the connections and reports through
 * finishOnce() whether the user was admitted. Callbacks from other queues hop to the main queue
 * before they touch the controller, mostly through weak pointers.
 */
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/screen.h"

#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace {

void waitRoomLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

constexpr unsigned kWaitRoomWindowStyleMask = platform::ui::Window::kTitled | platform::ui::Window::kClosable |
                                          platform::ui::Window::kResizable;

// Layout, in points.
constexpr int kLogoSize = 96;
constexpr int kLogoCentreLeftOfCentre = 160;
// This offset and the next are measured from the logo's right edge. The caption column is 116 - 40
// = 76 wide, and both the rule (40 + 280) and the values (116 + 204) end at 320.
constexpr int kTextLeftOfLogo = 40;
constexpr int kValueLeftOfLogo = 116;
constexpr int kTextWidth = 280;
constexpr int kValueWidth = 204;
constexpr int kRuleAboveLogoCentre = 6;
constexpr int kLoadLabHeight = 60;
constexpr int kLoadLabGap = 20;
constexpr int kRowHeight = 18;
constexpr int kFirstRowGap = 20;
constexpr int kRowGap = 14;
// Leaves equal space around the leave button: 56 - 14 - 28 = 14 above it, as below.
constexpr int kLowerRuleAboveBottom = 56;
constexpr int kLeaveWidth = 72;
constexpr int kLeaveHeight = 28;
constexpr int kLeaveRight = 16;
constexpr int kLeaveBottom = 14;
constexpr double kLeaveRadius = 6;
constexpr double kRuleAlpha = 0.08;
constexpr double kStrongTextAlpha = 0.86;
constexpr double kCaptionAlpha = 0.46;
constexpr double kLoadFontSize = 20;
constexpr double kRowFontSize = 14;
constexpr double kLeaveFontSize = 12;

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }

// Two lines: the label's layout breaks only at a line separator.
QString loadText() {
  return QStringLiteral("您已进入\"等候室\"") + QChar(QChar::LineSeparator) + QStringLiteral("请等待主持人安排入会");
}

platform::dispatch::Duration seconds(int count) { return std::chrono::seconds(count); }

}  // namespace

QvIMWaitRoomRootViewCtrl::QvIMWaitRoomRootViewCtrl() = default;

QvIMWaitRoomRootViewCtrl::~QvIMWaitRoomRootViewCtrl() {
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  // An ended waiting room let its socket go already; once is what the log shows.
  if (meetingSocket_ && !ended_) meetingSocket_->disconnect();
  if (mainWindow_) {
    // The delegate is a raw pointer to this object, so it is cleared before close() can call back
    // into a controller that is being destroyed.
    mainWindow_->setDelegate(nullptr);
    mainWindow_->close();
  }
  waitRoomLog("[mac-rtc][mac-wait] QvIMWaitRoomRootViewCtrl 释放");
}

std::shared_ptr<QvIMWaitRoomRootViewCtrl> QvIMWaitRoomRootViewCtrl::shared_from_this() {
  // Hides the base method to give the derived type, which saves a cast at each use. It needs a
  // shared_ptr owner, so it must not be called from the constructor or destructor.
  return std::static_pointer_cast<QvIMWaitRoomRootViewCtrl>(platform::ui::ViewController::shared_from_this());
}

std::weak_ptr<QvIMWaitRoomRootViewCtrl> QvIMWaitRoomRootViewCtrl::weak_from_this() {
  // Gives an empty pointer instead of failing when no owner exists.
  return std::static_pointer_cast<QvIMWaitRoomRootViewCtrl>(platform::ui::ViewController::weak_from_this().lock());
}

// Null until showWaitRoomView() has made the window; the toast helpers rely on that to stay
// silent.
QWidget* QvIMWaitRoomRootViewCtrl::window() const { return mainWindow_ ? mainWindow_->widget() : nullptr; }

void QvIMWaitRoomRootViewCtrl::showWaitRoomView() {
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(shared_from_this());
  // A repeated call keeps the window and its connections and only places it and brings it forward
  // again.
  if (!mainWindow_) {
    mainWindow_ = platform::ui::Window::create(kWaitRoomWindowStyleMask);
    mainWindow_->setDelegate(this);
    QWidget* content = platform::ui::contentView(mainWindow_->widget());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view());  // loads the view: the links start connecting here
  }
  const std::vector<platform::ui::Screen> screens = platform::ui::screens();
  // front() on an empty list would be undefined, so without a screen an empty rectangle is used.
  const QRectF visible = screens.empty() ? QRectF() : screens.front().visibleFrame;
  mainWindow_->setFrame(QRectF(visible.x() + visible.width() / 2 - kWidth / 2.0,
                               visible.y() + visible.height() / 2 - kHeight / 2.0, kWidth, kHeight));
  mainWindow_->center();
  mainWindow_->setMinSize(QSizeF(kWidth, kHeight));
  platform::ui::activateIgnoringOtherApps(mainWindow_->widget());
  // Adds the full-screen bit and keeps the behaviour flags already set.
  mainWindow_->setCollectionBehavior(mainWindow_->collectionBehavior() | platform::ui::Window::kFullScreenPrimary);
  mainWindow_->makeKeyAndOrderFront();
  waitRoomLog("[mac-rtc][mac-wait] 等候室窗口已显示");
}

void QvIMWaitRoomRootViewCtrl::viewDidLoad() {
  QWidget* root = view();
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, WdSDKCommonTool::colorFromString(kBackgroundColor));
  root->setPalette(palette);
  root->setAutoFillBackground(true);
  // Held weakly because the notification centre outlives this controller and would otherwise keep
  // it alive.
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  connectionLostToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvPreSocketObj::kConnectionLostNotification, [weak](const platform::foundation::Notification&) {
        // The notification may be posted from another thread. The pointer is locked only on the
        // main queue, so the controller is not touched, or released, on the poster's thread.
        platform::dispatch::mainQueue()->async([weak] {
          if (auto self = weak.lock()) self->onPreModuleConnectionLost();
        });
      });
  connectWebSocket();
  setupSubview();
}

// --- The view ---

void QvIMWaitRoomRootViewCtrl::setupSubview() {
  using platform::ui::AttributedString;
  using platform::ui::systemFont;
  QWidget* root = view();

  loadingImg_ = new platform::ui::ImageView(root);
  loadingImg_->setObjectName(QString::fromLatin1(kLogoImageName));
  loadingImg_->setImage(platform::ui::imageNamed(QString::fromLatin1(kLogoImageName)));

  auto rule = [root] {
    auto* box = new platform::ui::Box(root);
    box->setFillColor(white(kRuleAlpha));
    return box;
  };
  upperRule_ = rule();
  lowerRule_ = rule();

  loadLab_ = new NSLabel(root);
  loadLab_->setDrawsBackground(false);
  loadLab_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  // Matches the line separator inside loadText(), which gives exactly two lines.
  loadLab_->setMaximumNumberOfLines(2);
  loadLab_->setFont(systemFont(kLoadFontSize, QFont::Medium));
  loadLab_->setTextColor(white(kStrongTextAlpha));
  loadLab_->setText(loadText());

  // The order must match the values array in layoutSubviews(), which pairs captions and values by
  // index.
  const char* captions[] = {"会议名称", "会议号", "参会名称"};
  for (int i = 0; i < 3; ++i) {
    captions_[i] = new NSLabel(root);
    captions_[i]->setFont(systemFont(kRowFontSize));
    captions_[i]->setTextColor(white(kCaptionAlpha));
    captions_[i]->setText(QString::fromUtf8(captions[i]));
  }

  const std::shared_ptr<QvMeetingPreModuleModel> record = QvMeetingCrtRoomInfoMgr::shared().preModel();
  // A missing text is shown as an empty label, so the three rows keep their places.
  auto value = [root](const std::optional<std::string>& text) {
    auto* label = new NSLabel(root);
    label->setFont(systemFont(kRowFontSize));
    label->setTextColor(white(kStrongTextAlpha));
    label->setText(QString::fromStdString(text.value_or("")));
    return label;
  };
  // Without a room record all three values are absent, which avoids reading through a null
  // pointer.
  titleLab_ = value(record ? record->topic() : std::nullopt);
  numberLab_ = value(record ? record->pmi() : std::nullopt);
  nameLab_ = value(record ? record->name() : std::nullopt);

  leaveArea_ = new platform::ui::Box(root);
  leaveArea_->setFillColor(QvIMColor::_ff4754());
  leaveArea_->setCornerRadius(kLeaveRadius);
  leaveBtn_ = new platform::ui::Button(leaveArea_);
  leaveBtn_->setAttributedTitle(AttributedString(QStringLiteral("离开会议"), systemFont(kLeaveFontSize, QFont::Medium),
                                                 Qt::white, Qt::AlignHCenter));
  // The action is stored in a button of this controller's own view; a strong pointer there could
  // form a cycle.
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  leaveBtn_->setAction([weak] {
    if (auto self = weak.lock()) self->leaveAction();
  });
  platform::ui::pinToEdges(leaveBtn_, leaveArea_);

  // Comes last because layoutSubviews() uses all the widgets created above without checking them
  // for null.
  platform::ui::followSuperview(loadingImg_, root, [this] { layoutSubviews(); });
}

void QvIMWaitRoomRootViewCtrl::layoutSubviews() {
  const QWidget* root = view();
  const int width = root->width();
  const int height = root->height();
  // For a root of 800 by 600 the logo's centre is at 400 - 160 = 240 and its right edge at 240 +
  // 48 = 288. Texts then start at 328 and values at 404.
  const int logoCentreX = width / 2 - kLogoCentreLeftOfCentre;
  const int logoCentreY = height / 2;
  const int logoRight = logoCentreX + kLogoSize / 2;
  loadingImg_->setGeometry(logoCentreX - kLogoSize / 2, logoCentreY - kLogoSize / 2, kLogoSize, kLogoSize);

  const int textLeft = logoRight + kTextLeftOfLogo;
  const int valueLeft = logoRight + kValueLeftOfLogo;
  // With a height of 600 the rule is at 300 - 6 = 294, and the two-line text above it starts at
  // 294 - 20 - 60 = 214.
  const int ruleTop = logoCentreY - kRuleAboveLogoCentre;
  upperRule_->setGeometry(textLeft, ruleTop, kTextWidth, 1);
  loadLab_->setGeometry(textLeft, ruleTop - kLoadLabGap - kLoadLabHeight, kTextWidth, kLoadLabHeight);

  NSLabel* values[] = {titleLab_, numberLab_, nameLab_};
  // The extra 1 is the rule's own thickness. With the rule at 294 the rows start at 315, 347 and
  // 379, a step of 18 + 14 = 32.
  int rowTop = ruleTop + 1 + kFirstRowGap;
  for (int i = 0; i < 3; ++i) {
    captions_[i]->setGeometry(textLeft, rowTop, valueLeft - textLeft, kRowHeight);
    values[i]->setGeometry(valueLeft, rowTop, kValueWidth, kRowHeight);
    rowTop += kRowHeight + kRowGap;
  }

  // At 800 by 600 the rule lies at 600 - 56 - 1 = 543, and the leave button starts at (712, 558).
  lowerRule_->setGeometry(0, height - kLowerRuleAboveBottom - 1, width, 1);
  leaveArea_->setGeometry(width - kLeaveRight - kLeaveWidth, height - kLeaveBottom - kLeaveHeight, kLeaveWidth,
                          kLeaveHeight);
}

// --- Connecting ---

void QvIMWaitRoomRootViewCtrl::connectWebSocket() {
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // Tells the host that the waiting room has been entered once its link reports back. This is
  // independent of the service socket below, which does not wait for it.
  setupPreModuleSocket([weak] {
    auto self = weak.lock();
    if (!self) return;
    waitRoomLog("[mac-rtc][mac-wait] 会前通信 创建成功");
    self->preMeetingSocketMgr_->notifyPreModuleRoomEnteredErrCodeMsg(true, 0, "等候室创建成功，正在等候室");
    waitRoomLog("[mac-rtc][mac-wait] 告知会前 进入等候室");
  });

  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // The order matters: the command manager is built from meetingSocket_, and its handlers and the
  // delegate are in place before connecting, so early messages find them.
  meetingSocket_ = QvIMSocketConnectionObject::create();
  room.setMeetingSocket(meetingSocket_);
  setupSocketCommandManager();
  const std::string url = room.wsUrl().value_or("") + kJoinWaitingRoomSuffix;
  // Only the masked form goes to the log; the socket gets the full address.
  waitRoomLog("[mac-rtc][mac-wait] wsurl: " + WdSDKLogMasker::maskedURL(url));
  meetingSocket_->setDelegate(std::static_pointer_cast<QvIMSocketConnectionObjectDelegate>(shared_from_this()));
  meetingSocket_->connectWithUrl(url);
  waitRoomLog("[mac-rtc][mac-wait] 连接 socket");
}

std::shared_ptr<QvMeetingSocketCommandMgr> QvIMWaitRoomRootViewCtrl::makeSocketCommandMgr() {
  return QvMeetingSocketCommandMgr::initWithSocketObj(meetingSocket_);
}

bool QvIMWaitRoomRootViewCtrl::meetingSocketIsOpen() const {
  // Also false before a socket exists, so leaveWaitRoom() can use it without a check of its own.
  return meetingSocket_ && meetingSocket_->connectionState() == QvIMSocketConnectionObject::kReadyOpen;
}

void QvIMWaitRoomRootViewCtrl::setupSocketCommandManager() {
  commandMgr_ = makeSocketCommandMgr();
  // The command manager belongs to this controller. Strong pointers in its handlers would make the
  // two keep each other alive.
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // The command layer calls these on the main queue.
  commandMgr_->setOnNotifyWaitingRoomEnterMeeting(
      [weak](const std::string&, const std::string&, const std::string& targetAccountId) {
        if (auto self = weak.lock()) self->onNotifyWaitingRoomEnterMeeting(targetAccountId);
      });
  commandMgr_->setOnResponseQuitWaitingRoom([weak](bool result) {
    if (auto self = weak.lock()) self->onResponseQuitWaitingRoom(result);
  });
  commandMgr_->setOnNotifyRemoveWaitingRoom(
      [weak](const std::string&, const std::string&, const std::string& targetAccountId) {
        if (auto self = weak.lock()) self->onNotifyRemoveWaitingRoom(targetAccountId);
      });
  commandMgr_->setOnRemoteLogin([weak] {
    // Logged before the lock, so the message leaves a trace even when the controller is already
    // gone.
    waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onRemoteLogin 处理");
    if (auto self = weak.lock()) self->__onRemoteLogin();
  });
  commandMgr_->setOnForceOccupy([weak](const nlohmann::json&) {
    if (auto self = weak.lock()) self->onForceOccupy();
  });
  commandMgr_->setOnNotifyLeave([weak](const std::string&) {
    if (auto self = weak.lock()) self->onNotifyLeave();
  });
  commandMgr_->setOnNtyEndMeetingInfo([weak](const nlohmann::json& data) {
    if (auto self = weak.lock()) self->onNtyEndMeetingInfo(data);
  });
}

// --- Host link ---

void QvIMWaitRoomRootViewCtrl::setupPreModuleSocket(std::function<void()> opened) {
  waitRoomLog("[mac-rtc][mac-wait] 初始化 会前模型");
  // An existing link object is reused and just gets its callbacks set again.
  if (!preMeetingSocketMgr_) preMeetingSocketMgr_ = std::make_unique<QvPreMeetingSocketMgr>();
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // The link calls these on its own queue.
  preMeetingSocketMgr_->setOnNotifyActiveMeeting([weak] {
    WdSDKCommonTool::performOnMainThread([weak] {
      auto self = weak.lock();
      // After the end the window has been ordered out; bringing it forward here would show it
      // again.
      if (!self || !self->mainWindow_ || self->ended_) return;
      platform::ui::activateIgnoringOtherApps(self->mainWindow_->widget());
      self->mainWindow_->makeKeyAndOrderFront();
    });
  });
  preMeetingSocketMgr_->setOnNotifyQuitMeeting([weak] {
    WdSDKCommonTool::performOnMainThread([weak] {
      auto self = weak.lock();
      if (!self) return;
      waitRoomLog("[mac-rtc][mac-wait] 会前模型 onNotifyQuitMeeting");
      // A quit request from the host ends the room like a removal, with finishWaitBlock_ getting
      // false.
      self->releaseSourceAndClose(kExitRemoved);
    });
  });
  // The link reports its first attempt only, so the host hears of the waiting room once.
  preMeetingSocketMgr_->open([opened = std::move(opened)](bool) {
    if (!opened) return;
    WdSDKCommonTool::performOnMainThread([opened] {
      waitRoomLog("[mac-rtc][mac-wait] 会前模型 open");
      opened();
    });
  });
}

// Without the host process there is nothing to return to, so a lost link ends the room at once,
// with no toast or delay.
void QvIMWaitRoomRootViewCtrl::onPreModuleConnectionLost() { releaseSourceAndClose(kExitRemoved); }

void QvIMWaitRoomRootViewCtrl::notifyHostOfQuit(std::function<void()> sent) {
  // `sent` is handed to the link, and releaseSourceAndClose() uses it to close the link once the
  // notice is out.
  preMeetingSocketMgr_->notifyPreModuleQuitMeetingErrCodeMsg(false, 0, kQuitNoticeText, std::move(sent));
}

// --- Handlers ---

bool QvIMWaitRoomRootViewCtrl::isForMe(const std::string& targetAccountId) {
  // A message without a target counts as meant for everyone: "" passes, this account's id passes,
  // another id does not.
  return targetAccountId.empty() || targetAccountId == QvMeetingSdkConfig::shared().accountId();
}

void QvIMWaitRoomRootViewCtrl::showSuccessMessage(const char* text) {
  if (QWidget* shown = window()) QvIMMeetingExtendToast::showSuccessMessage(QString::fromUtf8(text), shown);
}

void QvIMWaitRoomRootViewCtrl::showFailureMessage(const char* text) {
  if (QWidget* shown = window()) QvIMMeetingExtendToast::showFailureMessage(QString::fromUtf8(text), shown);
}

void QvIMWaitRoomRootViewCtrl::closeLater(int delaySeconds, int code) {
  // Several closes may be waiting at once, say for a removal followed by the meeting's end. The
  // first to fire sets ended_ and the others do nothing; if the controller is gone, the lock
  // fails.
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  platform::dispatch::mainQueue()->after(seconds(delaySeconds), [weak, code] {
    if (auto self = weak.lock()) self->releaseSourceAndClose(code);
  });
}

void QvIMWaitRoomRootViewCtrl::onNotifyWaitingRoomEnterMeeting(const std::string& targetAccountId) {
  waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onNotifyWaitingRoomEnterMeeting 处理");
  if (!isForMe(targetAccountId)) return;
  // Acknowledges the admission. The service's answer arrives in onResponseQuitWaitingRoom(), where
  // it is ignored because leaveRequested_ is not set.
  commandMgr_->waitRoomLeave(kAdmittedType, kAdmittedReason);
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // Gives the acknowledgement time to go out, since releaseSourceAndClose() disconnects the
  // socket.
  platform::dispatch::mainQueue()->after(seconds(kAdmittedCloseSeconds), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->releaseSourceAndClose(kExitAdmitted);
    self->ignoreNext_ = true;
  });
}

void QvIMWaitRoomRootViewCtrl::onResponseQuitWaitingRoom(bool result) {
  waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onResponseQuitWaitingRoom 处理");
  // The service answers the acknowledgements of an admission or a removal
  // too: only the answer to the user's own leave ends the waiting room.
  if (!leaveRequested_) return;
  // Cleared whatever the result is. If the service refuses, the window stays and the user can ask
  // to leave again.
  leaveRequested_ = false;
  if (result) closeLater(kLeftCloseSeconds, kExitLeft);
}

void QvIMWaitRoomRootViewCtrl::onNotifyRemoveWaitingRoom(const std::string& targetAccountId) {
  waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onNotifyRemoveWaitingRoom 处理");
  if (!isForMe(targetAccountId)) return;
  // Sent before the delayed close, while the socket is still connected. The toast stays readable
  // until closeLater() hides the window.
  commandMgr_->waitRoomLeave(kRemovedType, kRemovedReason);
  showSuccessMessage(kRemovedMessage);
  closeLater(kRemovedCloseSeconds, kExitRemoved);
}

void QvIMWaitRoomRootViewCtrl::onForceOccupy() {
  waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onForceOccupy 处理");
  // No acknowledgement is sent here, unlike on a removal: the message is shown and the room closes
  // after the same delay.
  showFailureMessage(kForceOccupyMessage);
  closeLater(kRemovedCloseSeconds, kExitRemoved);
}

void QvIMWaitRoomRootViewCtrl::onNotifyLeave() {
  waitRoomLog("[mac-rtc][mac-websocket][mac-wait] onNotifyLeave 处理");
  alreadyEnd_ = true;
  showSuccessMessage(kMeetingEndedMessage);
  closeLater(kRemovedCloseSeconds, kExitRemoved);
}

void QvIMWaitRoomRootViewCtrl::__onRemoteLogin() {
  // A remote login can arrive both from the command manager and from the socket's delegate call.
  // The flag keeps the second from showing another toast.
  if (isProcessingRemoteLogin_) return;
  isProcessingRemoteLogin_ = true;
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  WdSDKCommonTool::showFailureToast(kRemoteLoginMessage, [weak] {
    // The room closes from the toast's callback rather than from a timer of its own.
    if (auto self = weak.lock()) self->releaseSourceAndClose(kExitRemoved);
  });
}

void QvIMWaitRoomRootViewCtrl::onNtyEndMeetingInfo(const nlohmann::json& data) {
  // While an alert is held, further notices are dropped instead of stacking alerts.
  if (senseAlert_) return;
  const std::string message = wdsdk_safe_StringFroKey(data, "warnMessage");
  const std::string time = wdsdk_safe_StringFroKey(data, "warnTime");
  // strtol turns an empty or non-numeric time into 0 and reads only leading digits, so "30s" gives
  // 30.
  senseAlert_ = QvIMSensitiveAlertCtrl::createWithDetail(QString::fromStdString(message),
                                                         std::strtol(time.c_str(), nullptr, 10), [] {});
  senseAlert_->showAlertOnVC(shared_from_this());
}

// --- Token refresh reports of the meeting socket (its queues) ---

void QvIMWaitRoomRootViewCtrl::qvimSocketDidReceiveMeetingEnd() {
  // Held strongly: the end comes whatever happens to the window meanwhile.
  auto self = shared_from_this();
  platform::dispatch::mainQueue()->async([self] {
    self->showSuccessMessage(kMeetingEndedMessage);
    platform::dispatch::mainQueue()->after(seconds(kRemovedCloseSeconds),
                                           [self] { self->releaseSourceAndClose(kExitRemoved); });
  });
}

void QvIMWaitRoomRootViewCtrl::qvimSocketDidReceiveMeetingRemoteLogin() {
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  // Weak, unlike the meeting's end above: a remote login matters only while the waiting room still
  // exists.
  platform::dispatch::mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->__onRemoteLogin();
  });
}

// --- Leaving ---

bool QvIMWaitRoomRootViewCtrl::windowShouldClose() {
  // The window's close button asks the same question as the leave button. Returning false keeps
  // the window open, since only releaseSourceAndClose() may take it away.
  leaveAction();
  return false;
}

void QvIMWaitRoomRootViewCtrl::leaveAction() {
  if (ended_) return;
  waitRoomLog("[mac-rtc][mac-wait] 离开等候室");
  // leaveSheet_ is weak, so the block lifts by itself once the sheet has been released.
  if (leaveSheet_.lock()) return;  // one question at a time
  std::weak_ptr<QvIMWaitRoomRootViewCtrl> weak = weak_from_this();
  auto sheet = QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QStringLiteral("确定离开会议?"),
                                        QStringLiteral("取消"), QStringLiteral("离开会议"),
                                        [weak](bool confirmed, QvIMSheetStyleVC*) {
                                          auto self = weak.lock();
                                          // Cancelling changes nothing, and a sheet that outlives
                                          // the controller has no effect.
                                          if (self && confirmed) self->leaveWaitRoom();
                                        });
  sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
  leaveSheet_ = sheet;
  sheet->presentOnVc(shared_from_this());
}

void QvIMWaitRoomRootViewCtrl::leaveWaitRoom() {
  // Checked again because the room may have ended while the question was on screen.
  if (ended_) return;
  // With an open socket the service is asked and the window stays until its answer. Otherwise no
  // answer can come, and the room closes directly.
  if (commandMgr_ && meetingSocketIsOpen()) {
    commandMgr_->waitRoomLeave(kLeaveType, kLeaveReason);  // the service's answer ends the waiting room
    // Without this flag onResponseQuitWaitingRoom() would take the answer for an acknowledgement
    // and leave the window open.
    leaveRequested_ = true;
    return;
  }
  // A dropped leave would keep the user in a window they asked to leave.
  releaseSourceAndClose(kExitLeft);
}

// --- The end ---

void QvIMWaitRoomRootViewCtrl::releaseSourceAndClose(int code) {
  if (ignoreNext_ || ended_) return;
  // Set before any of the steps below, so a callback they trigger returns at the check above.
  ended_ = true;
  // Giving up meetingWindowCtl may drop the last owner; stay alive to the end.
  const std::shared_ptr<QvIMWaitRoomRootViewCtrl> self = shared_from_this();
  waitRoomLog("[mac-rtc][mac-wait] releaseSourceAndClose: " + std::to_string(code) +
      " (1:被主持人移除、其他设备登录、挤占、主持人结束会议、会前进程关闭 0:收到离开指令触发 -1:主持人准入)");
  // Hidden first: the user sees the room close at once, even if the notice to the host takes a
  // while.
  if (mainWindow_) mainWindow_->orderOut();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  if (meetingSocket_) meetingSocket_->disconnect();
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  // An admitted user is still in the meeting, so the host gets no quit notice and the handler is
  // told true right away.
  if (code == kExitAdmitted) {
    if (preMeetingSocketMgr_) preMeetingSocketMgr_->close();  // the meeting opens a link of its own
    finishOnce(true);
    return;
  }
  // With no host link there is nobody to notify or wait for.
  if (!preMeetingSocketMgr_) {
    finishOnce(false);
    return;
  }
  // The handler ends the process: the host hears of it first, but a send
  // that never completes must not keep the process waiting.
  notifyHostOfQuit([self] {
    self->preMeetingSocketMgr_->close();
    self->finishOnce(false);
  });
  waitRoomLog("[mac-rtc][mac-wait] 告知会前 离开等候室");
  // Bounds the wait: if the notice is never confirmed, the room still finishes after
  // kQuitNoticeWaitSeconds.
  platform::dispatch::mainQueue()->after(seconds(kQuitNoticeWaitSeconds), [self] { self->finishOnce(false); });
}

void QvIMWaitRoomRootViewCtrl::finishOnce(bool admitted) {
  if (finished_) return;
  // Set before the handler runs, so a handler that leads back here is not called a second time. An
  // unset handler is skipped.
  finished_ = true;
  if (finishWaitBlock_) finishWaitBlock_(admitted);
}
