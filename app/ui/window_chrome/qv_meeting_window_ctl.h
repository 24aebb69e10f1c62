#pragma once

#include "app/core/qv_window_controller.h"
#include "platform/ui/window.h"

#include <memory>

class QvMeetingRootViewCtl;
class QWidget;

namespace platform::ui {
class SplitViewController;
class SplitViewItem;
}  // namespace platform::ui

// The one meeting window: "Dunmere", 940 x 680 centred on the first screen,
// the root controller's view beside the collapsible 360-point panel. Its
// events go to the root controller (QvMeetingWindowEventDelegate). Main
// thread only.
class QvMeetingWindowCtl : public QvWindowController, private platform::ui::WindowDelegate {
 public:
  static constexpr const char* kWindowNibName = "QvMeetingWindowCtl";
  static constexpr const char* kTitle = "Dunmere";
  static constexpr int kWidth = 940;
  static constexpr int kHeight = 680;
  static constexpr int kMinWidth = 940;
  static constexpr int kMinHeight = 680;
  static constexpr int kPanelWidth = 360;
  // The minimum width while the panel is open: the meeting area's plus the panel's.
  static constexpr int kMinWidthWithPanel = kMinWidth + kPanelWidth;
  static constexpr const char* kLogWillClose = "meeting window will close";
  static constexpr const char* kLogDealloc = "-[QvMeetingWindowCtl dealloc]";

  QvMeetingWindowCtl();
  ~QvMeetingWindowCtl() override;
  QvMeetingWindowCtl(const QvMeetingWindowCtl&) = delete;
  QvMeetingWindowCtl& operator=(const QvMeetingWindowCtl&) = delete;

  // Loads the window on first use.
  QWidget* window() const override;
  const std::shared_ptr<platform::ui::Window>& mainWindow() const;
  // Frames the window on the first screen's visible area, activates the
  // application and brings the window to the front.
  void show();
  // None before the window has loaded.
  QvMeetingRootViewCtl* rootViewCtl() const { return rootViewCtl_.get(); }
  // Closes the window without asking (the end of the meeting).
  void close();

 protected:
  // Builds the content: title, sizes, split view, root controller, panel.
  virtual void windowDidLoad();
  virtual std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl();

 private:
  void loadWindow();
  void panelCollapsedChanged(bool collapsed);

  // platform::ui::WindowDelegate
  void windowDidMove() override;
  void windowDidEndLiveResize() override;
  void windowWillMiniaturize() override;
  void windowDidDeminiaturize() override;
  void windowWillEnterFullScreen() override;
  void windowWillExitFullScreen() override;
  void windowDidExitFullScreen() override;
  bool windowShouldClose() override;
  void windowWillClose() override;

  std::shared_ptr<QvMeetingRootViewCtl> rootViewCtl_;
  std::shared_ptr<platform::ui::SplitViewController> rootSplitVc_;
  std::shared_ptr<platform::ui::SplitViewItem> panelItem_;
  std::shared_ptr<void> panelObservation_;
  std::shared_ptr<platform::ui::Window> window_;
};
