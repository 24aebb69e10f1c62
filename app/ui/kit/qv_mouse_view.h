#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QvMeetingRootViewCtl;
namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class TrackingArea;
}

// The meeting view's idle watcher: every mouse move over it (and every click
// on the foot menu, through resetTimer) shows the foot menu and the header
// bar; 4.25 s without one hides them again.
class QvMouseView : public QWidget {
 public:
  static constexpr double kMouseMoveTimeInterval = 4.25;  // seconds
  static constexpr long kMouseEntered = 1;
  static constexpr long kMouseExited = 2;

  using MouseEnteredOrExitedBlock = std::function<void(long kind)>;
  // How a show or hide request reaches the meeting root controller's
  // configBottomMenuShowFlag; the controller installs it.
  using BottomMenuShowHandler = std::function<void(QvMeetingRootViewCtl& root, bool show)>;
  static void setConfigBottomMenuShowFlagHandler(BottomMenuShowHandler handler);

  explicit QvMouseView(QWidget* parent = nullptr);
  ~QvMouseView() override;

  void setMouseEnteredOrExitedBlock(MouseEnteredOrExitedBlock block) { mouseEnteredOrExitedBlock_ = std::move(block); }
  const MouseEnteredOrExitedBlock& mouseEnteredOrExitedBlock() const { return mouseEnteredOrExitedBlock_; }
  // Held weakly: the view owns the area.
  platform::ui::TrackingArea* trackingArea() const;
  double mouseMoveTimeInterval() const { return mouseMoveTimeInterval_; }
  bool isTimerRunning() const { return mouseMoveTimer_ != nullptr; }

  // Shows the bars and restarts the idle timer.
  void resetTimer();
  void updateTrackingAreas();
  void mouseEntered();
  void mouseExited();
  void mouseMoved();
  // Leaves the cursor as it is.
  void cursorUpdate() {}
  void handleMouseStoppedMoving();
  // Hides the bars.
  void setMouseCursor();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static void configBottomMenuShowFlag(bool show);

  MouseEnteredOrExitedBlock mouseEnteredOrExitedBlock_;
  QPointer<platform::ui::TrackingArea> trackingArea_;
  std::shared_ptr<platform::dispatch::TimerSource> mouseMoveTimer_;
  double mouseMoveTimeInterval_ = 0;
};
