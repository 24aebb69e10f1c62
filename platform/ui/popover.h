#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace platform::ui {

// The sides of a rect in the AppKit-shaped code's bottom-left geometry:
// max Y is the top edge on screen, min Y the bottom edge.
enum class RectEdge { kMinX, kMinY, kMaxX, kMaxY };

// Where a popover goes for a preferred edge of its anchor: the edge of the
// anchor rect it touches, as Qt sees it. The one mapping every popover uses.
enum class ScreenSide { kAbove, kBelow, kLeft, kRight };
ScreenSide screenSideForEdge(RectEdge edge);

// A popover: a frameless window holding one content view, placed against an
// edge of a rect of an anchor view. Transient popovers close on a click
// outside them; application-defined ones only when asked. A shown popover
// keeps itself alive until it closes, so its owner may hold it weakly.
class Popover : public std::enable_shared_from_this<Popover> {
 public:
  enum class Behavior { kApplicationDefined, kTransient };

  Popover();
  virtual ~Popover();
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  // The popover takes the view; its size is the content size.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return content_; }
  void setContentSize(const QSizeF& size);
  QSizeF contentSize() const { return contentSize_; }
  void setBehavior(Behavior behavior) { behavior_ = behavior; }
  Behavior behavior() const { return behavior_; }
  // The light appearance whatever the desktop's theme.
  void setLightAppearance(bool light);
  bool lightAppearance() const { return light_; }
  // No anchor arrow is drawn with it set; the stand-in draws none either way.
  void setShouldHideAnchor(bool hide) { hideAnchor_ = hide; }
  bool shouldHideAnchor() const { return hideAnchor_; }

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

 private:
  class Window;
  void windowClosed();

  QPointer<QWidget> window_;
  QPointer<QWidget> content_;
  QSizeF contentSize_;
  Behavior behavior_ = Behavior::kApplicationDefined;
  bool light_ = false;
  bool hideAnchor_ = false;
  bool shown_ = false;
  std::shared_ptr<Popover> self_;
  std::function<void()> onDidClose_;
};

}  // namespace platform::ui
