#pragma once

#include "app/ui/window_chrome/qvim_chrome_button_parts.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QvIMScreenShareCtlMenuButton;
class QvIMScreenShareCtlMenuDeviceButton;
namespace platform::ui {
class Button;
class ImageView;
class TextField;
class TrackingArea;
}  // namespace platform::ui

// What a share-toolbar button shows and does. The owner fills it and calls
// updateCellUi; the button redraws from it.
class QvIMScreenShareCtlMenuButtonModel {
 public:
  using Action = std::function<void()>;

  const QString& title() const { return title_; }
  void setTitle(const QString& value) { title_ = value; }
  const QString& iconImgName() const { return iconImgName_; }
  void setIconImgName(const QString& value) { iconImgName_ = value; }
  const Action& mainAction() const { return mainAction_; }
  void setMainAction(Action value) { mainAction_ = std::move(value); }
  const Action& accessoryAction() const { return accessoryAction_; }
  void setAccessoryAction(Action value) { accessoryAction_ = std::move(value); }
  bool showAlertDot() const { return showAlertDot_; }
  void setShowAlertDot(bool value) { showAlertDot_ = value; }
  int64_t waitRoomNumber() const { return waitRoomNumber_; }
  void setWaitRoomNumber(int64_t value) { waitRoomNumber_ = value; }
  // The bound buttons, held weakly.
  QvIMScreenShareCtlMenuButton* cell() const { return cell_; }
  void setCell(QvIMScreenShareCtlMenuButton* value) { cell_ = value; }
  QvIMScreenShareCtlMenuDeviceButton* deviceCell() const { return deviceCell_; }
  void setDeviceCell(QvIMScreenShareCtlMenuDeviceButton* value) { deviceCell_ = value; }

  // Has the bound button redraw; nothing when it is gone.
  void updateCellUi();

 private:
  QString title_;
  QString iconImgName_;
  Action mainAction_;
  Action accessoryAction_;
  bool showAlertDot_ = false;
  int64_t waitRoomNumber_ = 0;
  QPointer<QvIMScreenShareCtlMenuButton> cell_;
  QPointer<QvIMScreenShareCtlMenuDeviceButton> deviceCell_;
};

namespace qvim_share_button {

using qvim_button_parts::kAttendeeTitle;
using qvim_button_parts::kDeviceWidth;
using qvim_button_parts::kHeight;
using qvim_button_parts::kMaxShownCount;
using qvim_button_parts::kPlainWidth;
using qvim_button_parts::kSubtitleOnTitle;
using qvim_button_parts::kSubtitleTitle;
inline constexpr const char* kArrowImage = "qvim_foot_arrow_down";

}  // namespace qvim_share_button

// A share-toolbar button: a 24-point icon over a one-line caption, lit
// under the pointer; the attendee button carries the waiting-room badge and
// the participant count. 60 x 56. Main thread only, but updateUi may come
// from any thread.
class QvIMScreenShareCtlMenuButton : public QWidget {
 public:
  explicit QvIMScreenShareCtlMenuButton(QWidget* parent = nullptr);
  ~QvIMScreenShareCtlMenuButton() override;
  QvIMScreenShareCtlMenuButton(const QvIMScreenShareCtlMenuButton&) = delete;
  QvIMScreenShareCtlMenuButton& operator=(const QvIMScreenShareCtlMenuButton&) = delete;

  QvIMScreenShareCtlMenuButtonModel* model() const { return model_.get(); }

  // Redraws from the model on the main thread (at once when already there).
  void updateUi();
  void buttonClickAction();

  QWidget* bgView() const { return bgView_; }
  platform::ui::ImageView* iconImgView() const { return iconImgView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::Button* noReadLabel() const { return noReadLabel_; }
  platform::ui::Button* clickTarget() const { return clickTarget_; }
  platform::ui::TrackingArea* mainArea() const { return mainArea_; }

 private:
  void redraw();

  std::unique_ptr<QvIMScreenShareCtlMenuButtonModel> model_;
  qvim_chrome::LayerView* bgView_ = nullptr;
  platform::ui::ImageView* iconImgView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  qvim_chrome::LayerButton* noReadLabel_ = nullptr;
  platform::ui::Button* clickTarget_ = nullptr;
  platform::ui::TrackingArea* mainArea_ = nullptr;
};

// A share-toolbar button with a narrow arrow part at its right and an
// orange dot over the icon for a denied permission. 68 x 56. Main thread
// only, but updateUi may come from any thread.
class QvIMScreenShareCtlMenuDeviceButton : public QWidget {
 public:
  explicit QvIMScreenShareCtlMenuDeviceButton(QWidget* parent = nullptr);
  ~QvIMScreenShareCtlMenuDeviceButton() override;
  QvIMScreenShareCtlMenuDeviceButton(const QvIMScreenShareCtlMenuDeviceButton&) = delete;
  QvIMScreenShareCtlMenuDeviceButton& operator=(const QvIMScreenShareCtlMenuDeviceButton&) = delete;

  QvIMScreenShareCtlMenuButtonModel* model() const { return model_.get(); }

  void updateUi();
  void buttonClickAction();
  // The arrow part's click, released inside it.
  void onClick();

  QWidget* bgView() const { return bgView_; }
  platform::ui::ImageView* iconImgView() const { return iconImgView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  QWidget* alertDot() const { return alertDot_; }
  QWidget* arrowView() const { return arrowView_; }
  platform::ui::ImageView* accessoryImgView() const { return accessoryImgView_; }
  platform::ui::Button* clickTarget() const { return clickTarget_; }
  platform::ui::TrackingArea* mainArea() const { return mainArea_; }
  platform::ui::TrackingArea* arrowArea() const { return arrowArea_; }

 private:
  void redraw();

  std::unique_ptr<QvIMScreenShareCtlMenuButtonModel> model_;
  qvim_chrome::LayerView* bgView_ = nullptr;
  platform::ui::ImageView* iconImgView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  qvim_chrome::LayerView* alertDot_ = nullptr;
  qvim_chrome::LayerView* arrowView_ = nullptr;
  platform::ui::ImageView* accessoryImgView_ = nullptr;
  platform::ui::Button* clickTarget_ = nullptr;
  platform::ui::TrackingArea* mainArea_ = nullptr;
  platform::ui::TrackingArea* arrowArea_ = nullptr;
};
