/*
 * Shows a fixed-size card with the time left, written once when the card is built; nothing here
 * counts down. The static function parents the card and hands followSuperview the closure that
 * centres it horizontally, while the constructor places the text and the close button inside. The
 * close button and the owner both end it through dismissSelf().
 */
#include "app/ui/dialogs/qvim_discout_toast_view.h"

#include "app/ui/kit/qvim_color.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

QvIMDiscoutToastView* QvIMDiscoutToastView::showTipInfoWithTime(long time, QWidget* view) {
  // Without a parent no card is made, so callers must expect nullptr.
  if (!view) return nullptr;
  auto* notice = new QvIMDiscoutToastView(time);
  notice->setParent(view);
  // The closure can outlive the card; the QPointer turns null on deletion and the closure then
  // does nothing.
  QPointer<QvIMDiscoutToastView> self(notice);
  platform::ui::followSuperview(notice, view, [self, view] {
    if (self) self->setGeometry((view->width() - kWidth) / 2, kTop, kWidth, kHeight);
  });
  notice->show();
  notice->raise();
  return notice;
}

QvIMDiscoutToastView::QvIMDiscoutToastView(long time) : time_(time) {
  setFillColor(Qt::white);
  setCornerRadius(kCornerRadius);
  setShadow(QColor::fromRgbF(0, 0, 0, kShadowAlpha), QPointF(0, 0), kShadowBlur);
  text_ = new platform::ui::TextField(this);
  text_->setFont(systemFont(kFontSize, QFont::Medium));
  text_->setTextColor(QvIMColor::_black086());
  text_->setStringValue(QString::fromUtf8(kFormat).arg(timeText(time)));
  close_ = new platform::ui::Button(this);
  close_->setAttributedTitle(AttributedString(QStringLiteral("\u2715"), systemFont(kFontSize - 2), QvIMColor::_black046()));
  close_->setAction([this] { dismissSelf(); });
  resize(kWidth, kHeight);
  layoutSubviews();
}

QString QvIMDiscoutToastView::timeText(long seconds) {
  const long shown = std::max(0L, seconds);
  // Adding 59 before dividing rounds up: 61 seconds give 120 / 60 = 2 minutes, 600 give exactly
  // 10, while 59 stay seconds. Negative input was raised to 0 above.
  if (shown >= kMinute) return QStringLiteral("%1分钟").arg((shown + kMinute - 1) / kMinute);
  return QStringLiteral("%1秒").arg(shown);
}

void QvIMDiscoutToastView::layoutSubviews() {
  const int closeLeft = kWidth - kCloseRightInset - kCloseSize;
  close_->setGeometry(closeLeft, (kHeight - kCloseSize) / 2, kCloseSize, kCloseSize);
  const int textHeight = int(std::ceil(text_->fittingHeight(0)));
  // Clear of the close button on both sides, so the text stays centred.
  const int side = kWidth - closeLeft + kTextInset / 4;
  // The close button starts at 320 - 12 - 16 = 292, so each side keeps 28 + 4 = 32 and the text
  // gets 256.
  text_->setGeometry(side, (kHeight - textHeight) / 2, kWidth - 2 * side, textHeight);
  text_->setAlignment(Qt::AlignHCenter);
}

void QvIMDiscoutToastView::dismissSelf() { platform::ui::removeFromSuperview(this); }
