#pragma once

#include <QColor>
#include <QFont>
#include "app/ui/window_chrome/qvim_chrome_button_parts.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QvIMFootMenuButton;
class QvIMFootMenuDeviceButton;
namespace platform::ui {
class Button;
class ImageView;
class TextField;
class TrackingArea;
}  // namespace platform::ui

// What a foot-menu button shows and does. The owner fills it and calls
// updateCellUi; nothing shows before that.
class QvIMFootMenuButtonModel {
 public:
  using Action = std::function<void()>;

  const QString& title() const { return title_; }
  void setTitle(const QString& value) { title_ = value; }
  int64_t noReadNum() const { return noReadNum_; }
  void setNoReadNum(int64_t value) { noReadNum_ = value; }
  const QFont& titleFont() const { return titleFont_; }
  void setTitleFont(const QFont& value) { titleFont_ = value; }
  // None: the plain button's caption is white at 0.88.
  const std::optional<QColor>& titleColor() const { return titleColor_; }
  void setTitleColor(std::optional<QColor> value) { titleColor_ = std::move(value); }
  const QString& iconImgName() const { return iconImgName_; }
  void setIconImgName(const QString& value) { iconImgName_ = value; }
  const QString& accessoryImgName() const { return accessoryImgName_; }
  void setAccessoryImgName(const QString& value) { accessoryImgName_ = value; }
  const Action& mainAction() const { return mainAction_; }
  void setMainAction(Action value) { mainAction_ = std::move(value); }
  const Action& accessoryAction() const { return accessoryAction_; }
  void setAccessoryAction(Action value) { accessoryAction_ = std::move(value); }
  QvIMFootMenuButton* cell() const { return cell_; }
  void setCell(QvIMFootMenuButton* value) { cell_ = value; }
  QvIMFootMenuDeviceButton* deviceCell() const { return deviceCell_; }
  void setDeviceCell(QvIMFootMenuDeviceButton* value) { deviceCell_ = value; }
  int64_t attendeeCount() const { return attendeeCount_; }
  void setAttendeeCount(int64_t value) { attendeeCount_ = value; }
  bool showAlertDot() const { return showAlertDot_; }
  void setShowAlertDot(bool value) { showAlertDot_ = value; }

  // Has the owning button redraw from the model.
  void updateCellUi();

 private:
  QString title_;
  int64_t noReadNum_ = 0;
  QFont titleFont_;
  std::optional<QColor> titleColor_;
  QString iconImgName_;
  QString accessoryImgName_;
  Action mainAction_;
  Action accessoryAction_;
  QPointer<QvIMFootMenuButton> cell_;
  QPointer<QvIMFootMenuDeviceButton> deviceCell_;
  int64_t attendeeCount_ = 0;
  bool showAlertDot_ = false;
};

namespace qvim_foot_menu {

using qvim_button_parts::kAttendeeTitle;
using qvim_button_parts::kCaptionFontSize;
using qvim_button_parts::kCaptionHeight;
using qvim_button_parts::kCornerRadius;
using qvim_button_parts::kDeviceWidth;
using qvim_button_parts::kHeight;
using qvim_button_parts::kIconSize;
using qvim_button_parts::kMaxShownCount;
using qvim_button_parts::kPlainWidth;
using qvim_button_parts::kSmallCaptionFontSize;
using qvim_button_parts::kSubtitleOnTitle;
using qvim_button_parts::kSubtitleTitle;
using qvim_button_parts::hoverColor;

// Presses of a button's main part within this time after one are ignored.
inline constexpr std::chrono::milliseconds kPressGuard{800};
inline constexpr const char* kClickNotification = "FootMenuClickAction";
inline constexpr const char* kArrowImage = "qvim_foot_arrow";
inline constexpr const char* kChatTitle = "聊天";

// A press of a button's main part: guarded, logged, announced, then the
// model's action. Shared by both kinds of button.
class PressGuard {
 public:
  // False when the press falls inside the guard and must be ignored.
  bool accept(QObject* owner);
  bool omitPress() const { return omitPress_; }

 private:
  bool omitPress_ = false;
};

}  // namespace qvim_foot_menu

// A foot-menu button: a 24-point icon over a one-line caption, lit under
// the pointer, with a red count badge. 60 x 56. Main thread only.
class QvIMFootMenuButton : public QWidget {
 public:
  explicit QvIMFootMenuButton(QWidget* parent = nullptr);
  ~QvIMFootMenuButton() override;
  QvIMFootMenuButton(const QvIMFootMenuButton&) = delete;
  QvIMFootMenuButton& operator=(const QvIMFootMenuButton&) = delete;

  QvIMFootMenuButtonModel* model() const { return model_.get(); }

  void updateUi();
  // The click target's action.
  void buttonClickAction();

  platform::ui::TrackingArea* viewArea();
  QWidget* bgView() const { return bgView_; }
  platform::ui::ImageView* iconImgView() const { return iconImgView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::Button* noReadLabel();
  platform::ui::Button* clickTarget() const { return clickTarget_; }
  bool omitPress() const { return guard_.omitPress(); }

 private:
  std::unique_ptr<QvIMFootMenuButtonModel> model_;
  qvim_chrome::Layered<QWidget>* bgView_ = nullptr;
  platform::ui::ImageView* iconImgView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  qvim_chrome::Layered<platform::ui::Button>* noReadLabel_ = nullptr;
  platform::ui::Button* clickTarget_ = nullptr;
  platform::ui::TrackingArea* viewArea_ = nullptr;
  qvim_foot_menu::PressGuard guard_;
};

// A foot-menu button with a narrow arrow part at its right, which opens a
// menu, and an orange dot over the icon for a denied permission. 68 x 56.
// Main thread only.
class QvIMFootMenuDeviceButton : public QWidget {
 public:
  explicit QvIMFootMenuDeviceButton(QWidget* parent = nullptr);
  ~QvIMFootMenuDeviceButton() override;
  QvIMFootMenuDeviceButton(const QvIMFootMenuDeviceButton&) = delete;
  QvIMFootMenuDeviceButton& operator=(const QvIMFootMenuDeviceButton&) = delete;

  QvIMFootMenuButtonModel* model() const { return model_.get(); }

  void updateUi();
  void buttonClickAction();
  // The arrow part's click, released inside it.
  void onClick();

  QWidget* bgView() const { return bgView_; }
  platform::ui::ImageView* iconImgView() const { return iconImgView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  QWidget* arrowView() const { return arrowView_; }
  platform::ui::TrackingArea* mainArea();
  platform::ui::TrackingArea* arrowArea();
  platform::ui::ImageView* accessoryImgView() const { return accessoryImgView_; }
  QWidget* alertDot() const { return alertDot_; }
  platform::ui::Button* clickTarget() const { return clickTarget_; }
  bool omitPress() const { return guard_.omitPress(); }

 private:
  std::unique_ptr<QvIMFootMenuButtonModel> model_;
  qvim_chrome::Layered<QWidget>* bgView_ = nullptr;
  platform::ui::ImageView* iconImgView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  qvim_chrome::Layered<QWidget>* arrowView_ = nullptr;
  platform::ui::ImageView* accessoryImgView_ = nullptr;
  qvim_chrome::Layered<QWidget>* alertDot_ = nullptr;
  platform::ui::Button* clickTarget_ = nullptr;
  platform::ui::TrackingArea* mainArea_ = nullptr;
  platform::ui::TrackingArea* arrowArea_ = nullptr;
  qvim_foot_menu::PressGuard guard_;
};
