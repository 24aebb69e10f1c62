#pragma once

// For the window tests: a root controller that writes down what the meeting
// window hands it and forwards to it.

#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"

#include <QSizeF>

#include <memory>
#include <string>
#include <vector>

class RecordingRootViewCtl final : public QvMeetingRootViewCtl {
 public:
  void setMainWindow(const std::shared_ptr<platform::ui::Window>& window) override {
    calls.push_back("setMainWindow");
    mainWindow = window;
  }
  void setSplitVc(const std::shared_ptr<platform::ui::SplitViewController>& splitVc) override {
    calls.push_back("setSplitVc");
    this->splitVc = splitVc;
  }
  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() override {
    calls.push_back("attendeeListVc");
    return panel;
  }
  void setAttendeeVcItem(const std::shared_ptr<platform::ui::SplitViewItem>& item) override {
    calls.push_back("setAttendeeVcItem");
    attendeeVcItem = item;
  }
  void windowMoveAction() override { ++moves; }
  void windowFrameResizeActionWithFrameSize(const QSizeF& size) override {
    calls.push_back("windowFrameResizeActionWithFrameSize");
    resizedTo.push_back(size);
  }
  void windowWillMiniaturizeAction() override { calls.push_back("windowWillMiniaturizeAction"); }
  void windowDidDeminiaturizeAction() override { calls.push_back("windowDidDeminiaturizeAction"); }
  void windowEnterFullScreenAction() override {
    calls.push_back("windowEnterFullScreenAction");
    if (restoresFrames) window()->saveFrameUsingName("origin");
  }
  void windowExitFullScreenAction() override {
    calls.push_back("windowExitFullScreenAction");
    if (restoresFrames) window()->setFrameUsingName("origin");
  }
  void windowDidExitFullScreenAction() override {
    calls.push_back("windowDidExitFullScreenAction");
    if (restoresFrames) window()->setFrameUsingName("origin");
  }
  void onMeetingWindowDidPressClose() override { calls.push_back("onMeetingWindowDidPressClose"); }

  // The calls apart from the given ones.
  std::vector<std::string> callsAfter(size_t first) const {
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())), calls.end());
  }

  std::shared_ptr<platform::ui::Window> window() const { return mainWindow.lock(); }

  // Saves the frame on entering full screen and puts it back on both exit
  // events, as the meeting's own root controller does.
  bool restoresFrames = false;
  std::vector<std::string> calls;
  int moves = 0;
  std::vector<QSizeF> resizedTo;
  std::shared_ptr<QvIMRightCommunityViewController> panel = QvIMRightCommunityViewController::create();
  std::weak_ptr<platform::ui::Window> mainWindow;
  std::weak_ptr<platform::ui::SplitViewController> splitVc;
  std::weak_ptr<platform::ui::SplitViewItem> attendeeVcItem;
};

// A meeting window whose root controller is the recording one.
class RecordingMeetingWindowCtl final : public QvMeetingWindowCtl {
 public:
  RecordingRootViewCtl* root() const { return static_cast<RecordingRootViewCtl*>(rootViewCtl()); }

 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RecordingRootViewCtl>(); }
};
