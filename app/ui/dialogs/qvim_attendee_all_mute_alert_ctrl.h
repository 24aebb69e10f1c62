#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "app/ui/dialogs/qvim_two_button_card.h"
#include "platform/ui/view_controller.h"

#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
namespace platform::ui {
class Box;
class Button;
class TextField;
class Window;
}

// The host's confirmation before muting everybody, with the choice whether
// members may unmute themselves (on at every opening). Confirm hands that
// choice to the owner; cancel only closes.
class QvIMAttendeeAllMuteAlertCtrl : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void(bool allowUnmute)>;

  static constexpr const char* kTitle = "全员静音";
  static constexpr const char* kExplanation = "全员及新加入的成员将会被静音";
  static constexpr const char* kCheckboxText = "允许成员自我解除静音";

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr int kCardHeight = 154;
  static constexpr double kCardRadius = 2;
  static constexpr int kTextMaxWidth = 228;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kExplanationGap = 8;
  static constexpr int kExplanationHeight = 14;
  static constexpr int kCheckboxSize = 16;
  static constexpr int kCheckboxLeft = 50;
  static constexpr int kCheckboxGap = 8;
  static constexpr int kLabelGap = 4;
  static constexpr int kSideInset = 16;
  static constexpr int kButtonWidth = 108;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr double kAreaRadius = 4;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kExplanationFontSize = 12;
  static constexpr double kLabelFontSize = 14;
  static constexpr double kButtonFontSize = 14;

  static std::shared_ptr<QvIMAttendeeAllMuteAlertCtrl> create(const QString& cancelText, const QString& confirmText,
                                                              ActionBlock action);
  ~QvIMAttendeeAllMuteAlertCtrl() override;

  void updateWithMsg(const QString& msg, const QString& cancelText, const QString& confirmText, ActionBlock action);
  void checkAppearance();

  // Give it the meeting root controller: the sharing state decides the form.
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onCheckbox();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }

  QCheckBox* checkbox() const { return checkbox_; }
  platform::ui::Box* contentView() const { return card_.contentView; }
  platform::ui::TextField* titleLbl() const { return card_.titleLbl; }
  // The explanation under the title: the card's message.
  platform::ui::TextField* contentLab() const { return card_.msgLbl; }
  // The check box's label.
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::Box* cancelArea() const { return card_.cancelArea; }
  platform::ui::Box* confirmArea() const { return card_.confirmArea; }
  platform::ui::Button* cancelBtn() const { return card_.cancelBtn; }
  platform::ui::Button* confirmBtn() const { return card_.confirmBtn; }
  QSize cardSize() const { return QSize(kCardWidth, kCardHeight); }

 protected:
  QvIMAttendeeAllMuteAlertCtrl() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void layoutCard();

  QString titleStr_;
  ActionBlock actionBlock_;
  QvIMOwnWindow ownWindow_;
  QvIMTwoButtonCard card_;
  QCheckBox* checkbox_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
};
