#include "platform/video/screen_input/screen_capture_session.h"

#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/screen/image.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::video {

namespace ps = platform::screen;

namespace {

bool displayOnScreenList(ps::CGDirectDisplayID display) {
  for (const ps::NSScreen& screen : ps::NSScreen::screens()) {
    const auto& number = screen.deviceDescription()[ps::kNSScreenNumber];
    if (number.is_number_unsigned() && number.get<ps::CGDirectDisplayID>() == display) return true;
  }
  return false;
}

// The mark of a pressed button: a translucent dark square around the
// pointer, points.
constexpr double kClickMarkRadius = 12;
constexpr uint32_t kClickMarkColor = 0x60000000;

platform::dispatch::Duration durationOf(MediaTime t) {
  if (!t.isValid() || t.value <= 0) return std::chrono::milliseconds(1);
  return std::chrono::duration_cast<platform::dispatch::Duration>(
      std::chrono::duration<double>(t.seconds()));
}

// Rows converted per step: the chroma of a strip stays in cache between
// the conversion and the interleave. Even, so strips meet on whole 2 x 2
// chroma blocks and the result is that of one call over the whole image.
constexpr int kStripRows = 16;

// BGRA (or BGRX) into the planes of a '420f' buffer, full-range BT.601, in
// strips; `u` and `v` hold a strip's chroma ((width + 1) / 2 x
// kStripRows / 2 each).
void convertStrips(const uint8_t* bgra, int stride, int width, int height, uint8_t* y, int yStride, uint8_t* uv,
                   int uvStride, uint8_t* u, uint8_t* v) {
  const int cw = (width + 1) / 2;
  for (int row = 0; row < height; row += kStripRows) {
    const int rows = std::min(kStripRows, height - row);
    libyuv::ARGBToJ420(bgra + static_cast<size_t>(row) * stride, stride, y + static_cast<size_t>(row) * yStride,
                       yStride, u, cw, v, cw, width, rows);
    libyuv::MergeUVPlane(u, cw, v, cw, uv + static_cast<size_t>(row / 2) * uvStride, uvStride, cw, (rows + 1) / 2);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CaptureScreenInput

std::shared_ptr<CaptureScreenInput> CaptureScreenInput::create(ps::CGDirectDisplayID displayID) {
  if (!displayOnScreenList(displayID)) return nullptr;
  return std::shared_ptr<CaptureScreenInput>(new CaptureScreenInput(displayID));
}

bool CaptureScreenInput::capturesMouseClicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capturesMouseClicks_;
}
void CaptureScreenInput::setCapturesMouseClicks(bool captures) {
  std::lock_guard<std::mutex> lock(mutex_);
  capturesMouseClicks_ = captures;
}
bool CaptureScreenInput::capturesCursor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capturesCursor_;
}
void CaptureScreenInput::setCapturesCursor(bool captures) {
  std::lock_guard<std::mutex> lock(mutex_);
  capturesCursor_ = captures;
}
ps::CGRect CaptureScreenInput::cropRect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cropRect_;
}
void CaptureScreenInput::setCropRect(const ps::CGRect& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  cropRect_ = rect;
}
MediaTime CaptureScreenInput::minFrameDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minFrameDuration_;
}
void CaptureScreenInput::setMinFrameDuration(MediaTime duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  minFrameDuration_ = duration;
}

// ---------------------------------------------------------------------------
// ScreenCaptureVideoDataOutput

std::shared_ptr<ScreenCaptureVideoDataOutput> ScreenCaptureVideoDataOutput::create() {
  return std::shared_ptr<ScreenCaptureVideoDataOutput>(new ScreenCaptureVideoDataOutput());
}

void ScreenCaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<platform::dispatch::Queue> queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> ScreenCaptureVideoDataOutput::sampleBufferDelegate()
    const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<platform::dispatch::Queue> ScreenCaptureVideoDataOutput::sampleBufferCallbackQueue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_;
}

bool ScreenCaptureVideoDataOutput::setVideoSettings(const VideoSettings& settings) {
  if (settings.pixelFormatType && *settings.pixelFormatType != kPixelFormatType_420YpCbCr8BiPlanarFullRange)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  return true;
}

VideoSettings ScreenCaptureVideoDataOutput::videoSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

uint64_t ScreenCaptureVideoDataOutput::deliveredFrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

// ---------------------------------------------------------------------------
// ScreenCaptureSession

struct ScreenCaptureSession::State {
  mutable std::mutex mutex;
  int configurationDepth = 0;
  std::string preset = kCaptureSessionPresetHigh;
  std::shared_ptr<CaptureScreenInput> input;
  std::shared_ptr<ScreenCaptureVideoDataOutput> output;
  bool running = false;
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  MediaTime armedDuration;
  // Pixel size of the display's last grab, kept for the frames after it
  // has gone.
  VideoDimensions lastDisplaySize;

  // What the frame step reuses from one grab to the next, under a lock of
  // its own so a grab never holds the session's.
  struct Scratch {
    std::mutex mutex;
    std::shared_ptr<PixelBufferPool> pool;
    std::vector<uint8_t> u, v;  // one strip's chroma
    // The pointer's rectangle with the cursor drawn in; the whole image
    // when the frame is scaled.
    std::vector<uint8_t> overlay;
    std::vector<uint8_t> scaled;
  };
  Scratch scratch;

  VideoDimensions dimensionsLocked() const;
  static void tick(const std::weak_ptr<State>& weak);
  static PixelBufferRef grab(const std::shared_ptr<State>& state);
};

VideoDimensions ScreenCaptureSession::State::dimensionsLocked() const {
  if (!input) return {};
  if (output) {
    VideoSettings s = output->videoSettings();
    if (s.width && s.height && *s.width >= 1 && *s.height >= 1)
      return {static_cast<int32_t>(*s.width), static_cast<int32_t>(*s.height)};
  }
  if (auto size = dimensionsOfSessionPreset(preset)) return *size;
  ps::CGRect bounds = ps::CGDisplayBounds(input->displayID());
  double scale = 1;
  for (const ps::NSScreen& screen : ps::NSScreen::screens()) {
    const auto& number = screen.deviceDescription()[ps::kNSScreenNumber];
    if (number.is_number_unsigned() && number.get<ps::CGDirectDisplayID>() == input->displayID())
      scale = screen.backingScaleFactor();
  }
  ps::CGRect crop = input->cropRect();
  if (!ps::CGRectIsEmpty(crop)) bounds.size = crop.size;
  if (bounds.size.width < 1 || bounds.size.height < 1) return lastDisplaySize;
  return {static_cast<int32_t>(std::ceil(bounds.size.width * scale)),
          static_cast<int32_t>(std::ceil(bounds.size.height * scale))};
}

ScreenCaptureSession::ScreenCaptureSession() : state_(std::make_shared<State>()) {}

std::shared_ptr<ScreenCaptureSession> ScreenCaptureSession::create() {
  return std::shared_ptr<ScreenCaptureSession>(new ScreenCaptureSession());
}

ScreenCaptureSession::~ScreenCaptureSession() { stopRunning(); }

void ScreenCaptureSession::beginConfiguration() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->configurationDepth;
}

void ScreenCaptureSession::commitConfiguration() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->configurationDepth > 0) --state_->configurationDepth;
}

bool ScreenCaptureSession::canSetSessionPreset(const std::string& preset) const {
  if (preset == kCaptureSessionPresetHigh) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->input && dimensionsOfSessionPreset(preset).has_value();
}

std::string ScreenCaptureSession::sessionPreset() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->preset;
}

bool ScreenCaptureSession::setSessionPreset(const std::string& preset) {
  if (!canSetSessionPreset(preset)) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->preset = preset;
  return true;
}

bool ScreenCaptureSession::canAddInput(const std::shared_ptr<CaptureInput>& input) const {
  auto screenInput = std::dynamic_pointer_cast<CaptureScreenInput>(input);
  if (!screenInput) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->input) return false;
  }
  return displayOnScreenList(screenInput->displayID());
}

void ScreenCaptureSession::addInput(const std::shared_ptr<CaptureInput>& input) {
  if (!canAddInput(input)) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->input = std::dynamic_pointer_cast<CaptureScreenInput>(input);
}

bool ScreenCaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
  auto screenOutput = std::dynamic_pointer_cast<ScreenCaptureVideoDataOutput>(output);
  if (!screenOutput) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->output) return false;
  std::lock_guard<std::mutex> outputLock(screenOutput->mutex_);
  return !screenOutput->attached_;
}

void ScreenCaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
  if (!canAddOutput(output)) return;
  auto screenOutput = std::dynamic_pointer_cast<ScreenCaptureVideoDataOutput>(output);
  std::lock_guard<std::mutex> lock(state_->mutex);
  {
    std::lock_guard<std::mutex> outputLock(screenOutput->mutex_);
    screenOutput->attached_ = true;
  }
  state_->output = std::move(screenOutput);
}

void ScreenCaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->running) return;
  state_->running = true;
  if (!state_->input || !state_->output) return;
  auto queue = state_->output->sampleBufferCallbackQueue();
  if (!queue) return;
  state_->timer = platform::dispatch::createTimerSource(queue);
  state_->armedDuration = state_->input->minFrameDuration();
  const auto period = durationOf(state_->armedDuration);
  std::weak_ptr<State> weak = state_;
  state_->timer->setEventHandler([weak] { State::tick(weak); });
  state_->timer->setTimer(period, period, {});
  state_->timer->resume();
}

void ScreenCaptureSession::stopRunning() {
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->running = false;
    timer = std::move(state_->timer);
  }
  if (timer) timer->cancel();
}

bool ScreenCaptureSession::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

VideoDimensions ScreenCaptureSession::frameDimensions() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->dimensionsLocked();
}

PixelBufferRef ScreenCaptureSession::grabFrame() { return State::grab(state_); }

namespace {

// Pixels of a w x h bitmap that a draw into `rect` (bottom-left origin)
// may change: columns [x0, x1), rows from the top [y0, y1); one pixel more
// on each side than the draw's own pixel-centre rule, clipped.
struct PixelRect {
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

PixelRect touchedPixels(const ps::CGRect& rect, long w, long h) {
  const ps::CGRect r = ps::CGRectStandardize(rect);
  PixelRect p;
  p.x0 = std::max(0L, long(std::floor(r.origin.x)) - 1);
  p.x1 = std::min(w, long(std::ceil(r.origin.x + r.size.width)) + 1);
  p.y0 = std::max(0L, long(std::floor(double(h) - (r.origin.y + r.size.height))) - 1);
  p.y1 = std::min(h, long(std::ceil(double(h) - r.origin.y)) + 1);
  return p;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

PixelBufferRef ScreenCaptureSession::State::grab(const std::shared_ptr<State>& state_) {
  std::shared_ptr<CaptureScreenInput> input;
  VideoDimensions size;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    input = state_->input;
    size = state_->dimensionsLocked();
  }
  if (!input || size.width < 1 || size.height < 1) return nullptr;
  Scratch& scratch = state_->scratch;
  std::lock_guard<std::mutex> scratchLock(scratch.mutex);
  if (!scratch.pool || scratch.pool->width() != size_t(size.width) || scratch.pool->height() != size_t(size.height)) {
    scratch.pool = PixelBufferPool::create(size.width, size.height, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    if (!scratch.pool) return nullptr;
  }
  PixelBufferRef out;
  if (scratch.pool->createPixelBuffer(&out) != kCVReturnSuccess) return nullptr;

  const ps::CGDirectDisplayID display = input->displayID();
  ps::CGImageRef image = displayOnScreenList(display) ? ps::CGDisplayCreateImage(display) : nullptr;
  if (!image) {
    // Gone (or unreadable): black, full range.
    out->lockBaseAddress(0);
    for (size_t row = 0; row < out->heightOfPlane(0); ++row)
      std::memset(static_cast<uint8_t*>(out->baseAddressOfPlane(0)) + row * out->bytesPerRowOfPlane(0), 0,
                  out->widthOfPlane(0));
    for (size_t row = 0; row < out->heightOfPlane(1); ++row)
      std::memset(static_cast<uint8_t*>(out->baseAddressOfPlane(1)) + row * out->bytesPerRowOfPlane(1), 128,
                  out->widthOfPlane(1) * 2);
    out->unlockBaseAddress(0);
    return out;
  }
  const ps::CGRect bounds = ps::CGDisplayBounds(display);
  const double scale = bounds.size.width > 0 ? double(image->width()) / bounds.size.width : 1.0;
  const ps::CGRect crop = input->cropRect();
  if (!ps::CGRectIsEmpty(crop)) {
    auto part = ps::CGImageCreateWithImageInRect(
        image, ps::CGRectMake(crop.origin.x * scale, crop.origin.y * scale, crop.size.width * scale,
                              crop.size.height * scale));
    if (part) image = part;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lastDisplaySize = {static_cast<int32_t>(image->width()), static_cast<int32_t>(image->height())};
  }

  // What is drawn over the grab, in the image's own coordinates (origin at
  // the bottom left, pixels).
  const double w = double(image->width()), h = double(image->height());
  ps::CGImageRef mark, cursorImage;
  ps::CGRect markRect{}, cursorRect{};
  auto backend = ps::currentBackend();
  if (input->capturesCursor() || input->capturesMouseClicks()) {
    std::optional<ps::CGPoint> pointer = backend->pointerLocation();
    if (pointer) {
      // Pointer relative to the grabbed area's top left, in pixels.
      const double originX = bounds.origin.x + (ps::CGRectIsEmpty(crop) ? 0 : crop.origin.x);
      const double originY = bounds.origin.y + (ps::CGRectIsEmpty(crop) ? 0 : crop.origin.y);
      const double px = (pointer->x - originX) * scale;
      const double py = (pointer->y - originY) * scale;
      if (input->capturesMouseClicks() && backend->pointerButtonsPressed() && px >= 0 && py >= 0 && px < w &&
          py < h) {
        // A pressed button: a dark disc around the pointer.
        const double radius = kClickMarkRadius * scale;
        mark = ps::CGImageCreateFilled(1, 1, kClickMarkColor);
        markRect = ps::CGRectMake(px - radius, h - py - radius, 2 * radius, 2 * radius);
      }
      std::optional<ps::CursorDescription> cursor;
      if (input->capturesCursor()) cursor = backend->currentCursor();
      if (cursor && cursor->image) {
        const double cw = (cursor->size.width > 0 ? cursor->size.width : double(cursor->image->width())) * scale;
        const double ch = (cursor->size.height > 0 ? cursor->size.height : double(cursor->image->height())) * scale;
        const double left = px - cursor->hotSpot.x * scale;
        const double top = py - cursor->hotSpot.y * scale;
        if (left < w && top < h && left + cw > 0 && top + ch > 0) {
          cursorImage = cursor->image;
          cursorRect = ps::CGRectMake(left, h - top - ch, cw, ch);
        }
      }
    }
  }
  // Draws the overlays into `pixels` (width x height from `origin`, rows
  // from the top, packed) as they would fall on the whole image.
  auto drawOverlays = [&](uint8_t* pixels, long x0, long y0, long width, long height) {
    auto ctx = ps::CGBitmapContextCreate(pixels, size_t(width), size_t(height), 8, size_t(width) * 4,
                                         image->bitmapInfo());
    if (!ctx) return;
    // The bitmap's bottom lies h - (y0 + height) above the image's.
    const double dx = double(x0), dy = h - double(y0 + height);
    auto shifted = [&](const ps::CGRect& r) {
      return ps::CGRectMake(r.origin.x - dx, r.origin.y - dy, r.size.width, r.size.height);
    };
    if (mark) ps::CGContextDrawImage(ctx, shifted(markRect), mark);
    if (cursorImage) ps::CGContextDrawImage(ctx, shifted(cursorRect), cursorImage);
  };
  auto copyRows = [&](std::vector<uint8_t>& into, long x0, long y0, long width, long height) {
    into.resize(size_t(width) * size_t(height) * 4);
    for (long row = 0; row < height; ++row)
      std::memcpy(&into[size_t(row) * size_t(width) * 4],
                  image->bytes() + size_t(y0 + row) * image->bytesPerRow() + size_t(x0) * 4, size_t(width) * 4);
  };

  const int outW = static_cast<int>(out->width());
  const int outH = static_cast<int>(out->height());
  const size_t chromaSize = size_t((outW + 1) / 2) * size_t(kStripRows / 2);
  if (scratch.u.size() < chromaSize) scratch.u.resize(chromaSize), scratch.v.resize(chromaSize);
  const bool overlays = mark || cursorImage;
  out->lockBaseAddress(0);
  auto* y = static_cast<uint8_t*>(out->baseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(out->baseAddressOfPlane(1));
  const int yStride = static_cast<int>(out->bytesPerRowOfPlane(0));
  const int uvStride = static_cast<int>(out->bytesPerRowOfPlane(1));
  const long iw = long(image->width()), ih = long(image->height());
  if (outW == iw && outH == ih) {
    // Straight from the grab; then only the pointer's rectangle again,
    // on whole chroma blocks, with the overlays drawn in.
    convertStrips(image->bytes(), static_cast<int>(image->bytesPerRow()), outW, outH, y, yStride, uv, uvStride,
                  scratch.u.data(), scratch.v.data());
    PixelRect touched;
    if (mark) touched = unite(touched, touchedPixels(markRect, iw, ih));
    if (cursorImage) touched = unite(touched, touchedPixels(cursorRect, iw, ih));
    if (overlays && !touched.empty()) {
      touched.x0 &= ~1L;
      touched.y0 &= ~1L;
      touched.x1 = std::min(iw, (touched.x1 + 1) & ~1L);
      touched.y1 = std::min(ih, (touched.y1 + 1) & ~1L);
      const long pw = touched.x1 - touched.x0, ph = touched.y1 - touched.y0;
      copyRows(scratch.overlay, touched.x0, touched.y0, pw, ph);
      drawOverlays(scratch.overlay.data(), touched.x0, touched.y0, pw, ph);
      convertStrips(scratch.overlay.data(), static_cast<int>(pw) * 4, static_cast<int>(pw), static_cast<int>(ph),
                    y + size_t(touched.y0) * yStride + size_t(touched.x0), yStride,
                    uv + size_t(touched.y0 / 2) * uvStride + size_t(touched.x0), uvStride, scratch.u.data(),
                    scratch.v.data());
    }
  } else {
    const uint8_t* pixels = image->bytes();
    int stride = static_cast<int>(image->bytesPerRow());
    if (overlays) {
      copyRows(scratch.overlay, 0, 0, iw, ih);
      drawOverlays(scratch.overlay.data(), 0, 0, iw, ih);
      pixels = scratch.overlay.data();
      stride = static_cast<int>(iw) * 4;
    }
    scratch.scaled.resize(size_t(outW) * size_t(outH) * 4);
    libyuv::ARGBScale(pixels, stride, static_cast<int>(iw), static_cast<int>(ih), scratch.scaled.data(), outW * 4,
                      outW, outH, libyuv::kFilterBilinear);
    convertStrips(scratch.scaled.data(), outW * 4, outW, outH, y, yStride, uv, uvStride, scratch.u.data(),
                  scratch.v.data());
  }
  out->unlockBaseAddress(0);
  return out;
}

void ScreenCaptureSession::State::tick(const std::weak_ptr<State>& weak) {
  auto state = weak.lock();
  if (!state) return;
  std::shared_ptr<ScreenCaptureVideoDataOutput> output;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->running || !state->timer || !state->input || !state->output) return;
    output = state->output;
    MediaTime wanted = state->input->minFrameDuration();
    if (!sameTime(wanted, state->armedDuration)) {
      state->armedDuration = wanted;
      const auto period = durationOf(wanted);
      state->timer->setTimer(period, period, {});
    }
  }
  PixelBufferRef buffer = grab(state);
  if (!buffer) return;
  auto delegate = output->sampleBufferDelegate();
  if (!delegate) return;
  {
    std::lock_guard<std::mutex> lock(output->mutex_);
    ++output->delivered_;
  }
  auto now = platform::dispatch::currentClock()->now().time_since_epoch();
  SampleBuffer sample(buffer, MediaTime::make(std::chrono::duration_cast<std::chrono::microseconds>(now).count(),
                                              1000000));
  delegate->captureOutputDidOutputSampleBufferFromConnection(output.get(), sample, nullptr);
}

}  // namespace platform::video
