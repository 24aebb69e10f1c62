/*
 * Draws a small bar with a text, an arrow and a hover tint, and reports clicks on it to its owner.
 * setContent measures the text and derives the bar's width from it, after which layoutSubviews
 * places the children from the actual widget size. Two flags, leaveStatu_ and showStatu_, pick the
 * arrow picture through updateArrow; the first also switches the text colour and the background
 * image. A click raises showStatu_ and then runs the owner's callback, and lowering the flag again
 * is left to the owner.
 */
#include "app/ui/chat/qvim_chat_send_view.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

namespace {

QColor blueText() { return WdSDKCommonTool::colorFromString("1E64FF"); }

QString arrowImageName(bool show, bool leave) {
  if (show) return leave ? QStringLiteral("qvim_chat_leave_up") : QStringLiteral("qvim_chat_message_up");
  return leave ? QStringLiteral("qvim_chat_leave_down") : QStringLiteral("qvim_chat_message_down");
}

}  // namespace

QvIMChatSendView::QvIMChatSendView(QWidget* parent) : QWidget(parent) {
  // The widget is still hidden here, so Qt holds the resize event back until it is shown.
  // layoutSubviews uses the children without null checks and relies on createSubview having run by
  // then.
  resize(static_cast<int>(currentWidth_), static_cast<int>(kHeight));
  bgArea_ = new platform::ui::TrackingArea(this, QRectF(0, 0, currentWidth_, kHeight));
  bgArea_->setOnEnter([this] { mouseEntered(); });
  bgArea_->setOnExit([this] { mouseExited(); });
  createSubview();
}

QvIMChatSendView::~QvIMChatSendView() = default;

void QvIMChatSendView::createSubview() {
  // Siblings stack in order of creation: the image lies under the text, and clickButton_, made
  // last, covers the whole bar and takes the clicks.
  bgImage_ = new platform::ui::ImageView(this);
  qvim_chrome::showImageNamed(bgImage_, QStringLiteral("qvim_chat_leave_bg"));
  bgImage_->hide();
  detailTextField_ = new NSLabel(this);
  detailTextField_->setFont(platform::ui::systemFont(kTextFont));
  detailTextField_->setTextColor(blueText());
  detailTextField_->setDrawsBackground(false);
  detailTextField_->setText(QStringLiteral("所有人"));
  arrowImage_ = new platform::ui::ImageView(this);
  qvim_chrome::showImageNamed(arrowImage_, arrowImageName(false, false));
  clickButton_ = new platform::ui::Button(this);
  clickButton_->setAction([this] { moreClickAction(clickButton_); });
  layoutSubviews();
}

void QvIMChatSendView::layoutSubviews() {
  const int w = width();
  const int h = height();
  bgImage_->setGeometry(rect());
  // For a width of 64 the arrow starts at 48 and the label runs from 8 to 46, which leaves 38
  // points for a text measured at 36.
  const int arrowX = static_cast<int>(w - kArrowInset - kArrowSize);
  arrowImage_->setGeometry(arrowX, static_cast<int>((h - kArrowSize) / 2), static_cast<int>(kArrowSize),
                           static_cast<int>(kArrowSize));
  const int textRight = arrowX - 2;
  detailTextField_->setGeometry(static_cast<int>(kTextInset), static_cast<int>((h - kTextHeight) / 2),
                                std::max(0, textRight - static_cast<int>(kTextInset)), static_cast<int>(kTextHeight));
  clickButton_->setGeometry(rect());
}

void QvIMChatSendView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void QvIMChatSendView::paintEvent(QPaintEvent*) {
  if (background_.alpha() == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(path, background_);
}

void QvIMChatSendView::setContent(const QString& text) {
  content_ = text;
  detailTextField_->setText(text);
  const platform::ui::AttributedString measured(text, platform::ui::systemFont(kTextFont), blueText());
  currentWidth_ = platform::ui::TextField::textWidth(measured) + kExtraWidth;
  updateTrackingAreas();
  // Whole pixels, rounded up so the measured text never truncates.
  resize(static_cast<int>(std::ceil(currentWidth_)), height());
  // A resize to the same size sends no event, and a hidden widget gets its event late, so the
  // children are placed here as well.
  layoutSubviews();
}

void QvIMChatSendView::updateTrackingAreas() { bgArea_->setZone(QRectF(0, 0, currentWidth_, kHeight)); }

void QvIMChatSendView::setLeaveStatu(bool leave) {
  if (leave == leaveStatu_) return;
  leaveStatu_ = leave;
  bgImage_->setVisible(leave);
  detailTextField_->setTextColor(leave ? QColor(Qt::white) : blueText());
  updateArrow();
}

void QvIMChatSendView::setShowStatu(bool show) {
  if (show == showStatu_) return;
  showStatu_ = show;
  updateArrow();
}

void QvIMChatSendView::updateArrow() { qvim_chrome::showImageNamed(arrowImage_, arrowImageName(showStatu_, leaveStatu_)); }

void QvIMChatSendView::moreClickAction(QWidget* sender) {
  // Set before the callback runs, so a callback that clears the flag has the last word.
  setShowStatu(true);
  if (clickAction_) clickAction_(sender);
}

void QvIMChatSendView::mouseEntered() {
  if (leaveStatu_) return;
  QColor tint(Qt::black);
  tint.setAlphaF(kHoverAlpha);
  background_ = tint;
  update();
}

void QvIMChatSendView::mouseExited() {
  if (leaveStatu_) return;
  background_ = Qt::transparent;
  update();
}
