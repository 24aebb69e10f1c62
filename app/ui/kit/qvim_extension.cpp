/*
 * Reads and writes single values of a view's frame in bottom-left coordinates. Getters convert the
 * current frame on each call, and setters go through one helper that reads the frame, changes it
 * and writes it back, so nothing is stored between calls. Setters of an edge, a centre or the
 * origin move the view at a fixed size; those of width, height and size keep the origin.
 */
#include "app/ui/kit/qvim_extension.h"

#include "platform/ui/geometry.h"

#include <QRectF>

namespace QvIMExtension {
namespace {

using platform::ui::appKitFrame;
using platform::ui::setAppKitFrame;

// The change works on a local copy, so the view is touched by a single write after the new frame
// is complete.
template <class Change>
void change(QWidget* view, Change&& apply) {
  QRectF frame = appKitFrame(view);
  apply(frame);
  setAppKitFrame(view, frame);
}

}  // namespace

double qvm_width(const QWidget* view) { return appKitFrame(view).width(); }
void setQvm_width(QWidget* view, double value) { change(view, [&](QRectF& f) { f.setWidth(value); }); }
double qvm_height(const QWidget* view) { return appKitFrame(view).height(); }
// The origin stays where it is; in flipped Qt terms the top edge moves.
void setQvm_height(QWidget* view, double value) { change(view, [&](QRectF& f) { f.setHeight(value); }); }
QSizeF qvm_size(const QWidget* view) { return appKitFrame(view).size(); }
void setQvm_size(QWidget* view, const QSizeF& value) { change(view, [&](QRectF& f) { f.setSize(value); }); }
QPointF qvm_origin(const QWidget* view) { return appKitFrame(view).topLeft(); }
// moveTopLeft keeps the size; setTopLeft would hold the opposite corner and resize the frame
// instead.
void setQvm_origin(QWidget* view, const QPointF& value) { change(view, [&](QRectF& f) { f.moveTopLeft(value); }); }
double qvm_left(const QWidget* view) { return appKitFrame(view).x(); }
void setQvm_left(QWidget* view, double value) { change(view, [&](QRectF& f) { f.moveLeft(value); }); }
double qvm_top(const QWidget* view) { return appKitFrame(view).y(); }
void setQvm_top(QWidget* view, double value) { change(view, [&](QRectF& f) { f.moveTop(value); }); }
double qvm_right(const QWidget* view) { return appKitFrame(view).x() + appKitFrame(view).width(); }
// For a frame 30 wide, a right edge of 100 gives a left edge of 70.
void setQvm_right(QWidget* view, double value) { change(view, [&](QRectF& f) { f.moveLeft(value - f.width()); }); }
double qvm_bottom(const QWidget* view) { return appKitFrame(view).y() + appKitFrame(view).height(); }
// QRectF calls the smaller y its top. With y growing upwards that is the origin, so the height is
// subtracted from the value to reach it.
void setQvm_bottom(QWidget* view, double value) { change(view, [&](QRectF& f) { f.moveTop(value - f.height()); }); }
double qvm_centerX(const QWidget* view) { return appKitFrame(view).x() + appKitFrame(view).width() / 2; }
void setQvm_centerX(QWidget* view, double value) {
  // The half stays fractional: a width of 25 centred on 100 gives a left edge of 87.5.
  change(view, [&](QRectF& f) { f.moveLeft(value - f.width() / 2); });
}
double qvm_centerY(const QWidget* view) { return appKitFrame(view).y() + appKitFrame(view).height() / 2; }
void setQvm_centerY(QWidget* view, double value) {
  change(view, [&](QRectF& f) { f.moveTop(value - f.height() / 2); });
}

}  // namespace QvIMExtension
