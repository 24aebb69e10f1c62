#include "platform/ui/stack_view.h"

#include <QChildEvent>
#include <QEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {

bool hasFixedHeight(const QWidget* view) { return view->minimumHeight() == view->maximumHeight(); }
bool hasFixedWidth(const QWidget* view) { return view->minimumWidth() == view->maximumWidth(); }

double naturalHeight(const QWidget* view) {
  if (hasFixedHeight(view)) return view->minimumHeight();
  return std::max(0, view->sizeHint().height());
}

}  // namespace

StackView::StackView(QWidget* parent) : QWidget(parent) {}

void StackView::setDistribution(Distribution distribution) {
  distribution_ = distribution;
  layoutArrangedSubviews();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  layoutArrangedSubviews();
}

void StackView::addArrangedSubview(QWidget* view) {
  if (!view) return;
  removeArrangedSubview(view);
  view->setParent(this);
  arranged_.emplace_back(view);
  view->installEventFilter(this);
  view->show();
  layoutArrangedSubviews();
}

void StackView::removeArrangedSubview(QWidget* view) {
  if (view) view->removeEventFilter(this);
  const auto before = arranged_.size();
  arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(),
                                 [view](const QPointer<QWidget>& p) { return p.isNull() || p == view; }),
                  arranged_.end());
  if (arranged_.size() != before) layoutArrangedSubviews();
}

std::vector<QWidget*> StackView::arrangedSubviews() const {
  std::vector<QWidget*> out;
  for (const auto& view : arranged_) {
    if (view) out.push_back(view);
  }
  return out;
}

QRect StackView::slotOf(const QWidget* view) const {
  std::vector<QWidget*> shown;
  for (const auto& v : arranged_) {
    if (v && !v->isHidden()) shown.push_back(v);
  }
  for (size_t i = 0; i < shown.size() && i < slots_.size(); ++i) {
    if (shown[i] == view) return slots_[i];
  }
  return QRect();
}

void StackView::layoutArrangedSubviews() {
  std::vector<QWidget*> shown;
  for (const auto& v : arranged_) {
    if (v && !v->isHidden()) shown.push_back(v);
  }
  slots_.clear();
  if (shown.empty()) return;
  const double gaps = spacing_ * double(shown.size() - 1);
  const double room = std::max(0.0, double(height()) - gaps);
  std::vector<double> heights;
  double natural = 0;
  int flexible = 0;
  for (QWidget* view : shown) {
    heights.push_back(naturalHeight(view));
    natural += heights.back();
    if (!hasFixedHeight(view)) ++flexible;
  }
  std::vector<double> slotHeights(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    switch (distribution_) {
      case Distribution::kFill: {
        const double extra = room - natural;
        slotHeights[i] = heights[i] + (!hasFixedHeight(shown[i]) && flexible > 0 ? extra / flexible : 0);
        break;
      }
      case Distribution::kFillEqually:
        slotHeights[i] = room / double(shown.size());
        break;
      case Distribution::kFillProportionally:
        // Views without any height share equally.
        slotHeights[i] = natural > 0 ? room * heights[i] / natural : room / double(shown.size());
        break;
    }
    slotHeights[i] = std::max(0.0, slotHeights[i]);
  }
  // Slot edges rounded from the running total, so the slots tile the stack.
  double y = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const int top = int(std::lround(y));
    y += slotHeights[i];
    const int bottom = int(std::lround(y));
    y += spacing_;
    const QRect slot(0, top, width(), bottom - top);
    slots_.push_back(slot);
    QWidget* view = shown[i];
    const int h = hasFixedHeight(view) ? view->minimumHeight() : slot.height();
    const int w = hasFixedWidth(view) ? view->minimumWidth() : width();
    view->setGeometry((width() - w) / 2, slot.top() + (slot.height() - h) / 2, w, h);
  }
}

bool StackView::eventFilter(QObject* watched, QEvent* event) {
  // Showing or hiding an arranged view gives or takes its place.
  if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) && watched->parent() == this) {
    layoutArrangedSubviews();
  }
  return QWidget::eventFilter(watched, event);
}

void StackView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutArrangedSubviews();
}

bool StackView::event(QEvent* event) {
  if (event->type() == QEvent::ChildRemoved) {
    auto* child = static_cast<QChildEvent*>(event)->child();
    const auto before = arranged_.size();
    arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(),
                                   [child](const QPointer<QWidget>& p) { return p.isNull() || p.data() == child; }),
                    arranged_.end());
    if (arranged_.size() != before) layoutArrangedSubviews();
  } else if (event->type() == QEvent::LayoutRequest) {
    layoutArrangedSubviews();
  }
  return QWidget::event(event);
}

}  // namespace platform::ui
