#pragma once

#include <QTimer>
#include <QWidget>

// The platform's spinning progress indicator: a ring of fading spokes that
// turns while it is animating and is blank otherwise.
class QvIMProgressIndicator : public QWidget {
 public:
  static constexpr int kSpokes = 12;
  static constexpr int kStepMs = 80;

  explicit QvIMProgressIndicator(QWidget* parent = nullptr);

  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};
