/*
 * Turns the share adapter's pixel buffers into I420 frames for registered callbacks, and drives
 * the adapter from the source's state changes. A frame arrives on the capturer's thread under the
 * adapter's lock, is converted into one reused buffer, and is then delivered under the callback
 * lock, after which queued removals are applied. Control calls run the other way, from the state
 * lock into the adapter. No call into the adapter may therefore be made while the callback lock is
 * held, or the two directions could wait for each other. Status and error observers are held
 * weakly and called with no lock of this source held.
 */
#include "mervo/modules/media_source/mac/mac_share_video_source.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <utility>

namespace mervo {

namespace pv = platform::video;

namespace {

constexpr size_t kCutStep = 32;
constexpr int32_t kResolutionStep = 8;

// Adding 7 before the division makes a partial step count as a whole one: 1366 becomes 1373 / 8 =
// 171 steps, so 1368, while 1080 stays 1080.
int32_t roundUpTo8(int32_t value) { return (value + kResolutionStep - 1) / kResolutionStep * kResolutionStep; }

}  // namespace

// The integer division drops the remainder: 1366 / 32 = 42 gives 1344, 1080 gives 1056, and 31
// gives 0.
size_t shareCutSide(size_t side) { return side / kCutStep * kCutStep; }

bool convertShareBufferToI420(const pv::PixelBuffer& buffer, std::vector<uint8_t>& out, uint32_t* width,
                              uint32_t* height) {
  // The picture is cropped, not scaled: reading starts at the top left, so the columns and rows
  // beyond the cut are lost at the right and bottom. Multiples of 32 also keep both sides even, so
  // the halved chroma planes come out exact.
  const size_t w = shareCutSide(buffer.width());
  const size_t h = shareCutSide(buffer.height());
  if (w == 0 || h == 0) return false;
  const pv::OSType format = buffer.pixelFormatType();
  // Y takes w * h bytes and each chroma plane a quarter of that. For 1344 x 768 this is 1032192 +
  // 2 * 258048 = 1548288 bytes.
  const size_t length = w * h * 3 / 2;
  const int iw = static_cast<int>(w);
  const int ih = static_cast<int>(h);
  if (format == pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange) {
    const auto* luma = static_cast<const uint8_t*>(buffer.baseAddressOfPlane(0));
    const auto* chroma = static_cast<const uint8_t*>(buffer.baseAddressOfPlane(1));
    if (!luma || !chroma) return false;
    // Frames of an unchanged size reuse the memory; the conversion overwrites the whole of it, so
    // old pixels need no clearing.
    if (out.size() != length) out.assign(length, 0);
    uint8_t* y = out.data();
    uint8_t* cb = y + w * h;
    uint8_t* cr = cb + w * h / 4;
    // Each plane at its own stride: the layer may pad them differently.
    libyuv::NV12ToI420(luma, static_cast<int>(buffer.bytesPerRowOfPlane(0)), chroma,
                       static_cast<int>(buffer.bytesPerRowOfPlane(1)), y, iw, cb, iw / 2, cr, iw / 2, iw, ih);
  } else if (format == pv::kPixelFormatType_32BGRA) {
    const auto* bgra = static_cast<const uint8_t*>(buffer.baseAddress());
    if (!bgra) return false;
    if (out.size() != length) out.assign(length, 0);
    uint8_t* y = out.data();
    uint8_t* cb = y + w * h;
    uint8_t* cr = cb + w * h / 4;
    // Full range, like the '420f' buffers of the display capture. libyuv's
    // "ARGB" is the byte order B G R A.
    libyuv::ARGBToJ420(bgra, static_cast<int>(buffer.bytesPerRow()), y, iw, cb, iw / 2, cr, iw / 2, iw, ih);
  } else {
    return false;
  }
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

// Takes a strong reference under the mutex and calls the observer after releasing it, so an
// observer that sets another one from inside the call does not block on this mutex. An observer
// that has expired is skipped.
void MacShareVideoSource::ErrorRelay::report(int32_t code, const std::string& text) {
  std::shared_ptr<SourceCallBack> strong;
  {
    std::lock_guard<std::mutex> lock(mutex);
    strong = observer.lock();
  }
  if (strong) strong->OnDeviceError(code, text.c_str());
}

MacShareVideoSource::MacShareVideoSource() : error_relay_(std::make_shared<ErrorRelay>()) {
  frame_rate_ = kInitialFrameRate;
  width_ = kInitialWidth;
  height_ = kInitialHeight;
  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  // Captures the source by raw pointer, so the destructor has to clear this callback before any
  // member it uses goes away.
  adapter->setOnOutputVideoBuffer(
      [this](const pv::PixelBufferRef& pixelBuffer) { OnOutputVideoBuffer(pixelBuffer.get()); });
  const std::weak_ptr<ErrorRelay> relay = error_relay_;
  adapter->setOnShareError([relay](int32_t code, const std::string& text) {
    if (const std::shared_ptr<ErrorRelay> strong = relay.lock()) strong->report(code, text);
  });
}

// The order matters: callbacks are emptied first, so a frame still arriving reaches no receiver;
// then the adapter lets go of this source; only then is the memory freed that a delivery writes
// to.
MacShareVideoSource::~MacShareVideoSource() {
  {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    push_cbs_.clear();
  }
  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  if (getState() == MediaState::Started) adapter->releaseCapturer();
  // Taken under the adapter's lock: once it returns no frame or report
  // reaches this source.
  adapter->clearCallback();
  // Drops the source's own reference. A report already running holds another through lock(), so
  // the record lives until that report returns.
  error_relay_.reset();
  std::vector<uint8_t>().swap(frame_buffer_);
  MERVO_LOG_INFO("ShareVideoSource delete!!");
}

// The state lock is held across both state changes and the adapter call, so other control calls
// wait until the source has settled. An ok result says only that the adapter was asked: with
// screen access denied the source still becomes Started, and the refusal arrives through the error
// callback.
Status MacShareVideoSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacShareVideoSource start() %p", static_cast<const void*>(this));
  if (changeState(MediaState::Starting)) {
    NqMacShareAdapter::sharedInstance()->start();
    changeState(MediaState::Started);
    return Status();
  }
  // Reached when the change to Starting was refused. Being Started already counts as success; any
  // other state gives kShareSourceStateError and leaves the adapter alone.
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("Share Video Source has started, ignore this operation");
    return Status();
  }
  return Status(kShareSourceStateError, "Mac Share Video Source Start error");
}

// Same two-step pattern as Start: the intermediate state is entered before the adapter is called
// and the final one after it returns. A repeated Pause succeeds without calling the adapter again.
Status MacShareVideoSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacShareVideoSource :: Pause()");
  if (changeState(MediaState::Pausing)) {
    NqMacShareAdapter::sharedInstance()->pause();
    changeState(MediaState::Pased);
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("Share Video Source has paused, ignore this operation");
    return Status();
  }
  return Status(kShareSourceStateError, "Share Video Source Pause error");
}

// Unlike Pause and Stop, it has no branch for a source already in the wanted state: whenever the
// change to Resuming is refused, the caller gets an error.
Status MacShareVideoSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacShareVideoSource Resume() %p", static_cast<const void*>(this));
  if (!changeState(MediaState::Resuming)) return Status(kShareSourceStateError, "MacShareVideoSource::Resume error");
  NqMacShareAdapter::sharedInstance()->resume();
  changeState(MediaState::Started);
  return Status();
}

// Also called by RemovePushMediaDataCb when the last callback goes. A second Stop is ok, while one
// on a source that was never started returns the state error.
Status MacShareVideoSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacShareVideoSource stopImpl %p", static_cast<const void*>(this));
  if (changeState(MediaState::Stopping)) {
    NqMacShareAdapter::sharedInstance()->stop();
    changeState(MediaState::Stopped);
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("Share Video Source has stopped, ignore this operation");
    return Status();
  }
  return Status(kShareSourceStateError, "Share Video Source stop error");
}

Status MacShareVideoSource::SelectCaptureTarget(const void* sourceId, int32_t sourceType, const RECT& /*rect*/,
                                                const MERVOScreenCaptureProperty& property) {
  const uint32_t id = MacThumbnails::sourceIdValue(sourceId);
  MERVO_LOG_INFO("[Mac] windows capture type:%d(0window, 1screen) Id:%d border:%d width:%d color:%d", sourceType,
                 static_cast<int>(id), property.enableHighLight ? 1 : 0, property.highLightWidth,
                 property.highLightColor);
  // The type is folded to 0 or 1 here, so a sourceType of 2 selects a display just as 1 does; the
  // log line above keeps the value as given.
  NqMacShareAdapter::sharedInstance()->selectShareScreenId(id, sourceType != 0 ? 1 : 0, property);
  return Status();
}

Status MacShareVideoSource::addExcludedWindow(int64_t /*windowId*/) { return Status(); }
Status MacShareVideoSource::removeExcludedWindow(int64_t /*windowId*/) { return Status(); }
Status MacShareVideoSource::removeAllExcludedWindows() { return Status(); }

void MacShareVideoSource::SetSourceStatuCb(const std::shared_ptr<SourceCallBack>& observer) {
  {
    std::lock_guard<std::mutex> lock(screen_mutex_);
    status_observer_ = observer;
    MERVO_LOG_INFO("[Mac] MacShareVideoSource::SetSourceStatuCb");
  }
  // Outside the screen-source lock: the adapter reports under its own lock
  // and the relay then takes this one.
  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  adapter->setOnScreenShareCallback(nullptr);
  // Installed after the observer has been stored, so the first report through it already finds the
  // new one. It holds a raw pointer to the source, which clearCallback in the destructor ends.
  adapter->setOnScreenShareCallback([this](int64_t type, int32_t reason) { OnScreenShare(type, reason); });
}

// The relay keeps its own weak copy under its own mutex, because an error may arrive when the
// source's members no longer exist.
void MacShareVideoSource::SetErrorCallback(const std::shared_ptr<SourceCallBack>& observer) {
  ScreenSource::SetErrorCallback(observer);
  std::lock_guard<std::mutex> lock(error_relay_->mutex);
  error_relay_->observer = observer;
}

// Passes a report on without touching the source's own state: after a stop reported by the
// capturer itself, getState() still says Started until Stop() is called.
void MacShareVideoSource::OnScreenShare(int64_t type, int32_t reason) {
  std::shared_ptr<SourceCallBack> observer;
  {
    std::lock_guard<std::mutex> lock(screen_mutex_);
    observer = status_observer_.lock();
  }
  if (!observer) return;
  // Types 1 to 4 mean started, stopped, paused and resumed. The reason is dropped for a start, and
  // other types are ignored.
  switch (type) {
    case 1:
      observer->OnScreenCaptureStarted();
      break;
    case 2:
      observer->OnScreenCaptureStoped(reason);
      break;
    case 3:
      observer->OnScreenCapturePaused(reason);
      break;
    case 4:
      observer->OnScreenCaptureResumed(reason);
      break;
    default:
      break;
  }
}

// Only stores the rounded values, 1366 x 768 as 1368 x 768. The size of pushed frames still comes
// from each buffer.
Status MacShareVideoSource::SetResolution(int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  width_ = roundUpTo8(width);
  height_ = roundUpTo8(height);
  return Status();
}

Status MacShareVideoSource::SetFrameRate(int32_t /*frame_rate*/) { return Status(); }

// Takes the callback lock and then the pending lock, the same order as the end of a delivery;
// reversing it in one place could deadlock. An existing key has its callback replaced.
void MacShareVideoSource::SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool /*flag*/) {
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  {
    // A removal of this key still queued would otherwise erase the new
    // registration at the end of the next delivery.
    std::lock_guard<std::mutex> pending(pending_mutex_);
    pending_removals_.erase(std::remove(pending_removals_.begin(), pending_removals_.end(), id),
                            pending_removals_.end());
  }
  // Counts keys, not calls: replacing a callback must not raise the count, or it would not return
  // to 0 on removal and the source would not be stopped.
  if (push_cbs_.find(id) == push_cbs_.end()) callback_count_.fetch_add(1);
  push_cbs_[id] = std::move(callback);
}

void MacShareVideoSource::RemovePushMediaDataCb(const std::string& id) {
  if (callback_count_.load() == 0) return;
  // From inside a delivery the recursive lock would be taken again and the
  // entry being walked erased: such a removal waits for the delivery's end,
  // like one that finds the lock busy.
  if (delivering_.load(std::memory_order_acquire) == std::this_thread::get_id() || !push_cb_mutex_.try_lock()) {
    // The entry stays registered and counted until the delivery applies the queue, so a callback
    // may still get a frame after its removal was requested.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_removals_.push_back(id);
    return;
  }
  {
    // Takes over the lock that try_lock gained and releases it at the end of this block, before
    // Stop runs below.
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_, std::adopt_lock);
    if (push_cbs_.erase(id) != 0) callback_count_.fetch_sub(1);
  }
  // Done without the callback lock: a delivery holds the adapter's lock while it waits for the
  // callback lock, so calling the adapter from under it could leave both threads waiting. The
  // result is ignored, since a source that is not running simply refuses.
  if (callback_count_.load() == 0) (void)Stop();
}

void MacShareVideoSource::OnOutputVideoBuffer(pv::PixelBuffer* pixelBuffer) {
  if (!pixelBuffer) return;
  // The window image capturer hands its buffers over unlocked.
  if (pixelBuffer->lockBaseAddress(pv::kPixelBufferLock_ReadOnly) != pv::kCVReturnSuccess) return;
  uint32_t width = 0;
  uint32_t height = 0;
  // Converted before the callback lock is taken, so registering or removing a callback does not
  // wait for the pixel work.
  const bool converted = convertShareBufferToI420(*pixelBuffer, frame_buffer_, &width, &height);
  pixelBuffer->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  if (!converted) return;

  VideoFrame frame;
  frame.format_ = kVideoFormatI420;
  frame.buffer_type_ = kBufferTypeUnset;
  // Points into the reused buffer, which the next frame overwrites, so a receiver that needs the
  // pixels after its callback returns must copy them.
  frame.data_ = frame_buffer_.data();
  frame.texture_id_ = -1;
  frame.length_ = static_cast<int32_t>(frame_buffer_.size());
  frame.width_ = static_cast<int32_t>(width);
  frame.height_ = static_cast<int32_t>(height);
  frame.timestamp_ = 0;
  frame.rotation_ = 0;
  frame.frame_rate_ = kFrameRateField;
  frame.user_frame_rate_ = kFrameRateField;
  frame.opaque_ = 0;
  frame.extra_ = 0;
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  deliverLocked(frame);
  applyPendingRemovalsLocked();
}

// The caller holds push_cb_mutex_. The stored thread id lets RemovePushMediaDataCb recognise a
// call from inside a callback and queue it, because erasing during this loop could destroy the
// entry the loop stands on.
void MacShareVideoSource::deliverLocked(const VideoFrame& frame) {
  delivering_.store(std::this_thread::get_id(), std::memory_order_release);
  for (const auto& entry : push_cbs_) {
    if (!entry.second) continue;
    // A copy: a callback may replace its own entry while it runs.
    const VideoFrameCallback callback = entry.second;
    callback(&frame);
  }
  // A default id equals that of no running thread, so removals may take the direct path again.
  delivering_.store(std::thread::id(), std::memory_order_release);
}

// A removal that empties the table here does not stop the source: a Stop
// would call the adapter from inside its own frame hand-off, under its lock.
void MacShareVideoSource::applyPendingRemovalsLocked() {
  std::lock_guard<std::mutex> pending(pending_mutex_);
  for (const std::string& id : pending_removals_) {
    // A key queued twice lowers the count once: the second erase finds nothing and returns 0.
    if (push_cbs_.erase(id) != 0) callback_count_.fetch_sub(1);
  }
  pending_removals_.clear();
}

}  // namespace mervo
