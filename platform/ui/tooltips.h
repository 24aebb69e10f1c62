#pragma once

class QWidget;

namespace platform::ui {

// Hides or shows the view, then sets each direct subview's non-empty tooltip
// again, so tooltips come back on views that were hidden in between.
void setHiddenRefreshingTooltips(QWidget* view, bool hidden);

}  // namespace platform::ui
