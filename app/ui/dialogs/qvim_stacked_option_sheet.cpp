/*
 * Builds a card of centred labels over three stacked button areas, sizes it to its text, centres
 * it in the root view and turns a button press into an answer. setupSubviews has to run first: it
 * creates the widgets and keeps the label specs that measuring and layout both read. presentOnVc
 * then lays the card out, takes its size as the preferred content size and opens the sheet. A
 * cancel press goes through onActCancel to choose, which runs the handler before dismissing; the
 * other two buttons run the blocks supplied in Choices.
 */
#include "app/ui/dialogs/qvim_stacked_option_sheet.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

using platform::ui::AttributedString;
using platform::ui::systemFont;

// Named, so the helpers cannot meet their namesakes in a batched build.
namespace stacked_option_sheet {
namespace {

platform::ui::TextField* makeLabel(QWidget* parent, const AttributedString& text, int maxLines) {
  auto* label = new platform::ui::TextField(parent);
  label->setLineBreakMode(platform::ui::LineBreakMode::kWordWrapping);
  label->setMaximumNumberOfLines(maxLines);
  label->setAlignment(Qt::AlignHCenter);
  label->setAttributedStringValue(text);
  return label;
}

}  // namespace
}  // namespace stacked_option_sheet

QWidget* QvIMStackedOptionSheet::loadView() {
  auto* root = new QWidget;
  root->resize(rootSize_);
  return root;
}

void QvIMStackedOptionSheet::setupSubviews(const std::vector<Label>& labels, const Choices& choices) {
  QWidget* root = view();
  contentView_ = new platform::ui::Box(root);
  contentView_->setFillColor(Qt::white);
  contentView_->setCornerRadius(kCardRadius);
  contentView_->setClipsToBounds(true);

  // labelSpecs_ and labels_ are read with the same index everywhere below, so each spec must have
  // its label at the same position.
  labelSpecs_ = labels;
  for (const Label& spec : labels) {
    labels_.push_back(stacked_option_sheet::makeLabel(
        contentView_, AttributedString(spec.text, spec.font, spec.color, Qt::AlignHCenter), spec.maxLines));
  }

  // Returns the frame and hands the button back through `button`, since layoutCard places the two
  // separately. Fill and border are left to the caller because they differ per choice.
  auto makeArea = [this](const QString& text, const QFont& font, const QColor& textColor, Block act,
                         platform::ui::Button** button) {
    auto* area = new platform::ui::Box(contentView_);
    area->setCornerRadius(kAreaRadius);
    area->setClipsToBounds(true);
    *button = new platform::ui::Button(area);
    (*button)->setAttributedTitle(AttributedString(text, font, textColor, Qt::AlignHCenter));
    (*button)->setAction(std::move(act));
    return area;
  };
  leaveArea_ = makeArea(choices.primaryText, systemFont(choices.fontSize, QFont::Medium), Qt::white,
                        choices.onPrimary, &leaveBtn_);
  leaveArea_->setFillColor(QvIMColor::_1e64ff());
  endArea_ = makeArea(choices.destructiveText, systemFont(choices.fontSize, QFont::Medium), QvIMColor::_ff4754(),
                      choices.onDestructive, &endBtn_);
  endArea_->setBorder(1, QvIMColor::_ff4754());
  cancelArea_ = makeArea(choices.cancelText, systemFont(choices.fontSize), QvIMColor::_black086(),
                         [this] { onActCancel(); }, &cancelBtn_);
  cancelArea_->setBorder(1, QvIMColor::_black016());

  QPointer<QWidget> guard(root);
  // Registered last because layoutCard uses the label and area pointers without null checks, so a
  // resize must not reach it before they are set. Once root is gone the guard is null and the
  // callback does nothing.
  platform::ui::followSuperview(contentView_, root, [this, guard] {
    if (guard) layoutCard();
  });
}

platform::ui::TextField* QvIMStackedOptionSheet::label(size_t index) const {
  return index < labels_.size() ? labels_[index] : nullptr;
}

// A positive spec height wins; otherwise the text is measured at the width layoutCard will give
// it, e.g. 260 - 2 * 16 = 228 for an inset of 16. Rounding up keeps a fractional last line from
// being cut. The index must be in range, unlike in label().
int QvIMStackedOptionSheet::labelHeight(size_t index) const {
  const Label& spec = labelSpecs_[index];
  if (spec.height > 0) return spec.height;
  return int(std::ceil(labels_[index]->fittingHeight(kCardWidth - 2 * spec.inset)));
}

// The fixed part is 24 + 3 * 32 + 2 * 8 + 27 = 163, so labels taking 80 in all, gaps included,
// give a 260 x 243 card. layoutCard repeats the same sums, so a change to one has to be made in
// the other.
QSize QvIMStackedOptionSheet::cardSize() const {
  int height = 0;
  for (size_t i = 0; i < labels_.size(); ++i) height += labelSpecs_[i].gapBefore + labelHeight(i);
  return QSize(kCardWidth, height + kFirstAreaGap + 3 * kAreaHeight + 2 * kAreaGap + kBottomInset);
}

void QvIMStackedOptionSheet::layoutCard() {
  const QSize card = cardSize();
  QWidget* root = view();
  contentView_->setGeometry((root->width() - card.width()) / 2, (root->height() - card.height()) / 2, card.width(),
                            card.height());
  int top = 0;
  for (size_t i = 0; i < labels_.size(); ++i) {
    const Label& spec = labelSpecs_[i];
    top += spec.gapBefore;
    const int height = labelHeight(i);
    labels_[i]->setGeometry(spec.inset, top, kCardWidth - 2 * spec.inset, height);
    top += height;
  }
  int areaTop = top + kFirstAreaGap;
  // The order of this list is the order on screen. With the labels ending at 80 the areas start at
  // 104, 144 and 184, and the last ends at 216, which leaves the 27 of the bottom inset.
  for (platform::ui::Box* area : {leaveArea_, endArea_, cancelArea_}) {
    area->setGeometry(kAreaInset, areaTop, kCardWidth - 2 * kAreaInset, kAreaHeight);
    areaTop += kAreaHeight + kAreaGap;
  }
  for (platform::ui::Button* button : {leaveBtn_, endBtn_, cancelBtn_}) {
    const QWidget* area = button->parentWidget();
    const int height = std::min(area->height(), button->sizeHint().height());
    button->setGeometry(kButtonInset, (area->height() - height) / 2, area->width() - 2 * kButtonInset, height);
  }
}

void QvIMStackedOptionSheet::presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller) {
  // Comes before the size is read: the content view has its final size only after a layout with
  // the current texts. With a null controller the card is laid out but not presented.
  layoutCard();
  setPreferredContentSize(QSizeF(contentView_->size()));
  if (controller) controller->presentViewControllerAsSheet(shared_from_this());
}

void QvIMStackedOptionSheet::dismiss() { dismissController(); }

void QvIMStackedOptionSheet::onActCancel() { choose(nullptr, cancelBlock_); }

void QvIMStackedOptionSheet::choose(const char* logLine, const Block& block) {
  if (chosen_) return;
  // Set before the handler runs, so a handler that leads back here, or a second click, finds the
  // choice already made.
  chosen_ = true;
  // The presenter holds the sheet; keep it alive past its own dismissal.
  auto keep = shared_from_this();
  if (logLine) WdSDKFlowLogManager::sharedInstance().insertInfoLog(logLine);
  if (block) {
    // A copy: the handler may clear or replace the blocks.
    Block run = block;
    run();
  }
  dismiss();
}
