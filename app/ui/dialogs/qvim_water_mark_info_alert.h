/*
 * Builds a fixed-width card with a title, a message and two buttons, whose height follows the
 * message. The factory takes the ids, button texts and handler; the installed provider supplies
 * the participants, and composeMessage turns both into text. The measured height then goes through
 * usesScroll and cardHeight, which choose between a bare label and a scroll area. presentOnVc
 * shows the card as a sheet, or in its own window while the local user shares the screen. Install
 * the provider before creating an alert, since the message is fixed at creation.
 */
#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "app/ui/dialogs/qvim_two_button_card.h"
#include "platform/ui/view_controller.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;
class QvMUserModel;
namespace platform::ui {
class Box;
class Button;
class TextField;
class Window;
}  // namespace platform::ui

// Asks the host to confirm the screen watermark when some participants'
// clients cannot show it; names them, as they will be removed. Reports the
// answer once (YES confirm, NO cancel) and closes; the owner acts on it.
class QvIMWaterMarkInfoAlert : public platform::ui::ViewController {
 public:
  using ResultBlock = std::function<void(bool confirmed)>;
  // The participants of the meeting, in the RTC bridge's order.
  using UserSetProvider = std::function<std::vector<std::shared_ptr<QvMUserModel>>()>;

  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kMessageTop = 54;
  static constexpr int kMessageInset = 12;
  // The card width less the inset on both sides: 260 - 2 * 12 = 236. The message is measured at
  // this width, so change the three together.
  static constexpr int kMessageWidth = 236;
  static constexpr double kMeasureSlack = 2;
  // Inclusive limit: a height of 234 still uses the bare label, 234.5 scrolls.
  static constexpr double kMaxPlainHeight = 234;
  static constexpr int kScrollHeight = 234;
  // Equals the bare layout at its limit, 234 + 126 = 360, so the card does not jump in height when
  // scrolling starts.
  static constexpr int kScrollCardHeight = 360;
  // The card without its message: 54 above it, then 24 gap, 32 button area and 16 bottom inset,
  // 126 in all.
  static constexpr int kCardExtraHeight = 126;
  static constexpr int kAreaGap = 24;
  static constexpr int kAreaHeight = 32;
  static constexpr int kAreaInset = 16;
  // Each button area stops this far from the card's middle, 130: cancel ends at 124 and confirm
  // starts at 136.
  static constexpr int kHalfGap = 6;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kFontSize = 14;

  static const QString& kTitleText();
  static const QString& kLeadText();

  static std::shared_ptr<QvIMWaterMarkInfoAlert> createWithAccountIdArray(const QStringList& idArray,
                                                                         const QString& cancelText,
                                                                         const QString& confirmText,
                                                                         ResultBlock action);
  ~QvIMWaterMarkInfoAlert() override;

  // Where the participant set comes from; the meeting's owner installs it.
  static void setUserSetProvider(UserSetProvider provider);

  // The message for these ids over these participants.
  static QString composeMessage(const QStringList& idArray, const std::vector<std::shared_ptr<QvMUserModel>>& users);
  // Without ids the answer is false at any height, as there is no name list to scroll.
  static bool usesScroll(bool hasIds, double detailHeight);
  static int cardHeight(bool hasIds, double detailHeight);

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void onActCancel();
  void onActConfirm();

  const QStringList& idArray() const { return idArray_; }
  const QString& cancelStr() const { return cancelStr_; }
  const QString& confirmStr() const { return confirmStr_; }
  void setResultBlock(ResultBlock block) { resultBlock_ = std::move(block); }
  const QString& msgStr() const { return msgStr_; }
  double detailHeight() const { return detailHeight_; }
  // Made on first use.
  QScrollArea* detailScroll();
  // Ask this before detailScroll(), which would create the area just by being called.
  bool hasDetailScroll() const { return detailScroll_ != nullptr; }
  // Null when the alert is shown as a sheet.
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }
  platform::ui::Box* contentView() const { return card_.contentView; }
  platform::ui::TextField* titleLbl() const { return card_.titleLbl; }
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::Box* cancelArea() const { return card_.cancelArea; }
  platform::ui::Box* confirmArea() const { return card_.confirmArea; }
  platform::ui::Button* cancelBtn() const { return card_.cancelBtn; }
  platform::ui::Button* confirmBtn() const { return card_.confirmBtn; }
  QSize cardSize() const;

 protected:
  QvIMWaterMarkInfoAlert() = default;
  QWidget* loadView() override;

 private:
  void dealWithMessage();
  void setupSubviews();
  void addMessage(platform::ui::Box* card);
  QScrollArea* detailScrollIn(QWidget* card);
  void updateSubview();
  void layoutCard();
  void answer(bool confirmed);

  QStringList idArray_;
  QString cancelStr_;
  QString confirmStr_;
  ResultBlock resultBlock_;
  QString msgStr_;
  // Measured text height plus kMeasureSlack; fractional, and rounded up where a pixel height is
  // needed.
  double detailHeight_ = 0;
  // Set by the first answer, so a late second press does not reach the handler again.
  bool answered_ = false;
  QScrollArea* detailScroll_ = nullptr;
  QvIMOwnWindow ownWindow_;
  QvIMTwoButtonCard card_;
  platform::ui::TextField* msgLbl_ = nullptr;
};
