#pragma once

#include <QWidget>

#include <functional>

namespace platform::ui {
class Box;
class Button;
class TextField;
}  // namespace platform::ui

// The white card of the two-button sheets: a title of a few lines, a message
// of any length, a framed cancel area and a confirm area its owner fills.
// The owner sets the texts and lays the card out.
struct QvIMTwoButtonCard {
  platform::ui::Box* contentView = nullptr;
  platform::ui::TextField* titleLbl = nullptr;
  platform::ui::TextField* msgLbl = nullptr;
  platform::ui::Box* cancelArea = nullptr;
  platform::ui::Box* confirmArea = nullptr;
  platform::ui::Button* cancelBtn = nullptr;
  platform::ui::Button* confirmBtn = nullptr;

  // Builds the card in `root`; `layout` runs whenever root changes size while root lives.
  static QvIMTwoButtonCard build(QWidget* root, int titleMaxLines, double cardRadius, double areaRadius,
                                 std::function<void()> onCancel, std::function<void()> onConfirm,
                                 std::function<void()> layout);
};
