#pragma once

#include "app/ui/dialogs/qvim_own_window.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace platform::dispatch {
class TimerSource;
}
namespace platform::ui {
class Box;
class Button;
class ImageView;
class TextField;
class Window;
}  // namespace platform::ui

// The service's notice that it will end the meeting: a warning icon, the
// notice text with a countdown in seconds inside its parentheses, and a
// close button. Ends once, by the button or at zero, and then tells its
// owner. The notice text is only ever searched and replaced literally.
class QvIMSensitiveAlertCtrl : public platform::ui::ViewController {
 public:
  using ActionBlock = std::function<void()>;

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 4;
  static constexpr int kCardExtraHeight = 100;
  static constexpr int kCloseSize = 20;
  static constexpr int kCloseRightInset = 16;
  static constexpr int kCloseTop = 12;
  static constexpr int kIconSize = 30;
  static constexpr int kIconTop = 28;
  static constexpr int kTextGap = 16;
  static constexpr int kTextSideInset = 19;
  static constexpr int kTextBottomInset = 16;
  static constexpr int kTextMaxLines = 2;
  static constexpr double kTextFontSize = 12;
  static constexpr int kTickSeconds = 1;

  static std::shared_ptr<QvIMSensitiveAlertCtrl> createWithDetail(const QString& detail, long time, ActionBlock action);
  ~QvIMSensitiveAlertCtrl() override;

  // Starts the countdown and shows the alert on `controller` (a window of
  // its own on the meeting root controller while the user shares).
  void showAlertOnVC(const std::shared_ptr<platform::ui::ViewController>& controller);
  void showAsWindow();
  void dismiss();
  void closeAction();
  void discountAction();
  void releaseTimer();

  // The text one tick shows for `count`: every parenthesised run of the
  // template (full-width parentheses first, ASCII ones otherwise) replaced
  // by "<count>S".
  static QString countdownText(const QString& detail, long count);

  const QString& detailStr() const { return detailStr_; }
  long originCount() const { return originCount_; }
  bool isCounting() const { return timer_ != nullptr; }
  std::shared_ptr<platform::ui::Window> presentWindow() const { return ownWindow_.window(); }
  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* detailT() const { return detailT_; }
  platform::ui::Button* closeBtn() const { return closeBtn_; }
  platform::ui::ImageView* iconView() const { return iconView_; }
  QSize cardSize() const;

 protected:
  QvIMSensitiveAlertCtrl() = default;
  QWidget* loadView() override;

 private:
  void setupSubview();
  void layoutCard();
  void showText(const QString& text);
  // Stops the countdown, tells the owner (only the first time) and closes.
  void finish();

  QString detailStr_;
  long originCount_ = 0;
  ActionBlock actionBlock_;
  bool ended_ = false;
  int cardHeight_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  QvIMOwnWindow ownWindow_;
  // The countdown keeps the alert alive; its card may go first with the
  // window that holds it.
  QPointer<platform::ui::Box> contentView_;
  QPointer<platform::ui::TextField> detailT_;
  QPointer<platform::ui::Button> closeBtn_;
  QPointer<platform::ui::ImageView> iconView_;
};
