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

// BGRA (any size) into a '420f' buffer (full-range BT.601), scaled when
// the sizes differ.
void convertInto(const uint8_t* bgra, int stride, int width, int height, const PixelBufferRef& out) {
  const int w = static_cast<int>(out->width());
  const int h = static_cast<int>(out->height());
  std::vector<uint8_t> scaled;
  if (w != width || h != height) {
    scaled.resize(static_cast<size_t>(w) * h * 4);
    libyuv::ARGBScale(bgra, stride, width, height, scaled.data(), w * 4, w, h, libyuv::kFilterBilinear);
    bgra = scaled.data();
    stride = w * 4;
  }
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
  out->lockBaseAddress(0);
  auto* y = static_cast<uint8_t*>(out->baseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(out->baseAddressOfPlane(1));
  libyuv::ARGBToJ420(bgra, stride, y, static_cast<int>(out->bytesPerRowOfPlane(0)), u.data(), cw, v.data(), cw, w, h);
  libyuv::MergeUVPlane(u.data(), cw, v.data(), cw, uv, static_cast<int>(out->bytesPerRowOfPlane(1)), cw, ch);
  out->unlockBaseAddress(0);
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

PixelBufferRef ScreenCaptureSession::State::grab(const std::shared_ptr<State>& state_) {
  std::shared_ptr<CaptureScreenInput> input;
  VideoDimensions size;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    input = state_->input;
    size = state_->dimensionsLocked();
  }
  if (!input || size.width < 1 || size.height < 1) return nullptr;
  PixelBufferRef out;
  if (PixelBuffer::create(size.width, size.height, kPixelFormatType_420YpCbCr8BiPlanarFullRange, &out) !=
      kCVReturnSuccess)
    return nullptr;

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

  const uint8_t* pixels = image->bytes();
  int stride = static_cast<int>(image->bytesPerRow());
  std::vector<uint8_t> drawn;
  auto backend = ps::currentBackend();
  if (input->capturesCursor() || input->capturesMouseClicks()) {
    std::optional<ps::CGPoint> pointer = backend->pointerLocation();
    if (pointer) {
      // Pointer relative to the grabbed area's top left, in pixels.
      const double originX = bounds.origin.x + (ps::CGRectIsEmpty(crop) ? 0 : crop.origin.x);
      const double originY = bounds.origin.y + (ps::CGRectIsEmpty(crop) ? 0 : crop.origin.y);
      const double px = (pointer->x - originX) * scale;
      const double py = (pointer->y - originY) * scale;
      const double w = double(image->width()), h = double(image->height());
      auto context = [&]() -> ps::CGContextRef {
        if (drawn.empty()) drawn = ps::CGImageCopyData(image);
        return ps::CGBitmapContextCreate(drawn.data(), image->width(), image->height(), 8, image->bytesPerRow(),
                                         image->bitmapInfo());
      };
      if (input->capturesMouseClicks() && backend->pointerButtonsPressed() && px >= 0 && py >= 0 && px < w &&
          py < h) {
        // A pressed button: a dark disc around the pointer.
        const double radius = kClickMarkRadius * scale;
        auto ctx = context();
        auto mark = ps::CGImageCreateFilled(1, 1, kClickMarkColor);
        if (ctx && mark)
          ps::CGContextDrawImage(ctx, ps::CGRectMake(px - radius, h - py - radius, 2 * radius, 2 * radius), mark);
      }
      std::optional<ps::CursorDescription> cursor;
      if (input->capturesCursor()) cursor = backend->currentCursor();
      if (cursor && cursor->image) {
        const double cw = (cursor->size.width > 0 ? cursor->size.width : double(cursor->image->width())) * scale;
        const double ch = (cursor->size.height > 0 ? cursor->size.height : double(cursor->image->height())) * scale;
        const double left = px - cursor->hotSpot.x * scale;
        const double top = py - cursor->hotSpot.y * scale;
        if (left < w && top < h && left + cw > 0 && top + ch > 0) {
          auto ctx = context();
          if (ctx) ps::CGContextDrawImage(ctx, ps::CGRectMake(left, h - top - ch, cw, ch), cursor->image);
        }
      }
    }
  }
  if (!drawn.empty()) pixels = drawn.data();
  convertInto(pixels, stride, static_cast<int>(image->width()), static_cast<int>(image->height()), out);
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
