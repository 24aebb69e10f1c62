/*
 * Builds a pane where a check box and a clickable label control one option. The stored value is
 * read once, at construction; after that a finished click on either widget goes through toggle(),
 * which stores the new value, updates the cached flag and swaps the image. Hovering over either
 * widget changes the image only, never the option.
 */
#include "app/ui/kit/qvim_setting_common_view.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/button.h"
#include "platform/ui/click_gesture_recognizer.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace {

// Drawn in place of a check box image the installation lacks, so the option
// stays visible and its state readable.
QPixmap drawnCheckbox(const QString& name) {
  // Painted at twice the logical size: the coordinates below are in 20-unit space on a 40-pixel
  // pixmap, where the box starts at 1.5 and is 20 - 2 * 1.5 = 17 wide.
  constexpr int kScale = 2;
  constexpr double kInset = 1.5;
  constexpr double kRadius = 4;
  const int side = QvIMSettingCommonView::kCheckboxSize * kScale;
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(kScale, kScale);
  const QRectF box(kInset, kInset, QvIMSettingCommonView::kCheckboxSize - 2 * kInset,
                   QvIMSettingCommonView::kCheckboxSize - 2 * kInset);
  // The state is read back from the image name; a name that is neither the selected nor the hover
  // one gives the plain empty box.
  const bool on = name == QLatin1String(QvIMSettingCommonView::kImageSelected);
  const bool hover = name == QLatin1String(QvIMSettingCommonView::kImageHover);
  painter.setPen(QPen(on || hover ? QvIMColor::_1e64ff() : QvIMColor::_black046(), 1.2));
  painter.setBrush(on ? QBrush(QvIMColor::_1e64ff()) : QBrush(Qt::white));
  painter.drawRoundedRect(box, kRadius, kRadius);
  if (on) {
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(5.5, 10.2), QPointF(8.6, 13.2), QPointF(14.5, 7)}));
  }
  painter.end();
  // Set only after painting: a painter opened on a pixmap that already has this ratio scales by it
  // too, and the explicit scale would then apply twice.
  pixmap.setDevicePixelRatio(kScale);
  return pixmap;
}

}  // namespace

QvIMSettingCommonView::QvIMSettingCommonView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  buttonState_ = WdSDKCommonTool::getScreenShareNeedFull();

  checkbox_ = new platform::ui::Button(this);
  checkbox_->setGeometry(kCheckboxLeft, kCheckboxTop, kCheckboxSize, kCheckboxSize);
  checkbox_->setAction([this] { onCheckbox(); });
  showCheckboxImage(buttonState_ ? kImageSelected : kImageUnselected);
  btnArea_ = new platform::ui::TrackingArea(checkbox_);
  btnArea_->setOnEnter([this] { mouseEntered(); });
  btnArea_->setOnExit([this] { mouseExited(); });

  label_ = new NSLabel(this);
  // An inert label would not see the pointer; this one takes hovers and clicks.
  label_->setEnabled(true);
  label_->setFont(platform::ui::systemFont(kLabelFontSize));
  label_->setTextColor(QvIMColor::_black086());
  label_->setText(QString::fromUtf8(kOptionText));
  // Rounded up, because cutting a fractional width down could leave the text without room for its
  // end.
  const int labelWidth = static_cast<int>(std::ceil(platform::ui::TextField::textWidth(label_->attributedStringValue())));
  // The left edge is 40 + 20 + 8 = 68 and the top 24 + (20 - 18) / 2 = 25, which centres the label
  // on the check box.
  label_->setGeometry(kCheckboxLeft + kCheckboxSize + kLabelGap, kCheckboxTop + (kCheckboxSize - kLabelHeight) / 2,
                      labelWidth, kLabelHeight);
  textArea_ = new platform::ui::TrackingArea(label_);
  textArea_->setOnEnter([this] { mouseEntered(); });
  textArea_->setOnExit([this] { mouseExited(); });
  new platform::ui::ClickGestureRecognizer(label_, [this](int state) { onClickText(state); });
}

void QvIMSettingCommonView::onCheckbox() { toggle(); }

void QvIMSettingCommonView::onClickText(int recognizerState) {
  if (recognizerState == kGestureRecognizerStateEnded) toggle();
}

void QvIMSettingCommonView::toggle() {
  const bool state = !buttonState_;
  WdSDKCommonTool::setScreenShareNeedFull(state);
  buttonState_ = state;
  showCheckboxImage(state ? kImageSelected : kImageUnselected);
}

// Hovering hints at the check only while the option is off.
void QvIMSettingCommonView::mouseEntered() {
  if (!buttonState_) showCheckboxImage(kImageHover);
}

void QvIMSettingCommonView::mouseExited() {
  // With the option on, entering changed nothing, so there is nothing to restore. The same test
  // keeps the selected image when a click turned the option on under the pointer.
  if (!buttonState_) showCheckboxImage(kImageUnselected);
}

void QvIMSettingCommonView::showCheckboxImage(const char* name) {
  checkboxImageName_ = QString::fromLatin1(name);
  const QPixmap image = platform::ui::imageNamed(checkboxImageName_);
  checkbox_->setImage(image.isNull() ? drawnCheckbox(checkboxImageName_) : image);
}
