#pragma once

#include <QWidget>

// The watermark pane of the settings window; it has no content of its own.
class QvIMSettingWatermarkView : public QWidget {
 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 560;

  explicit QvIMSettingWatermarkView(const QRect& frame, QWidget* parent = nullptr) : QWidget(parent) {
    setGeometry(frame);
  }
};
