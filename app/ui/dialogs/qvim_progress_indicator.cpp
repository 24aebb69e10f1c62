/*
 * Draws a ring of twelve spokes around the widget's centre and turns it by advancing step_ on a
 * timer. The timer is also the on/off state: paintEvent() draws nothing unless it runs, so
 * starting and stopping both ask for a repaint.
 */
#include "app/ui/dialogs/qvim_progress_indicator.h"

#include <QPainter>

#include <algorithm>

QvIMProgressIndicator::QvIMProgressIndicator(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(kStepMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Wraps from 11 back to 0, so one turn takes 12 * 80 = 960 ms.
    step_ = (step_ + 1) % kSpokes;
    update();
  });
}

void QvIMProgressIndicator::startAnimation() {
  timer_.start();
  update();
}

void QvIMProgressIndicator::stopAnimation() {
  timer_.stop();
  update();
}

void QvIMProgressIndicator::paintEvent(QPaintEvent*) {
  if (!isAnimating()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::min(width(), height()) / 2.0;
  const double inner = radius * 0.45;
  const double thickness = std::max(1.5, radius * 0.16);
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at the current step is darkest; the ones behind it fade out.
    const int age = (step_ - i + kSpokes) % kSpokes;
    QColor color(0, 0, 0);
    // Opacity runs from 0.85 at age 0 down to about 0.16 at age 11, so the oldest spoke stays
    // faintly visible.
    color.setAlphaF(0.75 * (1.0 - double(age) / kSpokes) + 0.1);
    painter.setPen(QPen(color, thickness, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(360.0 * i / kSpokes);
    // The round cap adds half the thickness, so the line stops that much short and its tip just
    // touches the radius.
    painter.drawLine(QPointF(0, -inner), QPointF(0, -radius + thickness / 2));
    painter.restore();
  }
}
