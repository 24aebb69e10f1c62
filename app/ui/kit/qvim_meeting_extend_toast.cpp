/*
 * Shows a coloured one-line message near the top of a window's content view. The static calls
 * build a toast and attach it at once; a toast can also be built first and shown later. Its size
 * is fixed from the text at construction, its position follows the content view, and an optional
 * timer removes it. Slots are chosen by the caller and not tracked, so two toasts in one slot
 * overlap.
 */
#include "app/ui/kit/qvim_meeting_extend_toast.h"

#include "app/core/wdsdk_common_tool.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"

#include <QDebug>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace {

// The look of one outcome: hex digits for the background and text colours, and the name of the
// icon image.
struct Style {
  const char* background;
  const char* icon;
  const char* text;
};

constexpr Style kSuccess{"e8efff", "qvim_meet_extend_success", "1e64ff"};
constexpr Style kFailure{"fee0e0", "qvim_meet_extend_fail", "fa5151"};

QvIMMeetingExtendToast* showNew(const QString& message, bool success, QWidget* window, bool autoDismiss, int slot) {
  // Checked before the toast is made, because _showOnWindow returns silently without a content
  // view and would leave a toast that no parent owns.
  if (!platform::ui::contentView(window)) return nullptr;
  auto* toast = new QvIMMeetingExtendToast(message, success);
  toast->_showOnWindow(window, autoDismiss, slot);
  return toast;
}

}  // namespace

QvIMMeetingExtendToast* QvIMMeetingExtendToast::showSuccessMessage(const QString& message, QWidget* window) {
  return showNew(message, true, window, true, 0);
}

QvIMMeetingExtendToast* QvIMMeetingExtendToast::showFailureMessage(const QString& message, QWidget* window) {
  return showNew(message, false, window, true, 0);
}

QvIMMeetingExtendToast* QvIMMeetingExtendToast::showPersistInfoMessage(const QString& message, QWidget* window) {
  return showNew(message, true, window, false, 0);
}

void QvIMMeetingExtendToast::showSuccessMessageArr(const QStringList& messages, QWidget* window) {
  // The returned pointers are dropped: the content view owns the toasts and their timers remove
  // them. Three messages get the tops 30, 70 and 110.
  for (int i = 0; i < messages.size(); ++i) showNew(messages[i], true, window, true, i);
}

QvIMMeetingExtendToast::QvIMMeetingExtendToast(const QString& message, bool statu)
    : detailString_(message), isSuccess_(statu) {
  setupView();
}

QvIMMeetingExtendToast::~QvIMMeetingExtendToast() { qInfo().noquote() << QStringLiteral("transfer dealloc"); }

void QvIMMeetingExtendToast::setupView() {
  const Style& style = isSuccess_ ? kSuccess : kFailure;
  setFillColor(WdSDKCommonTool::colorFromString(style.background));
  setCornerRadius(kCornerRadius);
  setClipsToBounds(true);
  icon_ = new platform::ui::ImageView(this);
  icon_->setImage(platform::ui::imageNamed(QString::fromLatin1(style.icon)));
  label_ = new platform::ui::TextField(this);
  label_->setAttributedStringValue(platform::ui::AttributedString(
      detailString_, platform::ui::systemFont(kFontSize), WdSDKCommonTool::colorFromString(style.text)));
  const double textWidth = platform::ui::TextField::textWidth(label_->attributedStringValue());
  // Both children exist before the size is set, since resizeEvent uses them without a null check.
  // Of the 48 extra pixels, 38 go to the icon, gap and insets, which leaves the label 10 wider
  // than its text.
  resize(int(std::ceil(textWidth)) + kExtraWidth, kHeight);
}

void QvIMMeetingExtendToast::resizeEvent(QResizeEvent* event) {
  Box::resizeEvent(event);
  // At the height of 32 the icon spans 6 to 26 and the text 7 to 25.
  const int middle = height() / 2;
  icon_->setGeometry(kIconLeft, middle - kIconSize / 2, kIconSize, kIconSize);
  const int left = kIconLeft + kIconSize + kTextGap;
  label_->setGeometry(left, middle - kTextHeight / 2, width() - left - kTextRightInset, kTextHeight);
}

void QvIMMeetingExtendToast::showOnWindow(QWidget* window) { _showOnWindow(window, true, 0); }

void QvIMMeetingExtendToast::showOnWindow(QWidget* window, int additionalTopOffset) {
  // The argument counts slots, not pixels: 2 puts the top at 30 + 40 * 2 = 110.
  _showOnWindow(window, true, additionalTopOffset);
}

void QvIMMeetingExtendToast::_showOnWindow(QWidget* window, bool autoDismiss, int listIndex) {
  QWidget* content = platform::ui::contentView(window);
  if (!content) return;
  platform::ui::detachFromSuperview(this);
  setParent(content);
  const int top = kFirstTop + kSlotStep * listIndex;
  // Guarded pointers, because the placement callback and the timer may run after the toast or the
  // content view is gone.
  QPointer<QvIMMeetingExtendToast> self(this);
  QPointer<QWidget> superview(content);
  platform::ui::followSuperview(this, content, [self, superview, top] {
    // Only the horizontal place depends on the parent: a toast 200 wide in a view 800 wide goes to
    // x 300, and the top stays as computed.
    if (self && superview) self->move((superview->width() - self->width()) / 2, top);
  });
  // A child added to a parent that is already visible stays hidden until shown; raise() then puts
  // it above its siblings.
  show();
  raise();
  if (!autoDismiss) return;
  using Seconds = std::chrono::duration<double>;
  platform::dispatch::mainQueue()->after(
      std::chrono::duration_cast<platform::dispatch::Duration>(Seconds(kLifetimeSeconds)),
      [self] { platform::ui::removeFromSuperview(self); });
}
