#pragma once

// Test support of the view: solid I420 pictures made with each colour
// space's forward matrix, and a top-level window holding one view.

#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "platform/dispatch/main_queue.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace mervo::testing {

struct Yuv {
  uint8_t y;
  uint8_t u;
  uint8_t v;
};

// Forward matrix of a colour space (0 BT.601 full, 1 BT.601 limited,
// 2 BT.709 full, 3 BT.709 limited), rounded to code values.
inline Yuv forwardYuv(int colorSpace, QRgb rgb) {
  const bool bt709 = colorSpace >= 2;
  const bool limited = colorSpace == 1 || colorSpace == 3;
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double r = qRed(rgb) / 255.0;
  const double g = qGreen(rgb) / 255.0;
  const double b = qBlue(rgb) / 255.0;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - y) / (2 * (1 - kb));
  const double pr = (r - y) / (2 * (1 - kr));
  auto code = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  if (limited) return {code(16 + 219 * y), code(128 + 224 * pb), code(128 + 224 * pr)};
  return {code(255 * y), code(128 + 255 * pb), code(128 + 255 * pr)};
}

inline std::vector<uint8_t> solidI420(int width, int height, Yuv yuv) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
  const size_t ySize = static_cast<size_t>(width) * height;
  std::fill(picture.begin(), picture.begin() + ySize, yuv.y);
  std::fill(picture.begin() + ySize, picture.begin() + ySize * 5 / 4, yuv.u);
  std::fill(picture.begin() + ySize * 5 / 4, picture.end(), yuv.v);
  return picture;
}

inline int maxChannelError(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Runs posted main-queue blocks and Qt events (paints among them) until quiet.
inline void settle() {
  for (int i = 0; i < 4; ++i) {
    platform::dispatch::runMainQueueUntilIdle();
    QApplication::processEvents();
    QApplication::sendPostedEvents();
  }
}

// One view inside a shown top-level window, covering it.
class ViewWindow {
 public:
  explicit ViewWindow(int width, int height) : view_(std::make_shared<NqMacOpenGLView>()) {
    window_ = std::make_unique<QWidget>();
    window_->resize(width, height);
    QWidget* widget = view_->widget();
    widget->setParent(window_.get());
    widget->setGeometry(0, 0, width, height);
    window_->show();
    settle();
  }
  ~ViewWindow() {
    window_.reset();
    view_.reset();
    settle();
  }

  NqMacOpenGLView& view() { return *view_; }
  std::shared_ptr<NqMacOpenGLView> shared() { return view_; }
  QWidget* window() { return window_.get(); }
  void resize(int width, int height) {
    window_->resize(width, height);
    view_->widget()->setGeometry(0, 0, width, height);
    settle();
  }
  // Offers one picture on this thread, lets the draw run, reads the widget back.
  QImage show(const std::vector<uint8_t>& picture, int width, int height) {
    view_->displayI420(picture.data(), width, height, static_cast<int32_t>(picture.size()));
    settle();
    return view_->grabFrame();
  }

 private:
  std::shared_ptr<NqMacOpenGLView> view_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace mervo::testing
