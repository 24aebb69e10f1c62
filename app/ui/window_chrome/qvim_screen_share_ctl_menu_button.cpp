/*
 * Builds the two kinds of share-toolbar button and fills them from a model that each button owns.
 * The constructors lay out the child views once and bind the model back to the button. From then
 * on data goes one way: the owner changes the model and calls updateCellUi, which reaches
 * updateUi, which has redraw run on the main thread. Clicks go the other way, from the click
 * target or the arrow part to the model's action. A changed model shows nothing until updateCellUi
 * or updateUi is called.
 */
#include "app/ui/window_chrome/qvim_screen_share_ctl_menu_button.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/ui/window_chrome/qvim_chrome_button_parts.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

namespace qvim_share_button_view {
namespace {

// The redraw runs on the main thread; a button gone by then draws nothing.
template <class Cell>
void redrawOnMain(Cell* cell, void (Cell::*redraw)()) {
  QPointer<Cell> weak = cell;
  WdSDKCommonTool::performOnMainThread([weak, redraw] {
    if (weak && weak->model()) (weak.data()->*redraw)();
  });
}

// Logged, then the action; a copy, as the action may drop the button.
void runAction(QvIMScreenShareCtlMenuButtonModel::Action action, const QString& what) {
  // An empty action returns before the log line, so a click that leads nowhere leaves no trace.
  if (!action) return;
  qvim_button_parts::log(QStringLiteral("[mac-rtc] 点击共享工具栏：%1").arg(what));
  action();
}

}  // namespace
}  // namespace qvim_share_button_view

namespace sbv = qvim_share_button_view;
namespace sb = qvim_share_button;
namespace parts = qvim_button_parts;

// The plain button is tried first, and each constructor here binds only its own kind. Both
// pointers turn null when their widget is destroyed, so a model that outlives its button falls
// through both branches.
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

  bgView_ = parts::makePart(this);
  bgView_->setGeometry(parts::kBgInsetX, parts::kBgInsetY, sb::kPlainWidth - 2 * parts::kBgInsetX,
                       sb::kHeight - 2 * parts::kBgInsetY);
  // The hover area listens on the whole button while the fill goes to the inset background.
  mainArea_ = parts::makeHoverArea(bgView_, this, QRectF(0, 0, sb::kPlainWidth, sb::kHeight));
  iconImgView_ = parts::makeIcon(this, (sb::kPlainWidth - parts::kIconSize) / 2, parts::kIconTop);
  noReadLabel_ = parts::makeBadge(this, iconImgView_->x());
  titleLbl_ = parts::makeCaption(this, parts::captionColor());
  titleLbl_->setGeometry(0, parts::kIconTop + parts::kIconSize + parts::kCaptionGap, sb::kPlainWidth,
                         parts::kCaptionHeight);
  clickTarget_ = parts::makeClickTarget(this, [this] { buttonClickAction(); });
}

QvIMScreenShareCtlMenuButton::~QvIMScreenShareCtlMenuButton() = default;

void QvIMScreenShareCtlMenuButton::updateUi() { sbv::redrawOnMain(this, &QvIMScreenShareCtlMenuButton::redraw); }

void QvIMScreenShareCtlMenuButton::redraw() {
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  // The normal size is set on each redraw, or a caption shrunk for a large count would stay small
  // after the title changes.
  titleLbl_->setFont(platform::ui::systemFont(parts::kCaptionFontSize));
  titleLbl_->setStringValue(model_->title());

  const QString& title = model_->title();
  // A title that merely contains the attendee word gets the badge; the count below needs an exact
  // match.
  if (title.contains(QString::fromUtf8(sb::kAttendeeTitle))) {
    // Cleared, the badge keeps its font.
    const platform::ui::AttributedString cleared(
        QString(), platform::ui::systemFont(parts::kCaptionFontSize, QFont::Medium), Qt::white, Qt::AlignHCenter);
    parts::showBadgeCount(noReadLabel_, iconImgView_->x(), model_->waitRoomNumber(), cleared);
  } else {
    noReadLabel_->hide();
  }

  if (title == QString::fromUtf8(sb::kAttendeeTitle)) {
    // Unlike the foot menu's, the count is the set's as it is.
    bool over = false;
    // With 3 participants the caption ends in 3; with 1000 it ends in 999+, over is set and the
    // smaller font is used.
    const QString caption =
        parts::attendeeCaption(title, int64_t(QvMeetingManager::shared().userSet().size()), over);
    titleLbl_->setFont(platform::ui::systemFont(over ? parts::kSmallCaptionFontSize : parts::kCaptionFontSize));
    titleLbl_->setStringValue(caption);
  }
  // Raised last so that it stays above its sibling views and takes the clicks.
  clickTarget_->raise();
}

void QvIMScreenShareCtlMenuButton::buttonClickAction() { sbv::runAction(model_->mainAction(), model_->title()); }

QvIMScreenShareCtlMenuDeviceButton::QvIMScreenShareCtlMenuDeviceButton(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<QvIMScreenShareCtlMenuButtonModel>()) {
  model_->setDeviceCell(this);
  setFixedSize(sb::kDeviceWidth, sb::kHeight);
  const int mainWidth = parts::kDeviceMainWidth;

  bgView_ = parts::makePart(this);
  bgView_->setGeometry(parts::kBgInsetX, parts::kBgInsetY, mainWidth, parts::kPartHeight);
  mainArea_ = parts::makeHoverArea(bgView_, bgView_, QRectF(0, 0, mainWidth, parts::kPartHeight));
  iconImgView_ = parts::makeIcon(bgView_, (mainWidth - parts::kIconSize) / 2, parts::kDeviceIconTop);
  alertDot_ = parts::makeAlertDot(iconImgView_);
  titleLbl_ = parts::makeCaption(bgView_, parts::captionColor());
  // Two points wider than the main part on each side, which leaves the centre at mainWidth / 2.
  titleLbl_->setGeometry(-2, parts::kDeviceIconTop + parts::kIconSize + parts::kCaptionGap, mainWidth + 4,
                         parts::kCaptionHeight);
  // Placed in bgView_, not in the whole button, so the arrow part keeps its own clicks.
  clickTarget_ = parts::makeClickTarget(bgView_, [this] { buttonClickAction(); });

  const parts::ArrowPart arrow =
      parts::makeArrowPart(this, bgView_, QString::fromLatin1(sb::kArrowImage),
                           QRectF(0, 0, parts::kArrowWidth, parts::kPartHeight), [this] { onClick(); });
  arrowView_ = arrow.view;
  arrowArea_ = arrow.area;
  accessoryImgView_ = arrow.image;
}

QvIMScreenShareCtlMenuDeviceButton::~QvIMScreenShareCtlMenuDeviceButton() = default;

void QvIMScreenShareCtlMenuDeviceButton::updateUi() {
  sbv::redrawOnMain(this, &QvIMScreenShareCtlMenuDeviceButton::redraw);
}

void QvIMScreenShareCtlMenuDeviceButton::redraw() {
  qvim_chrome::showImageNamed(iconImgView_, model_->iconImgName());
  alertDot_->setVisible(model_->showAlertDot());
  // While the stored subtitle switch is on, 字幕 is shown as 关闭字幕; a title such as 摄像头 stays as it
  // is.
  titleLbl_->setStringValue(parts::subtitleCaption(model_->title()));
}

void QvIMScreenShareCtlMenuDeviceButton::buttonClickAction() {
  sbv::runAction(model_->mainAction(), model_->title());
}

void QvIMScreenShareCtlMenuDeviceButton::onClick() {
  sbv::runAction(model_->accessoryAction(), model_->title() + QStringLiteral(" 箭头"));
}
