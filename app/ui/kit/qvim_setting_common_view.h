#pragma once

#include <QString>
#include <QWidget>

class NSLabel;
namespace platform::ui {
class Button;
class TrackingArea;
}

// The general pane of the settings window: one check box, "enter full screen
// automatically when watching a shared screen", stored in the user defaults.
class QvIMSettingCommonView : public QWidget {
 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 560;
  static constexpr int kCheckboxLeft = 40;
  static constexpr int kCheckboxTop = 24;
  static constexpr int kCheckboxSize = 20;
  static constexpr int kLabelGap = 8;
  static constexpr int kLabelHeight = 18;
  static constexpr double kLabelFontSize = 14;
  // The click recogniser's state once the click is complete.
  static constexpr int kGestureRecognizerStateEnded = 3;

  static constexpr const char* kOptionText = "观看共享时自动进入全屏";
  static constexpr const char* kImageSelected = "qvim_setting_common_select";
  static constexpr const char* kImageUnselected = "qvim_setting_common_unselect";
  static constexpr const char* kImageHover = "qvim_setting_common_holder";

  explicit QvIMSettingCommonView(const QRect& frame, QWidget* parent = nullptr);

  bool buttonState() const { return buttonState_; }
  platform::ui::Button* checkbox() const { return checkbox_; }
  NSLabel* label() const { return label_; }
  platform::ui::TrackingArea* btnArea() const { return btnArea_; }
  platform::ui::TrackingArea* textArea() const { return textArea_; }
  // The image the check box shows now.
  const QString& checkboxImageName() const { return checkboxImageName_; }

  void onCheckbox();
  // From the label's click recogniser; only a finished click toggles.
  void onClickText(int recognizerState);
  void mouseEntered();
  void mouseExited();

 private:
  void toggle();
  void showCheckboxImage(const char* name);

  bool buttonState_ = false;
  platform::ui::Button* checkbox_ = nullptr;
  NSLabel* label_ = nullptr;
  platform::ui::TrackingArea* btnArea_ = nullptr;
  platform::ui::TrackingArea* textArea_ = nullptr;
  QString checkboxImageName_;
};
