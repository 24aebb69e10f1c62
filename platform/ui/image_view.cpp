/*
 * Loads named PNG images and paints one centred in a widget with its proportions kept. Setting a
 * new image only schedules a repaint; scaling happens on each paint from the stored pixmap.
 */
#include "platform/ui/image_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>

namespace platform::ui {

QPixmap imageNamed(const QString& name) {
  const QString file = name + QStringLiteral(".png");
  const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/corandel/images/") + file;
  // The installed file wins over the compiled-in one of the same name.
  if (QFile::exists(installed)) return QPixmap(installed);
  const QString compiled = QStringLiteral(":/images/") + file;
  if (QFile::exists(compiled)) return QPixmap(compiled);
  return {};
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ImageView::setImage(const QPixmap& image) {
  image_ = image;
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 200 x 100 image in a 100 x 100 widget becomes 100 x 50 and is drawn at y 25.
  const QSizeF size = image_.deviceIndependentSize().scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  painter.drawPixmap(target, image_, QRectF(image_.rect()));
}

}  // namespace platform::ui
