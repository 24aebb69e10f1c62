/*
 * Draws the meeting window's top strip and runs the one-second clock behind the duration text, a
 * periodic Wi-Fi report and the maximum-duration watch. The constructor builds and places the
 * child views, then starts the timer. Each firing enters updateTimer(), which advances two
 * counters, timeCount_ for the text and timeCountForEnd_ for the watch, and passes events to a
 * weakly held delegate; clicks reach that delegate too. Hover zones filter the child views' mouse
 * events and feed hoverChanged(). The Wi-Fi report runs on its own serial queue and touches no
 * view.
 */
#include "app/ui/window_chrome/qvim_header_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/net/wifi_client.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace qvim_header_view {
namespace {

constexpr double kCornerRadius = 4;
constexpr int kArrowSize = 8;
constexpr int kArrowInset = 2;
constexpr int kPmiTextInset = 2;
constexpr int kPmiTextToArrow = 4;
constexpr int kTextHeight = 16;

QColor textColor() { return QColor::fromRgbF(1, 1, 1, 0.86); }
QColor hoverColor() { return QColor::fromRgbF(1, 1, 1, 0.16); }

void log(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

using qvim_chrome::LayerButton;
using qvim_chrome::LayerImage;
using qvim_chrome::LayerView;
using qvim_chrome::setLayerBackground;

// The text lets mouse events through, so a click or a move over the words reaches the parent area,
// which has the click gesture and the hover zone.
platform::ui::TextField* makeText(QWidget* parent, const QFont& font, Qt::Alignment alignment) {
  auto* text = new platform::ui::TextField(parent);
  text->setFont(font);
  text->setTextColor(textColor());
  text->setAlignment(alignment);
  text->setDrawsBackground(false);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  return text;
}

// Pads every part to two digits: 59 gives 00:59, 3599 gives 59:59 and 3661 gives 01:01:01. The
// hours part appears from kLongTimeFrom on, the same tick at which updateTimer() widens the area.
QString clock(int64_t s) {
  const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (s < QvIMHeaderView::kLongTimeFrom) return two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
  return two(s / 3600) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
}

}  // namespace
}  // namespace qvim_header_view

// Hover over a zone of a view, given in the view's bottom-left coordinates
// from its origin; the zone may be smaller than the view.
class QvIMHeaderView::HoverZone : public QObject {
 public:
  // The zone is a child of the view it watches, so it goes with the view at the latest. Mouse
  // tracking is needed because the zone may be smaller than the view: without it, moves with no
  // button pressed send no MouseMove and crossing the zone's edge would go unnoticed.
  HoverZone(QWidget* view, QSizeF size, std::function<void(bool inside)> changed)
      : QObject(view), view_(view), size_(size), changed_(std::move(changed)) {
    view->setMouseTracking(true);
    view->setAttribute(Qt::WA_Hover);
    view->installEventFilter(this);
  }
  // The view can outlive its zone: updateTimer() deletes the duration's zone and puts another on
  // the same view.
  ~HoverZone() override {
    if (view_) view_->removeEventFilter(this);
  }
  QSizeF size() const { return size_; }

 protected:
  // Watches without consuming: false lets the view handle each event as usual, so clicks still
  // work.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != view_) return false;
    switch (event->type()) {
      case QEvent::Enter:
        track(contains(static_cast<QEnterEvent*>(event)->position()));
        break;
      case QEvent::MouseMove:
        track(contains(static_cast<QMouseEvent*>(event)->position()));
        break;
      case QEvent::Leave:
        track(false);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Flips the bottom-left zone into the widget's top-left coordinates, using the view's current
  // height. In a view 24 high, a zone 14 high covers y from 10 to 24.
  bool contains(const QPointF& at) const {
    return platform::ui::fromAppKitRect(QRectF(QPointF(0, 0), size_), view_->height()).contains(at);
  }
  // Reports changes only, so a run of moves within the zone calls the callback once.
  void track(bool inside) {
    if (inside == inside_) return;
    inside_ = inside;
    changed_(inside);
  }

  QPointer<QWidget> view_;
  QSizeF size_;
  std::function<void(bool)> changed_;
  bool inside_ = false;
};

namespace qvim_header_view {
using qvim_chrome::ClickGesture;
}  // namespace qvim_header_view

// The views must exist before updateFullScreenBtn(), which uses the button without a null check.
// The first tick is a block on the main queue, so it cannot interrupt the constructor.
QvIMHeaderView::QvIMHeaderView(QWidget* parent) : QWidget(parent) {
  buildViews();
  startTimer();
  updateFullScreenBtn(false);
}

QvIMHeaderView::~QvIMHeaderView() { stopTimer(); }

void QvIMHeaderView::buildViews() {
  resize(width(), kHeight);

  auto* wifi = new qvim_header_view::LayerImage(this);
  wifi->setCornerRadius(qvim_header_view::kCornerRadius);
  wifi->setImage(platform::ui::imageNamed(QString::fromLatin1(kWifiImage)));
  wifi->setToolTip(QString::fromUtf8(kWifiTip));
  // Hover needs the mouse; an image view lets it through by default.
  wifi->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  wifiIcon_ = wifi;

  const auto separator = [this](double alpha) {
    auto* line = new qvim_header_view::LayerView(this);
    line->setLayerBackground(QColor::fromRgbF(1, 1, 1, alpha));
    return line;
  };
  firstSeparator_ = separator(0.16);

  // The number is read here, once, and pmiWidth_ is fixed from it; layoutViews() places everything
  // to the right by that width. With no number the label shows just the prefix.
  auto* pmi = new qvim_header_view::LayerView(this);
  pmi->setCornerRadius(qvim_header_view::kCornerRadius);
  pmi->setToolTip(QString::fromUtf8(kPmiTip));
  pmiView_ = pmi;
  const QString pmiText =
      QString::fromUtf8(kPmiFormat)
          .arg(QString::fromStdString(QvMeetingCrtRoomInfoMgr::shared().pmi().value_or(std::string())));
  const QFont font = platform::ui::systemFont(kFontSize);
  pmiLbl_ = qvim_header_view::makeText(pmi, font, Qt::AlignLeft);
  pmiLbl_->setStringValue(pmiText);
  // Measured once: the text's one-line width plus room for the arrow.
  pmiWidth_ = int(std::ceil(platform::ui::TextField::textWidth(
                  platform::ui::AttributedString(pmiText, font, qvim_header_view::textColor())))) +
              kPmiExtraWidth;
  arrowIcon_ = new platform::ui::ImageView(pmi);
  arrowIcon_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_header_arrow")));
  new qvim_header_view::ClickGesture(pmi, [this] { meetingNumberClicked(); });

  secondSeparator_ = separator(0.16);

  auto* time = new qvim_header_view::LayerView(this);
  time->setCornerRadius(qvim_header_view::kCornerRadius);
  time->setToolTip(QString::fromUtf8(kTimeTip));
  timeView_ = time;
  timeLbl_ = qvim_header_view::makeText(time, platform::ui::systemFont(kFontSize, QFont::Normal), Qt::AlignHCenter);
  timeLbl_->setStringValue(QStringLiteral("00:00"));

  auto* full = new qvim_header_view::LayerButton(this);
  full->setCornerRadius(qvim_header_view::kCornerRadius);
  full->setAction([this] { fullscreenAction(); });
  fullscreenBtn_ = full;

  bottomLine_ = separator(0.08);

  // Lays the strip out for the first time, before the hover zones exist; layoutViews() then falls
  // back to kTimeWidth for the duration.
  voiceVolumeLabel();

  wifiArea_ = new HoverZone(wifiIcon_, QSizeF(kIconSize, kIconSize), [this](bool in) { hoverChanged(wifiIcon_, in); });
  // The zone's size is fixed at construction, so pmiWidth_ has to be measured before this point.
  // It is lower than the view, 14 against 24, so only the bottom part reacts.
  pmiArea_ =
      new HoverZone(pmiView_, QSizeF(pmiWidth_, kPmiHoverHeight), [this](bool in) { hoverChanged(pmiView_, in); });
  timeArea_ =
      new HoverZone(timeView_, QSizeF(kTimeWidth, kAreaHeight), [this](bool in) { hoverChanged(timeView_, in); });
  fullArea_ = new HoverZone(fullscreenBtn_, QSizeF(kIconSize, kIconSize),
                            [this](bool in) { hoverChanged(fullscreenBtn_, in); });
  layoutViews();
}

// Creates the label on first use and returns the same one afterwards; the QPointer turns null if
// the label is deleted, and the next call then makes another. The label is stored before
// layoutViews() runs, because the layout skips it while the member is null.
NSLabel* QvIMHeaderView::voiceVolumeLabel() {
  if (voiceVolumeLabel_) return voiceVolumeLabel_;
  auto* label = new NSLabel(this);
  label->setFont(platform::ui::systemFont(kFontSize));
  label->setTextColor(qvim_header_view::textColor());
  label->setTextAlignment(Qt::AlignHCenter);
  label->setText(QString::fromUtf8(kSpeakerPrefix));
  // Spans the strip with its text centred, which looks like a centred label
  // of natural size; it takes no mouse events from the views it crosses.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->lower();
  voiceVolumeLabel_ = label;
  layoutViews();
  return label;
}

void QvIMHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutViews();
}

void QvIMHeaderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), WdSDKCommonTool::colorFromString("222326", 1));
}

// Places everything from the current height and width, so it can be called again after any change.
// With a height of 32, items 24 high sit at y 4 and items 16 high at y 8.
void QvIMHeaderView::layoutViews() {
  // The bottom line is built after the other views that are placed without a null check, so once
  // it is set they all exist.
  if (!bottomLine_) return;
  const int h = height();
  const auto centredY = [h](int itemHeight) { return (h - itemHeight) / 2; };
  wifiIcon_->setGeometry(kEdgeInset, centredY(kIconSize), kIconSize, kIconSize);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1. The icon spans 6 to 30,
  // the separator lands at 40 and the meeting number at 51.
  int x = wifiIcon_->geometry().right() + 1 + kSpacing;
  firstSeparator_->setGeometry(x, centredY(kSeparatorHeight), 1, kSeparatorHeight);
  x += 1 + kSpacing;
  pmiView_->setGeometry(x, centredY(kAreaHeight), pmiWidth_, kAreaHeight);
  // Works inwards from the right edge. For text 100 wide the area is 118: the arrow starts at 108,
  // the text ends at 104 and begins at 2, so the label gets 102 and the text fits with 2 to spare.
  arrowIcon_->setGeometry(pmiWidth_ - qvim_header_view::kArrowInset - qvim_header_view::kArrowSize,
                          (kAreaHeight - qvim_header_view::kArrowSize) / 2, qvim_header_view::kArrowSize,
                          qvim_header_view::kArrowSize);
  const int pmiTextRight = arrowIcon_->x() - qvim_header_view::kPmiTextToArrow;
  pmiLbl_->setGeometry(qvim_header_view::kPmiTextInset, (kAreaHeight - qvim_header_view::kTextHeight) / 2,
                       pmiTextRight - qvim_header_view::kPmiTextInset, qvim_header_view::kTextHeight);
  x += pmiWidth_ + kSpacing;
  secondSeparator_->setGeometry(x, centredY(kSeparatorHeight), 1, kSeparatorHeight);
  x += 1 + kSpacing;
  // The width comes from the hover zone, so the visible area and the zone widen together when
  // updateTimer() replaces the zone.
  const int timeW = int(timeArea_ ? timeArea_->size().width() : kTimeWidth);
  timeView_->setGeometry(x, centredY(kAreaHeight), timeW, kAreaHeight);
  timeLbl_->setGeometry(0, (kAreaHeight - qvim_header_view::kTextHeight) / 2, timeW, qvim_header_view::kTextHeight);
  fullscreenBtn_->setGeometry(width() - kEdgeInset - kIconSize, centredY(kIconSize), kIconSize, kIconSize);
  bottomLine_->setGeometry(0, h - 1, width(), 1);
  if (voiceVolumeLabel_)
    voiceVolumeLabel_->setGeometry(0, centredY(qvim_header_view::kTextHeight), width(), qvim_header_view::kTextHeight);
}

// The button shows the action it offers: the exit image and tip in full screen, the enter ones
// otherwise.
void QvIMHeaderView::updateFullScreenBtn(bool isFullScreen) {
  fullscreenBtn_->setImage(
      platform::ui::imageNamed(QString::fromLatin1(isFullScreen ? kFullExitImage : kFullEnterImage)));
  fullscreenBtn_->setToolTip(QString::fromUtf8(isFullScreen ? kFullExitTip : kFullEnterTip));
}

// Both counters start from 0 and a running timer is cancelled first, so two timers never count at
// once. The watch's flags stay as they are, so a reminder already given is not repeated after a
// restart.
void QvIMHeaderView::startTimer() {
  namespace dispatch = platform::dispatch;
  timeCount_ = 0;
  timeCountForEnd_ = 0;
  stopTimer();
  // A main-queue timer: its firings are posted blocks, which the nested
  // event loops of open menus and of dialogs run too.
  timer_ = dispatch::createTimerSource(dispatch::mainQueue());
  timer_->setEventHandler([this] { updateTimer(); });
  timer_->setTimer(std::chrono::seconds(1), std::chrono::seconds(1), dispatch::Duration::zero());
  timer_->resume();
}

void QvIMHeaderView::stopTimer() {
  if (!timer_) return;
  // No run starts after this, so the handler never outlives the view.
  timer_->cancel();
  // isTimerRunning() reads this pointer, and a null one makes a second stopTimer() do nothing.
  timer_.reset();
}

// Moves only the watch's counter to the room's value; the displayed duration keeps its own count.
// Without room information the counter goes on from where it was.
void QvIMHeaderView::updateTimeCount() {
  const auto room = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  if (!room) return;
  timeCountForEnd_ = room->meetingEscapeTime();
}

// One clock tick. The counters advance before any delegate call, so a delegate that reads them
// sees the current tick.
void QvIMHeaderView::updateTimer() {
  ++timeCount_;
  ++timeCountForEnd_;
  if (auto delegate = actionDelegate()) delegate->qvimHeaderViewCountAction();
  if (timeCount_ % kWifiReportEvery == 0) reportWifi();
  // Equality makes the switch happen on a single tick. The replacement zone starts as not hovered,
  // so a pointer resting on the area is reported again at its next move inside.
  if (timeCount_ == kLongTimeFrom) {
    delete timeArea_;
    timeArea_ =
        new HoverZone(timeView_, QSizeF(kLongTimeWidth, kAreaHeight), [this](bool in) { hoverChanged(timeView_, in); });
    layoutViews();
  }
  timeLbl_->setStringValue(qvim_header_view::clock(timeCount_));
  // A tick used by the last-minute countdown ends here, so the delegate gets one of the two
  // countdown calls per tick, not both.
  if (watchMaxDuration()) return;
  if (auto delegate = actionDelegate()) delegate->qvimExtendViewWillEndAfterSecond();
}

std::shared_ptr<platform::dispatch::Queue> QvIMHeaderView::wifiReportQueue() {
  // Never destroyed: its thread may still run a report as the process ends.
  static const auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::createSerialQueue("qvim_header_wifi"));
  return *queue;
}

void QvIMHeaderView::reportWifi() {
  // The block captures nothing, so a report still queued when the header is destroyed can run
  // without it.
  wifiReportQueue()->async([] {
    const auto wifi = platform::net::WifiClient::shared()->defaultInterface();
    if (!wifi) return;
    qvim_header_view::log(QStringLiteral("[mac-rtc][mac-mervo] 网络信息 1、传输速率:%1(Mbps),2、信号强度：%2")
                              .arg(wifi->transmitRate, 0, 'f', 2)
                              .arg(wifi->rssiValue));
    const auto text = [](const std::optional<std::string>& value) {
      return value ? QString::fromStdString(*value) : QStringLiteral("(null)");
    };
    // The network's name and hardware address go to the Qt log, not to the flow log, which gets
    // just the rate and the signal strength.
    qInfo().noquote() << QStringLiteral("SSID: %1").arg(text(wifi->ssid));
    qInfo().noquote() << QStringLiteral("BSSID: %1").arg(text(wifi->bssid));
    qInfo().noquote() << QStringLiteral("Transmit Rate: %1").arg(wifi->transmitRate, 0, 'f', 6);
    qInfo().noquote() << QStringLiteral("Noise: %1").arg(wifi->noiseMeasurement);
    qInfo().noquote() << QStringLiteral("Signal Strength: %1").arg(wifi->rssiValue);
  });
}

// Runs at most one stage per tick: reminder, start of the last minute, or one countdown step. With
// a limit of 600 and a reminder at 300, the reminder comes at 300, the last minute starts at 540
// and the steps 59 to 0 follow on ticks 541 to 600.
bool QvIMHeaderView::watchMaxDuration() {
  if (!startMonitorMaxDuration_) return false;
  const auto delegate = actionDelegate();
  const int64_t running = timeCountForEnd_;
  // This phase is tested first and returns on both paths, so a reminder not yet given waits until
  // the countdown has reached 0.
  if (didReachLastMinuteNotified_ && !countdownZeroNotified_) {
    if (delegate && delegate->respondsToQvimHeaderViewLastMinuteCountdown()) {
      qvim_header_view::log(
          QStringLiteral("[mac-rtc][mac-ui] 触发会议最大时长最后一分钟内 倒计时:%1 秒").arg(countdown_));
      // The log line above shows the value before this step and the delegate gets the one after:
      // 60 is logged, 59 is sent.
      --countdown_;
      // If the delegate lacked the last-minute method, countdown_ was never set to 60. The step
      // then gives -1, which is raised to 0 and ends the countdown on its first tick.
      if (countdown_ <= 0) {
        countdownZeroNotified_ = true;
        countdown_ = 0;
      }
      delegate->qvimHeaderViewLastMinuteCountdown(countdown_);
      return true;
    }
    return false;
  }
  if (!willReachMaxDurationNotified_ && running >= configMeetingRemindTime_) {
    // Set even when no delegate is there to hear it, so the notice is not made up for later.
    // Returning here leaves the last-minute check to the next tick when both thresholds are
    // already passed.
    willReachMaxDurationNotified_ = true;
    if (delegate) delegate->qvimHeaderViewWillReachMeetingMaxDuration(configMeetingLimitTime_ - running);
    return false;
  }
  if (!didReachLastMinuteNotified_ && running >= configMeetingLimitTime_ - kLastMinute) {
    didReachLastMinuteNotified_ = true;
    if (delegate && delegate->respondsToQvimHeaderViewDidReachLastMinute()) {
      qvim_header_view::log(QStringLiteral("[mac-rtc] 触发会议最后一分钟倒计时"));
      countdown_ = kLastMinute;
      delegate->qvimHeaderViewDidReachLastMinute();
    }
  }
  return false;
}

// Disabled before the delegate is told, so further clicks are dropped for 250 ms from the first
// one. The delayed block holds a QPointer because the header may be gone by the time it runs.
void QvIMHeaderView::fullscreenAction() {
  fullscreenBtn_->setEnabled(false);
  if (auto delegate = actionDelegate()) delegate->qvimHeaderViewDidClickFullScreenBtn();
  QPointer<platform::ui::Button> button = fullscreenBtn_;
  platform::dispatch::mainQueue()->after(std::chrono::milliseconds(kFullScreenGuardMs), [button] {
    if (button) button->setEnabled(true);
  });
}

void QvIMHeaderView::meetingNumberClicked() {
  if (auto delegate = actionDelegate()) delegate->qvimHeaderViewDidClickMeetingInfo(pmiView_);
}

void QvIMHeaderView::hoverChanged(QWidget* element, bool inside) {
  element->setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
  qvim_header_view::setLayerBackground(element, inside ? qvim_header_view::hoverColor() : QColor(Qt::transparent));
  if (inside && element == fullscreenBtn_) {
    qvim_header_view::log(QStringLiteral("[mac-rtc][mac-mervo] head view 的旁白为：%1").arg(fullscreenBtn_->toolTip()));
  }
}

// Setting a tooltip to the text it already has may count as no change, so each is emptied and then
// restored. children() covers direct children only, so views inside the areas are not touched.
void QvIMHeaderView::setVisible(bool visible) {
  QWidget::setVisible(visible);
  for (QObject* child : children()) {
    auto* view = qobject_cast<QWidget*>(child);
    if (!view || view->toolTip().isEmpty()) continue;
    const QString tip = view->toolTip();
    view->setToolTip(QString());
    view->setToolTip(tip);
  }
}
