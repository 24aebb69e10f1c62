/*
 * Takes an image of one window on each timer tick and hands it to the adapter as a pixel buffer,
 * while tracking whether that window is shown, hidden or gone. The protocol calls record a
 * callback type, make or cancel the timer and then report. The timer runs captureWindowImageFrame
 * on a serial queue, so ticks do not overlap, but protocol calls may arrive in the middle of one.
 * The two sides meet through atomics and three small mutexes, for the timer, the geometry and the
 * full-screen handler. The callback type doubles as state: a tick reads it to tell whether the
 * share is already paused, so it must be set before each report.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "platform/screen/app_kit.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace mervo {

namespace ps = platform::screen;
namespace pv = platform::video;
namespace pd = platform::dispatch;

namespace {

constexpr const char* kScreenCaptureCallBackWithParam = "-[NqMacShareCGImageCapturer screenCaptureCallBackWithParam:]";
constexpr const char* kStartTimer = "-[NqMacShareCGImageCapturer startTimer]";
constexpr const char* kStopTimer = "-[NqMacShareCGImageCapturer stopTimer]";
constexpr const char* kCgImageDealloc = "-[NqMacShareCGImageCapturer dealloc]";
constexpr const char* kSelectCaptureWindowWithId = "-[NqMacShareCGImageCapturer selectCaptureWindowWithId:]";

// Opaque white, premultiplied.
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Frame of the first screen in the list, the reference for flipping between display coordinates (y
// down) and screen coordinates (y up). With no screens it is the zero rectangle.
ps::CGRect primaryFrame() {
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  return screens.empty() ? ps::CGRectZero : screens.front().frame();
}

}  // namespace

// The constructor is private so that each capturer is owned by a shared_ptr; startTimer calls
// shared_from_this and depends on that.
std::shared_ptr<NqMacShareCGImageCapturer> NqMacShareCGImageCapturer::create(AdapterCalls calls) {
  return std::shared_ptr<NqMacShareCGImageCapturer>(new NqMacShareCGImageCapturer(std::move(calls)));
}

NqMacShareCGImageCapturer::NqMacShareCGImageCapturer(AdapterCalls calls)
    : calls_(std::move(calls)),
      taskQueue_(pd::createSerialQueue(kNqMacWindowCaptureQueueLabel)),
      fullHandler_(std::make_unique<NqMacFullScreenHandler>()) {
  clearConfig();
}

NqMacShareCGImageCapturer::~NqMacShareCGImageCapturer() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kCgImageDealloc);
  std::shared_ptr<pd::TimerSource> timer;
  {
    std::lock_guard<std::mutex> guard(timerMutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->cancel();
}

// ---------------------------------------------------------------------------
// Properties

ps::CGRect NqMacShareCGImageCapturer::currentRect() const {
  // The rectangle is copied out under the lock, so its four values come from the same write.
  std::lock_guard<std::mutex> guard(geometryMutex_);
  return currentRect_;
}

ps::CGPoint NqMacShareCGImageCapturer::mouseLastPoint() const {
  std::lock_guard<std::mutex> guard(geometryMutex_);
  return mouseLastPoint_;
}

void NqMacShareCGImageCapturer::setMouseLastPoint(const ps::CGPoint& point) {
  std::lock_guard<std::mutex> guard(geometryMutex_);
  mouseLastPoint_ = point;
}

ps::CGPoint NqMacShareCGImageCapturer::windowLastPoint() const {
  std::lock_guard<std::mutex> guard(geometryMutex_);
  return windowLastPoint_;
}

void NqMacShareCGImageCapturer::setWindowLastPoint(const ps::CGPoint& point) {
  std::lock_guard<std::mutex> guard(geometryMutex_);
  windowLastPoint_ = point;
}

// Presence and id share one 64-bit word, so a single atomic load never sees one without the other.
// Bit 32 lies above the 32-bit id and keeps display 0 apart from none: id 5 packs to 0x100000005,
// id 0 to 0x100000000 and none to 0.
uint64_t NqMacShareCGImageCapturer::packDisplay(std::optional<ps::CGDirectDisplayID> display) {
  return display ? (kDisplayPresent | *display) : 0;
}

std::optional<ps::CGDirectDisplayID> NqMacShareCGImageCapturer::unpackDisplay(uint64_t packed) {
  if ((packed & kDisplayPresent) == 0) return std::nullopt;
  return static_cast<ps::CGDirectDisplayID>(packed & 0xFFFFFFFFu);
}

std::optional<ps::CGDirectDisplayID> NqMacShareCGImageCapturer::screenNumber() const {
  return unpackDisplay(screenNumber_.load(std::memory_order_relaxed));
}

void NqMacShareCGImageCapturer::setScreenNumber(std::optional<ps::CGDirectDisplayID> display) {
  screenNumber_.store(packDisplay(display), std::memory_order_relaxed);
}

std::optional<ps::CGDirectDisplayID> NqMacShareCGImageCapturer::lastFirstDisplayID() const {
  return unpackDisplay(lastFirstDisplayID_.load(std::memory_order_relaxed));
}

void NqMacShareCGImageCapturer::setLastFirstDisplayID(std::optional<ps::CGDirectDisplayID> display) {
  lastFirstDisplayID_.store(packDisplay(display), std::memory_order_relaxed);
}

bool NqMacShareCGImageCapturer::hasTimer() const {
  std::lock_guard<std::mutex> guard(timerMutex_);
  return timer_ != nullptr;
}

// ---------------------------------------------------------------------------
// Protocol

void NqMacShareCGImageCapturer::setFrame(int32_t frame) { frame_.store(frame, std::memory_order_relaxed); }

void NqMacShareCGImageCapturer::setPreset(const ps::CGSize& /*preset*/) {}

// The state is cleared before the timer exists, because the first tick is due at once and could
// otherwise work from the previous share's bounds and counters. The selected window, the tag and
// the frame rate survive, so selection comes before start.
void NqMacShareCGImageCapturer::start() {
  setCallbackType(kNqMacShareReportStart);
  clearConfig();
  startTimer();
  screenCaptureCallBackWithParam(kNqMacShareReasonRequested);
}

void NqMacShareCGImageCapturer::stop() {
  setCallbackType(kNqMacShareReportStop);
  stopTimer();
  screenCaptureCallBackWithParam(kNqMacShareReasonRequested);
}

// Unlike the pause a tick makes for a hidden window, this one removes the timer. No new ticks are
// scheduled to notice the window, and sharing goes on only through resume or start.
void NqMacShareCGImageCapturer::pause() {
  setCallbackType(kNqMacShareReportPause);
  stopTimer();
  screenCaptureCallBackWithParam(kNqMacShareReasonRequested);
}

// Does not call clearConfig, so the known screen, the last bounds and the counters carry on from
// before the pause.
void NqMacShareCGImageCapturer::resume() {
  setCallbackType(kNqMacShareReportResume);
  startTimer();
  screenCaptureCallBackWithParam(kNqMacShareReasonRequested);
}

// Setting the type to none first silences the report function. Stopping the timer also matters for
// lifetime: its handler holds a strong reference, so dropping the owner's pointer alone does not
// destroy a capturer that is still ticking.
void NqMacShareCGImageCapturer::releaseCapturer() {
  setCallbackType(kNqMacShareReportNone);
  stopTimer();
}

int32_t NqMacShareCGImageCapturer::selectCaptureWindowWithId(uint32_t windowId) {
  MERVO_LOG_INFO("[Mac] [Share] %s :%d", kSelectCaptureWindowWithId, static_cast<int>(windowId));
  // A new selection gets the same grace for straddling two screens as a fresh start. Current and
  // origin begin equal; they differ only while a tick follows a full-screen window, and origin is
  // what a rollback returns to.
  setIgnoreBeginFrameCnt(0);
  setCurrentWinowId(windowId);
  setOriginWinowId(windowId);
  std::lock_guard<std::mutex> guard(fullHandlerMutex_);
  fullHandler_->userSelectWindowId(windowId);
  return 0;
}

uint32_t NqMacShareCGImageCapturer::getCaptureWindowId() { return currentWinowId(); }

// ---------------------------------------------------------------------------
// Own operations

void NqMacShareCGImageCapturer::clearConfig() {
  {
    std::lock_guard<std::mutex> guard(geometryMutex_);
    currentRect_ = ps::CGRectZero;
  }
  setScreenNumber(std::nullopt);
  setBFirstFrame(true);
  setIgnoreBeginFrameCnt(0);
  setSameRectFrame(0);
  setCloseCount(0);
}

ps::CGImageRef NqMacShareCGImageCapturer::whiteImageWithSize(const ps::CGSize& size) {
  // Written as negated comparisons so that NaN is refused along with sizes below one. A size of
  // 640.7 x 480.2 gives 640 x 480 pixels, and 0.5 x 480 gives no image.
  if (!(size.width >= 1) || !(size.height >= 1)) return nullptr;
  return ps::CGImageCreateFilled(static_cast<size_t>(size.width), static_cast<size_t>(size.height), kWhite);
}

uint64_t NqMacShareCGImageCapturer::timerIntervalNanoseconds(int32_t frame) {
  // Needs a frame rate above zero. At 15 frames per second, 1/15 s is 66666666.67 ns and becomes
  // 66666666.
  return static_cast<uint64_t>(1.0 / static_cast<double>(frame) * 1e9);
}

void NqMacShareCGImageCapturer::startTimer() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kStartTimer);
  // Replaces a running timer, which is also how a changed frame rate takes effect: the interval is
  // fixed below for the life of the timer.
  if (hasTimer()) stopTimer();
  const auto interval = std::chrono::nanoseconds(timerIntervalNanoseconds(frame()));
  auto timer = pd::createTimerSource(taskQueue_);
  timer->setTimer(pd::Duration::zero(), std::chrono::duration_cast<pd::Duration>(interval), pd::Duration::zero());
  // The handler keeps the capturer alive while the timer runs; stopTimer
  // ends that.
  std::shared_ptr<NqMacShareCGImageCapturer> self = shared_from_this();
  // The handler is in place and the timer is stored before resume, so the first tick cannot come
  // before stopTimer is able to find the timer.
  timer->setEventHandler([self] { self->captureWindowImageFrame(); });
  std::shared_ptr<pd::TimerSource> previous;
  {
    std::lock_guard<std::mutex> guard(timerMutex_);
    previous = std::exchange(timer_, timer);
  }
  // Another start raced in between: only one timer may tick.
  if (previous) previous->cancel();
  timer->resume();
}

void NqMacShareCGImageCapturer::stopTimer() {
  MERVO_LOG_INFO("[Mac] [Share] %s", kStopTimer);
  std::shared_ptr<pd::TimerSource> timer;
  {
    // Taking the pointer out under the lock means two concurrent stops cannot both get the timer,
    // and the cancel then runs without the mutex held. With no timer the call only logs.
    std::lock_guard<std::mutex> guard(timerMutex_);
    timer = std::move(timer_);
    timer_.reset();
  }
  if (timer) timer->cancel();
}

void NqMacShareCGImageCapturer::screenCaptureCallBackWithParam(int32_t reason) {
  // Reads the type once, so the log line and the report agree even if another thread changes it
  // meanwhile.
  const int64_t type = callbackType();
  MERVO_LOG_INFO("[Mac] [Share] %s callbackType:%d(1:start 2:stop 3:pause 4:resume 0:nocallback) reason:%ld",
                 kScreenCaptureCallBackWithParam, static_cast<int>(type), static_cast<long>(reason));
  if (type == kNqMacShareReportNone) return;
  calls_.adapterScreenCaptureCallback(type, reason);
}

// Also forgets the screen, since the one found for the full-screen window need not be the one the
// selected window is on.
void NqMacShareCGImageCapturer::rollBackToOrigin() {
  const uint32_t origin = originWinowId();
  setCurrentWinowId(origin);
  setScreenNumber(std::nullopt);
  std::lock_guard<std::mutex> guard(fullHandlerMutex_);
  fullHandler_->rollBackShareSelectId(origin);
}

void NqMacShareCGImageCapturer::handOver(const pv::PixelBufferRef& buffer) {
  // Callers pass the conversion result straight in; an empty one drops the frame here.
  if (!buffer) return;
  calls_.adapterShareOutputImageBuffer(buffer, tag());
}

// One pass of the capture. Early returns are normal: each leaves the rest to the next tick, and
// the timer keeps running except after the closed-window stop. The window id is read once, so a
// selection made meanwhile from another thread counts from the next tick.
void NqMacShareCGImageCapturer::captureWindowImageFrame() {
  // 1. A presentation's full-screen window replaces the selected one.
  uint32_t current = currentWinowId();
  int32_t appType = NqMacFullScreenHandler::kAppTypeOther;
  {
    std::lock_guard<std::mutex> guard(fullHandlerMutex_);
    appType = fullHandler_->appType();
    if (appType != NqMacFullScreenHandler::kAppTypeOther) {
      // Looked up under the mutex because selectCaptureWindowWithId changes the same handler from
      // the adapter's side. A new id ends the tick, so that the new window passes its own state
      // check before an image is taken.
      const uint32_t next = fullHandler_->getFullScreenWindowIdWithCurrentId(current);
      if (next != current) {
        MERVO_LOG_INFO(
            "[Mac] [Share] windowid change from %d to %d, ownername:%d(1:KeyNote 2:WPS 3:PPT) (find full screen "
            "window)",
            static_cast<int>(current), static_cast<int>(next), appType);
        setCurrentWinowId(next);
        return;
      }
    }
  }

  // 2. Window state.
  const int32_t state = NqMacFullScreenHandler::getWindowState(current);
  const uint32_t origin = originWinowId();
  if (state == NqMacFullScreenHandler::kWindowStateOnScreen) {
    // Resumes only out of a pause, so a window that simply stays visible causes one report and not
    // one per tick.
    if (callbackType() == kNqMacShareReportPause) {
      setCallbackType(kNqMacShareReportResume);
      screenCaptureCallBackWithParam(kNqMacShareReasonWindowState);
      MERVO_LOG_INFO("[Mac] [Share] windowid %d share resume", static_cast<int>(current));
    }
  } else if (state == NqMacFullScreenHandler::kWindowStateOffScreen) {
    // Only the selected window going off screen pauses the share. The timer is left running so
    // that a later tick can see the window return, and the check for an existing pause keeps
    // further hidden ticks silent. A hidden full-screen window instead leads back to the selected
    // one.
    if (origin == current) {
      if (callbackType() == kNqMacShareReportPause) return;
      setCallbackType(kNqMacShareReportPause);
      screenCaptureCallBackWithParam(kNqMacShareReasonWindowState);
      MERVO_LOG_INFO("[Mac] [Share] windowid %d share pause", static_cast<int>(current));
      return;
    }
    MERVO_LOG_INFO(
        "[Mac] [Share] windowid %d maybe hide, change back to origin windowdid: %d  appType: %d  (roll back to origin)",
        static_cast<int>(current), static_cast<int>(origin), appType);
    rollBackToOrigin();
    return;
  } else {
    // The window is neither on nor off screen, so it may be gone. For the selected window that is
    // not yet decided here: the tick falls through to the window list, which counts misses before
    // stopping.
    if (origin == current) {
      MERVO_LOG_INFO("[Mac] [Share] windowid %d share maybe closed then check windowList count ?= 0",
                     static_cast<int>(current));
    } else {
      MERVO_LOG_INFO(
          "[Mac] [Share] currentWinowId %d maybe closed. change to origin windowid %d appType: %d (roll back to "
          "origin)",
          static_cast<int>(current), static_cast<int>(origin), appType);
      rollBackToOrigin();
      int32_t appTypeNow = NqMacFullScreenHandler::kAppTypeOther;
      {
        std::lock_guard<std::mutex> guard(fullHandlerMutex_);
        appTypeNow = fullHandler_->appType();
      }
      // The type is read again because the rollback has just gone through the handler. If a
      // presentation application is still reported, the next tick starts over from the selected
      // window; otherwise this tick goes on with it directly.
      if (appTypeNow != NqMacFullScreenHandler::kAppTypeOther) return;
      current = origin;
    }
  }

  // 3. Closed-window count.
  const nlohmann::json list = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListOptionIncludingWindow, current);
  if (!list.is_array() || list.empty()) {
    const int32_t count = closeCount();
    MERVO_LOG_ERROR("[Mac] [Share] windowList count == 0 window closed stop share at %d time", count);
    // The count read is the number of earlier misses: the first empty list reads 0 and the seventh
    // reads 6, which stops the share. At 15 frames per second that is about 0.4 s after the first
    // miss, so a brief gap in the list does not end it.
    if (count >= kCloseCountStop) {
      setCallbackType(kNqMacShareReportStop);
      screenCaptureCallBackWithParam(kNqMacShareReasonCapturerStopped);
      stopTimer();
    }
    setCloseCount(count + 1);
    return;
  }
  // One good answer clears the count, so scattered misses do not add up.
  setCloseCount(0);

  // 4. Bounds.
  ps::CGRect bounds = ps::CGRectNull;
  const nlohmann::json& entry = list.front();
  if (!entry.is_object() || !entry.contains(ps::kCGWindowBounds) ||
      !ps::CGRectMakeWithDictionaryRepresentation(entry[ps::kCGWindowBounds], &bounds)) {
    MERVO_LOG_ERROR("[Mac] [Share] CGImage Capture windows capture rect zero");
    return;
  }

  // 5. Border feedback over the whole window.
  setCurrentRect(bounds);

  // 6. The part on one screen.
  const ps::CGRect split = getWindowSplitRect(bounds);
  if (ps::CGRectEqualToRect(split, ps::CGRectZero) || split.size.width == 0 || split.size.height == 0) return;

  // Has to be read after getWindowSplitRect, which may set or change the screen.
  if (!screenNumber()) {
    // 7. No screen known: a white image of the part's size.
    ps::CGImageRef white = whiteImageWithSize(split.size);
    if (white) handOver(NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(white));
  } else {
    // 8. The window alone over that part.
    ps::CGImageRef image =
        ps::CGWindowListCreateImage(split, ps::kCGWindowListOptionIncludingWindow | ps::kCGWindowListExcludeDesktopElements,
                                    current, ps::kCGWindowImageBestResolution);
    if (!image) {
      MERVO_LOG_ERROR("[Mac] [Share] CGImage ListCreateImage windows window image is null");
      return;
    }
    // Asked on each captured frame, so switching the cursor on or off shows from the next one.
    if (calls_.adapterEnableCaptureMouse()) {
      image = appendMouseCursor(image, split);
      if (!image) {
        MERVO_LOG_ERROR("[Mac] [Share] CGImage ImagWithCursor is null");
        return;
      }
    }
    handOver(NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image));
  }

  // 9.
  setBFirstFrame(false);
}

void NqMacShareCGImageCapturer::setCurrentRect(const ps::CGRect& rect) {
  // The stored bounds are left alone here, so a window that comes back at its old place counts as
  // unchanged.
  if (ps::CGRectEqualToRect(rect, ps::CGRectZero)) {
    calls_.adapterHidenShareBorder();
    setSameRectFrame(0);
    return;
  }
  bool same = false;
  {
    // Compare and store happen under one lock, and the lock is released before the adapter is
    // called, which may therefore read currentRect without deadlock.
    std::lock_guard<std::mutex> guard(geometryMutex_);
    same = ps::CGRectEqualToRect(rect, currentRect_);
    if (!same) currentRect_ = rect;
  }
  if (same) {
    const int32_t count = sameRectFrame();
    // A change sets the counter to 0; ten unchanged ticks raise it to 10, and the eleventh finds
    // 10 > 9 and shows the border. The counter then stays at 10, so the border rectangle is sent
    // again on each unchanged tick.
    if (count > kSameRectFrameShowBorder) {
      calls_.adapterShowWindowShareBorderUpdateRect(rect);
    } else {
      setSameRectFrame(count + 1);
    }
    return;
  }
  calls_.adapterHidenShareBorder();
  setSameRectFrame(0);
}

ps::CGImageRef NqMacShareCGImageCapturer::appendMouseCursor(const ps::CGImageRef& image,
                                                            const ps::CGRect& sourceImageRect) {
  if (!image) return nullptr;
  // The source rectangle has y running down and the pointer has y running up. Flipping the
  // rectangle puts both in screen coordinates, which also suits the bitmap context below with its
  // origin at the lower left.
  const ps::CGRect windowRect = ps::flipRect(sourceImageRect, primaryFrame());
  const ps::NSPoint pointer = ps::NSEvent::mouseLocation();
  const ps::NSCursorRef cursor = ps::NSCursor::currentSystemCursor();
  // Without a cursor to draw the frame goes out as it is.
  if (!cursor || !cursor->image()) return image;
  const ps::CGSize size = cursor->image()->size();
  if (!ps::CGRectContainsRect(windowRect, ps::CGRectMake(pointer.x, pointer.y, size.width, size.height))) return image;

  const std::optional<ps::NSScreen> mainScreen = ps::NSScreen::mainScreen();
  // Geometry here is in points while the image is in pixels; this factor converts the cursor's
  // size and offset.
  const float k = static_cast<float>(mainScreen ? mainScreen->backingScaleFactor() : 1.0);
  const size_t width = ps::CGImageGetWidth(image);
  const size_t height = ps::CGImageGetHeight(image);
  // Assumes four bytes per pixel, matching the 8 bits per component given to the context.
  const size_t rowBytes = width * 4;
  // The image drawn over a cleared context is the image itself: its rows
  // are copied instead, and the buffer becomes the result without another
  // copy. Rows are packed, since a cropped image's last row may end before
  // its bytes-per-row does.
  std::vector<uint8_t> scratch(rowBytes * height);
  for (size_t y = 0; y < height; ++y)
    std::memcpy(scratch.data() + y * rowBytes, image->bytes() + y * ps::CGImageGetBytesPerRow(image), rowBytes);
  const ps::CGBitmapInfo bitmapInfo = ps::CGImageGetBitmapInfo(image);
  {
    // The context draws straight into scratch, and reusing the image's bitmap info keeps the
    // copied bytes in their channel order. The enclosing block ends the context before scratch is
    // moved into the result.
    ps::CGContextRef context = ps::CGBitmapContextCreate(scratch.data(), width, height, 8, rowBytes, bitmapInfo);
    if (!context) return nullptr;
    ps::CGRect proposed = ps::CGRectMake(0, 0, size.width, size.height);
    const ps::CGImageRef cursorImage = cursor->image()->CGImageForProposedRect(&proposed);
    const double w = size.width * k;
    const double h = size.height * k;
    // Subtracting half the size centres the cursor on the pointer. With factor 2, the window part
    // at (100, 120), the pointer at (300, 220) and a 16 x 16 cursor, w and h are 32 and the cursor
    // is drawn at x = 200 * 2 - 16 = 384 and y = 100 * 2 - 16 = 184.
    ps::CGContextDrawImage(context,
                           ps::CGRectMake((pointer.x - windowRect.origin.x) * k - w / 2,
                                          (pointer.y - windowRect.origin.y) * k - h / 2, w, h),
                           cursorImage);
  }
  return ps::CGImageCreate(width, height, rowBytes, bitmapInfo, std::move(scratch));
}

}  // namespace mervo
