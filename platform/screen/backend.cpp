/*
 * Keeps the one screen backend the process uses and gives default answers for what a backend need
 * not support. currentBackend() makes the system backend on first need and setBackend() swaps in
 * another, both under one mutex. The backend in the slot carries a handler that turns its space
 * changes into workspace notifications; it is taken off when the backend is replaced.
 */
#include "platform/screen/backend.h"

#include "platform/screen/app_kit.h"

namespace platform::screen {

const char* screenCallName(ScreenCallKind kind) {
  switch (kind) {
    case ScreenCallKind::Screens: return "screens";
    case ScreenCallKind::OnlineDisplays: return "onlineDisplays";
    case ScreenCallKind::WindowList: return "windowList";
    case ScreenCallKind::WindowListImage: return "windowListImage";
    case ScreenCallKind::DisplayImage: return "displayImage";
    case ScreenCallKind::RunningApplication: return "runningApplication";
    case ScreenCallKind::ActivateApplication: return "activateApplication";
    case ScreenCallKind::MouseLocation: return "mouseLocation";
    case ScreenCallKind::CurrentCursor: return "currentCursor";
    case ScreenCallKind::ExecutablePath: return "executablePath";
    case ScreenCallKind::MenuBarHeight: return "menuBarHeight";
    case ScreenCallKind::PreflightScreenCaptureAccess: return "preflightScreenCaptureAccess";
  }
  // Reached only for a value outside the enumerators above.
  return "unknown";
}

// Gives, for example, "runningApplication pid=10 -> 0", or "mouseLocation -> 0" when there is no
// detail.
std::string ScreenCall::toString() const {
  std::string line = screenCallName(kind);
  if (!detail.empty()) line += " " + detail;
  line += " -> " + std::to_string(result);
  return line;
}

std::vector<CGDirectDisplayID> ScreenBackend::onlineDisplays() {
  std::vector<CGDirectDisplayID> ids;
  for (const auto& screen : screens()) ids.push_back(screen.displayID);
  return ids;
}

CGFloat ScreenBackend::menuBarHeight() { return 0; }

bool ScreenBackend::orderWindowBelow(CGWindowID, CGWindowID) { return false; }

bool ScreenBackend::setWindowOnAllDesktops(CGWindowID) { return false; }

int ScreenBackend::callStarting(const ScreenCall&) { return 0; }

void ScreenBackend::callEnded(const ScreenCall&) {}

void ScreenBackend::setActiveSpaceHandler(ActiveSpaceHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  // An empty function becomes a null pointer, so a single null check is enough when reporting.
  handler_ = handler ? std::make_shared<ActiveSpaceHandler>(std::move(handler)) : nullptr;
}

// Copies the pointer under the lock and calls outside it, so a handler may set another handler
// without deadlock and stays alive while it runs. A report already under way can still call a
// handler that has just been replaced.
void ScreenBackend::reportActiveSpaceChange() {
  std::shared_ptr<ActiveSpaceHandler> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handler = handler_;
  }
  if (handler) (*handler)();
}

namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ScreenBackend>& backendSlot() {
  // Lives as long as the process: a capture still ticking on its own queue
  // while the process exits must not find the slot destroyed under it.
  static auto* backend = new std::shared_ptr<ScreenBackend>;
  return *backend;
}

void attach(const std::shared_ptr<ScreenBackend>& backend) {
  if (!backend) return;
  backend->setActiveSpaceHandler([] {
    NSWorkspace::sharedWorkspace().notificationCenter().post(NSWorkspaceActiveSpaceDidChangeNotification);
  });
}

void detach(const std::shared_ptr<ScreenBackend>& backend) {
  if (backend) backend->setActiveSpaceHandler(nullptr);
}

}  // namespace

std::shared_ptr<ScreenBackend> currentBackend() {
  std::lock_guard<std::mutex> lock(backendMutex());
  auto& slot = backendSlot();
  if (!slot) {
    // Made under the lock, so two first callers get the same backend. Making it must not call
    // currentBackend(), which would wait for this mutex forever.
    slot = createSystemScreenBackend();
    attach(slot);
  }
  return slot;
}

// A null backend empties the slot, and the next currentBackend() makes a system one. Detaching
// comes before attaching so that passing in the backend already in use leaves it with its handler.
std::shared_ptr<ScreenBackend> setBackend(std::shared_ptr<ScreenBackend> backend) {
  std::lock_guard<std::mutex> lock(backendMutex());
  auto& slot = backendSlot();
  auto previous = std::move(slot);
  detach(previous);
  slot = std::move(backend);
  attach(slot);
  return previous;
}

}  // namespace platform::screen
