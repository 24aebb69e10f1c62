#pragma once

#include "platform/ui/view_controller.h"

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {
class Box;
class Button;
class TextField;
}  // namespace platform::ui

// A white card of centred labels over three stacked choices: a blue filled
// one, a red bordered one and a plain bordered one for cancelling. It only
// reports the choice (once) and closes; the owner acts on it.
class QvIMStackedOptionSheet : public platform::ui::ViewController {
 public:
  using Block = std::function<void()>;

  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kTextInset = 16;
  static constexpr int kFirstAreaGap = 24;
  static constexpr int kAreaGap = 8;
  static constexpr int kAreaHeight = 32;
  static constexpr int kAreaInset = 12;
  static constexpr int kBottomInset = 27;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;

  // A sheet on `controller`, also while the screen is shared.
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismiss();
  void onActCancel();

  const Block& cancelBlock() const { return cancelBlock_; }
  void setCancelBlock(Block block) { cancelBlock_ = std::move(block); }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* titleLbl() const { return label(0); }
  platform::ui::TextField* msgLbl() const { return label(1); }
  platform::ui::Box* leaveArea() const { return leaveArea_; }
  platform::ui::Box* endArea() const { return endArea_; }
  platform::ui::Box* cancelArea() const { return cancelArea_; }
  platform::ui::Button* leaveBtn() const { return leaveBtn_; }
  platform::ui::Button* endBtn() const { return endBtn_; }
  platform::ui::Button* cancelBtn() const { return cancelBtn_; }
  // The card's size, which follows the labels' heights.
  QSize cardSize() const;

 protected:
  // One centred label, `gapBefore` below the one above it (or the card's top).
  struct Label {
    QString text;
    QFont font;
    QColor color;
    int maxLines;
    int gapBefore;
    int inset;
    int height;  // 0: as tall as the text needs
  };
  // The texts and actions of the three stacked areas, top to bottom.
  struct Choices {
    QString primaryText;
    QString destructiveText;
    QString cancelText;
    double fontSize;
    Block onPrimary;
    Block onDestructive;
  };

  explicit QvIMStackedOptionSheet(QSize rootSize) : rootSize_(rootSize) {}
  QWidget* loadView() override;

  // Builds the card; the first label is the title.
  void setupSubviews(const std::vector<Label>& labels, const Choices& choices);
  platform::ui::TextField* label(size_t index) const;
  // Runs the chosen handler and closes; a second choice while closing is
  // ignored so the owner hears exactly one answer.
  void choose(const char* logLine, const Block& block);

 private:
  void layoutCard();
  int labelHeight(size_t index) const;

  QSize rootSize_;
  std::vector<Label> labelSpecs_;
  std::vector<platform::ui::TextField*> labels_;
  Block cancelBlock_;
  bool chosen_ = false;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::Box* leaveArea_ = nullptr;
  platform::ui::Box* endArea_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Button* leaveBtn_ = nullptr;
  platform::ui::Button* endBtn_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
};
