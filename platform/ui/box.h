#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <functional>

namespace platform::ui {

// A layer-backed plain view: optional fill, border and corner radius, an
// optional shadow, and optionally a click handler (a view with one takes
// every click, so nothing below it sees them).
class Box : public QWidget {
 public:
  explicit Box(QWidget* parent = nullptr);

  void setFillColor(const QColor& color);  // invalid colour: no fill
  QColor fillColor() const { return fill_; }
  void setBorder(double width, const QColor& color);
  double borderWidth() const { return borderWidth_; }
  QColor borderColor() const { return borderColor_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  // Children are cut to the rounded bounds.
  void setClipsToBounds(bool clips);
  bool clipsToBounds() const { return clips_; }
  void setShadow(const QColor& color, const QPointF& offset, double blurRadius);

  // Runs when the left button is released inside the box.
  void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  // Runs on the second press of a left double click inside the box; a box
  // with one also takes single clicks, which do nothing without setOnClick.
  void setOnDoubleClick(std::function<void()> handler) { onDoubleClick_ = std::move(handler); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void updateClip();

  QColor fill_;
  double borderWidth_ = 0;
  QColor borderColor_;
  double radius_ = 0;
  bool clips_ = false;
  std::function<void()> onClick_;
  std::function<void()> onDoubleClick_;
};

}  // namespace platform::ui
