/*
 * Runs a banner that counts itself down and takes one answer. A change to a non-zero count arms
 * the one-second timer, while placing the banner on a host is a separate step, so the countdown
 * runs whether or not the banner has been shown. The last tick, a count falling to zero and the
 * three buttons all lead to the same dismissal, whose flag turns later calls into no-ops. The
 * timer and layout callbacks hold the banner weakly, since it can be deleted while they are still
 * registered.
 */
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

#include <QPointer>

#include <chrono>
#include <string>

using platform::ui::AttributedString;
using platform::ui::systemFont;

// Named, so the helpers cannot meet their namesakes in a batched build.
namespace waitting_room_alert {
namespace {

constexpr const char* kShowLog = "[mac-rtc][mac-wait] 等候室tip弹框显示";
constexpr const char* kHideLog = "[mac-rtc][mac-wait] 等候室tip弹框隐藏";
constexpr const char* kCountLog = "[mac-rtc][mac-wait] 等候室tip弹框 刷新人数:";
constexpr const char* kTickLog = "[mac-rtc][mac-wait] 等候室tip弹框 倒计时:";

void flowLog(const std::string& line) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(line); }

}  // namespace
}  // namespace waitting_room_alert

// The texts are function-local statics: built on first use and valid for the rest of the program,
// so returning a reference is enough.
const QString& QvIMWaittingRoomAlertView::kDetailFormat() {
  static const QString text = QStringLiteral("当前等候室已有 %ld 人等候");
  return text;
}
const QString& QvIMWaittingRoomAlertView::kNoMoreRemindText() {
  static const QString text = QStringLiteral("不再提醒");
  return text;
}
const QString& QvIMWaittingRoomAlertView::kShowWaitText() {
  static const QString text = QStringLiteral("查看等候室");
  return text;
}

// The callback may be empty; answer() tests for that and then just dismisses.
QvIMWaittingRoomAlertView::QvIMWaittingRoomAlertView(CallBack callBack) : callBack_(std::move(callBack)) {
  setupView();
}

QvIMWaittingRoomAlertView::~QvIMWaittingRoomAlertView() { releaseTimer(); }

void QvIMWaittingRoomAlertView::setupView() {
  setFillColor(Qt::white);
  setCornerRadius(kCornerRadius);
  setClipsToBounds(true);

  closeBtn_ = new platform::ui::Button(this);
  const QPixmap closeImage = platform::ui::imageNamed(QStringLiteral("qvim_waitroom_close"));
  closeBtn_->setImage(closeImage);
  // Without the image the button would be invisible: show a cross instead.
  if (closeImage.isNull()) {
    closeBtn_->setAttributedTitle(
        AttributedString(QStringLiteral("\u2715"), systemFont(kButtonFontSize), QvIMColor::_black046()));
  }
  // A plain `this` is enough in the three button actions, because the buttons are the banner's
  // children and go with it.
  closeBtn_->setAction([this] { clickCloseAction(); });

  showWaitBtn_ = new platform::ui::Button(this);
  showWaitBtn_->setAttributedTitle(
      AttributedString(kShowWaitText(), systemFont(kButtonFontSize), QvIMColor::_1e64ff(), Qt::AlignHCenter));
  showWaitBtn_->setAction([this] { showWaitAction(); });

  separator_ = new platform::ui::Box(this);
  separator_->setFillColor(QColor::fromRgbF(0, 0, 0, kSeparatorAlpha));

  noMoreBtn_ = new platform::ui::Button(this);
  noMoreBtn_->setAttributedTitle(
      AttributedString(kNoMoreRemindText(), systemFont(kButtonFontSize), QvIMColor::_black066(), Qt::AlignHCenter));
  noMoreBtn_->setAction([this] { noMoreRemaidAction(); });

  detailText_ = new platform::ui::TextField(this);
  detailText_->setFont(systemFont(kDetailFontSize));
  detailText_->setTextColor(QvIMColor::_black086());

  // Comes last because resizeEvent() dereferences all five children.
  resize(kWidth, kHeight);
}

void QvIMWaittingRoomAlertView::resizeEvent(QResizeEvent* event) {
  Box::resizeEvent(event);
  // Laid out from the right edge inwards, with `right` as the next free edge. At 432 x 48 it
  // starts at 416: close button at x 400, "查看等候室" at 316, separator at 299, "不再提醒" at 229. The
  // text gets what is left, from 16 to 213, so a wider button or gap narrows the text.
  const int middle = height() / 2;
  int right = width() - kEdgeInset;
  closeBtn_->setGeometry(right - kCloseSize, middle - kCloseSize / 2, kCloseSize, kCloseSize);
  right -= kCloseSize + kGap;
  showWaitBtn_->setGeometry(right - kShowWaitWidth, middle - kButtonHeight / 2, kShowWaitWidth, kButtonHeight);
  right -= kShowWaitWidth + kGap;
  separator_->setGeometry(right - kSeparatorWidth, middle - kSeparatorHeight / 2, kSeparatorWidth, kSeparatorHeight);
  right -= kSeparatorWidth + kGap;
  noMoreBtn_->setGeometry(right - kNoMoreWidth, middle - kButtonHeight / 2, kNoMoreWidth, kButtonHeight);
  right -= kNoMoreWidth + kGap;
  detailText_->setGeometry(kEdgeInset, middle - kDetailHeight / 2, right - kEdgeInset, kDetailHeight);
}

void QvIMWaittingRoomAlertView::showOnWindow(QWidget* window) {
  if (dismissed_) return;
  QWidget* host = nullptr;
  int top = kTop;
  // Viewers of the shared screen would see a banner on the meeting window:
  // while sharing it goes onto the share toolbar's window instead.
  QWidget* shareWindow = QvMeetingScreenShareState::shareWindow();
  // All three must hold; sharing without a toolbar window falls through to `window`. If neither
  // gives a host, the call returns before logging or reparenting, and a later call can still place
  // the banner.
  if (QvMeetingSdkConfig::shared().meetingWindowCtl() && QvMeetingScreenShareState::amiScreenSharing() &&
      shareWindow) {
    host = platform::ui::contentView(shareWindow);
    top = kShareWindowTop;
  } else if (window) {
    host = platform::ui::contentView(window);
  }
  if (!host) return;
  waitting_room_alert::flowLog(waitting_room_alert::kShowLog);
  platform::ui::detachFromSuperview(this);
  setParent(host);
  // Weak, so a layout call that comes after the banner's deletion does nothing. On a host 940 wide
  // the left edge lands at (940 - 432) / 2 = 254.
  QPointer<QvIMWaittingRoomAlertView> self(this);
  platform::ui::followSuperview(this, host, [self, host, top] {
    if (self) self->setGeometry((host->width() - kWidth) / 2, top, kWidth, kHeight);
  });
  // setParent() hides a widget, so it has to be shown again after being moved to a host.
  show();
  raise();
}

void QvIMWaittingRoomAlertView::setCurrentCount(long count) {
  // An equal count leaves the countdown alone, so repeating a value does not prolong the banner.
  // Since currentCount_ starts at 0, a first count of 0 also returns here.
  if (dismissed_ || count == currentCount_) return;
  currentCount_ = count;
  if (count == 0) {
    dismissSelf();
    return;
  }
  updateDetailText();
  waitting_room_alert::flowLog(waitting_room_alert::kCountLog + std::to_string(count));
  // Five more ticks from here. If the change comes 2.5 s after the timer started, the next tick is
  // 0.5 s away and the fifth comes 4.5 s after the change.
  count_ = kCountdownSeconds;
  // A running countdown keeps its phase; only its remaining ticks start over.
  if (timer_) return;
  namespace dispatch = platform::dispatch;
  // On the main queue, so ticks and clicks run on one thread and share count_ and dismissed_
  // without a lock.
  timer_ = dispatch::createTimerSource(dispatch::mainQueue());
  QPointer<QvIMWaittingRoomAlertView> self(this);
  timer_->setEventHandler([self] {
    if (self) self->countAction();
  });
  // The first tick comes after a second, not at once, which gives the first count its full five
  // seconds.
  timer_->setTimer(std::chrono::seconds(1), std::chrono::seconds(1), dispatch::Duration::zero());
  timer_->resume();
}

void QvIMWaittingRoomAlertView::countAction() {
  if (dismissed_) return;
  waitting_room_alert::flowLog(waitting_room_alert::kTickLog + std::to_string(count_));
  // Compares the value before the decrement: starting from 5, the ticks see 5, 4, 3, 2, 1, and the
  // one that sees 1 dismisses.
  if (count_-- <= 1) dismissSelf();
}

void QvIMWaittingRoomAlertView::dismissSelf() {
  if (dismissed_) return;
  // Set before the steps below, so a call they set off finds the banner already closed and the
  // hide line is logged once.
  dismissed_ = true;
  waitting_room_alert::flowLog(waitting_room_alert::kHideLog);
  releaseTimer();
  platform::ui::removeFromSuperview(this);
}

// Called on dismissal and again by the destructor, where a missing timer is normal. Resetting the
// pointer is also what makes isCounting() false.
void QvIMWaittingRoomAlertView::releaseTimer() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

void QvIMWaittingRoomAlertView::clickCloseAction() { answer(kCloseCode); }

void QvIMWaittingRoomAlertView::showWaitAction() { answer(kShowWaitCode); }

void QvIMWaittingRoomAlertView::noMoreRemaidAction() { answer(kNoMoreRemindCode); }

void QvIMWaittingRoomAlertView::answer(long code) {
  // A banner on its way out takes no more clicks: the owner hears one answer.
  if (dismissed_) return;
  // The owner may delete the banner from inside its callback; after that no member may be touched.
  QPointer<QvIMWaittingRoomAlertView> self(this);
  if (callBack_) {
    // Runs a copy, because deleting the banner would otherwise destroy the function object while
    // it is executing.
    CallBack run = callBack_;
    run(code);
  }
  // Dismissal follows the callback, so the owner is told while the banner is still up. If the
  // owner dismissed it itself, this returns at once.
  if (self) dismissSelf();
}

// Fills in the number, then cuts the text around its first occurrence. For 3 the number sits at
// index 8, giving the runs "当前等候室已有 ", "3" and " 人等候". Empty runs are left out, so a format that
// starts or ends with the number yields fewer than three.
AttributedString QvIMWaittingRoomAlertView::detailString(long count) {
  const QString number = QString::number(count);
  QString text = kDetailFormat();
  text.replace(QStringLiteral("%ld"), number);
  const QFont font = systemFont(kDetailFontSize);
  const QColor color = QvIMColor::_black086();
  AttributedString out;
  const qsizetype at = text.indexOf(number);
  if (at < 0) return AttributedString(text, font, color);
  if (at > 0) out.runs.push_back({text.left(at), font, color});
  out.runs.push_back({number, font, QvIMColor::_1e64ff()});
  if (at + number.size() < text.size()) out.runs.push_back({text.mid(at + number.size()), font, color});
  return out;
}

void QvIMWaittingRoomAlertView::updateDetailText() {
  detailText_->setAttributedStringValue(detailString(currentCount_));
}
