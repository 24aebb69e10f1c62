#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "platform/ui/view_controller.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform::ui {
class Box;
class Button;
class TextField;
class Window;
}

// The small feedback sheet: how to get help, with given marks (such as
// "联系客服" and the hotline) highlighted in the message, and cancel +
// confirm. Reports the choice once, after it has closed.
class QvIMFeedBackSheetVC : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void(bool confirmed)>;

  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleMinHeight = 18;
  static constexpr int kTitleMaxLines = 2;
  static constexpr int kSideInset = 16;
  static constexpr int kMessageGap = 12;
  static constexpr int kButtonsGap = 20;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr int kHalfGap = 6;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kFontSize = 14;

  static std::shared_ptr<QvIMFeedBackSheetVC> initWithTitle(const QString& title, const QString& msg,
                                                            const QStringList& markStringArray,
                                                            const QString& cancelText, const QString& confirmText,
                                                            ActionBlock action);
  ~QvIMFeedBackSheetVC() override;

  void updateWithTitle(const QString& title, const QString& msg, const QString& cancelText, const QString& confirmText,
                       ActionBlock action);
  void checkAppearance();
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  const QStringList& markStringArray() const { return markStringArray_; }
  void setMarkStringArray(const QStringList& marks) { markStringArray_ = marks; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  QString msgStr() const { return msgStr_; }
  void setMsgStr(const QString& text) { msgStr_ = text; }
  QString cancelStr() const { return cancelStr_; }
  void setCancelStr(const QString& text) { cancelStr_ = text; }
  QString confirmStr() const { return confirmStr_; }
  void setConfirmStr(const QString& text) { confirmStr_ = text; }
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
  QvIMFeedBackSheetVC() = default;

 private:
  void setupSubviews();
  void layoutCard();

  QString titleStr_;
  QStringList markStringArray_;
  ActionBlock actionBlock_;
  QString msgStr_;
  QString cancelStr_;
  QString confirmStr_;
  QvIMOwnWindow ownWindow_;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Box* confirmArea_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
  platform::ui::Button* confirmBtn_ = nullptr;
};
