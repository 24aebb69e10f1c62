/*
 * Builds the shared two-button card inside a root widget and supplies the geometry helpers its
 * owners lay it out with. build creates the widgets and hooks the owner's layout callback to
 * root's size changes, then returns a plain struct of pointers. The owner sets the texts and calls
 * layoutForm, or combines placeAreas and centreButtons with its own positions. The form helpers
 * need both the title and the message label.
 */
#include "app/ui/dialogs/qvim_two_button_card.h"

#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Rounds up and applies the minimum: a measured 17.2 gives 18, while 33.4 gives 34. formSize and
// layoutForm share it so that the card's height and the message position agree.
int titleHeight(const platform::ui::TextField* title, int width) {
  return std::max(QvIMTwoButtonCard::kTitleMinHeight, int(std::ceil(title->fittingHeight(width))));
}

}  // namespace

QvIMTwoButtonCard QvIMTwoButtonCard::build(QWidget* root, const Style& style, std::function<void()> onCancel,
                                           std::function<void()> onConfirm, std::function<void()> layout) {
  QvIMTwoButtonCard card;
  card.contentView = new platform::ui::Box(root);
  card.contentView->setFillColor(Qt::white);
  card.contentView->setCornerRadius(style.cardRadius);
  card.contentView->setClipsToBounds(true);

  card.titleLbl = new platform::ui::TextField(card.contentView);
  card.titleLbl->setLineBreakMode(style.titleLineBreak);
  card.titleLbl->setMaximumNumberOfLines(style.titleMaxLines);
  card.titleLbl->setAlignment(Qt::AlignHCenter);
  if (style.withMessage) {
    card.msgLbl = new platform::ui::TextField(card.contentView);
    card.msgLbl->setLineBreakMode(platform::ui::LineBreakMode::kCharWrapping);
    card.msgLbl->setMaximumNumberOfLines(0);
    card.msgLbl->setAlignment(Qt::AlignHCenter);
  }
  if (style.addMiddle) style.addMiddle(card.contentView);

  card.cancelArea = new platform::ui::Box(card.contentView);
  card.cancelArea->setBorder(1, QvIMColor::_black016());
  card.cancelArea->setCornerRadius(style.areaRadius);
  card.cancelArea->setClipsToBounds(true);
  card.confirmArea = new platform::ui::Box(card.contentView);
  card.confirmArea->setCornerRadius(style.areaRadius);
  card.confirmArea->setClipsToBounds(true);
  card.cancelBtn = new platform::ui::Button(card.cancelArea);
  card.cancelBtn->setAction(std::move(onCancel));
  card.confirmBtn = new platform::ui::Button(card.confirmArea);
  card.confirmBtn->setAction(std::move(onConfirm));

  QPointer<QWidget> guard(root);
  // Hooked up last, when the widgets exist. A callback that fires before build returns still finds
  // the owner's own copy of the card empty, so the callback has to cope with null pointers. An
  // empty `layout` is allowed.
  platform::ui::followSuperview(card.contentView, root, [guard, layout = std::move(layout)] {
    if (guard && layout) layout();
  });
  return card;
}

// For a width of 260, inset 16 and half gap 6, cancel spans 16 to 124 and confirm 136 to 244, each
// 108 wide. On an odd width confirm gets the extra pixel. contentView must have its width before
// the call. With confirmOnly, cancelArea keeps its geometry and visibility.
void QvIMTwoButtonCard::placeAreas(int inset, int halfGap, int top, int height, bool confirmOnly) const {
  const int width = contentView->width();
  // Rebuilt from scratch each time, so the one- and two-button forms can follow each other.
  if (confirmOnly) {
    confirmArea->setGeometry(inset, top, width - 2 * inset, height);
    return;
  }
  const int centre = width / 2;
  cancelArea->setGeometry(inset, top, centre - halfGap - inset, height);
  confirmArea->setGeometry(centre + halfGap, top, width - inset - centre - halfGap, height);
}

// Reads the areas' sizes, so it has to follow placeAreas.
void QvIMTwoButtonCard::centreButtons(int inset) const {
  for (platform::ui::Button* button : {cancelBtn, confirmBtn}) {
    const QWidget* area = button->parentWidget();
    const int height = std::min(area->height(), button->sizeHint().height());
    button->setGeometry(inset, (area->height() - height) / 2, area->width() - 2 * inset, height);
  }
}

QvIMTwoButtonCard::Style QvIMTwoButtonCard::formStyle() {
  Style style;
  style.cardRadius = kFormCardRadius;
  style.areaRadius = kFormAreaRadius;
  style.titleLineBreak = platform::ui::LineBreakMode::kCharWrapping;
  style.titleMaxLines = kFormTitleMaxLines;
  return style;
}

// The fixed parts add up to 104, so an 18 high title and a 34 high message give 260 x 156. Needs
// no earlier layout, as the texts are measured at the form's inner width of 228.
QSize QvIMTwoButtonCard::formSize() const {
  const int inner = kFormWidth - 2 * kSideInset;
  const int message = int(std::ceil(msgLbl->fittingHeight(inner)));
  return QSize(kFormWidth, kTitleTop + titleHeight(titleLbl, inner) + kMessageGap + message + kButtonsGap +
                               kButtonHeight + kBottomInset);
}

void QvIMTwoButtonCard::layoutForm(bool confirmOnly) const {
  // Root's first layout comes while the card is still being built.
  if (!contentView) return;
  const QSize card = formSize();
  const QWidget* root = contentView->parentWidget();
  contentView->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                           card.height());
  const int inner = kFormWidth - 2 * kSideInset;
  const int title = titleHeight(titleLbl, inner);
  titleLbl->setGeometry(kSideInset, kTitleTop, inner, title);
  const int messageTop = kTitleTop + title + kMessageGap;
  msgLbl->setGeometry(kSideInset, messageTop, inner, int(std::ceil(msgLbl->fittingHeight(inner))));
  // Reads back the message height set just above, so the buttons start kButtonsGap below the
  // message's real bottom.
  placeAreas(kSideInset, kHalfGap, messageTop + msgLbl->height() + kButtonsGap, kButtonHeight, confirmOnly);
  centreButtons(kButtonInset);
}
