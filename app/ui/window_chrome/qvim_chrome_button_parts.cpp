/*
 * Builds the small widgets that buttons in the window chrome are put together from, so that sizes,
 * colours and hover behaviour stay the same across them. The make functions create a widget under
 * the parent they are given, style it and hand back a plain pointer. Badge and dot start hidden;
 * showBadgeCount later derives the badge's text, width and place from the count. makeArrowPart
 * combines several of the other pieces into one clickable strip. The two caption functions only
 * work out text and touch no widget.
 */
#include "app/ui/window_chrome/qvim_chrome_button_parts.h"

#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

namespace qvim_button_parts {
namespace {

constexpr int kDotSize = 8;
constexpr int kDotInset = 2;
constexpr int kBadgeTop = 6;
constexpr int kBadgeHeight = 16;
constexpr int kBadgeOffset = 16;
// The 32 wide "99+" badge starts 8 further left, so its right edge stays at iconLeft + 8 + 32 =
// iconLeft + 40, the same as a two-digit badge's 16 + 24.
constexpr int kWideBadgeOffset = 8;
constexpr double kBadgeRadius = 8;

// The platform's standard red.
QColor badgeColor() { return QColor(0xFF, 0x3B, 0x30); }
QColor dotColor() { return WdSDKCommonTool::colorFromString("FF7700"); }

}  // namespace

QColor hoverColor() { return QColor::fromRgbF(1, 1, 1, 0.08); }
QColor captionColor() { return QColor::fromRgbF(1, 1, 1, 0.86); }

void log(const QString& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text.toStdString()); }

qvim_chrome::LayerView* makePart(QWidget* parent) {
  auto* part = new qvim_chrome::LayerView(parent);
  part->setCornerRadius(kCornerRadius);
  return part;
}

// Both callbacks hold `lit` as a raw pointer, so it has to stay alive as long as the area can
// report the pointer. `lit` and `view` may be the same widget, as in makeArrowPart.
platform::ui::TrackingArea* makeHoverArea(qvim_chrome::LayerView* lit, QWidget* view, const QRectF& zone) {
  auto* area = new platform::ui::TrackingArea(view, zone);
  area->setOnEnter([lit] { lit->setLayerBackground(hoverColor()); });
  area->setOnExit([lit] { lit->setLayerBackground(Qt::transparent); });
  return area;
}

platform::ui::ImageView* makeIcon(QWidget* parent, int left, int top) {
  auto* icon = new platform::ui::ImageView(parent);
  icon->setGeometry(left, top, kIconSize, kIconSize);
  return icon;
}

platform::ui::TextField* makeCaption(QWidget* parent) {
  auto* text = new platform::ui::TextField(parent);
  text->setDrawsBackground(false);
  text->setAlignment(Qt::AlignHCenter);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  return text;
}

platform::ui::TextField* makeCaption(QWidget* parent, const QColor& color) {
  auto* text = makeCaption(parent);
  text->setTextColor(color);
  text->setFont(platform::ui::systemFont(kCaptionFontSize));
  return text;
}

platform::ui::Button* makeClickTarget(QWidget* parent, std::function<void()> action) {
  auto* target = new platform::ui::Button(parent);
  target->setAction(std::move(action));
  // The size is read once, so the parent needs its final size before this call.
  target->setGeometry(parent->rect());
  return target;
}

qvim_chrome::LayerView* makeAlertDot(platform::ui::ImageView* icon) {
  auto* dot = new qvim_chrome::LayerView(icon);
  dot->setCornerRadius(kDotSize / 2.0);
  dot->setLayerBackground(dotColor());
  // These are the icon's own coordinates: 24 - 2 - 8 = 14 for the left edge, so the dot ends 2
  // short of the icon's right edge.
  dot->setGeometry(kIconSize - kDotInset - kDotSize, kDotInset, kDotSize, kDotSize);
  dot->hide();
  return dot;
}

qvim_chrome::LayerButton* makeBadge(QWidget* parent, int iconLeft) {
  auto* badge = new qvim_chrome::LayerButton(parent);
  badge->setCornerRadius(kBadgeRadius);
  badge->setLayerBackground(badgeColor());
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Unlike the dot, the badge is placed in the coordinates of `parent`, hence the icon's left edge
  // in the sum. This is the one-digit size; showBadgeCount sets it anew for each positive count.
  badge->setGeometry(iconLeft + kBadgeOffset, kBadgeTop, kBadgeHeight, kBadgeHeight);
  badge->hide();
  return badge;
}

void showBadgeCount(platform::ui::Button* badge, int iconLeft, int64_t count,
                    const platform::ui::AttributedString& cleared) {
  if (count <= 0) {
    badge->hide();
    badge->setAttributedTitle(cleared);
    return;
  }
  const bool wide = count >= 100;
  const QString text = wide ? QStringLiteral("99+") : QString::number(count);
  badge->setAttributedTitle(platform::ui::AttributedString(
      text, platform::ui::systemFont(kCaptionFontSize, QFont::Medium), Qt::white, Qt::AlignHCenter));
  // 7 gives width 16, 42 gives 24, and 100 or more gives 32 with the text "99+".
  const int width = wide ? 32 : count >= 10 ? 24 : 16;
  const int left = iconLeft + (wide ? kWideBadgeOffset : kBadgeOffset);
  badge->setGeometry(left, kBadgeTop, width, kBadgeHeight);
  badge->show();
  // Qt stacks later siblings higher, so the badge is lifted above whatever was created after it.
  badge->raise();
}

QString attendeeCaption(const QString& title, int64_t count, bool& over) {
  // Written on each call, so the caller need not preset it. 999 still reads "999"; 1000 is the
  // first count to read "999+".
  over = count > kMaxShownCount;
  return title + (over ? QStringLiteral("999+") : QString::number(count));
}

QString subtitleCaption(const QString& title) {
  // The title is compared first, so the subtitle manager is asked only for the subtitle button.
  if (title == QString::fromUtf8(kSubtitleTitle) && QvIMSubtitleManager::shared().getSubtitleStatus()) {
    return QString::fromUtf8(kSubtitleOnTitle);
  }
  return title;
}

ArrowPart makeArrowPart(QWidget* owner, QWidget* mainPart, const QString& image, const QRectF& zone,
                        std::function<void()> onClick) {
  ArrowPart part;
  part.view = makePart(owner);
  // QRect::right() is the last column inside the rectangle, so + 1 gives the first free one. The
  // main part must have its geometry by now: at x 2 and 52 wide, its right() is 53 and the arrow
  // starts at 54.
  part.view->setGeometry(mainPart->geometry().right() + 1, kBgInsetY, kArrowWidth, kPartHeight);
  part.area = makeHoverArea(part.view, part.view, zone);
  part.image = new platform::ui::ImageView(part.view);
  part.image->setGeometry(part.view->rect());
  qvim_chrome::showImageNamed(part.image, image);
  // The gesture makes itself a child of the view, which deletes it, so no pointer is kept.
  new qvim_chrome::ClickGesture(part.view, std::move(onClick));
  return part;
}

}  // namespace qvim_button_parts
