#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform::ui {

// Mouse tracking over a view: enter, leave and move (in the view's own Qt
// coordinates). Lives as long as the view.
class TrackingArea : public QObject {
 public:
  explicit TrackingArea(QWidget* view);

  void setOnEnter(std::function<void()> handler) { onEnter_ = std::move(handler); }
  void setOnExit(std::function<void()> handler) { onExit_ = std::move(handler); }
  void setOnMove(std::function<void(const QPointF&)> handler) { onMove_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  std::function<void()> onEnter_;
  std::function<void()> onExit_;
  std::function<void(const QPointF&)> onMove_;
};

}  // namespace platform::ui
