/*
 * Builds one selectable row and passes a click on to the owner together with the row's item. The
 * button lies over the label and the check mark and takes the clicks for the whole row;
 * resizeEvent() keeps the three aligned.
 */
#include "app/ui/dialogs/qvim_extend_cell.h"

#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "app/ui/kit/qvim_color.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Drawn while the resource image is missing, so the choice stays visible.
QPixmap checkMarkImage() {
  QPixmap image = platform::ui::imageNamed(QStringLiteral("qvim_extend_select"));
  if (!image.isNull()) return image;
  constexpr int kSide = 32;
  image = QPixmap(kSide, kSide);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QvIMColor::_1e64ff(), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(5, 17);
  path.lineTo(13, 25);
  path.lineTo(27, 8);
  painter.drawPath(path);
  return image;
}

}  // namespace

QvIMExtendCell::QvIMExtendCell(QWidget* parent)
    : QWidget(parent),
      checkbox_(new platform::ui::ImageView(this)),
      title_(new platform::ui::TextField(this)),
      button_(new platform::ui::Button(this)) {
  checkbox_->setImage(checkMarkImage());
  // A row starts unselected; its owner shows the mark through checkbox() and fills the label
  // through title().
  checkbox_->hide();
  title_->setFont(platform::ui::systemFont(kTitleFontSize));
  title_->setTextColor(QColor::fromRgbF(0, 0, 0, kTitleAlpha));
  button_->setAction([this] { clickAction(); });
  button_->raise();
  resize(kWidth, kHeight);
}

void QvIMExtendCell::clickAction() {
  if (!action_) return;
  // The lock keeps the item alive during the call; if the item is gone, the click does nothing.
  if (auto item = model_.lock()) action_(item);
}

void QvIMExtendCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  checkbox_->setGeometry(width() - kCheckRightInset - kCheckSize, (height() - kCheckSize) / 2, kCheckSize, kCheckSize);
  // At the default width the mark starts at 228 - 12 - 16 = 200, so the label runs from 12 to 200
  // and is 188 wide.
  title_->setGeometry(kTitleLeftInset, (height() - kTitleHeight) / 2, checkbox_->x() - kTitleLeftInset, kTitleHeight);
  button_->setGeometry(rect());
}
