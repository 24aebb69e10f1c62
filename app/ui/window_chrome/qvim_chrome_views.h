/*
 * Adds a painted background, rounded corners and a border to widget classes, and supplies helpers
 * for named images and single clicks. Layered sits between a base widget and its users: its
 * setters store the look, and its paintEvent draws that look before the base class paints on top.
 * The free setLayerBackground reaches the same setter when only a QWidget pointer is at hand.
 * ClickGesture works from outside as an event filter, so the view it watches needs no subclass.
 */
#pragma once

// Small view pieces the window chrome's strips share.

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace qvim_chrome {

// A view that paints its own rounded layer background (and border) under
// what its base class draws.
template <class Base>
class Layered : public Base {
 public:
  using Base::Base;
  void setLayerBackground(const QColor& color) {
    background_ = color;
    this->update();
  }
  QColor layerBackground() const { return background_; }
  // Only stores the radius; the new corners appear with the next paint.
  void setCornerRadius(double radius) { radius_ = radius; }
  void setLayerBorder(const QColor& color, double width) {
    border_ = color;
    borderWidth_ = width;
    this->update();
  }
  QColor layerBorderColor() const { return border_; }

 protected:
  // The painter lives inside the block so that it is closed before Base::paintEvent runs, since Qt
  // allows only one active painter on a widget at a time.
  void paintEvent(QPaintEvent* event) override {
    if (background_.alpha() > 0 || borderWidth_ > 0) {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      if (borderWidth_ > 0) {
        painter.setPen(QPen(border_, borderWidth_));
      } else {
        // Without this the painter's default pen would draw a thin outline.
        painter.setPen(Qt::NoPen);
      }
      painter.setBrush(background_);
      // A pen is centred on the path it strokes. With a border of 2 the path moves in by 1, which
      // keeps the whole stroke inside the widget.
      const double inset = borderWidth_ / 2;
      painter.drawRoundedRect(QRectF(this->rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    }
    Base::paintEvent(event);
  }

 private:
  QColor background_ = Qt::transparent;
  QColor border_ = Qt::transparent;
  double borderWidth_ = 0;
  double radius_ = 0;
};

using LayerView = Layered<QWidget>;
using LayerImage = Layered<platform::ui::ImageView>;
using LayerButton = Layered<platform::ui::Button>;

// The three Layered types share no common layered base, so each is tried in turn. A null element
// or some other kind of widget fails all the casts and nothing happens.
inline void setLayerBackground(QWidget* element, const QColor& color) {
  if (auto* view = dynamic_cast<LayerView*>(element)) view->setLayerBackground(color);
  if (auto* image = dynamic_cast<LayerImage*>(element)) image->setLayerBackground(color);
  if (auto* button = dynamic_cast<LayerButton*>(element)) button->setLayerBackground(color);
}

// Shows the named image and remembers the name, which is all a blank icon
// tells about itself.
inline constexpr const char* kImageNameProperty = "qvimImageName";
inline void showImageNamed(platform::ui::ImageView* view, const QString& name) {
  view->setImage(platform::ui::imageNamed(name));
  view->setProperty(kImageNameProperty, name);
}
// Empty for a view that never had the property set.
inline QString imageNameOf(const QWidget* view) { return view->property(kImageNameProperty).toString(); }

// A one-click gesture: fires when a left press on the view is released
// inside its bounds.
class ClickGesture : public QObject {
 public:
  // The view is the QObject parent, so the gesture lives as long as the view does.
  ClickGesture(QWidget* view, std::function<void()> clicked)
      : QObject(view), view_(view), clicked_(std::move(clicked)) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != view_) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
      // A left press is consumed here and the view does not see it; other presses pass through and
      // cancel a pending click.
      return pressed_;
    }
    // A double-click runs the action once, because Qt sends its second press as
    // MouseButtonDblClick, which does not set pressed_. A release outside the bounds ends the
    // press without running it.
    if (event->type() == QEvent::MouseButtonRelease && pressed_) {
      pressed_ = false;
      if (QRectF(view_->rect()).contains(static_cast<QMouseEvent*>(event)->position())) clicked_();
      return true;
    }
    return false;
  }

 private:
  QWidget* view_;
  std::function<void()> clicked_;
  bool pressed_ = false;
};

}  // namespace qvim_chrome
