/*
 * Builds a two-row toolbar once, in the constructor, and from then on changes it only through
 * narrow updates. Clicks travel from a button model's action or a gesture through send to a weakly
 * held delegate; state travels the other way, through the refresh methods, into the button models
 * and on to updateCellUi. stackButtons_ and singleImgInset_ record the current role layout, and
 * layoutViews turns them into positions. A one-second timer advances timeCount_ from construction
 * on, while the window exists only between displayWithStartTime and dismiss.
 */
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/screen/app_kit.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"
#include "platform/ui/window.h"
#include "platform/video/capture/capture_device.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qvim_share_toolbar_view {
namespace {

constexpr int kIconSize = 24;
constexpr int kImageTop = 4;
constexpr int kAreaHeight = 24;
constexpr int kTextHeight = 16;
constexpr int kSeparatorHeight = 12;
constexpr int kImageToSeparator = 12;
constexpr int kSeparatorToPmi = 10;
constexpr int kPmiToSeparator = 10;
constexpr int kSeparatorToTime = 12;
// Covers what surrounds the measured text in the meeting number area: 2 for the label's inset, 16
// for the arrow and 2 for the arrow's inset. The last 2 are slack, so the label comes out 2 wider
// than its text.
constexpr int kPmiExtraWidth = 22;
constexpr int kPmiTextInset = 2;
constexpr int kArrowSize = 16;
constexpr int kArrowInset = 2;
constexpr int kDividerTop = 32;
constexpr int kStackLeft = 6;
constexpr int kStackToExit = 16;
constexpr int kExitTopBelowDivider = 14;
constexpr int kExitTrailingInset = 16;
constexpr double kAreaRadius = 4;
constexpr double kExitRadius = 6;
constexpr double kFontSize = 12;
// Both role widths are even, so halving here and doubling in refreshWhenRoleChange gives the exact
// width back: 436 to 218 to 436, and 492 to 246 to 492.
constexpr int kHalfAttendeeWidth = QvIMScreenShareCtlMenu::kAttendeeWidth / 2;
constexpr int kHalfHostWidth = QvIMScreenShareCtlMenu::kHostWidth / 2;
// Position of the security button in stackButtons_, right after microphone and camera. It must
// agree with the order in which setupSubviews fills the stack, or a role change would put the
// button elsewhere than a fresh host toolbar does.
constexpr int kSafeIndex = 2;
constexpr auto kTick = std::chrono::seconds(1);

QColor textColor() { return QColor::fromRgbF(1, 1, 1, 0.68); }
QColor hoverColor() { return QColor::fromRgbF(1, 1, 1, 0.16); }
QColor exitRed() { return WdSDKCommonTool::colorFromString("FF453A"); }

void log(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

QString frameText(const char* prefix, const char* what, const QRectF& r) {
  // QString::asprintf reads %s arguments as UTF-8, which the Chinese labels passed in `what`
  // depend on.
  return QString::asprintf("%s%s:x:%.2lf,y:%.2lf,w:%.2lf,h:%.2lf", prefix, what, r.x(), r.y(), r.width(), r.height());
}

platform::ui::TextField* makeText(QWidget* parent, Qt::Alignment alignment) {
  auto* text = new platform::ui::TextField(parent);
  text->setFont(platform::ui::systemFont(kFontSize));
  text->setTextColor(textColor());
  text->setAlignment(alignment);
  text->setDrawsBackground(false);
  // Lets the mouse through to the parent view, so that clicks and hover over the text still belong
  // to the rounded area behind it.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  return text;
}

QString clockText(int64_t s) {
  const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // Minutes within the hour: whole minutes less those already counted as hours. For 3725 seconds
  // that is 62 - 60 = 2, with 5 seconds left, giving "01:02:05"; 125 seconds gives "02:05" without
  // an hour part.
  const int64_t minutes = s / 60 - (s / 3600) * 60;
  const int64_t seconds = s % 60;
  if (s < QvIMScreenShareCtlMenu::kLongTimeFrom) return two(minutes) + QLatin1Char(':') + two(seconds);
  return two(s / 3600) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

}  // namespace
}  // namespace qvim_share_toolbar_view

namespace stv = qvim_share_toolbar_view;
namespace fmi = qvim_foot_menu_icons;
using ShareMenuMethod = QvIMScreenShareCtlMenuDelegate::Method;

QvIMScreenShareCtlMenu::QvIMScreenShareCtlMenu(const QRect& frame) : QWidget(nullptr) {
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(frame);
  setupSubviews();
  // The observer can fire after the toolbar is gone, or on another thread, so it carries a
  // QPointer instead of `this`. The pointer is tested only inside the block that runs on the main
  // thread, where the toolbar lives and dies.
  QPointer<QvIMScreenShareCtlMenu> weak = this;
  // Posted on the thread that saw the desktop change.
  spaceObserver_ = platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().addObserver(
      platform::screen::NSWorkspaceActiveSpaceDidChangeNotification, [weak](const auto&) {
        WdSDKCommonTool::performOnMainThread([weak] {
          if (weak) weak->changeActiveAction();
        });
      });
}

QvIMScreenShareCtlMenu::~QvIMScreenShareCtlMenu() {
  platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().removeObserver(spaceObserver_);
  stopTimer();
  // Moving the window into a local leaves the member empty before anything else happens, and the
  // window is released at the end of this block, once the toolbar is out of its view tree.
  if (auto window = std::move(shareWindow_)) {
    // The window must not take the toolbar with it.
    platform::ui::detachFromSuperview(this);
    window->orderOut();
  }
}

void QvIMScreenShareCtlMenu::setupSubviews() {
  // The role at construction decides the left inset and whether the security button joins the
  // stack. Later role changes go through refreshWhenRoleChange, which edits the same two things in
  // place.
  const bool attendee = QvMeetingCrtRoomInfoMgr::shared().amiAttendee();
  singleImgInset_ = attendee ? kAttendeeImageInset : kHostImageInset;

  auto* wifi = new qvim_chrome::LayerImage(this);
  wifi->setCornerRadius(stv::kAreaRadius);
  qvim_chrome::showImageNamed(wifi, QStringLiteral("qvim_single_better"));
  wifi->setToolTip(QStringLiteral("网络状态"));
  singleImg_ = wifi;
  wifiArea_ = new platform::ui::TrackingArea(wifi, QRectF(0, 0, stv::kIconSize, stv::kIconSize));
  wifiArea_->setOnEnter([wifi] { wifi->setLayerBackground(stv::hoverColor()); });
  wifiArea_->setOnExit([wifi] { wifi->setLayerBackground(Qt::transparent); });

  const auto separator = [this](double alpha) {
    auto* line = new qvim_chrome::LayerView(this);
    line->setLayerBackground(QColor::fromRgbF(1, 1, 1, alpha));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
  };
  firstSeparator_ = separator(0.12);

  pmiView_ = new qvim_chrome::LayerView(this);
  pmiView_->setCornerRadius(stv::kAreaRadius);
  pmiView_->setToolTip(QStringLiteral("查看会议信息"));
  // A missing meeting number is shown as an empty one, so the prefix stays visible and the area
  // still gets a width.
  const QString pmiText = QString::fromUtf8(kPmiFormat)
                              .arg(QString::fromStdString(QvMeetingCrtRoomInfoMgr::shared().pmi().value_or(std::string())));
  // Measured once: later meeting numbers keep the area's width.
  pmiWidth_ = int(std::ceil(platform::ui::TextField::textWidth(
                  platform::ui::AttributedString(pmiText, platform::ui::systemFont(stv::kFontSize), stv::textColor())))) +
              stv::kPmiExtraWidth;
  pmiArea_ = new platform::ui::TrackingArea(pmiView_, QRectF(0, 0, pmiWidth_, stv::kAreaHeight));
  pmiArea_->setOnEnter([this] {
    pmiView_->setCursor(Qt::PointingHandCursor);
    pmiView_->setLayerBackground(stv::hoverColor());
  });
  pmiArea_->setOnExit([this] {
    pmiView_->setCursor(Qt::ArrowCursor);
    pmiView_->setLayerBackground(Qt::transparent);
  });
  arrowIcon_ = new platform::ui::ImageView(pmiView_);
  qvim_chrome::showImageNamed(arrowIcon_, QStringLiteral("qvim_share_down"));
  pmiLbl_ = stv::makeText(pmiView_, Qt::AlignLeft);
  pmiLbl_->setStringValue(pmiText);
  // The gesture sits on the whole area, so a click on the number counts as well as one on the
  // arrow; the delegate still receives the arrow as its anchor.
  new qvim_chrome::ClickGesture(pmiView_, [this] {
    send(ShareMenuMethod::DidPressArrow,
         [this](QvIMScreenShareCtlMenuDelegate& d) { d.qvimScreenShareCtlMenuDidPressArrow(arrowIcon_); });
  });

  secondSeparator_ = separator(0.12);

  timeView_ = new qvim_chrome::LayerView(this);
  timeView_->setCornerRadius(stv::kAreaRadius);
  timeView_->setToolTip(QStringLiteral("参会时长"));
  // Starts at the width for "MM:SS"; updateTimer replaces this tracking area when the text gains
  // an hour part.
  timeArea_ = makeTimeArea(kTimeWidth);
  timeLbl_ = stv::makeText(timeView_, Qt::AlignHCenter);
  timeLbl_->setStringValue(QStringLiteral("00:00"));

  divider_ = separator(0.08);

  exitBtn_ = new qvim_chrome::LayerButton(this);
  exitBtn_->setCornerRadius(stv::kExitRadius);
  exitBtn_->setLayerBorder(WdSDKCommonTool::colorFromString("FF4754"), 1);
  exitBtn_->setAction([this] { onExitClicked(); });
  setExitTitle(stv::exitRed());
  exitArea_ = new platform::ui::TrackingArea(exitBtn_, QRectF(0, 0, kExitWidth, kExitHeight));
  exitArea_->setOnEnter([this] { exitHovered(true); });
  exitArea_->setOnExit([this] { exitHovered(false); });

  // All six buttons are built whatever the role, because the refresh methods and accessors use
  // them without null checks. For an attendee the security button simply stays a hidden child of
  // the toolbar, ready for a role change.
  buildButtons();
  leadingStack_ = new QWidget(this);
  leadingStack_->resize(0, qvim_share_button::kHeight);
  stackButtons_ = {microphone_, camera_};
  if (!attendee) stackButtons_.push_back(safe_);
  stackButtons_.insert(stackButtons_.end(), {attendee_, subtitle_, more_});
  for (QWidget* button : stackButtons_) {
    // Qt hides a widget when its parent changes, so each button needs the show call after it moves
    // into the stack.
    button->setParent(leadingStack_);
    button->show();
  }
  layoutViews();

  // The clock runs from here, before any window exists, and counts up from 0 until
  // displayWithStartTime overwrites the count.
  startTimer();
  refreshDisplay();
}

platform::ui::TrackingArea* QvIMScreenShareCtlMenu::makeTimeArea(int width) {
  // The tracked rectangle is passed in at construction, which is why a wider time area needs a new
  // object and not just a new layout.
  auto* area = new platform::ui::TrackingArea(timeView_, QRectF(0, 0, width, stv::kAreaHeight));
  area->setOnEnter([this] { timeView_->setLayerBackground(stv::hoverColor()); });
  area->setOnExit([this] { timeView_->setLayerBackground(Qt::transparent); });
  return area;
}

void QvIMScreenShareCtlMenu::buildButtons() {
  using D = QvIMScreenShareCtlMenuDelegate;
  // The actions hold the toolbar weakly: one that outlives it does nothing.
  QPointer<QvIMScreenShareCtlMenu> weak = this;
  const auto fill = [](QvIMScreenShareCtlMenuButtonModel* model, const char* title, const char* icon) {
    model->setTitle(QString::fromUtf8(title));
    model->setIconImgName(QString::fromUtf8(icon));
  };
  // Makes a button with a single action. The body receives the menu as well as the delegate, since
  // safe_ and more_ are still unassigned while their own actions are being created; they are read
  // from the menu at click time.
  const auto plain = [&](const char* title, const char* icon, ShareMenuMethod method, auto body) {
    auto* button = new QvIMScreenShareCtlMenuButton(this);
    button->hide();
    fill(button->model(), title, icon);
    button->model()->setMainAction([weak, method, body] {
      if (weak) weak->send(method, [&](D& d) { body(d, weak.data()); });
    });
    return button;
  };
  // Makes a button with a main action and a separate arrow action. The arrow image is held through
  // a QPointer, so the delegate gets a null anchor if that image has been destroyed before the
  // action runs.
  const auto device = [&](const char* title, const char* icon, ShareMenuMethod method, auto body,
                          ShareMenuMethod arrowMethod, auto arrowBody) {
    auto* button = new QvIMScreenShareCtlMenuDeviceButton(this);
    button->hide();
    fill(button->model(), title, icon);
    button->model()->setMainAction([weak, method, body] {
      if (weak) weak->send(method, body);
    });
    QPointer<QWidget> anchor = button->accessoryImgView();
    button->model()->setAccessoryAction([weak, arrowMethod, arrowBody, anchor] {
      if (weak) weak->send(arrowMethod, [&](D& d) { arrowBody(d, anchor.data()); });
    });
    return button;
  };

  microphone_ = device(
      "麦克风", QvIMFootMenu::kMicCloseImage, ShareMenuMethod::DidPressAudio,
      [](D& d) { d.qvimScreenShareCtlMenuDidPressAudio(); }, ShareMenuMethod::DidPressAudioAccessory,
      [](D& d, QWidget* a) { d.qvimScreenShareCtlMenuDidPressAudioAccessory(a); });
  camera_ = device(
      "摄像头", QvIMFootMenu::kCameraCloseImage, ShareMenuMethod::DidPressVideo,
      [](D& d) { d.qvimScreenShareCtlMenuDidPressVideo(); }, ShareMenuMethod::DidPressVideoAccessory,
      [](D& d, QWidget* a) { d.qvimScreenShareCtlMenuDidPressVideoAccessory(a); });
  safe_ = plain("安全", "qvim_foot_safe", ShareMenuMethod::DidPressSafe,
                [](D& d, QvIMScreenShareCtlMenu* menu) { d.qvimScreenShareCtlMenuDidPressSafe(menu->safe_); });
  attendee_ = plain(qvim_share_button::kAttendeeTitle, QvIMFootMenu::kAttendeeImage, ShareMenuMethod::DidPressAttendee,
                    [](D& d, QvIMScreenShareCtlMenu*) { d.qvimScreenShareCtlMenuDidPressAttendee(); });
  subtitle_ = device(
      qvim_share_button::kSubtitleTitle, "qvim_foot_subtitle", ShareMenuMethod::DidPressSubtitle,
      [](D& d) { d.qvimScreenShareCtlMenuDidPressSubtitle(); }, ShareMenuMethod::DidPressSubtitleAccessory,
      [](D& d, QWidget* a) { d.qvimScreenShareCtlMenuDidPressSubtitleAccessory(a); });
  subtitle_->setToolTip(QString::fromUtf8(kSubtitleTip));
  more_ = plain("更多", "qvim_share_more", ShareMenuMethod::DidPressMore,
                [](D& d, QvIMScreenShareCtlMenu* menu) { d.qvimScreenShareCtlMenuDidPressMore(menu->more_); });

  const auto room = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  // The unread count is used only when there is a meeting model and its waiting room is on;
  // otherwise the button starts at 0. Later values come through reloadAttendeeForWaitEnter.
  attendee_->model()->setWaitRoomNumber(room && room->waitingRoom() ? QvMeetingCrtRoomInfoMgr::shared().waitRoomUnReadCount()
                                                                    : 0);
  // The fields above were only stored in the models; this pass brings the six buttons up to date
  // with them. It covers the security button too, even if it is not in the stack yet.
  for (auto* model : {microphone_->model(), camera_->model(), safe_->model(), attendee_->model(), subtitle_->model(),
                      more_->model()})
    model->updateCellUi();
}

template <class Send>
void QvIMScreenShareCtlMenu::send(ShareMenuMethod method, Send&& body) {
  // The local shared_ptr keeps the delegate alive for the whole call, even if the handler drops
  // its last other owner. With no delegate, or one that does not respond to the method, the click
  // ends here without effect.
  auto delegate = actionDelegate();
  if (delegate && delegate->respondsTo(method)) body(*delegate);
}

void QvIMScreenShareCtlMenu::resizeEvent(QResizeEvent* event) {
  // The toolbar is pinned to its window's content, so a change of window width arrives here and
  // moves the exit button and the stack.
  QWidget::resizeEvent(event);
  layoutViews();
}

void QvIMScreenShareCtlMenu::layoutViews() {
  // The stack is created after the other views placed here, so a non-null pointer means all of
  // them exist. Before that, a resize has nothing to lay out.
  if (!leadingStack_) return;
  const int w = width();
  const int rowCentre = stv::kImageTop + stv::kIconSize / 2;
  // Centres an item of height h on the image row, whose centre is 4 + 12 = 16: a 24-high area
  // starts at 4 and a 12-high separator at 10.
  const auto centred = [rowCentre](int h) { return rowCentre - h / 2; };

  singleImg_->setGeometry(singleImgInset_, stv::kImageTop, stv::kIconSize, stv::kIconSize);
  // QRect::right() is the last column inside the rectangle, hence the + 1. With the host inset of
  // 125 the image ends at column 148 and the separator starts at 148 + 1 + 12 = 161; the meeting
  // number follows at 161 + 1 + 10 = 172.
  int x = singleImg_->geometry().right() + 1 + stv::kImageToSeparator;
  firstSeparator_->setGeometry(x, centred(stv::kSeparatorHeight), 1, stv::kSeparatorHeight);
  x += 1 + stv::kSeparatorToPmi;
  pmiView_->setGeometry(x, centred(stv::kAreaHeight), pmiWidth_, stv::kAreaHeight);
  arrowIcon_->setGeometry(pmiWidth_ - stv::kArrowInset - stv::kArrowSize, (stv::kAreaHeight - stv::kArrowSize) / 2,
                          stv::kArrowSize, stv::kArrowSize);
  pmiLbl_->setGeometry(stv::kPmiTextInset, (stv::kAreaHeight - stv::kTextHeight) / 2,
                       arrowIcon_->x() - stv::kPmiTextInset, stv::kTextHeight);
  x += pmiWidth_ + stv::kPmiToSeparator;
  secondSeparator_->setGeometry(x, centred(stv::kSeparatorHeight), 1, stv::kSeparatorHeight);
  x += 1 + stv::kSeparatorToTime;
  timeView_->setGeometry(x, centred(stv::kAreaHeight), timeWidth_, stv::kAreaHeight);
  timeLbl_->setGeometry(0, (stv::kAreaHeight - stv::kTextHeight) / 2, timeWidth_, stv::kTextHeight);

  divider_->setGeometry(0, stv::kDividerTop, w, 1);
  const int rowTop = stv::kDividerTop + 1;
  exitBtn_->setGeometry(w - stv::kExitTrailingInset - kExitWidth, rowTop + stv::kExitTopBelowDivider, kExitWidth,
                        kExitHeight);
  // The stack takes what the exit button leaves. At width 492 the exit button starts at 492 - 16 -
  // 72 = 404 and the stack gets 404 - 16 - 6 = 382. The lower bound of 0 covers a toolbar that is
  // still narrower than its fixed parts.
  const int stackWidth = std::max(0, exitBtn_->x() - stv::kStackToExit - stv::kStackLeft);
  leadingStack_->setGeometry(stv::kStackLeft, rowTop, stackWidth, qvim_share_button::kHeight);
  // Proportional fill: each button's share of the stack follows its own width.
  int natural = 0;
  for (QWidget* button : stackButtons_) natural += button->width();
  int before = 0;
  for (QWidget* button : stackButtons_) {
    // Both edges come from running totals, so neighbours share an edge and rounding does not add
    // up. Widths 60, 60 and 40 in a stack of 320 get the shares 0-120, 120-240 and 240-320.
    // Buttons keep their size and are centred in their share, here at 30, 150 and 260. A total of
    // 0 skips the division.
    const int left = natural > 0 ? int(std::lround(double(before) * stackWidth / natural)) : 0;
    const int right = natural > 0 ? int(std::lround(double(before + button->width()) * stackWidth / natural)) : 0;
    button->move(left + (right - left - button->width()) / 2, 0);
    before += button->width();
  }
}

void QvIMScreenShareCtlMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  const double r = kBottomRadius;
  // Square at the top, rounded at the two bottom corners.
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(0, h - r);
  // Qt measures arc angles counter-clockwise from three o'clock. This arc runs from the left edge
  // (180) to the bottom (270), and the one below from the bottom (270) to the right edge (360), so
  // each begins where the preceding line ends. The area outside stays transparent through
  // WA_TranslucentBackground.
  path.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 180, 90);
  path.lineTo(w - r, h);
  path.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 270, 90);
  path.lineTo(w, 0);
  path.closeSubpath();
  painter.fillPath(path, QvIMColor::_1f1f1f());
}

void QvIMScreenShareCtlMenu::displayWithStartTime(int64_t seconds) {
  // updateTimer shows the count and then advances it, so the given value appears at once: 65 shows
  // "01:05" and leaves 66 for the next tick.
  timeCount_ = seconds;
  updateTimer();
  // A repeated call reuses the existing window and only sets the time, places it again and brings
  // it forward.
  if (!shareWindow_) {
    namespace ui = platform::ui;
    shareWindow_ = ui::Window::create(ui::Window::kTitled);
    shareWindow_->setLevel(ui::Window::kFloatingLevel);
    shareWindow_->setTitle(QString::fromUtf8(kSharingTitle));
    shareWindow_->widget()->setAttribute(Qt::WA_TranslucentBackground);
    QWidget* content = ui::contentView(shareWindow_->widget());
    // Reparenting hides the toolbar, so show must come after it; pinning needs the new parent to
    // be in place already.
    setParent(content);
    ui::pinToEdges(this, content);
    show();
  }
  const bool attendee = QvMeetingCrtRoomInfoMgr::shared().amiAttendee();
  placeWindow(attendee ? kAttendeeWidth : kHostWidth, "[mac-rct][mac-ui] ");
  shareWindow_->makeKeyAndOrderFront();
}

QRectF QvIMScreenShareCtlMenu::referenceFrame(const char* logPrefix) const {
  const auto list = platform::ui::screens();
  // With a single screen the first entry is used. With several, the one whose frame starts at (0,
  // 0) wins, and the first entry remains the fallback if none does. With no screen at all the
  // result is an empty rectangle.
  QRectF reference = list.empty() ? QRectF() : list.front().frame;
  stv::log(stv::frameText(logPrefix, "屏幕尺寸", reference));
  if (list.size() >= 2) {
    for (const auto& screen : list) {
      stv::log(stv::frameText(logPrefix, "屏幕尺寸", screen.frame));
      if (screen.frame.topLeft() == QPointF(0, 0)) {
        reference = screen.frame;
        stv::log(stv::frameText(logPrefix, "选中屏幕尺寸", reference));
        break;
      }
    }
  }
  return reference;
}

void QvIMScreenShareCtlMenu::placeWindow(double width, const char* logPrefix) {
  const QRectF reference = referenceFrame(logPrefix);
  if (!shareWindow_) return;
  // The y axis points up here, so y + height is the top edge of the screen and the content height
  // is subtracted to reach the lower edge. On a 1920 by 1080 screen at the origin, a host window
  // gets x = 960 - 246 = 714, a top of 1080 and a bottom of 1080 - 88 = 992.
  const QPointF topLeft(reference.x() + reference.width() / 2 - width / 2, reference.y() + reference.height());
  shareWindow_->setFrame(QRectF(topLeft.x(), topLeft.y() - kContentHeight, width, kContentHeight));
  // The title bar on the screen too, where the user can grab it.
  shareWindow_->setFrameTopLeftPoint(topLeft);
}

void QvIMScreenShareCtlMenu::dismiss() {
  if (isDismissing_) return;
  // Set before any teardown, so a call that comes back in while the window is closing returns at
  // once. Nothing in this class clears it again.
  isDismissing_ = true;
  // The member is emptied first, so code that runs while the window is being ordered out sees no
  // window: changeActiveAction, updateWindowTitle and placeWindow all check for that.
  auto window = std::move(shareWindow_);
  shareWindow_.reset();
  stopTimer();
  if (window) {
    // The toolbar outlives its window.
    platform::ui::detachFromSuperview(this);
    window->orderOut();
  }
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - dismiss"));
}

void QvIMScreenShareCtlMenu::updateWindowTitle() {
  if (!shareWindow_) return;
  const bool paused = QvMeetingManager::shared().myScreenShareState() == kPausedShareState;
  shareWindow_->setTitle(QString::fromUtf8(paused ? kPausedTitle : kSharingTitle));
}

void QvIMScreenShareCtlMenu::setExitTitle(const QColor& color) {
  exitBtn_->setAttributedTitle(platform::ui::AttributedString(
      QString::fromUtf8(kExitTitle), platform::ui::systemFont(stv::kFontSize), color, Qt::AlignHCenter));
}

void QvIMScreenShareCtlMenu::exitHovered(bool inside) {
  exitBtn_->setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Hovering swaps the colours: a red fill with a white title inside, a clear fill with a red
  // title outside. Fill and title have to change together, or the red title would vanish on the
  // red fill.
  exitBtn_->setLayerBackground(inside ? stv::exitRed() : QColor(Qt::transparent));
  setExitTitle(inside ? QColor(Qt::white) : stv::exitRed());
}

void QvIMScreenShareCtlMenu::updateCameraIcon() {
  camera_->model()->setIconImgName(QString::fromLatin1(fmi::cameraIcon()));
  camera_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::updateMicrophoneIcon() {
  microphone_->model()->setIconImgName(QString::fromLatin1(fmi::microphoneIcon()));
  microphone_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::updateAttendeeIcon() {
  attendee_->model()->setIconImgName(QString::fromLatin1(fmi::attendeeIcon()));
  attendee_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::refreshDisplay() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - refreshDisplay 开始"));
  updateWindowTitle();
  pmiLbl_->setStringValue(QString::fromUtf8(kPmiFormat)
                              .arg(QString::fromStdString(QvMeetingCrtRoomInfoMgr::shared().pmi().value_or(std::string()))));
  setExitTitle(stv::exitRed());
  // The alert dots are set before the icons because updateCameraIcon and updateMicrophoneIcon end
  // in updateCellUi, which then covers both changes.
  camera_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeVideo));
  microphone_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeAudio));
  updateCameraIcon();
  updateMicrophoneIcon();
  updateAttendeeIcon();
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - refreshDisplay 结束"));
}

void QvIMScreenShareCtlMenu::refreshWhenRoleChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 主持人角色变动"));
  const bool attendee = QvMeetingCrtRoomInfoMgr::shared().myInfo()->isAttendee();
  // Presence in stackButtons_, not a stored role, tells which layout is in force. A notification
  // that leaves the user on the same side, such as one between two non-attendee roles, matches
  // neither branch and returns without touching the window.
  const auto at = std::find(stackButtons_.begin(), stackButtons_.end(), static_cast<QWidget*>(safe_));
  const bool inStack = at != stackButtons_.end();
  int halfWidth = 0;
  if (attendee && inStack) {
    stackButtons_.erase(at);
    safe_->setParent(this);  // reparented views start hidden
    halfWidth = stv::kHalfAttendeeWidth;
    singleImgInset_ = kAttendeeImageInset;
  } else if (!attendee && !inStack) {
    stackButtons_.insert(stackButtons_.begin() + stv::kSafeIndex, safe_);
    // The order in the vector gives the position on screen; the parent only decides where the
    // button is drawn. Both must change together, followed by show, because the new parent leaves
    // it hidden.
    safe_->setParent(leadingStack_);
    safe_->show();
    halfWidth = stv::kHalfHostWidth;
    singleImgInset_ = kHostImageInset;
  } else {
    return;
  }
  // Called explicitly because there may be no window yet, in which case placeWindow changes no
  // size and no resize event would apply the new stack and inset.
  layoutViews();
  placeWindow(2 * halfWidth, "[mac-ui] ");
}

void QvIMScreenShareCtlMenu::refreshWhenMeetLockChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 会议锁定状态变动"));
  updateAttendeeIcon();
}

void QvIMScreenShareCtlMenu::refreshMicVolumeWithVolumeIndex(int64_t index) {
  // Replaces the icon that updateMicrophoneIcon chose. It stays until the next volume report, or
  // until an audio status change or refreshDisplay picks the icon from the device state again.
  microphone_->model()->setIconImgName(fmi::micLevelIcon(index));
  microphone_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::refreshWhenAudioStatuChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 麦克风状态变动"));
  microphone_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeAudio));
  updateMicrophoneIcon();
}

void QvIMScreenShareCtlMenu::refreshWhenVideoStatuChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 摄像头状态变动"));
  camera_->model()->setShowAlertDot(fmi::captureDenied(platform::video::kMediaTypeVideo));
  updateCameraIcon();
}

void QvIMScreenShareCtlMenu::refreshWhenStatuChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 共享状态变动"));
  updateWindowTitle();
}

void QvIMScreenShareCtlMenu::reloadAttendeeForWaitEnter() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 等候室未读数量变动"));
  // Copies the stored number into the button, so the owner has to call setNoReadwaitNumber first;
  // the setter alone changes nothing on screen.
  attendee_->model()->setWaitRoomNumber(noReadwaitNumber_);
  attendee_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::refreshWhenAttendeeCountChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 成员数量变动"));
  attendee_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::refreshWhenSubtitleStatusChange() {
  stv::log(QStringLiteral("[mac-rtc] 共享工具栏 - 字幕状态变动"));
  subtitle_->model()->updateCellUi();
}

void QvIMScreenShareCtlMenu::startTimer() {
  namespace dispatch = platform::dispatch;
  // A second start replaces the running timer. Two timers would both call updateTimer and the
  // clock would gain two seconds per second.
  stopTimer();
  // A main-queue timer: its firings are posted blocks, which the nested
  // event loops of menus and window drags run too.
  timer_ = dispatch::createTimerSource(dispatch::mainQueue());
  timer_->setEventHandler([this] { updateTimer(); });
  timer_->setTimer(stv::kTick, stv::kTick, dispatch::Duration::zero());
  timer_->resume();
}

void QvIMScreenShareCtlMenu::stopTimer() {
  if (!timer_) return;
  // No run starts after this, so the handler never outlives the toolbar.
  timer_->cancel();
  // A null timer_ is what timerRunning reports as stopped, and it makes further calls to stopTimer
  // return early.
  timer_.reset();
}

void QvIMScreenShareCtlMenu::updateTimer() {
  const int64_t s = timeCount_;
  // The area widens once, at the first value that needs an hour part: 3599 still shows "59:59" in
  // 40 points, 3600 shows "01:00:00" in 60. The width test keeps later ticks from rebuilding it.
  // It does not shrink again, even if displayWithStartTime later sets a shorter time.
  if (s >= kLongTimeFrom && timeWidth_ == kTimeWidth) {
    // The old tracking area still covers the 40-point rectangle, so it is removed before one of
    // the new width is attached; keeping both would leave two sets of hover handlers on the view.
    delete timeArea_;
    timeWidth_ = kLongTimeWidth;
    timeArea_ = makeTimeArea(kLongTimeWidth);
    layoutViews();
  }
  timeLbl_->setStringValue(stv::clockText(s));
  timeCount_ += 1;
}

void QvIMScreenShareCtlMenu::onExitClicked() {
  stv::log(QStringLiteral("[mac-rtc] 点击 结束共享"));
  // This branch only logs. The delegate is told about the click whatever the share state is, and
  // ending the share is left to it.
  if (QvMeetingManager::shared().myScreenShareState() == 0) {
    stv::log(QStringLiteral("[mac-rtc] 点击 结束共享 - 未开始 return"));
    // A share that never started must not strand the user behind a hidden window.
  }
  send(ShareMenuMethod::DidPressExit, [](QvIMScreenShareCtlMenuDelegate& d) { d.qvimScreenShareCtlMenuDidPressExit(); });
}

void QvIMScreenShareCtlMenu::changeActiveAction() {
  if (!shareWindow_) return;
  // Ordering the window out first is what lets the following call bring it up on the desktop that
  // is now active. Without a window there is nothing to move.
  shareWindow_->orderOut();
  shareWindow_->makeKeyAndOrderFront();
}

void QvIMScreenShareCtlMenu::setVisible(bool visible) {
  QWidget::setVisible(visible);
  // Only direct children are visited, which takes in the network image, the meeting number and the
  // time. The buttons inside leadingStack_, the subtitle button among them, are one level deeper
  // and keep their tooltips untouched.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QString tip = child->toolTip();
    if (tip.isEmpty()) continue;
    // Clearing first makes the next call a real change of text and not a repeat of the same value.
    child->setToolTip(QString());
    child->setToolTip(tip);
  }
}
