#pragma once

#include "app/core/qv_window_controller.h"

#include <memory>

class QvMeetingRootViewCtl;
class QWidget;

// The meeting window: 940 x 680 centred on the first screen, never smaller
// than 936 x 680, hosting the root controller's view. Main thread only.
class QvMeetingWindowCtl : public QvWindowController {
 public:
  static constexpr const char* kWindowNibName = "QvMeetingWindowCtl";
  static constexpr int kWidth = 940;
  static constexpr int kHeight = 680;
  static constexpr int kMinWidth = 936;
  static constexpr int kMinHeight = 680;

  QvMeetingWindowCtl();
  ~QvMeetingWindowCtl() override;
  QvMeetingWindowCtl(const QvMeetingWindowCtl&) = delete;
  QvMeetingWindowCtl& operator=(const QvMeetingWindowCtl&) = delete;

  // Loads the window on first use.
  QWidget* window() const override;
  // Frames the window on the first screen's visible area, shows it and activates it.
  void show();
  // None before the window has loaded.
  QvMeetingRootViewCtl* rootViewCtl() const { return rootViewCtl_.get(); }
  const std::shared_ptr<QvMeetingRootViewCtl>& sharedRootViewCtl() const { return rootViewCtl_; }

 protected:
  // Makes the root controller and puts its view into the window.
  virtual void windowDidLoad();
  virtual std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl();

 private:
  class Window;

  void loadWindow();

  // Declared before the window so the window (and the hosted view) goes first.
  std::shared_ptr<QvMeetingRootViewCtl> rootViewCtl_;
  std::unique_ptr<Window> window_;
};
