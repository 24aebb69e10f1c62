#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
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

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kSideInset = 16;
  static constexpr int kTitleMinHeight = 18;
  static constexpr int kTitleMaxLines = 2;
  static constexpr int kMessageGap = 12;
  static constexpr int kButtonsGap = 20;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr int kHalfGap = 6;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kMessageFontSize = 12;
  static constexpr double kButtonFontSize = 14;

  static std::shared_ptr<QvIMSheetStyleVC> create(const QString& title, const QString& msg, const QString& cancelText,
                                                  const QString& confirmText, ActionBlock action);
  ~QvIMSheetStyleVC() override;

  void updateWithTitle(const QString& title, const QString& msg, const QString& cancelText, const QString& confirmText,
                       ActionBlock action);
  void updateMsg(const QString& msg);
  void updateAttrMsg(const platform::ui::AttributedString& msg);
  void checkAppearance();

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  bool hideCancelBtn() const { return hideCancelBtn_; }
  void setHideCancelBtn(bool hide) { hideCancelBtn_ = hide; }
  std::optional<QColor> confirmBtnBg() const { return confirmBtnBg_; }
  void setConfirmBtnBg(const std::optional<QColor>& color) { confirmBtnBg_ = color; }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::Box* cancelArea() const { return cancelArea_; }
  platform::ui::Box* confirmArea() const { return confirmArea_; }
  platform::ui::Button* cancelBtn() const { return cancelBtn_; }
  platform::ui::Button* confirmBtn() const { return confirmBtn_; }
  // The card's size with the current texts.
  QSize cardSize() const;

 protected:
  QvIMSheetStyleVC() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void layoutCard();

  QString titleStr_;
  ActionBlock actionBlock_;
  bool hideCancelBtn_ = false;
  std::optional<QColor> confirmBtnBg_;
  QvIMOwnWindow ownWindow_;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Box* confirmArea_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
  platform::ui::Button* confirmBtn_ = nullptr;
};
