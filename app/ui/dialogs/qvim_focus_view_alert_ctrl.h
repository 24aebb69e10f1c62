/*
 * Fixes the measurements, state and public face of a one- or two-button alert card. The constants
 * depend on one another, so a changed gap or height has to be carried into the two total heights
 * as well. Instances live in a shared_ptr made by create(), because presenting and answering both
 * call shared_from_this().
 */
#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "platform/ui/view_controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform::ui {
class Box;
class Button;
class ImageView;
class TextField;
class Window;
}

// The alert of service, network and meeting-entry failures: logo, bold
// title, optional message, one or two buttons; YES for the right button.
class QvIMFocusViewAlertCtrl : public platform::ui::ViewController {
 public:
  using ResultBlock = std::function<void(bool)>;

  static constexpr int kCardWidth = 260;
  // Leaves 16 between the title, which ends at 120, and the buttons, which start at 180 - 16 - 28
  // = 136.
  static constexpr double kHeightWithoutMessage = 180;
  // All of the card but the message text: 130 above it, 18 below it, then 28 of button and 16 of
  // inset. Adjust it together with those constants.
  static constexpr double kExtraHeightWithMessage = 192;
  // Card width less both side insets: 260 - 2 * 16.
  static constexpr int kMessageWidth = 228;
  static constexpr double kCardRadius = 2;
  static constexpr int kLogoTop = 20;
  static constexpr int kLogoSize = 64;
  static constexpr int kTitleGap = 20;
  static constexpr int kTitleHeight = 16;
  static constexpr int kMessageGap = 10;
  static constexpr int kSideInset = 16;
  static constexpr int kButtonHeight = 28;
  static constexpr int kBottomInset = 16;
  // Applied on each side of the centre line, so the two buttons stand 8 apart.
  static constexpr int kHalfGap = 4;
  static constexpr double kButtonRadius = 5;
  static constexpr double kTitleFontSize = 13;
  static constexpr double kMessageFontSize = 11;
  static constexpr double kButtonFontSize = 13;
  static constexpr double kRootAlpha = 0.1;

  static std::shared_ptr<QvIMFocusViewAlertCtrl> create(const QString& title, const QString& message,
                                                        const QString& leftText, const QString& rightText,
                                                        bool hideLeft);

  void createSubview();
  // Does nothing for a null controller unless the own-window path is taken.
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void cancelAction();
  void sureAction();

  QString titleString() const { return titleString_; }
  QString contentString() const { return contentString_; }
  QString leftString() const { return leftString_; }
  QString rightString() const { return rightString_; }
  bool needHide() const { return needHide_; }
  double viewHeight() const { return viewHeight_; }
  // Called with true for the right button and false for the left one, after the alert has been
  // dismissed; it may be left unset.
  void setResultBlock(ResultBlock block) { resultBlock_ = std::move(block); }
  // The owner's own tag for the alert.
  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::ImageView* logoView() const { return logo_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  // Null when the alert has no message.
  platform::ui::TextField* contentLbl() const { return contentLbl_; }
  // Null when the alert was created with hideLeft.
  platform::ui::Button* leftBtn() const { return leftBtn_; }
  platform::ui::Button* rightBtn() const { return rightBtn_; }

 protected:
  // Not public, so that callers go through create() and get an alert that a shared_ptr owns.
  QvIMFocusViewAlertCtrl() = default;
  QWidget* loadView() override;

 private:
  void layoutCard();

  QString titleString_;
  QString contentString_;
  QString leftString_;
  QString rightString_;
  bool needHide_ = false;
  // Set once by createSubview() and not rounded; the layout rounds it up to whole pixels.
  double viewHeight_ = kHeightWithoutMessage;
  ResultBlock resultBlock_;
  int level_ = 0;
  QvIMOwnWindow ownWindow_;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::ImageView* logo_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* contentLbl_ = nullptr;
  platform::ui::Button* leftBtn_ = nullptr;
  platform::ui::Button* rightBtn_ = nullptr;
};
