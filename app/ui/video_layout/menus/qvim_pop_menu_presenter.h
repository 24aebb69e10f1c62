#pragma once

#include <QSizeF>

#include <memory>

#include "platform/ui/popover.h"

class QWidget;
namespace platform::ui {
class ViewController;
}

// How every pop menu presents itself: a new transient popover without an
// arrow, of the display size, in the vibrant light appearance, holding the
// controller, shown against the whole source view on the preferred edge.
// The caller keeps the result weakly. Nothing (an empty pointer) without a
// source view.
std::shared_ptr<platform::ui::Popover> qvimPresentPopMenu(const std::shared_ptr<platform::ui::ViewController>& controller,
                                                          const QSizeF& displaySize, QWidget* sourceView,
                                                          platform::ui::RectEdge preferredEdge);
