/*
 * Keeps one process-wide record behind the static accessors; it owns neither controller nor
 * window, so a destroyed one reads back as null.
 */
#include "app/ui/kit/qv_meeting_screen_share_state.h"

#include "platform/ui/view_controller.h"

namespace {

// Main thread only, like the root controller that feeds it.
struct State {
  bool sharing = false;
  std::weak_ptr<platform::ui::ViewController> root;
  QPointer<QWidget> shareWindow;
};

// Built on first use, so no other static object can reach it too early.
State& state() {
  static State s;
  return s;
}

}  // namespace

bool QvMeetingScreenShareState::amiScreenSharing() { return state().sharing; }

void QvMeetingScreenShareState::setAmiScreenSharing(bool sharing) { state().sharing = sharing; }

std::shared_ptr<platform::ui::ViewController> QvMeetingScreenShareState::rootViewController() {
  return state().root.lock();
}

void QvMeetingScreenShareState::setRootViewController(const std::shared_ptr<platform::ui::ViewController>& root) {
  state().root = root;
}

bool QvMeetingScreenShareState::isRootViewController(const platform::ui::ViewController* controller) {
  // Without the null test, a null controller would match an unset or expired root, since lock()
  // then gives null as well.
  return controller && controller == state().root.lock().get();
}

QWidget* QvMeetingScreenShareState::shareWindow() { return state().shareWindow; }

void QvMeetingScreenShareState::setShareWindow(QWidget* window) { state().shareWindow = window; }

void QvMeetingScreenShareState::resetForTesting() { state() = State{}; }
