/*
 * Fills its area with black and shows an image with a caption under it. Both children are made
 * once in the constructor, and each resize places them anew from the view's current size.
 */
#include "app/ui/kit/qvim_loading_view.h"

#include "app/ui/kit/ns_label.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

#include <cmath>

QvIMLoadingView::QvIMLoadingView() { createSubview(); }

void QvIMLoadingView::createSubview() {
  setFillColor(Qt::black);
  image_ = new platform::ui::ImageView(this);
  image_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_waitroom_enter")));
  label_ = new NSLabel(this);
  label_->setFont(platform::ui::systemFont(kFontSize));
  label_->setTextColor(QColor::fromRgbF(1, 1, 1, kTextAlpha));
  label_->setText(QStringLiteral("正在进入会议"));
}

void QvIMLoadingView::resizeEvent(QResizeEvent* event) {
  Box::resizeEvent(event);
  // Placed relative to the middle: at height 400 the image spans 175 to 195 and the text starts at
  // 211.
  const int imageTop = height() / 2 - kImageAboveCentre - kImageHeight;
  image_->setGeometry((width() - kImageWidth) / 2, imageTop, kImageWidth, kImageHeight);
  // Rounded up so that a fractional text width does not cut off the last character.
  const int textWidth = int(std::ceil(platform::ui::TextField::textWidth(label_->attributedStringValue())));
  label_->setGeometry((width() - textWidth) / 2, imageTop + kImageHeight + kTextGap, textWidth, kTextHeight);
}

void QvIMLoadingView::dismissSelf() { platform::ui::removeFromSuperview(this); }
