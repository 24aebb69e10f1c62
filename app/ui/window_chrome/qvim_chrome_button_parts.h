#pragma once

// The pieces the foot menu's buttons and the share toolbar's buttons are
// both built from: the same sizes, the same lit parts, badge and dot.

#include "app/ui/window_chrome/qvim_chrome_views.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
namespace platform::ui {
struct AttributedString;
class Button;
class ImageView;
class TextField;
class TrackingArea;
}  // namespace platform::ui

namespace qvim_button_parts {

inline constexpr int kHeight = 56;
inline constexpr int kPlainWidth = 60;
inline constexpr int kDeviceWidth = 68;
inline constexpr int kIconSize = 24;
inline constexpr int kIconTop = 6;
inline constexpr int kDeviceIconTop = 2;
inline constexpr int kCaptionGap = 4;
inline constexpr int kCaptionHeight = 16;
inline constexpr double kCaptionFontSize = 12;
inline constexpr double kSmallCaptionFontSize = 10;
inline constexpr double kCornerRadius = 4;
inline constexpr int kBgInsetX = 2;
inline constexpr int kBgInsetY = 4;
inline constexpr int kArrowWidth = 12;
// Both parts of a device button are this tall.
inline constexpr int kPartHeight = kHeight - 2 * kBgInsetY;
// A device button's main part, left of its arrow part.
inline constexpr int kDeviceMainWidth = kDeviceWidth - kBgInsetX - kArrowWidth - 2;
inline constexpr const char* kAttendeeTitle = "成员";
inline constexpr const char* kSubtitleTitle = "字幕";
inline constexpr const char* kSubtitleOnTitle = "关闭字幕";
inline constexpr int64_t kMaxShownCount = 999;

QColor hoverColor();
// The device buttons' caption colour (and the share toolbar's plain ones').
QColor captionColor();

void log(const QString& text);

// A rounded part, lit by a hover area.
qvim_chrome::LayerView* makePart(QWidget* parent);
// Lights `lit` while the pointer is over `zone` of `view` (an empty zone:
// all of the view).
platform::ui::TrackingArea* makeHoverArea(qvim_chrome::LayerView* lit, QWidget* view, const QRectF& zone = QRectF());
platform::ui::ImageView* makeIcon(QWidget* parent, int left, int top);
// A centred one-line caption the pointer passes through.
platform::ui::TextField* makeCaption(QWidget* parent);
// The same, in `color` and the caption font.
platform::ui::TextField* makeCaption(QWidget* parent, const QColor& color);
// The transparent button over all of `parent` that takes the clicks.
platform::ui::Button* makeClickTarget(QWidget* parent, std::function<void()> action);
// The orange dot at the icon's top right; hidden.
qvim_chrome::LayerView* makeAlertDot(platform::ui::ImageView* icon);

// The red count badge at the icon's top right; hidden.
qvim_chrome::LayerButton* makeBadge(QWidget* parent, int iconLeft);
// Shows `count` (99+ past 99) on the badge, wider for more digits; at zero
// or less hides it and sets `cleared` as its title.
void showBadgeCount(platform::ui::Button* badge, int iconLeft, int64_t count,
                    const platform::ui::AttributedString& cleared);

// The attendee caption: the title and the count, 999+ past 999 (`over`
// then tells the caller to take the small font).
QString attendeeCaption(const QString& title, int64_t count, bool& over);
// The subtitle button reads "关闭字幕" while subtitles are on.
QString subtitleCaption(const QString& title);

// A device button's arrow part right of its main part, lit over `zone`,
// showing `image`; a click released inside it runs `onClick`.
struct ArrowPart {
  qvim_chrome::LayerView* view = nullptr;
  platform::ui::TrackingArea* area = nullptr;
  platform::ui::ImageView* image = nullptr;
};
ArrowPart makeArrowPart(QWidget* owner, QWidget* mainPart, const QString& image, const QRectF& zone,
                        std::function<void()> onClick);

}  // namespace qvim_button_parts
