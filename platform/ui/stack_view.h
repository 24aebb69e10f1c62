#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace platform::ui {

// A vertical stack of arranged views, top to bottom, each as wide as the
// stack unless it has a fixed width (then centred). A view with a fixed
// height (QWidget::setFixedHeight) keeps it; the others take their size
// hint's height as their share. Hidden views take no place.
class StackView : public QWidget {
 public:
  enum class Distribution {
    kFill,                // views at their heights; flexible ones share what is left
    kFillEqually,         // equal slots
    kFillProportionally,  // slots in proportion to the views' heights
  };

  explicit StackView(QWidget* parent = nullptr);

  void setDistribution(Distribution distribution);
  Distribution distribution() const { return distribution_; }
  // Between neighbouring slots.
  void setSpacing(double spacing);
  double spacing() const { return spacing_; }

  // Takes the view (from wherever it is now) as the last arranged view.
  void addArrangedSubview(QWidget* view);
  // Leaves it a subview, outside the arrangement; nothing for a stranger.
  void removeArrangedSubview(QWidget* view);
  // Only those still alive.
  std::vector<QWidget*> arrangedSubviews() const;

  // The slot each arranged view was given at the last layout (Qt
  // coordinates of the stack); a view with a fixed height sits in the
  // middle of its slot when the slot is higher.
  QRect slotOf(const QWidget* view) const;

  // Lays the arranged views out now (also on every resize).
  void layoutArrangedSubviews();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Distribution distribution_ = Distribution::kFill;
  double spacing_ = 0;
  std::vector<QPointer<QWidget>> arranged_;
  std::vector<QRect> slots_;
};

}  // namespace platform::ui
