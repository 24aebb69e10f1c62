/*
 * Declares a confirmation dialog that keeps the title, the handler and the display options, while
 * card_ gives access to the views. Callers get objects from create(), since the constructor is
 * protected, and must hold them in shared pointers because showing and button handling call
 * shared_from_this(). Options can be set at any time but need a later checkAppearance() or
 * presentOnVc() to show fully.
 */
#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "app/ui/dialogs/qvim_two_button_card.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform::ui {
class Box;
class Button;
class Window;
}

// The general confirmation dialog: a white card with a title, a message and
// cancel + confirm (or confirm alone). Reports the pressed button once,
// after it has started to close.
class QvIMSheetStyleVC : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void(bool confirmed, QvIMSheetStyleVC* sheet)>;

  // Only the size the root view starts with; presenting asks for cardSize() instead.
  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kMessageFontSize = 12;
  static constexpr double kButtonFontSize = 14;

  static std::shared_ptr<QvIMSheetStyleVC> create(const QString& title, const QString& msg, const QString& cancelText,
                                                  const QString& confirmText, ActionBlock action);
  ~QvIMSheetStyleVC() override;

  void updateWithTitle(const QString& title, const QString& msg, const QString& cancelText, const QString& confirmText,
                       ActionBlock action);
  void updateMsg(const QString& msg);
  // Takes ready-made styling; updateMsg() goes through it with the standard font, colour and
  // centring.
  void updateAttrMsg(const platform::ui::AttributedString& msg);
  // Call this after changing an option on a dialog that is already shown.
  void checkAppearance();

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  // With an empty handler the buttons only close the dialog. The sheet pointer a handler receives
  // is not owning; it is kept valid for the length of the call, so code that needs it later must
  // hold its own shared pointer.
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  bool hideCancelBtn() const { return hideCancelBtn_; }
  void setHideCancelBtn(bool hide) { hideCancelBtn_ = hide; }
  std::optional<QColor> confirmBtnBg() const { return confirmBtnBg_; }
  // Passing nullopt goes back to the default colour.
  void setConfirmBtnBg(const std::optional<QColor>& color) { confirmBtnBg_ = color; }
  // Null while the dialog is presented as a sheet.
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }

  platform::ui::Box* contentView() const { return card_.contentView; }
  platform::ui::TextField* titleLbl() const { return card_.titleLbl; }
  platform::ui::TextField* msgLbl() const { return card_.msgLbl; }
  platform::ui::Box* cancelArea() const { return card_.cancelArea; }
  platform::ui::Box* confirmArea() const { return card_.confirmArea; }
  platform::ui::Button* cancelBtn() const { return card_.cancelBtn; }
  platform::ui::Button* confirmBtn() const { return card_.confirmBtn; }
  // The card's size with the current texts.
  QSize cardSize() const { return card_.formSize(); }

 protected:
  QvIMSheetStyleVC() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();

  QString titleStr_;
  ActionBlock actionBlock_;
  bool hideCancelBtn_ = false;
  // Empty means that checkAppearance() picks the default colour.
  std::optional<QColor> confirmBtnBg_;
  QvIMOwnWindow ownWindow_;
  QvIMTwoButtonCard card_;
};
