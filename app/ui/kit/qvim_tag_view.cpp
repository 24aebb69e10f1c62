/*
 * Keeps a fixed-height label centred in a bordered box and lays it out again whenever the text or
 * the box size changes.
 */
#include "app/ui/kit/qvim_tag_view.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"

#include <cmath>

QvIMTagView::QvIMTagView(const QRect& frame, QWidget* parent) : platform::ui::Box(parent) {
  setGeometry(frame);
  taglbl_ = new NSLabel(QRect(0, 0, kLabelWidth, kLabelHeight), this);
  setBorder(kBorderWidth, borderColor());
  setCornerRadius(kCornerRadius);
  setClipsToBounds(true);
  layoutLabel();
}

void QvIMTagView::setTagstr(const platform::ui::AttributedString& tagstr) {
  tagstr_ = tagstr;
  taglbl_->setAttributedStringValue(tagstr);
  layoutLabel();
}

QColor QvIMTagView::borderColor() {
  // Filled on first read. The constructor reads it for the border, so the default is in place
  // before a caller can set another colour.
  if (!borderColor_) borderColor_ = QvIMColor::_ffc229();
  return *borderColor_;
}

void QvIMTagView::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutLabel();
}

// Centred; once it has text it is as wide as the text, as its constraints say.
void QvIMTagView::layoutLabel() {
  const int labelWidth =
      tagstr_.empty() ? kLabelWidth : static_cast<int>(std::ceil(platform::ui::TextField::textWidth(tagstr_)));
  // A 120 x 24 tag without text puts the 88 x 16 label at (16, 4).
  taglbl_->setGeometry((width() - labelWidth) / 2, (height() - kLabelHeight) / 2, labelWidth, kLabelHeight);
}
