#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class NSLabel;
namespace platform::ui {
class Button;
class ImageView;
class TrackingArea;
}  // namespace platform::ui

// The recipient bar of the chat panel: the current recipient's name and an
// arrow; a click anywhere on it opens the recipient chooser. Main thread only.
class QvIMChatSendView : public QWidget {
 public:
  static constexpr double kCornerRadius = 2;
  static constexpr double kInitialWidth = 60;
  static constexpr double kHeight = 20;
  // The text's insets: 8 on the left, the arrow's 12 + 4 and a 2-point gap
  // on the right, with 2 to spare.
  static constexpr double kExtraWidth = 28;
  static constexpr double kTextInset = 8;
  static constexpr double kTextHeight = 16;
  static constexpr double kArrowSize = 12;
  static constexpr double kArrowInset = 4;
  static constexpr double kTextFont = 12;
  static constexpr double kHoverAlpha = 0.08;

  explicit QvIMChatSendView(QWidget* parent = nullptr);
  ~QvIMChatSendView() override;

  const QString& content() const { return content_; }
  void setContent(const QString& text);
  // Runs on every click, with the button that took it.
  void setClickAction(std::function<void(QWidget*)> action) { clickAction_ = std::move(action); }
  bool leaveStatu() const { return leaveStatu_; }
  void setLeaveStatu(bool leave);
  bool showStatu() const { return showStatu_; }
  void setShowStatu(bool show);
  double currentWidth() const { return currentWidth_; }

  void moreClickAction(QWidget* sender);
  void mouseEntered();
  void mouseExited();
  void updateTrackingAreas();

  platform::ui::TrackingArea* bgArea() const { return bgArea_; }
  NSLabel* detailTextField() const { return detailTextField_; }
  platform::ui::ImageView* bgImage() const { return bgImage_; }
  platform::ui::ImageView* arrowImage() const { return arrowImage_; }
  platform::ui::Button* clickButton() const { return clickButton_; }
  // The bar's own background: clear, or the hover tint.
  QColor backgroundColor() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createSubview();
  void layoutSubviews();
  void updateArrow();

  QString content_;
  std::function<void(QWidget*)> clickAction_;
  bool leaveStatu_ = false;
  bool showStatu_ = false;
  double currentWidth_ = kInitialWidth;
  QColor background_ = Qt::transparent;
  platform::ui::TrackingArea* bgArea_ = nullptr;
  NSLabel* detailTextField_ = nullptr;
  platform::ui::ImageView* bgImage_ = nullptr;
  platform::ui::ImageView* arrowImage_ = nullptr;
  platform::ui::Button* clickButton_ = nullptr;
};
