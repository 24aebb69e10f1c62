#pragma once

#include "platform/ui/box.h"

class NSLabel;
namespace platform::ui {
class ImageView;
}

// The black cover of the meeting window while the meeting is being entered.
class QvIMLoadingView : public platform::ui::Box {
 public:
  static constexpr int kImageWidth = 27;
  static constexpr int kImageHeight = 20;
  static constexpr int kImageAboveCentre = 5;
  static constexpr int kTextGap = 16;
  static constexpr int kTextHeight = 14;
  static constexpr double kFontSize = 12;
  static constexpr double kTextAlpha = 0.66;

  QvIMLoadingView();

  // Nothing for a view that is in no view.
  void dismissSelf();

  platform::ui::ImageView* imageView() const { return image_; }
  NSLabel* label() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createSubview();

  platform::ui::ImageView* image_ = nullptr;
  NSLabel* label_ = nullptr;
};
