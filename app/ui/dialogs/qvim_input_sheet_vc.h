#pragma once

#include "app/ui/dialogs/qvim_two_button_card.h"
#include "platform/ui/view_controller.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
namespace platform::ui {
class Box;
class Button;
class TextField;
}

// Asks for one short line of text (renaming a participant, for instance).
// While the user types, characters outside the allowed set go, the text is
// held to the limit, and confirm turns pale while the field is empty. Always
// a platform sheet of the controller it is given.
class QvIMInputSheetVC : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void(bool confirmed, const QString& text, QvIMInputSheetVC* sheet)>;

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr int kCardHeight = 162;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kSideInset = 16;
  static constexpr int kFieldGap = 16;
  static constexpr int kFieldFrameHeight = 32;
  static constexpr int kFieldHeight = 20;
  static constexpr int kFieldInset = 8;
  static constexpr double kFieldFrameRadius = 4;
  static constexpr int kButtonsGap = 24;
  static constexpr int kBottomInset = 16;
  static constexpr int kHalfGap = 6;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kSubtitleFontSize = 12;
  static constexpr double kFieldFontSize = 14;
  static constexpr double kButtonFontSize = 14;
  static constexpr double kPaleConfirmAlpha = 0.3;
  static constexpr const char* kFieldFrameHex = "1E64FF";
  static constexpr const char* kPaleConfirmHex = "1e64ff";

  static std::shared_ptr<QvIMInputSheetVC> create(const QString& title, const QString& subTitle, const QString& holder,
                                                  const QString& cancelText, const QString& confirmText,
                                                  int64_t limitCount, ActionBlock action);
  static std::shared_ptr<QvIMInputSheetVC> create(const QString& title, const QString& subTitle,
                                                  const QString& inputStr, const QString& holder,
                                                  const QString& cancelText, const QString& confirmText,
                                                  int64_t limitCount, ActionBlock action);
  ~QvIMInputSheetVC() override;

  void updateWithTitle(const QString& title, const QString& subTitle, const QString& holder, const QString& cancelText,
                       const QString& confirmText, ActionBlock action);
  void checkAppearance();
  // The typing rule; runs on every edit the user makes in the field.
  void controlTextDidChange();

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismiss();
  void onActCancel();
  void onActConfirm();

  // Text rules, by user-perceived characters (grapheme clusters), so that
  // neither ever leaves half of an emoji, a flag or an accented letter:
  // a cluster stays only when every code point of it is allowed...
  static QString filterInput(const QString& text);
  // ...the length is the number of clusters...
  static int64_t visibleLength(const QString& text);
  // ...and a text of at least `limit` of them keeps its first `limit`.
  static QString cutToLimit(const QString& text, int64_t limit);

  QString subStr() const { return subStr_; }
  QString inputStr() const { return inputStr_; }
  QString holderStr() const { return holderStr_; }
  int64_t limitCount() const { return limitCount_; }
  void setLimitCount(int64_t limit) { limitCount_ = limit; }
  void setActionBlock(ActionBlock action) { actionBlock_ = std::move(action); }
  bool hideCancelBtn() const { return hideCancelBtn_; }
  void setHideCancelBtn(bool hide) { hideCancelBtn_ = hide; }
  // Kept, not drawn: the confirm area follows the field's state.
  std::optional<QColor> confirmBtnBg() const { return confirmBtnBg_; }
  void setConfirmBtnBg(const std::optional<QColor>& color) { confirmBtnBg_ = color; }

  platform::ui::Box* contentView() const { return card_.contentView; }
  platform::ui::TextField* titleLbl() const { return card_.titleLbl; }
  platform::ui::Box* inputSuperView() const { return inputSuperView_; }
  QLineEdit* inputText() const { return inputText_; }
  platform::ui::Box* cancelArea() const { return card_.cancelArea; }
  platform::ui::Box* confirmArea() const { return card_.confirmArea; }
  platform::ui::Button* cancelBtn() const { return card_.cancelBtn; }
  platform::ui::Button* confirmBtn() const { return card_.confirmBtn; }
  QSize cardSize() const { return QSize(kCardWidth, kCardHeight); }

 protected:
  QvIMInputSheetVC() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void addField(platform::ui::Box* card);
  void layoutCard();

  QString subStr_;
  QString inputStr_;
  QString holderStr_;
  int64_t limitCount_ = 0;
  ActionBlock actionBlock_;
  bool hideCancelBtn_ = false;
  std::optional<QColor> confirmBtnBg_;
  QvIMTwoButtonCard card_;
  platform::ui::Box* inputSuperView_ = nullptr;
  QLineEdit* inputText_ = nullptr;
};
