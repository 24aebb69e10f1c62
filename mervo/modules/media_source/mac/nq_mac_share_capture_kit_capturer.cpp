/*
 * Runs one ScreenCaptureKit stream for the share adapter: a selection finds a display or window by
 * id, start() builds a stream from it, and samples go to the adapter through calls_. Select before
 * starting, as start() gives up without a selection. Start, stop, pause and resume record the kind
 * of report in callbackType_ before they ask the stream, and the asynchronous completion reads it
 * back to report. For window shares, samples also drive the tracking of the window's position,
 * which shows or hides the border. fieldsMutex_ guards the selection, size, configuration and
 * stream; frameMutex_ guards the position tracking.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/window_server.h"

#include <condition_variable>
#include <cstdio>
#include <string>
#include <utility>

namespace mervo {

namespace ps = platform::screen;
namespace pv = platform::video;
namespace pd = platform::dispatch;

namespace {

// Names used in log lines only. They keep the Objective-C form, so renaming a C++ method leaves
// the log text as it is.
constexpr const char* kCaptureKitSelect = "-[NqMacShareCaptureKitCapturer selectCaptureWindowWithId:]";
constexpr const char* kCaptureKitStart = "-[NqMacShareCaptureKitCapturer start]";
constexpr const char* kStartCapture = "-[NqMacShareCaptureKitCapturer sckStreamStartCapture]";
constexpr const char* kStopCapture = "-[NqMacShareCaptureKitCapturer sckStreamStopCapture:]";
constexpr const char* kCallBack = "-[NqMacShareCaptureKitCapturer sckCaptureCallBack:]";
constexpr const char* kDidStop = "-[NqMacShareCaptureKitCapturer stream:didStopWithError:]";
constexpr const char* kEffectStart = "-[NqMacShareCaptureKitCapturer outputVideoEffectDidStartForStream:]";
constexpr const char* kEffectStop = "-[NqMacShareCaptureKitCapturer outputVideoEffectDidStopForStream:]";
constexpr const char* kDidOutput = "-[NqMacShareCaptureKitCapturer stream:didOutputSampleBuffer:ofType:]";
constexpr const char* kSetCurrentRect = "-[NqMacShareCaptureKitCapturer setCurrentRect:]";

// The text form of a rectangle: "{{x, y}, {w, h}}".
std::string rectText(const ps::CGRect& r) {
  // %g drops trailing zeros, so a window at (95, 275) of 810 by 610 reads "{{95, 275}, {810,
  // 610}}". snprintf cuts off text that would not fit.
  char text[128];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

// One selection waiting for the content query, shared with its completion
// and with the time-out, either of which may come after the other.
struct SelectionWait {
  // Guards the fields below, which the waiting caller, the completion and the timer share.
  std::mutex mutex;
  std::condition_variable cv;
  // At most one of the two flags is ever set: the timer backs off once answered is true, and the
  // completion backs off once timedOut is true.
  bool answered = false;
  bool timedOut = false;
  // 0 means selected. It starts at 1, so a time-out or a failed query counts as a failure without
  // further work.
  int32_t result = 1;
};

}  // namespace

// The capturer must be owned by a shared_ptr, because weak_from_this() hands it to the stream and
// to the completions and would be empty otherwise.
std::shared_ptr<NqMacShareCaptureKitCapturer> NqMacShareCaptureKitCapturer::create(AdapterCalls calls) {
  return std::shared_ptr<NqMacShareCaptureKitCapturer>(new NqMacShareCaptureKitCapturer(std::move(calls)));
}

NqMacShareCaptureKitCapturer::NqMacShareCaptureKitCapturer(AdapterCalls calls) : calls_(std::move(calls)) {}

NqMacShareCaptureKitCapturer::~NqMacShareCaptureKitCapturer() {
  std::shared_ptr<ps::SCStream> stream;
  {
    // The stream is taken out under the lock but stopped after it is released. No completion is
    // passed, because by now no weak pointer to this object can be locked and nobody is left to
    // report to.
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    stream = std::move(stream_);
  }
  if (stream && stream->isRunning()) stream->stopCaptureWithCompletionHandler(nullptr);
}

// --- Properties ---

ps::CGSize NqMacShareCaptureKitCapturer::preset() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return preset_;
}

ps::CGRect NqMacShareCaptureKitCapturer::currentRect() const {
  // The tracking fields change with incoming samples, so they have a mutex of their own, apart
  // from the one for the selection and stream.
  std::lock_guard<std::mutex> lock(frameMutex_);
  return currentRect_;
}

int32_t NqMacShareCaptureKitCapturer::sameRectFrame() const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return sameRectFrame_;
}

std::shared_ptr<ps::SCStream> NqMacShareCaptureKitCapturer::stream() const {
  // Returns a shared pointer, so a caller can go on using the stream outside the lock even if
  // releaseCapturer() resets stream_ meanwhile.
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return stream_;
}

std::optional<ps::SCStreamConfiguration> NqMacShareCaptureKitCapturer::streamConfiguration() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return configuration_;
}

std::optional<ps::SCDisplay> NqMacShareCaptureKitCapturer::selectedDisplay() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return display_;
}

std::optional<ps::SCWindow> NqMacShareCaptureKitCapturer::selectedWindow() const {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  return window_;
}

// --- Protocol ---

int32_t NqMacShareCaptureKitCapturer::selectCaptureWindowWithId(uint32_t windowId) {
  // Blocks the calling thread until the query answers or the time-out fires, and returns 0 for a
  // selection or 1 for none. If the completion needed this very thread, the call would sit out the
  // whole time-out.
  MERVO_LOG_INFO("[Mac] [Share] %s In ", kCaptureKitSelect);
  // Held by shared_ptr because this call can return on a time-out while the completion still has
  // to lock the mutex.
  auto wait = std::make_shared<SelectionWait>();
  // Armed before the query, so a query that never answers is always bounded.
  pd::globalQueue()->after(kContentQueryTimeout, [wait] {
    std::lock_guard<std::mutex> lock(wait->mutex);
    if (wait->answered) return;
    wait->timedOut = true;
    wait->cv.notify_all();
  });
  std::weak_ptr<NqMacShareCaptureKitCapturer> weak = weak_from_this();
  ps::SCShareableContent::getShareableContentExcludingDesktopWindows(
      true, false, [weak, wait, windowId](std::optional<ps::SCShareableContent> content, std::optional<ps::SCError> error) {
        // Held until the answer is recorded, so the time-out cannot strike between the check below
        // and the stored selection. fieldsMutex_ is taken inside this lock; taking the two in the
        // opposite order elsewhere could deadlock.
        std::lock_guard<std::mutex> lock(wait->mutex);
        // The selection gave up already: a late answer selects nothing.
        if (wait->timedOut) return;
        int32_t result = 1;
        auto self = weak.lock();
        if (error || !content) {
          MERVO_LOG_ERROR("[Mac] [Share] %s code:%d", kCaptureKitSelect, error ? static_cast<int>(error->code) : 0);
        } else if (self) {
          // Read when the answer arrives, not when the selection was asked for. A type that is
          // neither display nor window leaves the result at 1.
          const int64_t shareType = self->calls_.adapterShareType();
          if (shareType == kNqMacShareTypeDisplay) {
            for (const ps::SCDisplay& display : content->displays) {
              if (display.displayID != windowId) continue;
              std::lock_guard<std::mutex> fields(self->fieldsMutex_);
              self->display_ = display;
              // start() uses this as the stream's width and height, so an 800 by 600 display frame
              // gives an 800 by 600 stream unless setPreset() changes it in between.
              self->preset_ = ps::CGSizeMake(display.frame.size.width, display.frame.size.height);
              result = 0;
              break;
            }
          } else if (shareType == kNqMacShareTypeWindow) {
            // Set before the search, so it takes the requested id whether or not a window matches.
            // followWindowPosition() looks the window up by this id.
            self->originWinowId_.store(windowId);
            for (const ps::SCWindow& window : content->windows) {
              // A window with either side below the minimum is passed over even when its id
              // matches, and the selection then returns 1.
              if (window.frame.size.width < kMinWindowSide || window.frame.size.height < kMinWindowSide ||
                  window.windowID != windowId) {
                continue;
              }
              {
                std::lock_guard<std::mutex> fields(self->fieldsMutex_);
                self->window_ = window;
                self->preset_ = window.frame.size;
              }
              result = 0;
              MERVO_LOG_INFO("[Mac] [Share] window---name:%s pid:%d id:%d window  frame:%s ",
                             window.title.value_or(std::string()).c_str(),
                             static_cast<int>(window.owningApplication.processID), static_cast<int>(window.windowID),
                             rectText(window.frame).c_str());
              break;
            }
          }
        }
        wait->result = result;
        wait->answered = true;
        wait->cv.notify_all();
      });
  int32_t result = 1;
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    // The predicate covers spurious wake-ups and an answer that came before the wait began. The
    // mutex is not held while the query is issued, so a completion that runs inline cannot
    // deadlock.
    wait->cv.wait(lock, [&] { return wait->answered || wait->timedOut; });
    if (wait->answered) {
      result = wait->result;
    } else {
      MERVO_LOG_ERROR("[Mac] [Share] %s code:%d", kCaptureKitSelect, static_cast<int>(kContentQueryTimedOutCode));
    }
  }
  MERVO_LOG_INFO("[Mac] [Share] %s result:%d Out ", kCaptureKitSelect, static_cast<int>(result));
  return result;
}

uint32_t NqMacShareCaptureKitCapturer::getCaptureWindowId() {
  // Asked before the lock is taken, so no call into the adapter happens under fieldsMutex_. The
  // result is 0 when nothing of the current share type is selected.
  const bool display = calls_.adapterShareType() == kNqMacShareTypeDisplay;
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  if (display) return display_ ? display_->displayID : 0;
  return window_ ? window_->windowID : 0;
}

// Overrides the size taken from the selection until the next successful selection replaces it.
// start() copies the value, so a running stream is not resized.
void NqMacShareCaptureKitCapturer::setPreset(const ps::CGSize& preset) {
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  preset_ = preset;
}

// Frames per second, read by the next start(); a stream that is already running keeps its
// interval.
void NqMacShareCaptureKitCapturer::setFrame(int32_t frame) { frame_.store(frame); }

void NqMacShareCaptureKitCapturer::start() {
  const int64_t shareType = calls_.adapterShareType();
  std::shared_ptr<ps::SCContentFilter> filter;
  ps::CGSize preset;
  {
    // The filter and the size are taken under one lock, so they belong to the same selection.
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    if (shareType == kNqMacShareTypeDisplay) {
      if (display_) filter = ps::SCContentFilter::initWithDisplay(*display_, {});
    } else if (window_) {
      filter = ps::SCContentFilter::initWithDesktopIndependentWindow(*window_);
    }
    preset = preset_;
  }
  if (!filter) {
    if (shareType == kNqMacShareTypeDisplay) {
      MERVO_LOG_ERROR("[Mac] [Share] %s  select _screen null", kCaptureKitStart);
    } else {
      MERVO_LOG_ERROR("[Mac] [Share] %s select _window null", kCaptureKitStart);
    }
    return;
  }

  ps::SCStreamConfiguration configuration;
  // The casts drop fractions: a width of 810.5 becomes 810 pixels.
  configuration.width = static_cast<size_t>(preset.width);
  configuration.height = static_cast<size_t>(preset.height);
  // The shortest time between two frames is 1/frame seconds, so 25 gives 40 ms.
  configuration.minimumFrameInterval = pv::MediaTime::make(1, frame_.load());
  configuration.showsCursor = calls_.adapterEnableCaptureMouse();
  configuration.capturesAudio = false;

  std::shared_ptr<ps::SCStream> stream = ps::SCStream::create(filter, configuration, weak_from_this());
  {
    // Stored before capture starts, since sckStreamStartCapture() fetches the stream from this
    // field.
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    stream_ = stream;
    configuration_ = configuration;
  }
  ps::SCError error;
  if (!stream->addStreamOutput(weak_from_this(), ps::SCStreamOutputType::Screen, pd::globalQueue(), &error)) {
    MERVO_LOG_ERROR("[Mac] [Share] %s code:%d %s", kCaptureKitStart, static_cast<int>(error.code),
                    error.localizedDescription.c_str());
    return;
  }
  // Must come before the start call, whose completion reads the kind to report. It is set only
  // once the output is attached, so a failed attach leaves the earlier kind in place.
  callbackType_.store(kNqMacShareReportStart);
  sckStreamStartCapture();
}

void NqMacShareCaptureKitCapturer::stop() {
  // The exchange lets only one of several stops through. A stop by the system stores the same
  // value, so calling stop() after it does nothing.
  if (callbackType_.exchange(kNqMacShareReportStop) == kNqMacShareReportStop) return;
  sckStreamStopCapture(kNqMacShareReasonRequested);
}

void NqMacShareCaptureKitCapturer::pause() {
  // The stream itself is stopped, but stream_ is kept, so resume() can start the same object
  // again. The stored kind makes the adapter hear of a pause and not of a stop.
  callbackType_.store(kNqMacShareReportPause);
  sckStreamStopCapture(kNqMacShareReasonRequested);
}

void NqMacShareCaptureKitCapturer::resume() {
  callbackType_.store(kNqMacShareReportResume);
  sckStreamStartCapture();
}

void NqMacShareCaptureKitCapturer::releaseCapturer() {
  // Swaps the kind to "none", which silences the completion, unless a stop is already recorded. A
  // plain store could wipe out a stop that streamDidStopWithError() sets at the same moment; a
  // failed exchange reloads `type`, so the loop checks again.
  int64_t type = callbackType_.load();
  // Nothing to stop after a stop, the system's included.
  while (type != kNqMacShareReportStop && !callbackType_.compare_exchange_weak(type, kNqMacShareReportNone)) {
  }
  if (type != kNqMacShareReportStop) sckStreamStopCapture(kNqMacShareReasonRequested);
  // Locked only after the stop call, which takes this same non-recursive mutex and still needs
  // stream_. Resetting first would leave nothing to stop.
  std::lock_guard<std::mutex> fields(fieldsMutex_);
  stream_.reset();
  display_.reset();
  window_.reset();
}

// --- Stream ---

void NqMacShareCaptureKitCapturer::sckStreamStartCapture() {
  std::shared_ptr<ps::SCStream> current = stream();
  if (!current) return;
  // Weak, so a pending completion does not keep a dropped capturer alive; it then logs but reports
  // nothing.
  std::weak_ptr<NqMacShareCaptureKitCapturer> weak = weak_from_this();
  current->startCaptureWithCompletionHandler([weak](std::optional<ps::SCError> error) {
    if (error) {
      MERVO_LOG_ERROR("[Mac] [Share] %s code:%d %s", kStartCapture, static_cast<int>(error->code),
                      error->localizedDescription.c_str());
    } else {
      MERVO_LOG_INFO("[Mac] [Share] %s ", kStartCapture);
    }
    if (auto self = weak.lock()) self->sckCaptureCallBack(kNqMacShareReasonRequested);
  });
}

void NqMacShareCaptureKitCapturer::sckStreamStopCapture(int32_t reason) {
  std::shared_ptr<ps::SCStream> current = stream();
  if (!current) return;
  std::weak_ptr<NqMacShareCaptureKitCapturer> weak = weak_from_this();
  // The reason travels with this request, while the kind of report is looked up in callbackType_
  // when the completion runs.
  current->stopCaptureWithCompletionHandler([weak, reason](std::optional<ps::SCError> error) {
    if (error) {
      MERVO_LOG_ERROR("[Mac] [Share] %s code:%d %s", kStopCapture, static_cast<int>(error->code),
                      error->localizedDescription.c_str());
    } else {
      MERVO_LOG_INFO("[Mac] [Share] %s ", kStopCapture);
    }
    if (auto self = weak.lock()) self->sckCaptureCallBack(reason);
  });
}

void NqMacShareCaptureKitCapturer::sckCaptureCallBack(int32_t reason) {
  const int64_t type = callbackType_.load();
  MERVO_LOG_INFO("[Mac] [Share] %s callbackType:%d(1:start 2:stop 3:pause 4:resume 0:nocallback) reason:%ld",
                 kCallBack, static_cast<int>(type), static_cast<long>(reason));
  // releaseCapturer() sets this kind, so the stop it triggers stays silent towards the adapter.
  if (type == kNqMacShareReportNone) return;
  calls_.adapterScreenCaptureCallback(type, reason);
}

void NqMacShareCaptureKitCapturer::streamDidStopWithError(ps::SCStream* /*stream*/, const ps::SCError& error) {
  MERVO_LOG_INFO("[Mac] [Share] %s code:%d callbackType:%d ", kDidStop, static_cast<int>(error.code),
                 static_cast<int>(callbackType_.load()));
  // Stored first, so the report below goes out as a stop and later stop() or releaseCapturer()
  // calls do not stop the stream a second time.
  callbackType_.store(kNqMacShareReportStop);
  sckCaptureCallBack(kNqMacShareReasonCapturerStopped);
}

void NqMacShareCaptureKitCapturer::outputVideoEffectDidStartForStream(ps::SCStream* /*stream*/) {
  MERVO_LOG_INFO("[Mac] [Share] --- %s", kEffectStart);
}

void NqMacShareCaptureKitCapturer::outputVideoEffectDidStopForStream(ps::SCStream* /*stream*/) {
  MERVO_LOG_INFO("[Mac] [Share] --- %s", kEffectStop);
}

// --- Frames ---

void NqMacShareCaptureKitCapturer::streamDidOutputSampleBufferOfType(ps::SCStream* /*stream*/,
                                                                     const pv::SampleBuffer& sampleBuffer,
                                                                     ps::SCStreamOutputType /*type*/) {
  // Handed over in place; the adapter serialises with its own lock.
  if (const pv::PixelBufferRef& buffer = sampleBuffer.imageBuffer()) {
    // Locking the base address keeps the pixels readable by the CPU during the hand-over, and the
    // unlock must use the same flags. A sample without an image skips this but still goes on to
    // the window tracking.
    buffer->lockBaseAddress(0);
    calls_.adapterShareOutputImageBuffer(buffer, tag_.load());
    buffer->unlockBaseAddress(0);
  }
  if (calls_.adapterShareType() != kNqMacShareTypeWindow) return;
  // followWindowPosition() expects this mutex to be held, because it ends up in
  // setCurrentRectLocked().
  std::lock_guard<std::mutex> lock(frameMutex_);
  followWindowPosition();
}

void NqMacShareCaptureKitCapturer::followWindowPosition() {
  // Asks the window server about the selected window on each sample. If the window is gone or off
  // screen, the border is hidden but the tracked rectangle and its count stay, so a window that
  // comes back to the same place resumes from that count.
  const uint32_t windowId = originWinowId_.load();
  const nlohmann::json info = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListOptionIncludingWindow, windowId);
  if (!info.is_array() || info.empty()) {
    MERVO_LOG_ERROR("[Mac] [Share] *** %s failed by windowList count = 0", kDidOutput);
    calls_.adapterHidenShareBorder();
    return;
  }
  const int32_t state = NqMacFullScreenHandler::getWindowState(windowId);
  if (state != NqMacFullScreenHandler::kWindowStateOnScreen) {
    MERVO_LOG_ERROR("[Mac] [Share] *** %s failed by WindowStateShow = %d", kDidOutput, static_cast<int>(state));
    calls_.adapterHidenShareBorder();
    return;
  }
  ps::CGRect bounds;
  const nlohmann::json& entry = info.front();
  // Bounds that are missing or unreadable leave the tracking untouched; the later check below is
  // still queued.
  if (entry.is_object() && entry.contains(ps::kCGWindowBounds) &&
      ps::CGRectMakeWithDictionaryRepresentation(entry[ps::kCGWindowBounds], &bounds)) {
    setCurrentRectLocked(bounds);
  }
  // Without a further sample nothing else here would notice the window leaving the screen, so its
  // state is checked once more after a delay. The check can only hide the border, and it uses the
  // id captured now, even if another window has been selected since.
  std::weak_ptr<NqMacShareCaptureKitCapturer> weak = weak_from_this();
  pd::mainQueue()->after(kWindowStateRecheckDelay, [weak, windowId] {
    auto self = weak.lock();
    if (!self) return;
    if (NqMacFullScreenHandler::getWindowState(windowId) != NqMacFullScreenHandler::kWindowStateOnScreen)
      self->calls_.adapterHidenShareBorder();
  });
}

void NqMacShareCaptureKitCapturer::setCurrentRect(const ps::CGRect& rect) {
  // For callers that do not hold the mutex. The frame path already does and calls the locked
  // variant directly, since locking std::mutex twice on one thread is not allowed.
  std::lock_guard<std::mutex> lock(frameMutex_);
  setCurrentRectLocked(rect);
}

void NqMacShareCaptureKitCapturer::setCurrentRectLocked(const ps::CGRect& rect) {
  // An empty rectangle restarts the count but leaves currentRect_ alone, so the old rectangle
  // coming back counts as unchanged, starting from 0.
  if (rect == ps::CGRectZero) {
    MERVO_LOG_ERROR("[Mac] [Share] Capture windows CGRectZero %s", kSetCurrentRect);
    calls_.adapterHidenShareBorder();
    sameRectFrame_ = 0;
    return;
  }
  if (rect == currentRect_) {
    // The border appears only after the window has rested. If the constant were 3, four equal
    // rectangles would raise the count to 4 and the fifth would show the border. The count stops
    // there, so it cannot overflow, and each further equal rectangle updates the border again.
    if (sameRectFrame_ > kSameRectFramesBeforeBorder) {
      calls_.adapterShowWindowShareBorderUpdateRect(rect);
    } else {
      ++sameRectFrame_;
    }
    return;
  }
  // The window moved or changed size: the border is taken away so that it does not trail behind,
  // and the count starts over for the new rectangle.
  calls_.adapterHidenShareBorder();
  sameRectFrame_ = 0;
  currentRect_ = rect;
}

}  // namespace mervo
