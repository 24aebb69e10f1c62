#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform::ui {

// Mouse tracking over a view, or over a zone of it: enter, leave and move
// (in the view's own Qt coordinates). Lives as long as the view.
class TrackingArea : public QObject {
 public:
  explicit TrackingArea(QWidget* view);
  // Only this part of the view (Qt coordinates of the view) counts; an
  // empty rect means the whole view.
  TrackingArea(QWidget* view, const QRectF& zone);

  void setZone(const QRectF& zone) { zone_ = zone; }
  QRectF zone() const { return zone_; }

  void setOnEnter(std::function<void()> handler) { onEnter_ = std::move(handler); }
  void setOnExit(std::function<void()> handler) { onExit_ = std::move(handler); }
  void setOnMove(std::function<void(const QPointF&)> handler) { onMove_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool contains(const QPointF& point) const;
  void pointerAt(const QPointF& point);

  QPointer<QWidget> view_;
  QRectF zone_;
  bool inside_ = false;
  std::function<void()> onEnter_;
  std::function<void()> onExit_;
  std::function<void(const QPointF&)> onMove_;
};

}  // namespace platform::ui
