#pragma once

#include <QWidget>

class NSLabel;
namespace platform::ui {
class Box;
class ImageView;
}

// The blue bubble saying that audio transmission failed; its arrow points
// down at the microphone control. The owner places and removes it.
class QvIMAudioWrongView : public QWidget {
 public:
  static constexpr int kCardHeight = 36;
  static constexpr double kCardRadius = 8;
  static constexpr int kTextHeight = 16;
  static constexpr double kFontSize = 12;
  static constexpr int kArrowLeft = 18;
  static constexpr int kArrowWidth = 24;
  static constexpr int kArrowHeight = 8;

  QvIMAudioWrongView();

  platform::ui::Box* card() const { return card_; }
  NSLabel* label() const { return label_; }
  platform::ui::ImageView* arrow() const { return arrow_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createSubview();

  platform::ui::Box* card_ = nullptr;
  NSLabel* label_ = nullptr;
  platform::ui::ImageView* arrow_ = nullptr;
};
