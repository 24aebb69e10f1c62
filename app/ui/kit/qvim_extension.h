#pragma once

#include <QPointF>
#include <QSizeF>

class QWidget;

// Frame accessors of a view, in its superview's bottom-left coordinates.
// Each setter changes one value of the frame and keeps the others. `top` is
// the origin y and `bottom` origin y + height: the names follow the values,
// not the visual edges.
namespace QvIMExtension {

double qvm_width(const QWidget* view);
void setQvm_width(QWidget* view, double value);
double qvm_height(const QWidget* view);
void setQvm_height(QWidget* view, double value);
QSizeF qvm_size(const QWidget* view);
void setQvm_size(QWidget* view, const QSizeF& value);
QPointF qvm_origin(const QWidget* view);
void setQvm_origin(QWidget* view, const QPointF& value);
double qvm_left(const QWidget* view);
void setQvm_left(QWidget* view, double value);
double qvm_top(const QWidget* view);
void setQvm_top(QWidget* view, double value);
double qvm_right(const QWidget* view);
void setQvm_right(QWidget* view, double value);
double qvm_bottom(const QWidget* view);
void setQvm_bottom(QWidget* view, double value);
double qvm_centerX(const QWidget* view);
void setQvm_centerX(QWidget* view, double value);
double qvm_centerY(const QWidget* view);
void setQvm_centerY(QWidget* view, double value);

}  // namespace QvIMExtension
