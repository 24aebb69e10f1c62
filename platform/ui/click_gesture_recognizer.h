#pragma once

#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace platform::ui {

// A one-click recogniser on a view: a left press and a release inside the
// view report the ended state; a release outside reports nothing. It lives
// as long as its view.
class ClickGestureRecognizer final : public QObject {
 public:
  static constexpr int kStateEnded = 3;

  ClickGestureRecognizer(QWidget* view, std::function<void(int state)> action)
      : QObject(view), action_(std::move(action)) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* view = static_cast<QWidget*>(parent());
    if (watched != view) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
      return pressed_;
    }
    if (event->type() == QEvent::MouseButtonRelease && pressed_) {
      pressed_ = false;
      if (view->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) action_(kStateEnded);
      return true;
    }
    return false;
  }

 private:
  std::function<void(int)> action_;
  bool pressed_ = false;
};

}  // namespace platform::ui
