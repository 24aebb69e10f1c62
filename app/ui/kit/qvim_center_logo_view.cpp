/*
 * Keeps one text field centred in a clipped box. A new font or a shown text resizes the field to
 * its size hint and then recentres it, while a resize of the box only recentres. The field is made
 * on first access, which the constructor already triggers.
 */
#include "app/ui/kit/qvim_center_logo_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "platform/ui/text_field.h"

QvIMCenterLogoView::QvIMCenterLogoView(QWidget* parent) : platform::ui::Box(parent) {
  setClipsToBounds(true);
  logoText();
}

platform::ui::TextField* QvIMCenterLogoView::logoText() {
  if (!logoText_) {
    logoText_ = new platform::ui::TextField(this);
    logoText_->setDrawsBackground(false);
    logoText_->setAlignment(Qt::AlignHCenter);
    centreText();
  }
  return logoText_;
}

void QvIMCenterLogoView::setLogoString(const QString& logoString) {
  logoString_ = logoString;
  if (WdSDKCommonTool::isNULL(logoString.toStdString())) return;
  logoText()->setStringValue(logoString);
  sizeToFit();
}

void QvIMCenterLogoView::setLogoColor(const QColor& logoColor) {
  logoColor_ = logoColor;
  logoText()->setTextColor(logoColor);
}

void QvIMCenterLogoView::setLogoFont(const QFont& logoFont) {
  logoFont_ = logoFont;
  logoText()->setFont(logoFont);
  sizeToFit();
}

void QvIMCenterLogoView::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  centreText();
}

void QvIMCenterLogoView::sizeToFit() {
  logoText()->resize(logoText_->sizeHint());
  centreText();
}

void QvIMCenterLogoView::centreText() {
  if (!logoText_) return;
  // Integer division: in a box 40 wide, a text 25 wide starts at 7. A text larger than the box
  // gets a negative offset and is clipped on both sides.
  logoText_->move((width() - logoText_->width()) / 2, (height() - logoText_->height()) / 2);
}
