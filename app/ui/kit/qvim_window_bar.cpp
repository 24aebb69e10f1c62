/*
 * Draws a filled strip with a fixed-size title label that is recentred on every resize; a new
 * title changes only the text, not the label's geometry.
 */
#include "app/ui/kit/qvim_window_bar.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/fonts.h"

QvIMWindowBar::QvIMWindowBar(const QRect& frame, QWidget* parent) : platform::ui::Box(parent) {
  setGeometry(frame);
  setFillColor(QvIMColor::_f5f5f5());
  titleLbl_ = new NSLabel(QRect(0, 0, kTitleWidth, kHeight), this);
  titleLbl_->setFont(platform::ui::systemFont(kTitleFontSize, QFont::Bold));
  titleLbl_->setTextColor(QvIMColor::_black086());
  // A window title reads from the middle of the bar.
  titleLbl_->setTextAlignment(Qt::AlignHCenter);
  layoutTitle();
}

void QvIMWindowBar::setTitle(const QString& title) {
  title_ = title;
  titleLbl_->setText(title);
}

void QvIMWindowBar::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutTitle();
}

void QvIMWindowBar::layoutTitle() {
  // A 940-wide bar puts the 300-wide label at x = 320. Below 300 the offset turns negative and the
  // label overhangs both ends.
  titleLbl_->move((width() - titleLbl_->width()) / 2, (height() - titleLbl_->height()) / 2);
}
