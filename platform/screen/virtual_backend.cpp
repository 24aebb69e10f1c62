/*
 * Keeps a whole window server in memory: a test shapes the state through setters, and the
 * ScreenBackend methods read it back or compose images from it. Everything lives in one State
 * behind one non-recursive mutex, which the public methods take themselves, so a method must not
 * call another locking one while holding it. The windows vector is the stacking order, front
 * first; activating, reordering and adding windows all work by moving entries in it, and image
 * composition walks it in reverse. callStarting() and callEnded() bracket a call of the layer, the
 * first choosing an injected failure and the second logging the call.
 */
#include "platform/screen/virtual_backend.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace platform::screen {

namespace {

// An injected failure with its progress. `seen` counts the matching calls that reached the slot
// before it was used up, including those it failed; `fired` counts just the failures. Both begin
// at zero on injection, so `skip` is measured from that moment.
struct VirtualFailureSlot {
  VirtualScreenFailure failure;
  int seen = 0;
  int fired = 0;
};

}  // namespace

struct VirtualScreenBackend::State {
  mutable std::mutex mutex;
  std::vector<VirtualScreenSpec> screens;
  // Reported by onlineDisplays() but not by screens(), and displayImage() does not find them.
  std::vector<CGDirectDisplayID> mirrored;
  // Front to back.
  std::vector<VirtualWindowSpec> windows;
  // One entry for each pid. Windows refer to it by ownerPID alone, so removing an application
  // leaves its windows in place.
  std::map<pid_t, VirtualApplicationSpec> applications;
  std::vector<VirtualActivation> activations;
  std::optional<CGPoint> pointer;
  bool buttonsPressed = false;
  std::optional<CursorDescription> cursor;
  CGFloat menuBarHeight = 0;
  bool screenCaptureAccess = true;
  std::vector<VirtualFailureSlot> failures;
  std::vector<ScreenCall> operations;
  // Both counters only move forward, so an automatically chosen number is not chosen again after
  // its screen or window is removed.
  CGDirectDisplayID nextDisplay = 1;
  CGWindowID nextWindow = 1000;

  // The caller holds the mutex and keeps it while using the iterator: inserting or erasing windows
  // invalidates it.
  std::vector<VirtualWindowSpec>::iterator findWindow(CGWindowID number) {
    return std::find_if(windows.begin(), windows.end(),
                        [&](const VirtualWindowSpec& w) { return w.number == number; });
  }
};

namespace {

// Copies the metadata alone; `content` and `fillColor` are used by compose().
WindowDescription describe(const VirtualWindowSpec& w) {
  WindowDescription d;
  d.number = w.number;
  d.ownerPID = w.ownerPID;
  d.ownerName = w.ownerName;
  d.name = w.name;
  d.bounds = w.bounds;
  d.onScreen = w.onScreen;
  d.sharingState = w.sharingState;
  d.layer = w.layer;
  d.alpha = w.alpha;
  d.desktopElement = w.desktopElement;
  return d;
}

// Windows (back to front) drawn over `rect` at `scale` on a background.
CGImageRef compose(const CGRect& rect, const std::vector<const VirtualWindowSpec*>& backToFront, CGFloat scale,
                   uint32_t background) {
  // Written as !(scale > 0) so that a NaN scale is refused along with zero and negative ones.
  if (CGRectIsEmpty(rect) || !(scale > 0)) return nullptr;
  // Partial pixels round up, so 100.5 points at scale 1 take 101 pixels. The small subtraction
  // absorbs floating-point noise: a product of 30.000000000000004 gives 30 pixels, not 31.
  const size_t width = size_t(std::ceil(rect.size.width * scale - 1e-9));
  const size_t height = size_t(std::ceil(rect.size.height * scale - 1e-9));
  if (width == 0 || height == 0) return nullptr;
  // Starts fully transparent. The context draws straight into this buffer, so it has to stay alive
  // as long as the context is in use.
  std::vector<uint8_t> pixels(width * height * 4, 0);
  auto context = CGBitmapContextCreate(pixels.data(), width, height, 8, width * 4, kScreenImageBitmapInfo);
  if (!context) return nullptr;
  // A background of 0 is transparent black, which the zeroed buffer already holds.
  if (background != 0) {
    CGContextDrawImage(context, CGRectMake(0, 0, double(width), double(height)), CGImageCreateFilled(1, 1, background));
  }
  for (const VirtualWindowSpec* w : backToFront) {
    // A single pixel is enough for a plain window, since drawing stretches the image over the
    // window's bounds.
    CGImageRef content = w->content ? w->content : CGImageCreateFilled(1, 1, w->fillColor);
    // Window bounds in the context's bottom-left pixel coordinates.
    const CGRect b = CGRectStandardize(w->bounds);
    const double x = (b.origin.x - rect.origin.x) * scale;
    const double topFromTop = (b.origin.y - rect.origin.y) * scale;
    const double h = b.size.height * scale;
    // Window bounds count down from the top and the context counts up from the bottom. With a 200
    // pixel high image at scale 2, a window 10 points below the top and 30 high has topFromTop 20
    // and h 60, so its lower edge lies at 200 - 20 - 60 = 120.
    const double y = double(height) - topFromTop - h;
    CGContextDrawImage(context, CGRectMake(x, y, b.size.width * scale, h), content);
  }
  return CGBitmapContextCreateImage(context);
}

}  // namespace

std::shared_ptr<VirtualScreenBackend> VirtualScreenBackend::create() {
  return std::shared_ptr<VirtualScreenBackend>(new VirtualScreenBackend());
}

VirtualScreenBackend::VirtualScreenBackend() : state_(std::make_shared<State>()) {}

VirtualScreenBackend::~VirtualScreenBackend() = default;

CGDirectDisplayID VirtualScreenBackend::addScreen(const VirtualScreenSpec& spec) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  VirtualScreenSpec s = spec;
  // Automatic ids step over those given explicitly: with screen 1 added by hand first, the next
  // screen with id 0 gets 2.
  if (s.displayID == 0) {
    auto used = [&](CGDirectDisplayID id) {
      return std::any_of(state_->screens.begin(), state_->screens.end(),
                         [&](const VirtualScreenSpec& e) { return e.displayID == id; });
    };
    while (used(state_->nextDisplay)) ++state_->nextDisplay;
    s.displayID = state_->nextDisplay++;
  }
  state_->screens.push_back(s);
  return s.displayID;
}

bool VirtualScreenBackend::removeScreen(CGDirectDisplayID display) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& v = state_->screens;
  auto it = std::find_if(v.begin(), v.end(), [&](const VirtualScreenSpec& s) { return s.displayID == display; });
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

void VirtualScreenBackend::setMirroredDisplays(std::vector<CGDirectDisplayID> displays) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->mirrored = std::move(displays);
}

CGWindowID VirtualScreenBackend::addWindow(const VirtualWindowSpec& spec) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  VirtualWindowSpec w = spec;
  if (w.number == 0) {
    while (state_->findWindow(state_->nextWindow) != state_->windows.end()) ++state_->nextWindow;
    w.number = state_->nextWindow++;
  } else {
    // Adding a number that exists replaces that window, and the new one goes to the front whatever
    // place the old one had.
    auto existing = state_->findWindow(w.number);
    if (existing != state_->windows.end()) state_->windows.erase(existing);
  }
  state_->windows.insert(state_->windows.begin(), w);
  return w.number;
}

bool VirtualScreenBackend::removeWindow(CGWindowID window) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->findWindow(window);
  if (it == state_->windows.end()) return false;
  state_->windows.erase(it);
  return true;
}

namespace {

// Finds the window and applies `change` to it under the lock; false, with nothing changed, when
// the number is unknown. `change` must not call back into a locking method of the backend, which
// would deadlock.
template <typename Change>
bool changeWindow(VirtualScreenBackend::State& state, CGWindowID window, Change change) {
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.findWindow(window);
  if (it == state.windows.end()) return false;
  change(*it);
  return true;
}

}  // namespace

bool VirtualScreenBackend::setWindowBounds(CGWindowID window, const CGRect& bounds) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) { w.bounds = bounds; });
}

bool VirtualScreenBackend::setWindowOnScreen(CGWindowID window, bool onScreen) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) { w.onScreen = onScreen; });
}

bool VirtualScreenBackend::setWindowName(CGWindowID window, std::optional<std::string> name) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) { w.name = std::move(name); });
}

bool VirtualScreenBackend::setWindowOwnerName(CGWindowID window, std::optional<std::string> ownerName) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) { w.ownerName = std::move(ownerName); });
}

// A null image brings the window back to its fill colour.
bool VirtualScreenBackend::setWindowContent(CGWindowID window, CGImageRef content) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) { w.content = std::move(content); });
}

bool VirtualScreenBackend::setWindowFillColor(CGWindowID window, uint32_t premultipliedArgb) {
  return changeWindow(*state_, window, [&](VirtualWindowSpec& w) {
    w.fillColor = premultipliedArgb;
    // compose() prefers `content` over the colour, so without this reset the new colour would not
    // show.
    w.content = nullptr;
  });
}

bool VirtualScreenBackend::orderFront(CGWindowID window) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->findWindow(window);
  if (it == state_->windows.end()) return false;
  // Moves the one window to the front and shifts those before it back by one: A B C D with C
  // raised becomes C A B D.
  std::rotate(state_->windows.begin(), it, it + 1);
  return true;
}

bool VirtualScreenBackend::orderBelow(CGWindowID window, CGWindowID above) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Refused because the window is erased before `above` is looked up again; if they were the same,
  // that lookup would find nothing and at + 1 would run past the end.
  if (window == above) return false;
  auto it = state_->findWindow(window);
  if (it == state_->windows.end() || state_->findWindow(above) == state_->windows.end()) return false;
  VirtualWindowSpec moved = *it;
  state_->windows.erase(it);
  // Looked up afresh, since the erase may have shifted `above` and invalidated iterators. Moving A
  // below B in A B C goes through B C and ends as B A C.
  auto at = state_->findWindow(above);
  state_->windows.insert(at + 1, std::move(moved));
  return true;
}

std::vector<CGWindowID> VirtualScreenBackend::stackingOrder() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<CGWindowID> out;
  for (const auto& w : state_->windows) out.push_back(w.number);
  return out;
}

void VirtualScreenBackend::addApplication(const VirtualApplicationSpec& spec) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces the whole entry if the pid is already present.
  state_->applications[spec.pid] = spec;
}

bool VirtualScreenBackend::removeApplication(pid_t pid) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->applications.erase(pid) != 0;
}

std::vector<VirtualActivation> VirtualScreenBackend::activations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->activations;
}

void VirtualScreenBackend::setPointerLocation(std::optional<CGPoint> location) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->pointer = location;
}

void VirtualScreenBackend::setCursor(std::optional<CursorDescription> cursor) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cursor = std::move(cursor);
}

void VirtualScreenBackend::setMenuBarHeight(CGFloat height) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->menuBarHeight = height;
}

void VirtualScreenBackend::setScreenCaptureAccess(bool allowed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->screenCaptureAccess = allowed;
}

// Called without the lock, so whatever reacts to the report may query this backend.
void VirtualScreenBackend::switchActiveSpace() { reportActiveSpaceChange(); }

void VirtualScreenBackend::injectFailure(const VirtualScreenFailure& failure) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures.push_back(VirtualFailureSlot{failure});
}

void VirtualScreenBackend::clearFailures() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures.clear();
}

std::vector<ScreenCall> VirtualScreenBackend::operations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->operations;
}

std::vector<std::string> VirtualScreenBackend::operationLines() const {
  std::vector<std::string> lines;
  // operations() takes the lock and returns a copy; locking here as well would deadlock.
  for (const auto& call : operations()) lines.push_back(call.toString());
  return lines;
}

void VirtualScreenBackend::clearOperations() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->operations.clear();
}

std::string VirtualScreenBackend::name() const { return "virtual"; }

std::vector<ScreenDescription> VirtualScreenBackend::screens() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<ScreenDescription> out;
  for (const auto& s : state_->screens)
    out.push_back(ScreenDescription{s.displayID, s.bounds, s.backingScaleFactor, s.localizedName});
  return out;
}

std::vector<CGDirectDisplayID> VirtualScreenBackend::onlineDisplays() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<CGDirectDisplayID> out;
  for (const auto& s : state_->screens) out.push_back(s.displayID);
  out.insert(out.end(), state_->mirrored.begin(), state_->mirrored.end());
  return out;
}

std::vector<WindowDescription> VirtualScreenBackend::windows() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<WindowDescription> out;
  for (const auto& w : state_->windows) out.push_back(describe(w));
  return out;
}

// Draws the listed windows whether or not they are on screen, over a transparent background.
// Numbers that match no window are skipped, and the result is null when none match.
CGImageRef VirtualScreenBackend::windowListImage(const CGRect& rect, const std::vector<CGWindowID>& windowsFrontToBack,
                                                 CGFloat scale) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<const VirtualWindowSpec*> backToFront;
  for (auto it = windowsFrontToBack.rbegin(); it != windowsFrontToBack.rend(); ++it) {
    auto w = state_->findWindow(*it);
    // Pointers into the windows vector stay valid because the lock is held until compose() has
    // finished.
    if (w != state_->windows.end()) backToFront.push_back(&*w);
  }
  if (backToFront.empty()) return nullptr;
  return compose(rect, backToFront, scale, 0);
}

// Unlike windowListImage(), takes the windows that are on screen and uses the screen's own scale
// and background colour. With no windows the image is plain background; an unknown display gives
// null.
CGImageRef VirtualScreenBackend::displayImage(CGDirectDisplayID display) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto screen = std::find_if(state_->screens.begin(), state_->screens.end(),
                             [&](const VirtualScreenSpec& s) { return s.displayID == display; });
  if (screen == state_->screens.end()) return nullptr;
  std::vector<const VirtualWindowSpec*> backToFront;
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend(); ++it)
    if (it->onScreen) backToFront.push_back(&*it);
  return compose(CGRectStandardize(screen->bounds), backToFront, screen->backingScaleFactor,
                 screen->backgroundColor);
}

std::optional<RunningApplicationDescription> VirtualScreenBackend::runningApplication(pid_t pid) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->applications.find(pid);
  if (it == state_->applications.end()) return std::nullopt;
  const auto& a = it->second;
  return RunningApplicationDescription{a.pid, a.localizedName, a.iconRepresentations, a.iconSize};
}

// An unknown pid is refused before anything is recorded, so activations() lists just the
// successful requests. For windows owned by 7, 9, 7, 9, activating 9 gives the order 9, 9, 7, 7,
// with each group keeping its inner order.
bool VirtualScreenBackend::activateApplication(pid_t pid, uint32_t options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->applications.find(pid) == state_->applications.end()) return false;
  state_->activations.push_back(VirtualActivation{pid, options});
  // Its windows come forward in their own order.
  std::stable_partition(state_->windows.begin(), state_->windows.end(),
                        [&](const VirtualWindowSpec& w) { return w.ownerPID == pid; });
  return true;
}

void VirtualScreenBackend::setPointerButtonsPressed(bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->buttonsPressed = pressed;
}

bool VirtualScreenBackend::pointerButtonsPressed() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->buttonsPressed;
}

std::optional<CGPoint> VirtualScreenBackend::pointerLocation() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pointer;
}

std::optional<CursorDescription> VirtualScreenBackend::currentCursor() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->cursor;
}

// The empty string stands both for an unknown pid and for an application without a path.
std::string VirtualScreenBackend::executablePath(pid_t pid) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->applications.find(pid);
  return it == state_->applications.end() ? std::string() : it->second.executablePath;
}

CGFloat VirtualScreenBackend::menuBarHeight() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->menuBarHeight;
}

bool VirtualScreenBackend::preflightScreenCaptureAccess() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->screenCaptureAccess;
}

// Returns the code of the first slot, in order of injection, that fires for this call, or 0 when
// none does. A slot that is used up or still skipping passes the call on to the next; one that
// fires ends the search, so later slots do not count that call.
int VirtualScreenBackend::callStarting(const ScreenCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto& slot : state_->failures) {
    if (slot.failure.kind != call.kind) continue;
    // A negative count has no limit. A used-up slot stays in the list without effect until
    // clearFailures().
    if (slot.failure.count >= 0 && slot.fired >= slot.failure.count) continue;
    // With skip 2 and count 1, the first two calls find `seen` at 0 and 1 and pass, the third
    // finds 2 and fails, and the fourth is turned away by the count check above.
    if (slot.seen++ < slot.failure.skip) continue;
    ++slot.fired;
    return slot.failure.code;
  }
  return 0;
}

// Logged at the end of a call, so overlapping calls appear in the order they finished. The log
// grows until clearOperations().
void VirtualScreenBackend::callEnded(const ScreenCall& call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->operations.push_back(call);
}

}  // namespace platform::screen
