/*
 * Declares a message sheet with cancel and confirm that can sit on a controller or in its own
 * window. It has to be owned by a shared_ptr, since presenting it and handling its buttons both
 * call shared_from_this. Its texts live in the card's labels, so they are set first and the size
 * is read from the card afterwards.
 */
#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "app/ui/dialogs/qvim_two_button_card.h"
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

  // Shared by the title, the message and both buttons, which differ only in weight and colour.
  static constexpr double kFontSize = 14;

  static std::shared_ptr<QvIMFeedBackSheetVC> initWithTitle(const QString& title, const QString& msg,
                                                            const QStringList& markStringArray,
                                                            const QString& cancelText, const QString& confirmText,
                                                            ActionBlock action);
  ~QvIMFeedBackSheetVC() override;

  // Replaces the title, message, button texts and action together, but keeps the stored marks.
  void updateWithTitle(const QString& title, const QString& msg, const QString& cancelText, const QString& confirmText,
                       ActionBlock action);
  void checkAppearance();
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  // Takes the size and title from the current texts, so set those first.
  void showAsWindow();
  // Closes either form without calling the action; only the two button handlers report a choice.
  void dismiss();
  void onActCancel();
  void onActConfirm();

  QString titleStr() const { return titleStr_; }
  const QStringList& markStringArray() const { return markStringArray_; }
  // Leaves the message on show as it is; the new marks count from the next updateWithTitle.
  void setMarkStringArray(const QStringList& marks) { markStringArray_ = marks; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  QString msgStr() const { return msgStr_; }
  void setMsgStr(const QString& text) { msgStr_ = text; }
  QString cancelStr() const { return cancelStr_; }
  void setCancelStr(const QString& text) { cancelStr_ = text; }
  QString confirmStr() const { return confirmStr_; }
  void setConfirmStr(const QString& text) { confirmStr_ = text; }
  // Null when the sheet was presented on a controller instead.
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
  // Keeps outside code on initWithTitle, because a bare object has no card until setupSubviews has
  // run.
  QvIMFeedBackSheetVC() = default;

 private:
  void setupSubviews();

  QString titleStr_;
  QStringList markStringArray_;
  ActionBlock actionBlock_;
  QString msgStr_;
  QString cancelStr_;
  QString confirmStr_;
  QvIMOwnWindow ownWindow_;
  QvIMTwoButtonCard card_;
};
