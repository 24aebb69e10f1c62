#include "app/ui/dialogs/qvim_two_button_card.h"

#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"

#include <QPointer>

QvIMTwoButtonCard QvIMTwoButtonCard::build(QWidget* root, int titleMaxLines, double cardRadius, double areaRadius,
                                           std::function<void()> onCancel, std::function<void()> onConfirm,
                                           std::function<void()> layout) {
  QvIMTwoButtonCard card;
  card.contentView = new platform::ui::Box(root);
  card.contentView->setFillColor(Qt::white);
  card.contentView->setCornerRadius(cardRadius);
  card.contentView->setClipsToBounds(true);

  card.titleLbl = new platform::ui::TextField(card.contentView);
  card.titleLbl->setLineBreakMode(platform::ui::LineBreakMode::kCharWrapping);
  card.titleLbl->setMaximumNumberOfLines(titleMaxLines);
  card.titleLbl->setAlignment(Qt::AlignHCenter);
  card.msgLbl = new platform::ui::TextField(card.contentView);
  card.msgLbl->setLineBreakMode(platform::ui::LineBreakMode::kCharWrapping);
  card.msgLbl->setMaximumNumberOfLines(0);
  card.msgLbl->setAlignment(Qt::AlignHCenter);

  card.cancelArea = new platform::ui::Box(card.contentView);
  card.cancelArea->setBorder(1, QvIMColor::_black016());
  card.cancelArea->setCornerRadius(areaRadius);
  card.cancelArea->setClipsToBounds(true);
  card.confirmArea = new platform::ui::Box(card.contentView);
  card.confirmArea->setCornerRadius(areaRadius);
  card.confirmArea->setClipsToBounds(true);
  card.cancelBtn = new platform::ui::Button(card.cancelArea);
  card.cancelBtn->setAction(std::move(onCancel));
  card.confirmBtn = new platform::ui::Button(card.confirmArea);
  card.confirmBtn->setAction(std::move(onConfirm));

  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(card.contentView, root, [guard, layout = std::move(layout)] {
    if (guard && layout) layout();
  });
  return card;
}
