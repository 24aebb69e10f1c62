#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "app/ui/dialogs/qvim_two_button_card.h"
#include "platform/ui/view_controller.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
namespace platform::ui {
class Box;
class Button;
class TextField;
class Window;
}  // namespace platform::ui

// The confirmation that carries one choice: the two-button card with a check
// box and its label between the message and the buttons. Confirm hands the
// box's state to the owner and closes; cancel only closes. While the local
// user shares the screen it takes a window of its own instead of a sheet.
class QvIMCheckboxAlertCtrl : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void(bool checked)>;

  static constexpr double kTitleFontSize = 14;
  static constexpr double kContentFontSize = 12;
  static constexpr double kLabelFontSize = 14;
  static constexpr double kButtonFontSize = 14;

  // Where the dialogs' cards differ.
  struct Form {
    int rootWidth = 0;
    int rootHeight = 0;
    int cardWidth = 0;
    int cardHeight = 0;
    double cardRadius = 0;
    double areaRadius = 0;
    int textMaxWidth = 0;
    int titleTop = 0;
    int titleHeight = 0;
    int contentGap = 0;
    int contentHeight = 0;
    // 0: the message takes as many lines as it needs.
    int contentMaxLines = 0;
    int checkboxLeft = 0;
    int checkboxSize = 0;
    int checkboxGap = 0;
    int labelGap = 0;
    int sideInset = 0;
    int buttonHeight = 0;
    int bottomInset = 0;
    // Fixed-width areas at the card's sides, each button filling its area;
    // 0 splits the row `halfGap` either side of the centre instead, the
    // buttons `buttonInset` inside their areas.
    int buttonWidth = 0;
    int halfGap = 0;
    int buttonInset = 0;
    bool checkedAtOpening = false;
    QColor confirmFill;
  };

  void checkAppearance();

  // Give it the meeting root controller: the sharing state decides the form.
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }

  platform::ui::Box* contentView() const { return card_.contentView; }
  platform::ui::TextField* titleLbl() const { return card_.titleLbl; }
  // The message under the title.
  platform::ui::TextField* contentLab() const { return card_.msgLbl; }
  QCheckBox* checkbox() const { return checkbox_; }
  // The check box's label.
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::Box* cancelArea() const { return card_.cancelArea; }
  platform::ui::Box* confirmArea() const { return card_.confirmArea; }
  platform::ui::Button* cancelBtn() const { return card_.cancelBtn; }
  platform::ui::Button* confirmBtn() const { return card_.confirmBtn; }
  QSize cardSize() const { return QSize(form_.cardWidth, form_.cardHeight); }

 protected:
  explicit QvIMCheckboxAlertCtrl(const Form& form) : form_(form) {}
  QWidget* loadView() override;

  // Builds the card; once, before the first texts.
  void setupSubviews();
  void setTexts(const QString& title, const QString& content, const QString& label, const QString& cancelText,
                const QString& confirmText, ActionBlock action);

 private:
  void layoutCard();

  const Form form_;
  QString titleStr_;
  ActionBlock actionBlock_;
  QvIMOwnWindow ownWindow_;
  QvIMTwoButtonCard card_;
  QCheckBox* checkbox_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
};
