#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace platform::ui {

class Box;
class ViewController;

// The sides of a rect in the AppKit-shaped code's bottom-left geometry:
// max Y is the top edge on screen, min Y the bottom edge.
enum class RectEdge { kMinX, kMinY, kMaxX, kMaxY };

// Where a popover goes for a preferred edge of its anchor: the edge of the
// anchor rect it touches, as Qt sees it. The one mapping every popover uses.
enum class ScreenSide { kAbove, kBelow, kLeft, kRight };
ScreenSide screenSideForEdge(RectEdge edge);

// A popover: a frameless window holding one content view, placed against an
// edge of a rect of an anchor view. Transient popovers close on a click
// outside them; application-defined ones only when asked (they stay above
// the anchor's window and open without taking the focus). A shown popover
// keeps itself alive until it closes, so its owner may hold it weakly.
class Popover : public std::enable_shared_from_this<Popover> {
 public:
  enum class Behavior { kApplicationDefined, kTransient };
  // kSystem follows the desktop's theme; the other two keep their look
  // whatever the theme (the frame's colour and the text colours inside).
  enum class Appearance { kSystem, kVibrantLight, kDark };
  // The arrow a popover draws towards its anchor, when it draws one.
  static constexpr double kAnchorArrowWidth = 30;
  static constexpr double kAnchorArrowHeight = 13;

  Popover();
  virtual ~Popover();
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  // The popover takes the view; its size is the content size.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return content_; }
  // The popover holds the controller and shows its view, loading it at the
  // latest when shown; the controller's viewDidAppear runs once it is on
  // screen. When the popover goes, the view stays the controller's.
  void setContentViewController(const std::shared_ptr<ViewController>& controller);
  const std::shared_ptr<ViewController>& contentViewController() const { return controller_; }
  // A shown popover keeps its place against the anchor at the new size.
  void setContentSize(const QSizeF& size);
  QSizeF contentSize() const { return contentSize_; }
  void setBehavior(Behavior behavior) { behavior_ = behavior; }
  Behavior behavior() const { return behavior_; }
  void setAppearance(Appearance appearance) { appearance_ = appearance; }
  Appearance appearance() const { return appearance_; }
  // The vibrant light appearance (true) or the system's (false).
  void setLightAppearance(bool light);
  bool lightAppearance() const { return appearance_ == Appearance::kVibrantLight; }
  // No anchor arrow is drawn with it set.
  void setShouldHideAnchor(bool hide) { hideAnchor_ = hide; }
  bool shouldHideAnchor() const { return hideAnchor_; }
  // The stand-in draws the arrow only when asked, so popovers that never
  // hid it keep the size of their content. With it the frame is larger by
  // the arrow's height on the anchor's side and the content sits beside it.
  void setDrawsAnchorArrow(bool draws) { drawsArrow_ = draws; }
  bool drawsAnchorArrow() const { return drawsArrow_; }
  bool showsAnchorArrow() const { return drawsArrow_ && !hideAnchor_; }

  // `rect` in the view's bottom-left coordinates (an empty rect: the whole
  // view). Goes to the other side when the preferred one has no room on the
  // anchor's screen. Nothing when already shown or without a content view.
  void showRelativeToRect(const QRectF& rect, QWidget* view, RectEdge preferredEdge);
  bool isShown() const;
  // Hides the popover and reports the close once; the popover's window is
  // released only after control returns to the event loop, so a close from
  // inside one of its own event handlers is safe.
  void close();
  // Runs once per close, whichever way it closed.
  void setOnDidClose(std::function<void()> handler) { onDidClose_ = std::move(handler); }

  // The popover's top-level window while it exists (tests, placement).
  QWidget* window() const { return window_; }
  // The frame view, the content's superview, while the window exists: its
  // fill is the popover's frame colour (anchor arrow included), which the
  // appearance sets and a caller may paint over.
  Box* frameView() const;
  // The side of the anchor the popover went to when it was last placed.
  ScreenSide placedSide() const { return side_; }

 private:
  class Window;
  void windowClosed();
  void place();

  QPointer<QWidget> window_;
  QPointer<QWidget> content_;
  std::shared_ptr<ViewController> controller_;
  QSizeF contentSize_;
  Behavior behavior_ = Behavior::kApplicationDefined;
  Appearance appearance_ = Appearance::kSystem;
  bool hideAnchor_ = false;
  bool drawsArrow_ = false;
  bool shown_ = false;
  QPointer<QWidget> anchorView_;
  QRectF anchorRect_;
  RectEdge preferredEdge_ = RectEdge::kMinY;
  ScreenSide side_ = ScreenSide::kBelow;
  std::shared_ptr<Popover> self_;
  std::function<void()> onDidClose_;
};

}  // namespace platform::ui
