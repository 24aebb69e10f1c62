#pragma once

#include "app/core/qv_window_controller.h"

#include <functional>
#include <memory>

class QWidget;

// The attendee's waiting-room window. While it is shown the session
// configuration holds it as meetingWindowCtl, which keeps it alive; it ends
// through releaseSourceAndClose(), which hands the outcome to the finish
// handler. Main thread only; own it through a shared_ptr.
class QvIMWaitRoomRootViewCtrl : public QvWindowController,
                                 public std::enable_shared_from_this<QvIMWaitRoomRootViewCtrl> {
 public:
  using FinishWaitBlock = std::function<void(bool admitted)>;

  // Exit codes of releaseSourceAndClose().
  static constexpr int kExitAdmitted = -1;
  static constexpr int kExitLeft = 0;
  static constexpr int kExitRemoved = 1;

  static constexpr int kWidth = 960;
  static constexpr int kHeight = 656;
  static constexpr const char* kBackgroundColor = "2D3033";

  QvIMWaitRoomRootViewCtrl();
  ~QvIMWaitRoomRootViewCtrl() override;
  QvIMWaitRoomRootViewCtrl(const QvIMWaitRoomRootViewCtrl&) = delete;
  QvIMWaitRoomRootViewCtrl& operator=(const QvIMWaitRoomRootViewCtrl&) = delete;

  void setFinishWaitBlock(FinishWaitBlock block) { finishWaitBlock_ = std::move(block); }
  const FinishWaitBlock& finishWaitBlock() const { return finishWaitBlock_; }

  // Stores the controller as meetingWindowCtl and opens the window.
  void showWaitRoomView();
  // Hides the window, gives up meetingWindowCtl and calls the finish
  // handler: true for kExitAdmitted, false otherwise.
  void releaseSourceAndClose(int code);

  // None before showWaitRoomView().
  QWidget* window() const override;
  // The controller's own view, loaded on first use.
  QWidget* view();
  // Once set, every later releaseSourceAndClose() does nothing.
  bool ignoreNext() const { return ignoreNext_; }
  void setIgnoreNext(bool value) { ignoreNext_ = value; }

 protected:
  virtual void viewDidLoad();

 private:
  class Window;

  std::unique_ptr<Window> mainWindow_;
  QWidget* view_ = nullptr;  // owned by the window once hosted
  FinishWaitBlock finishWaitBlock_;
  bool ignoreNext_ = false;
};
