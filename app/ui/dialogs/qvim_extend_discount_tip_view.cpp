/*
 * Runs a countdown and shows it in a small tip, two things with separate lifetimes. Showing the
 * tip starts a timer on the main queue, and each tick lowers the time, rewrites the text and
 * decides whether the end has come. Closing the tip removes the view while the timer goes on;
 * dismissSelf() ends both. The timer's handler holds a shared pointer to the object, so
 * stopTimer() is what lets a running countdown be released.
 */
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <chrono>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

QColor tipColor() { return WdSDKCommonTool::colorFromString(QvIMExtendDiscountTipView::kTextColor); }

bool amiHost() { return QvMeetingCrtRoomInfoMgr::shared().amiInitiator(); }

}  // namespace

std::shared_ptr<QvIMExtendDiscountTipView> QvIMExtendDiscountTipView::showTipInfoWithTime(long time, QWidget* view) {
  auto tip = createWithTime(time);
  tip->showInView(view);
  return tip;
}

std::shared_ptr<QvIMExtendDiscountTipView> QvIMExtendDiscountTipView::createWithTime(long time) {
  return std::shared_ptr<QvIMExtendDiscountTipView>(new QvIMExtendDiscountTipView(time));
}

// The timer cannot be started here, because shared_from_this() needs a shared pointer that already
// owns the object.
QvIMExtendDiscountTipView::QvIMExtendDiscountTipView(long time) : time_(time) { buildView(); }

QvIMExtendDiscountTipView::~QvIMExtendDiscountTipView() {
  stopTimer();
  removeView();
}

QString QvIMExtendDiscountTipView::timeText(long seconds) {
  const long shown = std::max(0L, seconds);
  QString text;
  // 65 seconds read "01:05s" and 59 read "59s"; there is no hour part, so 3661 read "61:01s".
  if (shown >= kLastMinute) text = QString::asprintf("%02ld:", shown / kLastMinute);
  return text + QString::asprintf("%02lds", shown % kLastMinute);
}

QString QvIMExtendDiscountTipView::tipText(long seconds) { return QString::fromUtf8(kFormat).arg(timeText(seconds)); }

void QvIMExtendDiscountTipView::buildView() {
  view_ = new platform::ui::Box;
  view_->setFillColor(WdSDKCommonTool::colorFromString(kBackgroundColor));
  view_->setCornerRadius(kCornerRadius);
  text_ = new platform::ui::TextField(view_);
  text_->setFont(systemFont(kFontSize));
  text_->setTextColor(tipColor());
  text_->setStringValue(tipText(time_));
  close_ = new platform::ui::Button(view_);
  const QPixmap image = platform::ui::imageNamed(QStringLiteral("qvim_extend_tip_close"));
  if (image.isNull()) {
    close_->setAttributedTitle(AttributedString(QStringLiteral("\u2715"), systemFont(kFontSize - 2), tipColor()));
  } else {
    close_->setImage(image);
  }
  close_->setAction([this] { closeAction(); });
  view_->resize(tipWidth(), kHeight);
}

int QvIMExtendDiscountTipView::tipWidth() const {
  // Wide enough for the longest text of a countdown below an hour, so the
  // tip does not jump as the digits change.
  const double text = platform::ui::textWidth(tipText(59 * kLastMinute + 59), text_->font());
  return kTextInset + int(std::ceil(text)) + kCloseGap + kCloseSize + kCloseRightInset;
}

void QvIMExtendDiscountTipView::showInView(QWidget* view) {
  // view_ is null once the tip was closed or dismissed, so it cannot be shown again and no timer
  // starts.
  if (!view || !view_) return;
  platform::ui::detachFromSuperview(view_);
  view_->setParent(view);
  QPointer<platform::ui::Box> tip(view_);
  platform::ui::TextField* text = text_;
  platform::ui::Button* close = close_;
  // The label and button are children of the tip, so the one QPointer guards all three. The
  // closure does not hold the object itself and so does not prolong the countdown.
  platform::ui::followSuperview(view_, view, [tip, view, text, close] {
    if (!tip) return;
    const int width = tip->width();
    tip->setGeometry((view->width() - width) / 2, kTop, width, kHeight);
    const int closeLeft = width - kCloseRightInset - kCloseSize;
    close->setGeometry(closeLeft, (kHeight - kCloseSize) / 2, kCloseSize, kCloseSize);
    const int textHeight = int(std::ceil(text->fittingHeight(0)));
    text->setGeometry(kTextInset, (kHeight - textHeight) / 2, closeLeft - kCloseGap - kTextInset, textHeight);
  });
  view_->show();
  view_->raise();
  startTimer();
}

void QvIMExtendDiscountTipView::showInWindow(QWidget* window) { showInView(platform::ui::contentView(window)); }

void QvIMExtendDiscountTipView::startTimer() {
  // Showing the tip in another view must not add a second timer, or the time would run down twice
  // as fast.
  if (timer_) return;
  timer_ = platform::dispatch::createTimerSource(platform::dispatch::mainQueue());
  const auto interval = std::chrono::seconds(kTickSeconds);
  timer_->setTimer(interval, interval, platform::dispatch::Duration::zero());
  // The running countdown keeps the tip alive, as a scheduled timer does.
  auto self = shared_from_this();
  timer_->setEventHandler([self] { self->tick(); });
  timer_->resume();
}

void QvIMExtendDiscountTipView::stopTimer() {
  if (!timer_) return;
  // timer_ is emptied first, so a nested call, for instance from the destructor when the handler's
  // reference goes, returns at once.
  auto timer = std::move(timer_);
  timer->cancel();
}

void QvIMExtendDiscountTipView::tick() {
  // dismissSelf() drops the timer's reference, which may be the last one; this one keeps the
  // object alive until the function returns.
  auto keep = shared_from_this();
  --time_;
  if (text_ && view_) text_->setStringValue(tipText(time_));
  // A host starting from 62 gets the last-minute call on the second tick, and the countdown ends
  // there without finishBlock_. Starting from 60, the first tick already gives 59, so a host gets
  // finishBlock_ at 0 instead. For others the tip runs to 0 and goes without either call. The role
  // is asked at the tick, so a change during the countdown counts.
  if (time_ == kLastMinute && amiHost()) {
    if (lastMinuteAction_) lastMinuteAction_(kLastMinute);
    dismissSelf();
    return;
  }
  if (time_ > 0) return;
  if (amiHost() && finishBlock_) finishBlock_();
  dismissSelf();
}

void QvIMExtendDiscountTipView::removeView() {
  if (!view_) return;
  platform::ui::Box* view = view_;
  // The members are cleared before the view goes, so a second call does nothing and a later tick
  // skips the text.
  view_ = nullptr;
  text_ = nullptr;
  close_ = nullptr;
  // A tip that was not shown has no parent to be removed from and is deleted directly.
  if (view->parentWidget()) {
    platform::ui::removeFromSuperview(view);
  } else {
    view->deleteLater();
  }
}

void QvIMExtendDiscountTipView::dismissSelf() {
  stopTimer();
  removeView();
}

// The countdown goes on without the tip: its last-minute and end calls
// still come.
void QvIMExtendDiscountTipView::closeAction() {
  // The block may dismiss the tip and drop the last reference; the removal below then finds no
  // view and returns.
  auto keep = shared_from_this();
  if (knowBlock_) knowBlock_();
  removeView();
}
