/*
 * Runs one tab of a panel bar: it builds the parts, places them by hand and turns clicks on two of
 * them into callbacks. State such as title, selection and count is stored in members, and the
 * setters push it into the widgets. setupUI creates everything but the unread badge, which
 * noReadLabel makes when first asked for, so layoutSubviews has to cope without it. The parts have
 * fixed sizes and are centred vertically; only the title's width follows the tab.
 */
#include "app/ui/window_chrome/qvim_community_top_button.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/click_gesture_recognizer.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/tracking_area.h"

namespace {

QColor communityTabBlack(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

}  // namespace

// showLine_ is initialised before the body runs, as setupUI reads it for the divider.
QvIMCommunityTopButton::QvIMCommunityTopButton(bool showLine, QWidget* parent) : QWidget(parent), showLine_(showLine) {
  setupUI();
}

QvIMCommunityTopButton::~QvIMCommunityTopButton() = default;

void QvIMCommunityTopButton::setupUI() {
  lineView_ = new qvim_chrome::LayerView(this);
  lineView_->setLayerBackground(communityTabBlack(kLineAlpha));
  lineView_->setHidden(!showLine_);

  setBtn_ = new qvim_chrome::LayerButton(this);
  setBtn_->setImage(platform::ui::imageNamed(QString::fromLatin1(kSetImage)));
  // showImageNamed takes an ImageView and this is a button, so the name is recorded by hand for
  // imageNameOf to find.
  setBtn_->setProperty(qvim_chrome::kImageNameProperty, QString::fromLatin1(kSetImage));
  setBtn_->setCornerRadius(kSetButtonRadius);
  // The button passes itself along, which gives the callback a widget to anchor its menu to.
  setBtn_->setAction([this] { clickSetAction(setBtn_); });
  // The zone is the button's top-left corner, not all of it.
  setBtnArea_ = new platform::ui::TrackingArea(setBtn_, QRectF(0, 0, kHoverZone, kHoverZone));
  setBtnArea_->setOnEnter([this] { mouseEntered(); });
  setBtnArea_->setOnExit([this] { mouseExited(); });

  titleLab_ = new NSLabel(QRect(), this);
  // The badge lies within the title's rectangle and below it in the stacking order, so a filled
  // background would cover it.
  titleLab_->setDrawsBackground(false);
  // Labels let the pointer through; this one takes the clicks that select.
  titleLab_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  new platform::ui::ClickGestureRecognizer(titleLab_, [this](int state) { onClick(state); });
  // styleTitle and layoutSubviews use the divider, button and title without null checks, so they
  // come last.
  styleTitle();
  layoutSubviews();
}

qvim_chrome::LayerButton* QvIMCommunityTopButton::noReadLabel() {
  if (!noReadLabel_) {
    noReadLabel_ = new qvim_chrome::LayerButton(this);
    noReadLabel_->setCornerRadius(kBadgeRadius);
    noReadLabel_->setLayerBackground(Qt::red);
    // The badge only shows; clicks go to what lies below.
    noReadLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noReadLabel_->hide();
    // Under the title, as it was built before it.
    noReadLabel_->stackUnder(titleLab_);
    // The badge has no geometry yet. The pointer is already set, so this pass places it.
    layoutSubviews();
  }
  return noReadLabel_;
}

void QvIMCommunityTopButton::setTitle(const QString& title) {
  title_ = title;
  styleTitle();
}

void QvIMCommunityTopButton::setIsSelect(bool select) {
  if (select == isSelect_) return;
  isSelect_ = select;
  styleTitle();
}

void QvIMCommunityTopButton::styleTitle() {
  // The unselected title is the bold one.
  titleLab_->setFont(platform::ui::systemFont(kFontSize, isSelect_ ? QFont::Normal : QFont::Bold));
  titleLab_->setTextColor(isSelect_ ? WdSDKCommonTool::colorFromString(kSelectedColor) : communityTabBlack(kTitleAlpha));
  titleLab_->setText(title_);
}

void QvIMCommunityTopButton::setShowLine(bool show) {
  if (show == showLine_) return;
  showLine_ = show;
  lineView_->setHidden(!show);
}

// The title is checked only here, when a count arrives, so setTitle has to be called before
// setNoReadNum for the badge to follow it. The count is stored whatever the title.
void QvIMCommunityTopButton::setNoReadNum(int64_t count) {
  noReadNum_ = count;
  qvim_chrome::LayerButton* badge = noReadLabel();
  // The attendee tab's title changes; the decision follows the title now.
  if (title_ != QString::fromUtf8(kBadgeTitle)) {
    badge->hide();
    return;
  }
  // Stays empty for zero or less, which also clears the text of a badge shown earlier. 99 reads
  // "99" and 100 reads "99+".
  QString text;
  if (count > kMaxBadgeCount) {
    text = QString::fromUtf8(kBadgeOverflow);
  } else if (count > 0) {
    text = QString::number(count);
  }
  badge->setAttributedTitle(
      platform::ui::AttributedString(text, platform::ui::systemFont(kFontSize), Qt::white, Qt::AlignHCenter));
  // A count below zero shows nothing either.
  badge->setHidden(count <= 0);
}

void QvIMCommunityTopButton::clickSetAction(QWidget* sender) {
  if (showPopViewAction_) {
    // Runs a copy, so the callable stays alive even if it replaces showPopViewAction_ while
    // running.
    auto action = showPopViewAction_;
    action(sender);
  }
}

void QvIMCommunityTopButton::onClick(int state) {
  if (state != platform::ui::ClickGestureRecognizer::kStateEnded || !tapAction_) return;
  // The panel reloads its bar from here, which may let go of this handler.
  auto action = tapAction_;
  action();
}

void QvIMCommunityTopButton::mouseEntered() {
  setBtn_->setLayerBackground(communityTabBlack(kHoverAlpha));
  platform::ui::setCursor(setBtn_, platform::ui::Cursor::kPointingHand);
}

// Undoes both changes made by mouseEntered, the tint and the cursor.
void QvIMCommunityTopButton::mouseExited() {
  setBtn_->setLayerBackground(Qt::transparent);
  platform::ui::setCursor(setBtn_, platform::ui::Cursor::kArrow);
}

void QvIMCommunityTopButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

// In a 120 x 32 tab the divider is at y 6, the button at (6, 8), the badge at (58, 6) and the
// title at (26, 8), 82 wide.
void QvIMCommunityTopButton::layoutSubviews() {
  const int h = height();
  lineView_->setGeometry(0, (h - kLineHeight) / 2, kLineWidth, kLineHeight);
  setBtn_->setGeometry(kSetButtonLeft, (h - kSetButtonSize) / 2, kSetButtonSize, kSetButtonSize);
  const int afterSet = kSetButtonLeft + kSetButtonSize;
  if (noReadLabel_) noReadLabel_->setGeometry(afterSet + kBadgeGap, (h - kBadgeHeight) / 2, kBadgeWidth, kBadgeHeight);
  const int titleLeft = afterSet + kTitleGap;
  // The title takes what is left between the button and the right margin. Below a width of 38 that
  // would be negative, so it is held at 0.
  titleLab_->setGeometry(titleLeft, (h - kTitleHeight) / 2, std::max(0, width() - kTitleRight - titleLeft), kTitleHeight);
}
