#include "app/ui/window_chrome/qvim_foot_menu_button.h"

#include "app/core/qvim_subtitle_preferences.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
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

constexpr int kBgInsetX = 2;
constexpr int kBgInsetY = 4;
constexpr int kIconTop = 6;
constexpr int kDeviceIconTop = 2;
constexpr int kCaptionGap = 4;
constexpr int kArrowWidth = 12;
constexpr int kDotSize = 8;
constexpr int kDotInset = 2;
constexpr int kBadgeTop = 6;
constexpr int kBadgeHeight = 16;
constexpr int kBadgeOffset = 16;
constexpr int kWideBadgeOffset = 8;
constexpr double kBadgeRadius = 8;

QColor plainCaptionColor() { return QColor::fromRgbF(1, 1, 1, 0.88); }
QColor deviceCaptionColor() { return QColor::fromRgbF(1, 1, 1, 0.86); }
// The platform's standard red.
QColor badgeColor() { return QColor(0xFF, 0x3B, 0x30); }
QColor dotColor() { return WdSDKCommonTool::colorFromString("FF7700"); }

void log(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

platform::ui::TextField* makeCaption(QWidget* parent) {
  auto* text = new platform::ui::TextField(parent);
  text->setDrawsBackground(false);
  text->setAlignment(Qt::AlignHCenter);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  return text;
}

platform::ui::Button* makeClickTarget(QWidget* parent, std::function<void()> action) {
  auto* target = new platform::ui::Button(parent);
  target->setAction(std::move(action));
  return target;
}

// Guarded, logged, announced, then the model's action.
template <class Cell>
void pressMainPart(Cell* cell, qvim_foot_menu::PressGuard& guard) {
  if (!guard.accept(cell)) return;
  log(QStringLiteral("[mac-rtc] footmenu 点击:%1").arg(cell->model()->title()));
  platform::foundation::NotificationCenter::defaultCenter().post(qvim_foot_menu::kClickNotification);
  // The action may drop the button; a copy keeps the callback alive.
  if (auto action = cell->model()->mainAction()) action();
}

}  // namespace
}  // namespace qvim_foot_menu_button

namespace qvim_foot_menu {

QColor hoverColor() { return QColor::fromRgbF(1, 1, 1, 0.08); }

bool PressGuard::accept(QObject* owner) {
  if (omitPress_) return false;
  omitPress_ = true;
  QPointer<QObject> alive = owner;
  platform::dispatch::mainQueue()->after(kPressGuard, [this, alive] {
    if (alive) omitPress_ = false;
  });
  return true;
}

}  // namespace qvim_foot_menu

void QvIMFootMenuButtonModel::updateCellUi() {
  if (cell_) {
    cell_->updateUi();
  } else if (deviceCell_) {
    deviceCell_->updateUi();
  }
}

namespace fm = qvim_foot_menu;
namespace fmb = qvim_foot_menu_button;

QvIMFootMenuButton::QvIMFootMenuButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMFootMenuButtonModel>()) {
  model_->setCell(this);
  setFixedSize(fm::kPlainWidth, fm::kHeight);
  setCursor(Qt::PointingHandCursor);
  viewArea();

  bgView_ = new qvim_chrome::LayerView(this);
  bgView_->setCornerRadius(fm::kCornerRadius);
  bgView_->setGeometry(fmb::kBgInsetX, fmb::kBgInsetY, fm::kPlainWidth - 2 * fmb::kBgInsetX,
                       fm::kHeight - 2 * fmb::kBgInsetY);
  iconImgView_ = new platform::ui::ImageView(this);
  iconImgView_->setGeometry((fm::kPlainWidth - fm::kIconSize) / 2, fmb::kIconTop, fm::kIconSize, fm::kIconSize);
  titleLbl_ = fmb::makeCaption(this);
  titleLbl_->setGeometry(0, fmb::kIconTop + fm::kIconSize + fmb::kCaptionGap, fm::kPlainWidth, fm::kCaptionHeight);
  noReadLabel();
  clickTarget_ = fmb::makeClickTarget(this, [this] { buttonClickAction(); });
  clickTarget_->setGeometry(rect());
}

QvIMFootMenuButton::~QvIMFootMenuButton() = default;

platform::ui::TrackingArea* QvIMFootMenuButton::viewArea() {
  if (viewArea_) return viewArea_;
  viewArea_ = new platform::ui::TrackingArea(this, QRectF(0, 0, fm::kPlainWidth, fm::kHeight));
  viewArea_->setOnEnter([this] { hovered(true); });
  viewArea_->setOnExit([this] { hovered(false); });
  return viewArea_;
}

platform::ui::Button* QvIMFootMenuButton::noReadLabel() {
  if (noReadLabel_) return noReadLabel_;
  noReadLabel_ = new qvim_chrome::LayerButton(this);
  noReadLabel_->setCornerRadius(fmb::kBadgeRadius);
  noReadLabel_->setLayerBackground(fmb::badgeColor());
  noReadLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  noReadLabel_->setGeometry(iconImgView_->x() + fmb::kBadgeOffset, fmb::kBadgeTop, fmb::kBadgeHeight, fmb::kBadgeHeight);
  noReadLabel_->hide();
  return noReadLabel_;
}

void QvIMFootMenuButton::hovered(bool inside) {
  bgView_->setLayerBackground(inside ? fm::hoverColor() : QColor(Qt::transparent));
}

void QvIMFootMenuButton::buttonClickAction() { fmb::pressMainPart(this, guard_); }

void QvIMFootMenuButton::updateUi() {
  if (!model_) return;
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  titleLbl_->setTextColor(model_->titleColor().value_or(fmb::plainCaptionColor()));
  titleLbl_->setFont(platform::ui::systemFont(fm::kCaptionFontSize));
  titleLbl_->setStringValue(model_->title());

  const QString& title = model_->title();
  if (title == QString::fromUtf8(fm::kChatTitle) || title.contains(QString::fromUtf8(fm::kAttendeeTitle))) {
    const int64_t count = model_->noReadNum();
    auto* badge = noReadLabel();
    if (count <= 0) {
      badge->hide();
      badge->setAttributedTitle({});
    } else {
      const bool wide = count >= 100;
      const QString text = wide ? QStringLiteral("99+") : QString::number(count);
      badge->setAttributedTitle(platform::ui::AttributedString(
          text, platform::ui::systemFont(fm::kCaptionFontSize, QFont::Medium), Qt::white, Qt::AlignHCenter));
      const int width = wide ? 32 : count >= 10 ? 24 : 16;
      const int left = iconImgView_->x() + (wide ? fmb::kWideBadgeOffset : fmb::kBadgeOffset);
      badge->setGeometry(left, fmb::kBadgeTop, width, fmb::kBadgeHeight);
      badge->show();
      badge->raise();
    }
  } else {
    noReadLabel()->hide();
  }

  if (title == QString::fromUtf8(fm::kAttendeeTitle)) {
    const int64_t count = std::max<int64_t>(int64_t(QvMeetingManager::shared().userSet().size()), 1);
    const bool over = count > fm::kMaxShownCount;
    if (over) titleLbl_->setFont(platform::ui::systemFont(fm::kSmallCaptionFontSize));
    titleLbl_->setStringValue(title + (over ? QStringLiteral("999+") : QString::number(count)));
  }
  clickTarget_->raise();
}

QvIMFootMenuDeviceButton::QvIMFootMenuDeviceButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMFootMenuButtonModel>()) {
  model_->setDeviceCell(this);
  setFixedSize(fm::kDeviceWidth, fm::kHeight);
  setCursor(Qt::PointingHandCursor);
  const int partHeight = fm::kHeight - 2 * fmb::kBgInsetY;
  const int mainWidth = fm::kDeviceWidth - fmb::kBgInsetX - fmb::kArrowWidth - 2;

  bgView_ = new qvim_chrome::LayerView(this);
  bgView_->setCornerRadius(fm::kCornerRadius);
  bgView_->setGeometry(fmb::kBgInsetX, fmb::kBgInsetY, mainWidth, partHeight);
  mainArea();
  iconImgView_ = new platform::ui::ImageView(bgView_);
  iconImgView_->setGeometry((mainWidth - fm::kIconSize) / 2, fmb::kDeviceIconTop, fm::kIconSize, fm::kIconSize);
  titleLbl_ = fmb::makeCaption(bgView_);
  titleLbl_->setGeometry(-2, fmb::kDeviceIconTop + fm::kIconSize + fmb::kCaptionGap, mainWidth + 4, fm::kCaptionHeight);
  titleLbl_->setTextColor(fmb::deviceCaptionColor());
  titleLbl_->setFont(platform::ui::systemFont(fm::kCaptionFontSize));
  alertDot_ = new qvim_chrome::LayerView(iconImgView_);
  alertDot_->setCornerRadius(fmb::kDotSize / 2.0);
  alertDot_->setLayerBackground(fmb::dotColor());
  alertDot_->setGeometry(fm::kIconSize - fmb::kDotInset - fmb::kDotSize, fmb::kDotInset, fmb::kDotSize, fmb::kDotSize);
  alertDot_->hide();
  clickTarget_ = fmb::makeClickTarget(bgView_, [this] { buttonClickAction(); });
  clickTarget_->setGeometry(bgView_->rect());

  arrowView_ = new qvim_chrome::LayerView(this);
  arrowView_->setCornerRadius(fm::kCornerRadius);
  arrowView_->setGeometry(bgView_->geometry().right() + 1, fmb::kBgInsetY, fmb::kArrowWidth, partHeight);
  arrowArea();
  accessoryImgView_ = new platform::ui::ImageView(arrowView_);
  accessoryImgView_->setGeometry(arrowView_->rect());
  qvim_chrome::showImageNamed(accessoryImgView_, QString::fromLatin1(fm::kArrowImage));
  new qvim_chrome::ClickGesture(arrowView_, [this] { onClick(); });
}

QvIMFootMenuDeviceButton::~QvIMFootMenuDeviceButton() = default;

platform::ui::TrackingArea* QvIMFootMenuDeviceButton::mainArea() {
  if (mainArea_) return mainArea_;
  mainArea_ = new platform::ui::TrackingArea(bgView_);
  mainArea_->setOnEnter([this] { bgView_->setLayerBackground(fm::hoverColor()); });
  mainArea_->setOnExit([this] { bgView_->setLayerBackground(Qt::transparent); });
  return mainArea_;
}

platform::ui::TrackingArea* QvIMFootMenuDeviceButton::arrowArea() {
  if (arrowArea_) return arrowArea_;
  arrowArea_ = new platform::ui::TrackingArea(arrowView_);
  arrowArea_->setOnEnter([this] { arrowView_->setLayerBackground(fm::hoverColor()); });
  arrowArea_->setOnExit([this] { arrowView_->setLayerBackground(Qt::transparent); });
  return arrowArea_;
}

void QvIMFootMenuDeviceButton::buttonClickAction() { fmb::pressMainPart(this, guard_); }

void QvIMFootMenuDeviceButton::onClick() {
  if (!model_->accessoryAction()) return;
  fmb::log(QStringLiteral("[mac-rtc] footmenu 点击:%1 箭头").arg(model_->title()));
  auto action = model_->accessoryAction();
  action();
}

void QvIMFootMenuDeviceButton::updateUi() {
  if (!model_) return;
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  alertDot_->setVisible(model_->showAlertDot());
  const QString& title = model_->title();
  if (title == QString::fromUtf8(fm::kSubtitleTitle) && QvIMSubtitleManager::shared().getSubtitleStatus()) {
    titleLbl_->setStringValue(QString::fromUtf8(fm::kSubtitleOnTitle));
  } else {
    titleLbl_->setStringValue(title);
  }
}
