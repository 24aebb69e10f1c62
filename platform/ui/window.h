#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>

namespace platform::ui {

class ViewController;

// The platform's window, over a top-level QWidget. A window that is ordered
// in keeps itself alive (as the window list of the application does); once
// ordered out it lives as long as someone holds it. It holds its content
// controller. Frames are global bottom-left screen rects.
class Window : public std::enable_shared_from_this<Window> {
 public:
  // Style mask bits of the platform.
  static constexpr unsigned kBorderless = 0;
  static constexpr unsigned kTitled = 1u << 0;
  static constexpr unsigned kClosable = 1u << 1;
  static constexpr unsigned kMiniaturizable = 1u << 2;
  static constexpr unsigned kResizable = 1u << 3;
  static constexpr unsigned kUnifiedTitleAndToolbar = 1u << 12;
  static constexpr unsigned kHUDWindow = 1u << 13;
  static constexpr unsigned kFullScreen = 1u << 14;
  static constexpr int kNormalLevel = 0;

  static std::shared_ptr<Window> create(unsigned styleMask);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  unsigned styleMask() const { return styleMask_; }
  void setTitle(const QString& title);
  QString title() const;
  // Above the normal level the window stays on top of ordinary windows.
  void setLevel(int level);
  int level() const { return level_; }

  void setContentViewController(const std::shared_ptr<ViewController>& controller);
  std::shared_ptr<ViewController> contentViewController() const { return content_; }

  void setFrame(const QRectF& frame);
  QRectF frame() const;

  void makeKeyAndOrderFront();
  void orderOut();
  bool isVisible() const;

  QWidget* widget() const { return widget_; }

  // The window whose widget is `widget`, while one is alive.
  static std::shared_ptr<Window> forWidget(const QWidget* widget);

 private:
  explicit Window(unsigned styleMask);
  void applyFlags();

  unsigned styleMask_;
  int level_ = kNormalLevel;
  QPointer<QWidget> widget_;
  std::shared_ptr<ViewController> content_;
};

// Brings the application to the front, ignoring other applications: the
// active window is raised and activated. Counts the requests, which is all a
// headless session can observe of it.
void activateIgnoringOtherApps(QWidget* keyWindow);
int activationRequestCount();

}  // namespace platform::ui
