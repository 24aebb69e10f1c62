#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform::ui {
class ViewController;
}

// What dialogs and toasts need of the meeting root controller: which
// controller it is, whether the local user shares the screen, and the share
// toolbar's window. The root controller keeps it up to date.
class QvMeetingScreenShareState {
 public:
  static bool amiScreenSharing();
  static void setAmiScreenSharing(bool sharing);

  // The meeting root controller (held weakly); none before it exists.
  static std::shared_ptr<platform::ui::ViewController> rootViewController();
  static void setRootViewController(const std::shared_ptr<platform::ui::ViewController>& root);
  // True for the registered root controller only.
  static bool isRootViewController(const platform::ui::ViewController* controller);

  // The floating share toolbar's window; none while it is not shown.
  static QWidget* shareWindow();
  static void setShareWindow(QWidget* window);

  static void resetForTesting();
};
