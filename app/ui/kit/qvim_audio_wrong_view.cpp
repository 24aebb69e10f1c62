/*
 * Builds the warning's card, text and arrow once in the constructor and places them on every
 * resize, so they have no useful geometry before the first one.
 */
#include "app/ui/kit/qvim_audio_wrong_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"

QvIMAudioWrongView::QvIMAudioWrongView() { createSubview(); }

void QvIMAudioWrongView::createSubview() {
  card_ = new platform::ui::Box(this);
  card_->setCornerRadius(kCardRadius);
  card_->setClipsToBounds(true);
  card_->setFillColor(WdSDKCommonTool::colorFromString("007AFF"));
  label_ = new NSLabel(card_);
  label_->setFont(platform::ui::systemFont(kFontSize));
  label_->setTextColor(Qt::white);
  label_->setTextAlignment(Qt::AlignHCenter);
  label_->setText(QStringLiteral("音频传输异常，请尝试切换或重启麦克风"));
  arrow_ = new platform::ui::ImageView(this);
  arrow_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_foot_blueArrow")));
}

void QvIMAudioWrongView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  card_->setGeometry(0, 0, width(), kCardHeight);
  // Centres the text in the card: (36 - 16) / 2 = 10 from the top.
  label_->setGeometry(0, (kCardHeight - kTextHeight) / 2, width(), kTextHeight);
  // Measured from the view's bottom while the card hangs from the top, so they meet when the
  // height is 44.
  arrow_->setGeometry(kArrowLeft, height() - kArrowHeight, kArrowWidth, kArrowHeight);
}
