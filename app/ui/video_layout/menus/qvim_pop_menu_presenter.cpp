/*
 * Creates and shows the popover for a pop menu's controller, configuring size, look, behaviour and
 * content before it appears.
 */
#include "app/ui/video_layout/menus/qvim_pop_menu_presenter.h"

#include "platform/ui/view_controller.h"

std::shared_ptr<platform::ui::Popover> qvimPresentPopMenu(const std::shared_ptr<platform::ui::ViewController>& controller,
                                                          const QSizeF& displaySize, QWidget* sourceView,
                                                          platform::ui::RectEdge preferredEdge) {
  // Checked before a popover is made, so a missing controller or source view has no side effects.
  if (!controller || !sourceView) return nullptr;
  auto popover = std::make_shared<platform::ui::Popover>();
  popover->setShouldHideAnchor(true);
  popover->setContentSize(displaySize);
  popover->setAppearance(platform::ui::Popover::Appearance::kVibrantLight);
  popover->setBehavior(platform::ui::Popover::Behavior::kTransient);
  popover->setContentViewController(controller);
  // The empty rectangle stands for the whole source view.
  popover->showRelativeToRect(QRectF(), sourceView, preferredEdge);
  return popover;
}
