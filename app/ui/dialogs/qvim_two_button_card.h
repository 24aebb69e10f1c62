#pragma once

#include "platform/ui/text_field.h"

#include <QSize>
#include <QWidget>

#include <functional>

namespace platform::ui {
class Box;
class Button;
}  // namespace platform::ui

// The white card of the two-button dialogs: a title, a message of any length
// (or what the dialog puts between the texts and the buttons), a framed
// cancel area and a confirm area its owner fills. The owner sets the texts
// and lays the card out, with the helpers below where its form is theirs.
struct QvIMTwoButtonCard {
  // Where the dialogs' cards differ. The title defaults to the plain label's
  // one line cut with "…".
  struct Style {
    double cardRadius = 0;
    double areaRadius = 0;
    platform::ui::LineBreakMode titleLineBreak = platform::ui::LineBreakMode::kTruncateTail;
    int titleMaxLines = 1;
    // Without it msgLbl stays null.
    bool withMessage = true;
    // Builds what stands between the texts and the buttons (a check box, a
    // text field) in the card; made before the buttons, so it comes first in
    // the focus chain.
    std::function<void(platform::ui::Box* contentView)> addMiddle;
  };

  // The confirmation sheets' form: the wrapping title and message over the
  // button row.
  static constexpr double kFormCardRadius = 8;
  static constexpr double kFormAreaRadius = 4;
  static constexpr int kFormTitleMaxLines = 2;
  static constexpr int kFormWidth = 260;
  static constexpr int kTitleTop = 24;
  static constexpr int kSideInset = 16;
  static constexpr int kTitleMinHeight = 18;
  static constexpr int kMessageGap = 12;
  static constexpr int kButtonsGap = 20;
  static constexpr int kButtonHeight = 32;
  static constexpr int kBottomInset = 16;
  static constexpr int kHalfGap = 6;
  static constexpr int kButtonInset = 8;

  platform::ui::Box* contentView = nullptr;
  platform::ui::TextField* titleLbl = nullptr;
  platform::ui::TextField* msgLbl = nullptr;
  platform::ui::Box* cancelArea = nullptr;
  platform::ui::Box* confirmArea = nullptr;
  platform::ui::Button* cancelBtn = nullptr;
  platform::ui::Button* confirmBtn = nullptr;

  // Builds the card in `root`; `layout` runs whenever root changes size while root lives.
  static QvIMTwoButtonCard build(QWidget* root, const Style& style, std::function<void()> onCancel,
                                 std::function<void()> onConfirm, std::function<void()> layout);

  // Cancel and confirm side by side, `halfGap` either side of the card's
  // centre and `inset` from its edges; with `confirmOnly` confirm alone
  // across both.
  void placeAreas(int inset, int halfGap, int top, int height, bool confirmOnly) const;
  // Each button as wide as its area less `inset` at either side, at its own
  // height (the area's at most), centred.
  void centreButtons(int inset) const;

  static Style formStyle();
  // The confirmation sheets' form with the current texts: its size, and the
  // card centred in root and laid out in it (nothing before build returns).
  QSize formSize() const;
  void layoutForm(bool confirmOnly) const;
};
