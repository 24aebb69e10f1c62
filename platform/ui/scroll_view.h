#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace platform::ui {

// A clip view over one document view, without scrollers or background. The
// document keeps its own height and takes the scroll view's width; the
// visible part starts at the scroll offset. The wheel can be switched off,
// and then the event ends here (nothing below scrolls either).
class ScrollView : public QWidget {
 public:
  explicit ScrollView(QWidget* parent = nullptr);

  // Takes the view as its child; the earlier one is left to its owner.
  void setDocumentView(QWidget* view);
  QWidget* documentView() const { return document_; }

  void setScrollWheelEnabled(bool enabled) { wheelEnabled_ = enabled; }
  bool scrollWheelEnabled() const { return wheelEnabled_; }
  // How far a page scroll moves (AppKit's page scroll amounts).
  void setVerticalPageScroll(double amount) { verticalPageScroll_ = amount; }
  double verticalPageScroll() const { return verticalPageScroll_; }
  void setHorizontalPageScroll(double amount) { horizontalPageScroll_ = amount; }
  double horizontalPageScroll() const { return horizontalPageScroll_; }

  // The document's point at the top left of the scroll view; kept inside the
  // document (a short document stays at its top).
  void scrollToPoint(const QPointF& point);
  QPointF scrollOffset() const { return offset_; }
  // The part of the document inside the scroll view, document coordinates.
  QRectF documentVisibleRect() const;
  // The smallest scroll that shows the document's rect whole (its top when it
  // is taller than the scroll view).
  void scrollRectToVisible(const QRectF& rect);

  // After every change of the visible part (scroll, resize, new document).
  void setOnVisibleRectChange(std::function<void()> handler) { onVisibleRectChange_ = std::move(handler); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeDocument();

  QPointer<QWidget> document_;
  QPointF offset_;
  bool wheelEnabled_ = true;
  double verticalPageScroll_ = 0;
  double horizontalPageScroll_ = 0;
  bool placing_ = false;
  std::function<void()> onVisibleRectChange_;
};

// The part of the view that its ancestors do not cut away, in its own
// coordinates; empty when it or an ancestor is hidden or it lies outside
// them (as a view pushed out of its superview).
QRectF visibleRectOf(const QWidget* view);

}  // namespace platform::ui
