#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>

class QWidget;

namespace platform::ui {

// The one place where the bottom-left geometry of the AppKit-shaped code
// meets Qt's top-left geometry. Everything else works in Qt coordinates or
// passes its rects through here.

// A rect with its origin at the bottom left of a container `containerHeight`
// high, as Qt sees it (origin top left), and back.
QRectF fromAppKitRect(const QRectF& rect, double containerHeight);
QRectF toAppKitRect(const QRectF& rect, double containerHeight);

// The view's frame in its superview's bottom-left coordinates (a view
// without a superview counts its own height as the container's).
QRectF appKitFrame(const QWidget* view);
void setAppKitFrame(QWidget* view, const QRectF& frame);

// The main screen's frame in global bottom-left coordinates (origin 0, 0);
// all zero when there is no screen.
QRectF mainScreenFrame();
// A global bottom-left screen rect as Qt's global top-left rect.
QRectF screenRectToQt(const QRectF& rect);
QRectF screenRectFromQt(const QRectF& rect);
// Size `size` centred on the main screen, as a global bottom-left frame.
QRectF centredOnMainScreen(const QSizeF& size);

// The view that holds a window's content: a main window's central widget,
// otherwise the window itself.
QWidget* contentView(QWidget* window);

// Calls `relayout` now and whenever `superview` changes size, for as long as
// `view` lives. Views use it where their constraints follow the superview.
void followSuperview(QWidget* view, QWidget* superview, std::function<void()> relayout);
// Keeps `view` covering `superview` exactly (all four edges at offset 0).
void pinToEdges(QWidget* view, QWidget* superview);

// Takes the view out of the tree and drops what followSuperview set up for
// it; the caller keeps owning the view.
void detachFromSuperview(QWidget* view);

// Takes the view out of the tree; nothing for a view without a superview.
// A removed view that nobody else owns is deleted once control returns to
// the event loop.
void removeFromSuperview(QWidget* view);

}  // namespace platform::ui
