/*
 * Implements the two kinds of foot menu button: a plain one that is a single click target, and a
 * device one split into a main part and an arrow. Each owns a model with its title, icon and
 * callbacks, and the model points back at its button so that updateCellUi can call updateUi, which
 * copies the model into the views. Main presses of both kinds share pressMainPart and a guard
 * against quick repeats, while arrow presses go straight to their callback.
 */
#include "app/ui/window_chrome/qvim_foot_menu_button.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/window_chrome/qvim_chrome_button_parts.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

#include <algorithm>

namespace qvim_foot_menu_button {
namespace {

// The plain buttons' caption is a shade brighter than the device buttons'.
QColor plainCaptionColor() { return QColor::fromRgbF(1, 1, 1, 0.88); }

// Guarded, logged, announced, then the model's action.
template <class Cell>
void pressMainPart(Cell* cell, qvim_foot_menu::PressGuard& guard) {
  // A rejected press leaves no trace: no log entry, no notification, no action.
  if (!guard.accept(cell)) return;
  qvim_button_parts::log(QStringLiteral("[mac-rtc] footmenu 点击:%1").arg(cell->model()->title()));
  // Posted before the action, and also when the model has none.
  platform::foundation::NotificationCenter::defaultCenter().post(qvim_foot_menu::kClickNotification);
  // The action may drop the button; a copy keeps the callback alive.
  if (auto action = cell->model()->mainAction()) action();
}

}  // namespace
}  // namespace qvim_foot_menu_button

namespace qvim_foot_menu {

// The first press is accepted and closes the guard for kPressGuard. Presses in that time are
// refused and do not extend it, as the delay counts from the accepted one.
bool PressGuard::accept(QObject* owner) {
  if (omitPress_) return false;
  omitPress_ = true;
  // The delayed block uses this, and the guard lives inside its button. Watching the owner
  // therefore tells whether the guard still exists.
  QPointer<QObject> alive = owner;
  platform::dispatch::mainQueue()->after(kPressGuard, [this, alive] {
    if (alive) omitPress_ = false;
  });
  return true;
}

}  // namespace qvim_foot_menu

// Each button's constructor registers itself as one of the two cells; a model with neither does
// nothing.
void QvIMFootMenuButtonModel::updateCellUi() {
  if (cell_) {
    cell_->updateUi();
  } else if (deviceCell_) {
    deviceCell_->updateUi();
  }
}

namespace fm = qvim_foot_menu;
namespace fmb = qvim_foot_menu_button;
namespace parts = qvim_button_parts;

QvIMFootMenuButton::QvIMFootMenuButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMFootMenuButtonModel>()) {
  model_->setCell(this);
  setFixedSize(fm::kPlainWidth, fm::kHeight);
  setCursor(Qt::PointingHandCursor);

  bgView_ = parts::makePart(this);
  bgView_->setGeometry(parts::kBgInsetX, parts::kBgInsetY, fm::kPlainWidth - 2 * parts::kBgInsetX,
                       fm::kHeight - 2 * parts::kBgInsetY);
  // Needs bgView_, just as noReadLabel below needs iconImgView_ to place the badge, so these calls
  // cannot move up.
  viewArea();
  iconImgView_ = parts::makeIcon(this, (fm::kPlainWidth - fm::kIconSize) / 2, parts::kIconTop);
  titleLbl_ = parts::makeCaption(this);
  titleLbl_->setGeometry(0, parts::kIconTop + fm::kIconSize + parts::kCaptionGap, fm::kPlainWidth,
                         fm::kCaptionHeight);
  noReadLabel();
  clickTarget_ = parts::makeClickTarget(this, [this] { buttonClickAction(); });
}

QvIMFootMenuButton::~QvIMFootMenuButton() = default;

// Made on the first call, which the constructor makes. The area spans the full button, not just
// the inset background.
platform::ui::TrackingArea* QvIMFootMenuButton::viewArea() {
  if (!viewArea_) viewArea_ = parts::makeHoverArea(bgView_, this, QRectF(0, 0, fm::kPlainWidth, fm::kHeight));
  return viewArea_;
}

platform::ui::Button* QvIMFootMenuButton::noReadLabel() {
  if (!noReadLabel_) noReadLabel_ = parts::makeBadge(this, iconImgView_->x());
  return noReadLabel_;
}

void QvIMFootMenuButton::buttonClickAction() { fmb::pressMainPart(this, guard_); }

void QvIMFootMenuButton::updateUi() {
  if (!model_) return;
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  // A title colour in the model wins over the default.
  titleLbl_->setTextColor(model_->titleColor().value_or(fmb::plainCaptionColor()));
  // Set on every update, because an earlier long member count may have left the smaller font
  // behind.
  titleLbl_->setFont(platform::ui::systemFont(fm::kCaptionFontSize));
  titleLbl_->setStringValue(model_->title());

  const QString& title = model_->title();
  // Chat must match exactly, while a title that merely contains the attendee title also gets a
  // badge.
  if (title == QString::fromUtf8(fm::kChatTitle) || title.contains(QString::fromUtf8(fm::kAttendeeTitle))) {
    parts::showBadgeCount(noReadLabel(), iconImgView_->x(), model_->noReadNum(), {});
  } else {
    noReadLabel()->hide();
  }

  // Only the exact title gets a count: an empty user set shows as 1, twelve users as 12.
  if (title == QString::fromUtf8(fm::kAttendeeTitle)) {
    // The local user counts even before the set holds them.
    const int64_t count = std::max<int64_t>(int64_t(QvMeetingManager::shared().userSet().size()), 1);
    bool over = false;
    const QString caption = parts::attendeeCaption(title, count, over);
    if (over) titleLbl_->setFont(platform::ui::systemFont(fm::kSmallCaptionFontSize));
    // The count goes to the label only. Written to the model's title, it would make the comparison
    // above fail on the next update.
    titleLbl_->setStringValue(caption);
  }
  // Keeps the click target above the icon, caption and badge, so a press on any of them reaches
  // it.
  clickTarget_->raise();
}

// Unlike in the plain button, icon, caption and click target are children of bgView_, so their
// positions are relative to it.
QvIMFootMenuDeviceButton::QvIMFootMenuDeviceButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMFootMenuButtonModel>()) {
  model_->setDeviceCell(this);
  setFixedSize(fm::kDeviceWidth, fm::kHeight);
  setCursor(Qt::PointingHandCursor);
  const int mainWidth = parts::kDeviceMainWidth;

  bgView_ = parts::makePart(this);
  bgView_->setGeometry(parts::kBgInsetX, parts::kBgInsetY, mainWidth, parts::kPartHeight);
  mainArea();
  iconImgView_ = parts::makeIcon(bgView_, (mainWidth - fm::kIconSize) / 2, parts::kDeviceIconTop);
  titleLbl_ = parts::makeCaption(bgView_, parts::captionColor());
  // Two points wider than the main part on each side, which keeps it centred under the icon.
  titleLbl_->setGeometry(-2, parts::kDeviceIconTop + fm::kIconSize + parts::kCaptionGap, mainWidth + 4,
                         fm::kCaptionHeight);
  alertDot_ = parts::makeAlertDot(iconImgView_);
  // Sits in the main part only, leaving the arrow its own callback.
  clickTarget_ = parts::makeClickTarget(bgView_, [this] { buttonClickAction(); });

  const parts::ArrowPart arrow =
      parts::makeArrowPart(this, bgView_, QString::fromLatin1(fm::kArrowImage), QRectF(), [this] { onClick(); });
  arrowView_ = arrow.view;
  arrowArea_ = arrow.area;
  // The foot menu hands this image to its delegate as the anchor for arrow presses.
  accessoryImgView_ = arrow.image;
}

QvIMFootMenuDeviceButton::~QvIMFootMenuDeviceButton() = default;

platform::ui::TrackingArea* QvIMFootMenuDeviceButton::mainArea() {
  if (!mainArea_) mainArea_ = parts::makeHoverArea(bgView_, bgView_);
  return mainArea_;
}

platform::ui::TrackingArea* QvIMFootMenuDeviceButton::arrowArea() { return arrowArea_; }

void QvIMFootMenuDeviceButton::buttonClickAction() { fmb::pressMainPart(this, guard_); }

// Has no press guard and posts no notification; without an accessory action it does not even log.
void QvIMFootMenuDeviceButton::onClick() {
  if (!model_->accessoryAction()) return;
  parts::log(QStringLiteral("[mac-rtc] footmenu 点击:%1 箭头").arg(model_->title()));
  // Copied first, since the action may destroy this button and its model while running.
  auto action = model_->accessoryAction();
  action();
}

// Reads neither the title colour nor the unread number, so setting those on a device button shows
// nothing.
void QvIMFootMenuDeviceButton::updateUi() {
  if (!model_) return;
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  alertDot_->setVisible(model_->showAlertDot());
  titleLbl_->setStringValue(parts::subtitleCaption(model_->title()));
}
