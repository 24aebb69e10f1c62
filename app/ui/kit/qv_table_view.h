#pragma once

#include <QPoint>
#include <QTableView>

#include <functional>

// A table that selects nothing on a press, reports the release, and lets a
// drag on it move its window.
class QvTableView : public QTableView {
 public:
  static constexpr const char* kLogMouseDown = "鼠标按下";

  using MouseUpAction = std::function<void()>;

  explicit QvTableView(QWidget* parent = nullptr);

  void setMouseUpAction(MouseUpAction action) { mouseUpAction_ = std::move(action); }
  const MouseUpAction& mouseUpAction() const { return mouseUpAction_; }
  bool mouseDownCanMoveWindow() const { return true; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MouseUpAction mouseUpAction_;
  bool dragging_ = false;
  QPoint pressGlobal_;
  QPoint windowOrigin_;
};
