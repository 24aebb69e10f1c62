/*
 * Shows a warning card whose text counts down once a second and which closes at zero or by its
 * button. createWithDetail() builds the views and fixes the card height; showAlertOnVC() starts
 * the timer and chooses between a sheet and a separate window. Each tick lowers originCount_ and
 * rebuilds the text from detailStr_, which stays unchanged as the template. Button and countdown
 * both end in finish(), where ended_ limits the owner's callback to one call.
 */
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"

#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include "app/ui/kit/qvim_color.h"

#include <QDebug>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

platform::ui::AttributedString styledText(const QString& text) {
  return AttributedString(text, systemFont(QvIMSensitiveAlertCtrl::kTextFontSize), Qt::black);
}

// Drawn while the resource images are missing, so the close button can be
// found and the warning reads as one.
QPixmap sensitiveCloseImage() {
  QPixmap image = platform::ui::imageNamed(QStringLiteral("qvim_alert_close"));
  if (!image.isNull()) return image;
  constexpr int kSide = 40;
  image = QPixmap(kSide, kSide);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QvIMColor::_black046(), 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(12, 12), QPointF(28, 28));
  painter.drawLine(QPointF(28, 12), QPointF(12, 28));
  return image;
}

QPixmap warningImage() {
  QPixmap image = platform::ui::imageNamed(QStringLiteral("qvim_alert_sensitive"));
  if (!image.isNull()) return image;
  constexpr int kSide = 60;
  image = QPixmap(kSide, kSide);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QvIMColor::_ff7700());
  painter.drawEllipse(QRectF(2, 2, kSide - 4, kSide - 4));
  painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(30, 15), QPointF(30, 35));
  // With a 6 wide round-cap pen a single point comes out as a round dot, the foot of the
  // exclamation mark.
  painter.drawPoint(QPointF(30, 46));
  return image;
}

}  // namespace

std::shared_ptr<QvIMSensitiveAlertCtrl> QvIMSensitiveAlertCtrl::createWithDetail(const QString& detail, long time,
                                                                               ActionBlock action) {
  std::shared_ptr<QvIMSensitiveAlertCtrl> alert(new QvIMSensitiveAlertCtrl);
  alert->detailStr_ = detail;
  alert->originCount_ = time;
  alert->actionBlock_ = std::move(action);
  // Must come after the assignments above: it builds the first text and the card height from
  // detailStr_ and originCount_.
  alert->setupSubview();
  return alert;
}

QvIMSensitiveAlertCtrl::~QvIMSensitiveAlertCtrl() {
  if (timer_) timer_->cancel();
  qInfo().noquote() << QStringLiteral(" sensitive is dealloc ");
}

QWidget* QvIMSensitiveAlertCtrl::loadView() {
  auto* root = new QWidget;
  root->resize(kRootWidth, kRootHeight);
  return root;
}

void QvIMSensitiveAlertCtrl::setupSubview() {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  closeBtn_ = new platform::ui::Button(contentView_);
  closeBtn_->setImage(sensitiveCloseImage());
  closeBtn_->setAction([this] { closeAction(); });
  iconView_ = new platform::ui::ImageView(contentView_);
  iconView_->setImage(warningImage());

  detailT_ = new platform::ui::TextField(contentView_);
  detailT_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  detailT_->setMaximumNumberOfLines(kTextMaxLines);
  // Literal replacement: the service's text must never act as a format.
  QString first = detailStr_;
  // Only the local copy is filled in. For "（%s）" and 5 the first text is "（5）", while the ticks
  // start again from the template and replace the run "%s" itself, giving "（4S）".
  first.replace(QStringLiteral("%s"), QString::number(originCount_));
  showText(first);

  // The card keeps the height of the first text; ticks only change digits.
  const int textWidth = kCardWidth - 2 * kTextSideInset;
  // Rounded up so a fractional line height is not cut off. A text needing 15.2 gives 16 + 100 =
  // 116; the icon and gaps take 74 above it and 16 below, which leaves the field 26, ten more than
  // the text needs.
  cardHeight_ = int(std::ceil(platform::ui::TextField::textHeight(
                    styledText(first), textWidth, platform::ui::LineBreakMode::kWordWrapping))) +
                kCardExtraHeight;

  // Turns null when the root is destroyed, so a late layout callback does nothing instead of
  // reaching for views that went with it.
  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

QSize QvIMSensitiveAlertCtrl::cardSize() const { return QSize(kCardWidth, cardHeight_); }

// Centres the card in whatever size the root has now and places its children in card coordinates.
// In the initial 300 wide root the card starts at x = (300 - 260) / 2 = 20; once the root has the
// card's own size it starts at 0. The views must still exist when this is called.
void QvIMSensitiveAlertCtrl::layoutCard() {
  QWidget* root = view();
  const QSize card = cardSize();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  closeBtn_->setGeometry(kCardWidth - kCloseRightInset - kCloseSize, kCloseTop, kCloseSize, kCloseSize);
  iconView_->setGeometry((kCardWidth - kIconSize) / 2, kIconTop, kIconSize, kIconSize);
  const int textTop = kIconTop + kIconSize + kTextGap;
  detailT_->setGeometry(kTextSideInset, textTop, kCardWidth - 2 * kTextSideInset,
                        std::max(0, card.height() - kTextBottomInset - textTop));
}

void QvIMSensitiveAlertCtrl::showText(const QString& text) {
  // The field is gone once the view has been destroyed, yet the countdown keeps calling here until
  // it ends.
  if (detailT_) detailT_->setAttributedStringValue(styledText(text));
}

QString QvIMSensitiveAlertCtrl::countdownText(const QString& detail, long count) {
  static const QRegularExpression fullWidth(QStringLiteral("\\（(.*?)\\）"));
  static const QRegularExpression ascii(QStringLiteral("\\((.*?)\\)"));
  if (!fullWidth.isValid()) {
    qWarning().noquote() << QStringLiteral("Regex error: %1").arg(fullWidth.errorString());
    return detail;
  }
  QRegularExpressionMatchIterator matches = fullWidth.globalMatch(detail);
  // ASCII parentheses count only when there is no full-width pair at all, so "(A)会议（3S）后结束" keeps
  // its "(A)". An empty full-width pair is a match too and also rules the ASCII ones out.
  if (!matches.hasNext()) matches = ascii.globalMatch(detail);
  const QString replacement = QString::number(count) + QLatin1Char('S');
  // Matches are read from detail while the edits go to this copy, so the iterator never walks over
  // changed text. Each captured run is replaced wherever it occurs: with two runs "5S" the first
  // pass changes both and the second finds nothing left.
  QString text = detail;
  while (matches.hasNext()) {
    const QString captured = matches.next().captured(1);
    // Replacing an empty run would put the count between every character.
    if (captured.isEmpty()) continue;
    text.replace(captured, replacement);
  }
  return text;
}

void QvIMSensitiveAlertCtrl::showAlertOnVC(const std::shared_ptr<platform::ui::ViewController>& controller) {
  // The main queue runs the handler on the same thread as the widgets it updates.
  timer_ = platform::dispatch::createTimerSource(platform::dispatch::mainQueue());
  const auto tick = std::chrono::seconds(kTickSeconds);
  // The first delay equals the interval, so the opening text stays for a full second before the
  // first tick.
  timer_->setTimer(tick, tick, platform::dispatch::Duration::zero());
  // The running countdown keeps the alert alive, as a scheduled timer does.
  auto self = std::static_pointer_cast<QvIMSensitiveAlertCtrl>(shared_from_this());
  timer_->setEventHandler([self] { self->discountAction(); });
  timer_->resume();

  layoutCard();
  // The size is set before either kind of presentation, so that the view is shown at card size and
  // not at the larger root size.
  setPreferredContentSize(QSizeF(cardSize()));
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMSensitiveAlertCtrl::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(cardSize()), QString(), true); }

void QvIMSensitiveAlertCtrl::dismiss() {
  // A true result means the alert had its own window and that is now closing; otherwise it is
  // dismissed as a sheet.
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMSensitiveAlertCtrl::releaseTimer() {
  if (!timer_) return;
  timer_->cancel();
  // Clearing the pointer makes isCounting() false and turns a second release into a no-op.
  timer_.reset();
}

void QvIMSensitiveAlertCtrl::finish() {
  // The timer's handler may hold the last reference, and members are still used after the timer is
  // released.
  auto keep = shared_from_this();
  releaseTimer();
  if (!ended_) {
    // Set before the callback runs, so a callback that closes the alert again cannot trigger a
    // second report. The owner hears of the end before the alert is dismissed.
    ended_ = true;
    if (actionBlock_) actionBlock_();
  }
  dismiss();
}

void QvIMSensitiveAlertCtrl::closeAction() { finish(); }

void QvIMSensitiveAlertCtrl::discountAction() {
  // Needed here as well as in finish(), because the text is written after finish() has returned
  // and dropped its own reference.
  auto keep = shared_from_this();
  const long before = originCount_--;
  // The old value 1 means the count has just reached 0. From 2, the first tick shows "1S" and goes
  // on; the second finishes and then still writes "0S".
  if (before == 1) finish();
  showText(countdownText(detailStr_, originCount_));
}
