#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"

#include "app/core/qvim_subtitle_preferences.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

namespace qvim_share_button_view {
namespace {

constexpr int kBgInsetX = 2;
constexpr int kBgInsetY = 4;
constexpr int kIconSize = 24;
constexpr int kIconTop = 6;
constexpr int kIconLeft = 18;
constexpr int kDeviceIconTop = 2;
constexpr int kDeviceMainWidth = 52;
constexpr int kArrowWidth = 12;
constexpr int kCaptionGap = 4;
constexpr int kCaptionHeight = 16;
constexpr double kCaptionFontSize = 12;
constexpr double kSmallCaptionFontSize = 10;
constexpr double kCornerRadius = 4;
constexpr int kDotSize = 8;
constexpr int kDotInset = 2;
constexpr int kBadgeTop = 6;
constexpr int kBadgeHeight = 16;
constexpr int kBadgeOffset = 16;
constexpr int kWideBadgeOffset = 8;
constexpr double kBadgeRadius = 8;

QColor captionColor() { return QColor::fromRgbF(1, 1, 1, 0.86); }
// The platform's standard red.
QColor badgeColor() { return QColor(0xFF, 0x3B, 0x30); }
QColor dotColor() { return WdSDKCommonTool::colorFromString("FF7700"); }

void log(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

platform::ui::TextField* makeCaption(QWidget* parent) {
  auto* text = new platform::ui::TextField(parent);
  text->setDrawsBackground(false);
  text->setAlignment(Qt::AlignHCenter);
  text->setTextColor(captionColor());
  text->setFont(platform::ui::systemFont(kCaptionFontSize));
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  return text;
}

qvim_chrome::LayerView* makePart(QWidget* parent) {
  auto* part = new qvim_chrome::LayerView(parent);
  part->setCornerRadius(kCornerRadius);
  return part;
}

platform::ui::TrackingArea* makeHoverArea(qvim_chrome::LayerView* lit, QWidget* view, const QRectF& zone) {
  auto* area = new platform::ui::TrackingArea(view, zone);
  area->setOnEnter([lit] { lit->setLayerBackground(qvim_foot_menu::hoverColor()); });
  area->setOnExit([lit] { lit->setLayerBackground(Qt::transparent); });
  return area;
}

// The redraw runs on the main thread; a button gone by then draws nothing.
template <class Cell>
void redrawOnMain(Cell* cell, void (Cell::*redraw)()) {
  QPointer<Cell> weak = cell;
  WdSDKCommonTool::performOnMainThread([weak, redraw] {
    if (weak && weak->model()) (weak.data()->*redraw)();
  });
}

}  // namespace
}  // namespace qvim_share_button_view

namespace sbv = qvim_share_button_view;
namespace sb = qvim_share_button;

void QvIMScreenShareCtlMenuButtonModel::updateCellUi() {
  if (cell_) {
    cell_->updateUi();
  } else if (deviceCell_) {
    deviceCell_->updateUi();
  }
}

QvIMScreenShareCtlMenuButton::QvIMScreenShareCtlMenuButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMScreenShareCtlMenuButtonModel>()) {
  model_->setCell(this);
  setFixedSize(sb::kPlainWidth, sb::kHeight);

  bgView_ = sbv::makePart(this);
  bgView_->setGeometry(sbv::kBgInsetX, sbv::kBgInsetY, sb::kPlainWidth - 2 * sbv::kBgInsetX,
                       sb::kHeight - 2 * sbv::kBgInsetY);
  mainArea_ = sbv::makeHoverArea(bgView_, this, QRectF(0, 0, sb::kPlainWidth, sb::kHeight));
  iconImgView_ = new platform::ui::ImageView(this);
  iconImgView_->setGeometry(sbv::kIconLeft, sbv::kIconTop, sbv::kIconSize, sbv::kIconSize);
  noReadLabel_ = new qvim_chrome::LayerButton(this);
  noReadLabel_->setCornerRadius(sbv::kBadgeRadius);
  noReadLabel_->setLayerBackground(sbv::badgeColor());
  noReadLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  noReadLabel_->setGeometry(iconImgView_->x() + sbv::kBadgeOffset, sbv::kBadgeTop, sbv::kBadgeHeight,
                            sbv::kBadgeHeight);
  noReadLabel_->hide();
  titleLbl_ = sbv::makeCaption(this);
  titleLbl_->setGeometry(0, sbv::kIconTop + sbv::kIconSize + sbv::kCaptionGap, sb::kPlainWidth, sbv::kCaptionHeight);
  clickTarget_ = new platform::ui::Button(this);
  clickTarget_->setAction([this] { buttonClickAction(); });
  clickTarget_->setGeometry(rect());
}

QvIMScreenShareCtlMenuButton::~QvIMScreenShareCtlMenuButton() = default;

void QvIMScreenShareCtlMenuButton::updateUi() { sbv::redrawOnMain(this, &QvIMScreenShareCtlMenuButton::redraw); }

void QvIMScreenShareCtlMenuButton::redraw() {
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  titleLbl_->setFont(platform::ui::systemFont(sbv::kCaptionFontSize));
  titleLbl_->setStringValue(model_->title());

  const QString& title = model_->title();
  if (title.contains(QString::fromUtf8(sb::kAttendeeTitle))) {
    const int64_t n = model_->waitRoomNumber();
    const QFont font = platform::ui::systemFont(sbv::kCaptionFontSize, QFont::Medium);
    if (n <= 0) {
      noReadLabel_->hide();
      noReadLabel_->setAttributedTitle(platform::ui::AttributedString(QString(), font, Qt::white, Qt::AlignHCenter));
    } else {
      const bool wide = n >= 100;
      const int width = wide ? 32 : n >= 10 ? 24 : 16;
      const int left = iconImgView_->x() + (wide ? sbv::kWideBadgeOffset : sbv::kBadgeOffset);
      noReadLabel_->setAttributedTitle(platform::ui::AttributedString(
          wide ? QStringLiteral("99+") : QString::number(n), font, Qt::white, Qt::AlignHCenter));
      noReadLabel_->setGeometry(left, sbv::kBadgeTop, width, sbv::kBadgeHeight);
      noReadLabel_->show();
      noReadLabel_->raise();
    }
  } else {
    noReadLabel_->hide();
  }

  if (title == QString::fromUtf8(sb::kAttendeeTitle)) {
    const auto count = int64_t(QvMeetingManager::shared().userSet().size());
    const bool over = count > sb::kMaxShownCount;
    titleLbl_->setFont(platform::ui::systemFont(over ? sbv::kSmallCaptionFontSize : sbv::kCaptionFontSize));
    titleLbl_->setStringValue(title + (over ? QStringLiteral("999+") : QString::number(count)));
  }
  clickTarget_->raise();
}

void QvIMScreenShareCtlMenuButton::buttonClickAction() {
  // A copy: the action may drop the button.
  auto action = model_->mainAction();
  if (!action) return;
  sbv::log(QStringLiteral("[mac-rtc] 点击共享工具栏：%1").arg(model_->title()));
  action();
}

QvIMScreenShareCtlMenuDeviceButton::QvIMScreenShareCtlMenuDeviceButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMScreenShareCtlMenuButtonModel>()) {
  model_->setDeviceCell(this);
  setFixedSize(sb::kDeviceWidth, sb::kHeight);
  const int partHeight = sb::kHeight - 2 * sbv::kBgInsetY;

  bgView_ = sbv::makePart(this);
  bgView_->setGeometry(sbv::kBgInsetX, sbv::kBgInsetY, sbv::kDeviceMainWidth, partHeight);
  mainArea_ = sbv::makeHoverArea(bgView_, bgView_, QRectF(0, 0, sbv::kDeviceMainWidth, partHeight));
  iconImgView_ = new platform::ui::ImageView(bgView_);
  iconImgView_->setGeometry((sbv::kDeviceMainWidth - sbv::kIconSize) / 2, sbv::kDeviceIconTop, sbv::kIconSize,
                            sbv::kIconSize);
  alertDot_ = new qvim_chrome::LayerView(iconImgView_);
  alertDot_->setCornerRadius(sbv::kDotSize / 2.0);
  alertDot_->setLayerBackground(sbv::dotColor());
  alertDot_->setGeometry(sbv::kIconSize - sbv::kDotInset - sbv::kDotSize, sbv::kDotInset, sbv::kDotSize,
                         sbv::kDotSize);
  alertDot_->hide();
  titleLbl_ = sbv::makeCaption(bgView_);
  titleLbl_->setGeometry(-2, sbv::kDeviceIconTop + sbv::kIconSize + sbv::kCaptionGap, sbv::kDeviceMainWidth + 4,
                         sbv::kCaptionHeight);
  clickTarget_ = new platform::ui::Button(bgView_);
  clickTarget_->setAction([this] { buttonClickAction(); });
  clickTarget_->setGeometry(bgView_->rect());

  arrowView_ = sbv::makePart(this);
  arrowView_->setGeometry(bgView_->geometry().right() + 1, sbv::kBgInsetY, sbv::kArrowWidth, partHeight);
  arrowArea_ = sbv::makeHoverArea(arrowView_, arrowView_, QRectF(0, 0, sbv::kArrowWidth, partHeight));
  accessoryImgView_ = new platform::ui::ImageView(arrowView_);
  accessoryImgView_->setGeometry(arrowView_->rect());
  qvim_chrome::showImageNamed(accessoryImgView_, QString::fromLatin1(sb::kArrowImage));
  new qvim_chrome::ClickGesture(arrowView_, [this] { onClick(); });
}

QvIMScreenShareCtlMenuDeviceButton::~QvIMScreenShareCtlMenuDeviceButton() = default;

void QvIMScreenShareCtlMenuDeviceButton::updateUi() {
  sbv::redrawOnMain(this, &QvIMScreenShareCtlMenuDeviceButton::redraw);
}

void QvIMScreenShareCtlMenuDeviceButton::redraw() {
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  alertDot_->setVisible(model_->showAlertDot());
  const QString& title = model_->title();
  if (title == QString::fromUtf8(sb::kSubtitleTitle)) {
    titleLbl_->setStringValue(QvIMSubtitleManager::shared().getSubtitleStatus() ? QString::fromUtf8(sb::kSubtitleOnTitle)
                                                                               : title);
  } else {
    titleLbl_->setStringValue(title);
  }
}

void QvIMScreenShareCtlMenuDeviceButton::buttonClickAction() {
  auto action = model_->mainAction();
  if (!action) return;
  sbv::log(QStringLiteral("[mac-rtc] 点击共享工具栏：%1").arg(model_->title()));
  action();
}

void QvIMScreenShareCtlMenuDeviceButton::onClick() {
  auto action = model_->accessoryAction();
  if (!action) return;
  sbv::log(QStringLiteral("[mac-rtc] 点击共享工具栏：%1 箭头").arg(model_->title()));
  action();
}
