/*
 * Builds a small alert card, sizes it to its message and reports which button was clicked.
 * create() stores the texts and then runs createSubview(), which measures the message into
 * viewHeight_ and builds the widgets; layoutCard() places them from that same height whenever the
 * superview follower calls it. presentOnVc() shows the card as a sheet or in a window of its own,
 * and dismiss() closes whichever is in use. The button actions dismiss first and hand over the
 * result afterwards.
 */
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QPointer>

#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

QColor focusHex(const char* digits) { return WdSDKCommonTool::colorFromString(digits); }

}  // namespace

std::shared_ptr<QvIMFocusViewAlertCtrl> QvIMFocusViewAlertCtrl::create(const QString& title, const QString& message,
                                                                       const QString& leftText,
                                                                       const QString& rightText, bool hideLeft) {
  std::shared_ptr<QvIMFocusViewAlertCtrl> alert(new QvIMFocusViewAlertCtrl);
  alert->titleString_ = title;
  alert->contentString_ = message;
  alert->leftString_ = leftText;
  alert->rightString_ = rightText;
  alert->needHide_ = hideLeft;
  // Has to come last: it reads the stored texts and needHide_ while it builds the widgets.
  alert->createSubview();
  return alert;
}

QWidget* QvIMFocusViewAlertCtrl::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(QColor::fromRgbF(1, 1, 1, kRootAlpha));
  return root;
}

void QvIMFocusViewAlertCtrl::createSubview() {
  // Decided by isNULL() rather than by emptiness, so a message that is just the word "null" counts
  // as no message too.
  const bool hasMessage = !WdSDKCommonTool::isNULL(contentString_.toStdString());
  const AttributedString message(contentString_, systemFont(kMessageFontSize), focusHex("4D4D4D"), Qt::AlignHCenter);
  // Measured with the width, font and wrapping the label gets below; if they drift apart, the
  // label no longer fits its text. A message 28 high gives 28 + 192 = 220, no message gives 180.
  viewHeight_ = hasMessage ? platform::ui::TextField::textHeight(message, kMessageWidth,
                                                                 platform::ui::LineBreakMode::kWordWrapping) +
                                 kExtraHeightWithMessage
                           : kHeightWithoutMessage;

  QWidget* root = view();
  root->resize(kCardWidth, int(std::ceil(viewHeight_)));
  contentView_ = new platform::ui::Box(root);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);
  logo_ = new platform::ui::ImageView(contentView_);
  logo_->setImage(platform::ui::imageNamed(QStringLiteral("qvim_focus_alert_logo")));
  titleLbl_ = new platform::ui::TextField(contentView_);
  titleLbl_->setAttributedStringValue(
      AttributedString(titleString_, systemFont(kTitleFontSize, QFont::Bold), focusHex("4D4D4D"), Qt::AlignHCenter));
  if (hasMessage) {
    contentLbl_ = new platform::ui::TextField(contentView_);
    contentLbl_->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
    contentLbl_->setMaximumNumberOfLines(0);
    contentLbl_->setAttributedStringValue(message);
  }
  rightBtn_ = new platform::ui::Button(contentView_);
  rightBtn_->setAttributedTitle(AttributedString(rightString_, systemFont(kButtonFontSize), Qt::white));
  rightBtn_->setAction([this] { sureAction(); });
  // Without a left button leftBtn_ stays null, and the later steps test that pointer instead of
  // needHide_.
  if (!needHide_) {
    leftBtn_ = new platform::ui::Button(contentView_);
    leftBtn_->setAttributedTitle(AttributedString(leftString_, systemFont(kButtonFontSize), focusHex("4D4D4D")));
    leftBtn_->setAction([this] { cancelAction(); });
  }
  // Buttons draw their fill through a box behind them.
  for (auto [button, fill] : {std::pair{rightBtn_, focusHex("007AFF")}, std::pair{leftBtn_, focusHex("F5F5F5")}}) {
    if (!button) continue;
    auto* area = new platform::ui::Box(contentView_);
    area->setFillColor(fill);
    area->setCornerRadius(kButtonRadius);
    area->setClipsToBounds(true);
    // From here on the fill is the button's parent: layoutCard() reaches it through
    // parentWidget(), and the button's own geometry starts at the fill's corner.
    button->setParent(area);
  }
  // The callback does nothing once root is destroyed. It is registered last because layoutCard()
  // needs both buttons to sit in their fills already.
  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

// Centres the card in root and stacks its parts from the top, while the buttons hang from the
// bottom edge. The title starts at 20 + 64 + 20 = 104 and the message at 104 + 16 + 10 = 130; in a
// card 220 high the buttons start at 220 - 16 - 28 = 176.
void QvIMFocusViewAlertCtrl::layoutCard() {
  QWidget* root = view();
  const int height = int(std::ceil(viewHeight_));
  contentView_->setGeometry((root->width() - kCardWidth) / 2, (root->height() - height) / 2, kCardWidth, height);
  logo_->setGeometry((kCardWidth - kLogoSize) / 2, kLogoTop, kLogoSize, kLogoSize);
  const int titleTop = kLogoTop + kLogoSize + kTitleGap;
  titleLbl_->setGeometry(0, titleTop, kCardWidth, kTitleHeight);
  if (contentLbl_) {
    // Taking the fixed part off again gives back the measured text height.
    contentLbl_->setGeometry(kSideInset, titleTop + kTitleHeight + kMessageGap, kMessageWidth,
                             int(std::ceil(viewHeight_ - kExtraHeightWithMessage)));
  }
  const int buttonTop = height - kBottomInset - kButtonHeight;
  const int centre = kCardWidth / 2;
  QWidget* rightArea = rightBtn_->parentWidget();
  if (leftBtn_) {
    // Both areas come out 110 wide: the left one spans 16 to 126, the right one 134 to 244.
    leftBtn_->parentWidget()->setGeometry(kSideInset, buttonTop, centre - kHalfGap - kSideInset, kButtonHeight);
    rightArea->setGeometry(centre + kHalfGap, buttonTop, kCardWidth - kSideInset - centre - kHalfGap, kButtonHeight);
    leftBtn_->setGeometry(leftBtn_->parentWidget()->rect());
  } else {
    rightArea->setGeometry(kSideInset, buttonTop, kCardWidth - 2 * kSideInset, kButtonHeight);
  }
  rightBtn_->setGeometry(rightArea->rect());
}

void QvIMFocusViewAlertCtrl::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  setPreferredContentSize(QSizeF(kCardWidth, viewHeight_));
  // While the user shares the screen, an alert for the root controller gets its own window instead
  // of a sheet.
  if (QvMeetingScreenShareState::isRootViewController(controller.get()) &&
      QvMeetingScreenShareState::amiScreenSharing()) {
    showAsWindow();
    return;
  }
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMFocusViewAlertCtrl::showAsWindow() { ownWindow_.show(shared_from_this(), QSizeF(kCardWidth, viewHeight_), QString(), true); }

void QvIMFocusViewAlertCtrl::dismiss() {
  // True means the alert was in its own window and is now closed; otherwise it is dismissed as a
  // sheet.
  if (ownWindow_.close()) return;
  dismissController();
}

void QvIMFocusViewAlertCtrl::cancelAction() {
  // dismiss() may release the last outside owner, and resultBlock_ is still read after it.
  auto keep = shared_from_this();
  dismiss();
  if (resultBlock_) resultBlock_(false);
}

void QvIMFocusViewAlertCtrl::sureAction() {
  auto keep = shared_from_this();
  dismiss();
  if (resultBlock_) resultBlock_(true);
}
