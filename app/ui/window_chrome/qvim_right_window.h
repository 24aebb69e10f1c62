#pragma once

#include "platform/ui/window.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class NSLabel;
class QWidget;
namespace platform::ui {
class Box;
class Button;
class ViewController;
}  // namespace platform::ui

// The window that shows one page of the right-hand panel outside the meeting
// window. Its title bar is a white bar of its own with the window's title in
// the middle and two buttons at the right end: close (hides the window) and
// combine (the owner puts the page back into the panel). The window manager
// draws no title bar and no buttons for it. Main thread only.
class QvIMRightWindow : public std::enable_shared_from_this<QvIMRightWindow>, private platform::ui::WindowDelegate {
 public:
  using Block = std::function<void()>;

  // Titled, closable, resizable.
  static constexpr unsigned kStyleMask =
      platform::ui::Window::kTitled | platform::ui::Window::kClosable | platform::ui::Window::kResizable;
  static constexpr double kWidth = 360;
  static constexpr double kHeight = 540;
  static constexpr double kMinWidth = 360;
  static constexpr double kMinHeight = 480;
  static constexpr int kTitleBarHeight = 28;
  static constexpr int kTitleHeight = 16;
  static constexpr double kTitleFontSize = 13;
  static constexpr int kButtonSize = 24;
  static constexpr int kButtonInset = 8;
  // Width of the grips along the left, right and bottom edges.
  static constexpr int kResizeEdge = 4;

  static constexpr const char* kCloseImage = "qvim_right_close";
  static constexpr const char* kCombineImage = "qvim_right_combine";
  static constexpr const char* kCloseTip = "关闭";
  static constexpr const char* kCombineTip = "合并";
  static constexpr const char* kReleaseLine = "window release";

  // The platform's window with the style given, its own title bar built.
  // An empty content rect leaves the frame to the creator.
  static std::shared_ptr<QvIMRightWindow> create(const QRectF& contentRect = QRectF(), unsigned styleMask = kStyleMask);
  // Hides a window still shown; writes the release line to the console.
  ~QvIMRightWindow();
  QvIMRightWindow(const QvIMRightWindow&) = delete;
  QvIMRightWindow& operator=(const QvIMRightWindow&) = delete;

  // --- Handlers ---
  // After the close button hid the window.
  void setCloseBlock(Block block) { closeBlock_ = std::move(block); }
  const Block& closeBlock() const { return closeBlock_; }
  // The combine button; the window does not hide itself.
  void setCombineBlock(Block block) { combineBlock_ = std::move(block); }
  const Block& combineBlock() const { return combineBlock_; }

  // --- The buttons' actions ---
  // Orders the window out, then calls the close handler when one is set.
  void clickCloseAction();
  // Calls the combine handler when one is set.
  void clickSetAction();

  // --- The platform window ---
  void setTitle(const QString& title);
  QString title() const;
  // The page fills the content area under the title bar.
  void setContentViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
  std::shared_ptr<platform::ui::ViewController> contentViewController() const;
  void setFrame(const QRectF& frame);
  QRectF frame() const;
  void setMinSize(const QSizeF& size);
  QSizeF minSize() const;
  void makeKeyAndOrderFront();
  // In front without becoming the key window.
  void orderFront();
  void orderOut();
  bool isVisible() const;
  const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
  QWidget* widget() const;

  // --- The title bar ---
  // Across the top of the window, kTitleBarHeight high.
  QWidget* titleBarView() const;
  // The white layer that covers the whole title bar.
  platform::ui::Box* titleBackgroundView() const;
  // Shows the window's title; null only when it could not be made.
  NSLabel* titleField() const;
  platform::ui::Button* closeButton() const;
  platform::ui::Button* combineButton() const;
  // Holds the page, below the title bar.
  QWidget* contentHolder() const;

 private:
  class TitleWatcher;
  class ResizeEdge;

  explicit QvIMRightWindow(unsigned styleMask);
  // The window manager's close request (a key binding, say) closes the way
  // the close button does, so the owner hears of it.
  bool windowShouldClose() override;
  void createSubview();
  void layoutTitleBar();
  platform::ui::Button* makeBarButton(const char* image, const char* tip, void (QvIMRightWindow::*action)());

  std::shared_ptr<platform::ui::Window> window_;
  Block closeBlock_;
  Block combineBlock_;
  QPointer<QWidget> titleBar_;
  QPointer<platform::ui::Box> titleBackground_;
  QPointer<NSLabel> titleField_;
  QPointer<platform::ui::Button> closeButton_;
  QPointer<platform::ui::Button> combineButton_;
  QPointer<QWidget> contentHolder_;
  // Its title watcher, told to forget the window when the window goes first.
  QPointer<QObject> titleWatcher_;
};
