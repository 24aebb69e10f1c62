#pragma once

#include "platform/ui/box.h"

#include <QString>

#include <functional>

class NSLabel;
namespace platform::ui {
class Button;
class ImageView;
}

// A white status tip with an icon at the top of a view; stays until its
// owner removes it (or, for the warning kind, its close button does).
// Owners hold it with a QPointer: removal deletes it.
class QvIMToastView : public platform::ui::Box {
 public:
  static constexpr unsigned kTypeProgress = 0;
  static constexpr unsigned kTypeText = 1;
  static constexpr unsigned kTypeWarning = 2;

  static constexpr int kWidth = 320;
  static constexpr int kHeight = 40;
  static constexpr int kTop = 40;
  static constexpr int kIconLeft = 12;
  static constexpr int kIconSize = 20;
  static constexpr int kTextGap = 12;
  static constexpr int kTextHeight = 20;
  static constexpr int kTextRightInset = 12;
  static constexpr int kTextRightInsetWithClose = 44;
  static constexpr int kCloseRightInset = 10;

  QvIMToastView(unsigned type, const QString& text);

  void showToastInView(QWidget* view);
  // Nothing for a toast that is in no view.
  void dismissToast();
  void closeAction();

  unsigned type() const { return type_; }
  QString detailString() const { return detailString_; }
  NSLabel* detailT() const { return detailT_; }
  platform::ui::ImageView* iconView() const { return icon_; }
  platform::ui::Button* closeButton() const { return close_; }
  void setCloseBlock(std::function<void()> block) { closeBlock_ = std::move(block); }
  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createSubview();

  unsigned type_;
  QString detailString_;
  NSLabel* detailT_ = nullptr;
  platform::ui::ImageView* icon_ = nullptr;
  platform::ui::Button* close_ = nullptr;
  std::function<void()> closeBlock_;
  int level_ = 0;
};
