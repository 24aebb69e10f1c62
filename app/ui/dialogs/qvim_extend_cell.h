/*
 * Declares a row that shows one choice and reports clicks on it, holding its item weakly so that
 * the list of items stays with the owner.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QvIMExtendItem;
namespace platform::ui {
class Button;
class ImageView;
class TextField;
}  // namespace platform::ui

// One row of the extension choices: label on the left, check mark on the
// right, and a transparent button over the whole row.
class QvIMExtendCell : public QWidget {
 public:
  using Action = std::function<void(const std::shared_ptr<QvIMExtendItem>& item)>;

  static constexpr int kWidth = 228;
  static constexpr int kHeight = 40;
  static constexpr int kCheckSize = 16;
  static constexpr int kCheckRightInset = 12;
  static constexpr int kTitleLeftInset = 12;
  static constexpr int kTitleHeight = 18;
  static constexpr double kTitleFontSize = 14;
  static constexpr double kTitleAlpha = 0.66;

  explicit QvIMExtendCell(QWidget* parent = nullptr);

  void clickAction();

  platform::ui::ImageView* checkbox() const { return checkbox_; }
  platform::ui::TextField* title() const { return title_; }
  platform::ui::Button* button() const { return button_; }
  // Null when no item was set or the item has been destroyed.
  std::shared_ptr<QvIMExtendItem> model() const { return model_.lock(); }
  // Setting the item does not touch the label or the check mark; the caller updates those itself.
  void setModel(std::weak_ptr<QvIMExtendItem> model) { model_ = std::move(model); }
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // These three are created with the cell as their parent, which owns them, so the cell does not
  // delete them itself.
  platform::ui::ImageView* checkbox_;
  platform::ui::TextField* title_;
  platform::ui::Button* button_;
  std::weak_ptr<QvIMExtendItem> model_;
  Action action_;
};
