#include "platform/screen/backend.h"
#include "platform/screen/image.h"
#include "platform/screen/shareable_content/shareable_content.h"
#include "platform/dispatch/timer_source.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace platform::screen {

namespace {

namespace pd = platform::dispatch;
namespace pv = platform::video;

constexpr const char* kStreamQueueLabel = "com.corandel.shareable.stream";
// A stream without a minimum frame interval follows the display refresh.
constexpr int32_t kDefaultFramesPerSecond = 60;

pd::Duration intervalOf(const pv::MediaTime& t) {
  if (!t.isValid() || t.value <= 0) return std::chrono::nanoseconds(1'000'000'000 / kDefaultFramesPerSecond);
  return std::chrono::duration_cast<pd::Duration>(
      std::chrono::nanoseconds(static_cast<int64_t>(1e9 * double(t.value) / double(t.timescale))));
}

struct StreamState {
  std::mutex mutex;
  std::shared_ptr<pd::Queue> queue = pd::createSerialQueue(kStreamQueueLabel);
  std::shared_ptr<pd::TimerSource> timer;
  std::shared_ptr<pv::PixelBufferPool> pool;
};

std::shared_ptr<StreamState> stateOf(SCStream& stream) {
  auto state = std::static_pointer_cast<StreamState>(stream.backendState());
  if (!state) {
    state = std::make_shared<StreamState>();
    stream.setBackendState(state);
  }
  return state;
}

// Where the source is now and its pixels; none while it cannot be grabbed.
// `gone` when the source has left the window server.
struct Grab {
  CGImageRef image;
  CGRect area{};
  bool gone = false;
};

Grab grabSource(const SCContentFilter& filter, ScreenBackend& backend) {
  Grab grab;
  if (filter.kind() == SCContentFilter::Kind::Window) {
    const CGWindowID id = filter.window().windowID;
    std::optional<CGRect> bounds;
    for (const WindowDescription& w : backend.windows()) {
      if (w.number == id) {
        bounds = w.bounds;
        break;
      }
    }
    if (!bounds) {
      grab.gone = true;
      return grab;
    }
    grab.area = *bounds;
    if (!CGRectIsEmpty(*bounds)) grab.image = backend.windowListImage(*bounds, {id}, 1);
    return grab;
  }
  const CGDirectDisplayID id = filter.display().displayID;
  for (const ScreenDescription& s : backend.screens()) {
    if (s.displayID != id) continue;
    grab.area = s.bounds;
    grab.image = backend.displayImage(id);
    return grab;
  }
  grab.gone = true;
  return grab;
}

bool opaqueLayout(CGBitmapInfo info) {
  const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  return alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
}

// The image scaled into the buffer (BGRA, locked by the caller). An opaque
// image (BGRX: the fourth byte is padding) gets alpha 0xFF.
void scaleInto(const CGImageRef& image, pv::PixelBuffer& buffer) {
  auto* out = static_cast<uint8_t*>(buffer.baseAddress());
  const size_t outStride = buffer.bytesPerRow();
  if (image->width() == buffer.width() && image->height() == buffer.height()) {
    for (size_t y = 0; y < buffer.height(); ++y)
      std::memcpy(out + y * outStride, image->bytes() + y * image->bytesPerRow(), buffer.width() * 4);
  } else {
    libyuv::ARGBScale(image->bytes(), static_cast<int>(image->bytesPerRow()), static_cast<int>(image->width()),
                      static_cast<int>(image->height()), out, static_cast<int>(outStride),
                      static_cast<int>(buffer.width()), static_cast<int>(buffer.height()), libyuv::kFilterBilinear);
  }
  if (!opaqueLayout(image->bitmapInfo())) return;
  for (size_t y = 0; y < buffer.height(); ++y) {
    uint8_t* row = out + y * outStride;
    for (size_t x = 0; x < buffer.width(); ++x) row[x * 4 + 3] = 0xFF;
  }
}

// The cursor at the pointer, over the buffer showing `area` (global points).
void drawCursor(ScreenBackend& backend, const CGRect& area, pv::PixelBuffer& buffer) {
  if (CGRectIsEmpty(area)) return;
  const std::optional<CGPoint> pointer = backend.pointerLocation();
  if (!pointer) return;
  const std::optional<CursorDescription> cursor = backend.currentCursor();
  if (!cursor || !cursor->image) return;
  const double sx = double(buffer.width()) / area.size.width;
  const double sy = double(buffer.height()) / area.size.height;
  const double cw = (cursor->size.width > 0 ? cursor->size.width : double(cursor->image->width())) * sx;
  const double ch = (cursor->size.height > 0 ? cursor->size.height : double(cursor->image->height())) * sy;
  const double left = (pointer->x - area.origin.x - cursor->hotSpot.x) * sx;
  const double top = (pointer->y - area.origin.y - cursor->hotSpot.y) * sy;
  const double w = double(buffer.width()), h = double(buffer.height());
  if (left >= w || top >= h || left + cw <= 0 || top + ch <= 0) return;
  auto context = CGBitmapContextCreate(buffer.baseAddress(), buffer.width(), buffer.height(), 8,
                                       buffer.bytesPerRow(), kScreenImageBitmapInfo);
  if (context) CGContextDrawImage(context, CGRectMake(left, h - top - ch, cw, ch), cursor->image);
}

void tick(const std::weak_ptr<SCStream>& weak) {
  std::shared_ptr<SCStream> stream = weak.lock();
  if (!stream || !stream->isRunning()) return;
  std::shared_ptr<StreamState> state = stateOf(*stream);
  std::shared_ptr<ScreenBackend> backend = currentBackend();
  if (!backend) return;
  const Grab grab = grabSource(*stream->filter(), *backend);
  if (grab.gone) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // A stop that came meanwhile wins: the stream ends once.
      if (!stream->isRunning()) return;
      stream->setRunning(false);
      if (state->timer) state->timer->cancel();
      state->timer.reset();
    }
    stream->endWithError(SCError{SCStreamErrorNoCaptureSource, "the captured content is gone"});
    return;
  }
  if (!grab.image) return;
  const SCStreamConfiguration& configuration = stream->configuration();
  const size_t width = configuration.width > 0 ? configuration.width : grab.image->width();
  const size_t height = configuration.height > 0 ? configuration.height : grab.image->height();
  if (width == 0 || height == 0 || width > pv::PixelBuffer::kMaxDimension || height > pv::PixelBuffer::kMaxDimension)
    return;
  std::shared_ptr<pv::PixelBufferPool> pool;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->pool || state->pool->width() != width || state->pool->height() != height)
      state->pool = pv::PixelBufferPool::create(width, height, pv::kPixelFormatType_32BGRA);
    pool = state->pool;
  }
  pv::PixelBufferRef buffer;
  if (pool->createPixelBuffer(&buffer) != pv::kCVReturnSuccess || !buffer) return;
  buffer->lockBaseAddress(0);
  scaleInto(grab.image, *buffer);
  if (configuration.showsCursor) drawCursor(*backend, grab.area, *buffer);
  buffer->unlockBaseAddress(0);
  const auto now = pd::currentClock()->now().time_since_epoch();
  stream->deliverSampleBuffer(pv::SampleBuffer(
      buffer, pv::MediaTime::make(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), 1000000)));
}

class SystemShareableContentBackend final : public ShareableContentBackend {
 public:
  std::string name() const override { return "system"; }

  void shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                        SCShareableContent::CompletionHandler completion) override {
    pd::globalQueue()->async([excludeDesktopWindows, onScreenWindowsOnly, completion = std::move(completion)] {
      completion(shareableContentOfWindowServer(excludeDesktopWindows, onScreenWindowsOnly), std::nullopt);
    });
  }

  void startStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) override {
    std::shared_ptr<StreamState> state = stateOf(*stream);
    std::optional<SCError> error;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (stream->isRunning()) {
        error = SCError{SCStreamErrorAttemptToStartStreamState, "the stream is already running"};
      } else if (stream->screenOutputCount() == 0) {
        error = SCError{SCStreamErrorFailedToStart, "the stream has no screen output"};
      } else {
        stream->setRunning(true);
        state->timer = pd::createTimerSource(state->queue);
        std::weak_ptr<SCStream> weak = stream;
        state->timer->setEventHandler([weak] { tick(weak); });
        state->timer->setTimer(pd::Duration::zero(), intervalOf(stream->configuration().minimumFrameInterval),
                               pd::Duration::zero());
        state->timer->resume();
      }
    }
    pd::globalQueue()->async([completion = std::move(completion), error] {
      if (completion) completion(error);
    });
  }

  void stopStream(const std::shared_ptr<SCStream>& stream, SCStream::CompletionHandler completion) override {
    std::shared_ptr<StreamState> state = stateOf(*stream);
    std::optional<SCError> error;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!stream->isRunning()) {
        error = SCError{SCStreamErrorAttemptToStopStreamState, "the stream is not running"};
      } else {
        stream->setRunning(false);
        if (state->timer) state->timer->cancel();
        state->timer.reset();
      }
    }
    // After the grab under way, if any: no frame is made once this completes.
    state->queue->async([completion = std::move(completion), error] {
      pd::globalQueue()->async([completion, error] {
        if (completion) completion(error);
      });
    });
  }
};

}  // namespace

std::shared_ptr<ShareableContentBackend> createSystemShareableContentBackend() {
  return std::make_shared<SystemShareableContentBackend>();
}

}  // namespace platform::screen
