/*
 * Feeds camera pictures to registered callbacks as I420 frames. The constructor hooks a block into
 * the shared NqMacCamera; each NV12 picture it delivers is converted into one reusable buffer,
 * padded to multiples of 4, and passed to the callbacks in turn. Control calls run under a state
 * mutex and callback changes under a separate one, which delivery also holds while it calls out.
 * Removing the last callback stops the camera.
 */
#include "mervo/modules/media_source/mac/mac_camera_source.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/mac/nq_mac_camera.h"
#include "mervo/modules/media_source/media_registry.h"

#include <libyuv/planar_functions.h>

#include <cstring>
#include <mutex>

namespace mervo {

namespace pv = platform::video;

// The process's one camera source is made by the registry on first use, in
// one allocation with its control block. It is kept until the process ends
// and never destroyed during exit, when the logger may already be gone.
void MacCameraSource::RegisterFactory() {
  // Makes repeated registration harmless: only the first call sets the factory.
  static std::once_flag once;
  std::call_once(once, [] {
    MediaRegistry::GetInstance().setCameraSourceFactory([]() -> std::shared_ptr<VideoSource> {
      static auto* const kept = new std::shared_ptr<VideoSource>(std::make_shared<MacCameraSource>());
      return *kept;
    });
  });
}

namespace {

// The source whose block the camera holds. A destroyed source clears the
// block only while it is still its own, so a newer source keeps its frames.
std::mutex g_owner_mutex;
// Only compared with this, not dereferenced. Read and written under g_owner_mutex, together with
// the block it describes.
const MacCameraSource* g_owner = nullptr;

// Values already divisible by 4 stay as they are: 5 to 8 all give 8.
size_t roundUpTo4(size_t value) { return (value + 3) & ~size_t{3}; }

// Widens each of the first `rows` rows from `from` bytes to the stride by
// repeating its last byte, then repeats the last row down to `toRows`.
void padPlane(uint8_t* plane, size_t stride, size_t from, size_t rows, size_t toRows) {
  // Needs from and rows of at least 1, since the last byte and the last row are read. Callers
  // ensure this by refusing a zero width or height.
  if (from < stride) {
    for (size_t row = 0; row < rows; ++row) {
      uint8_t* line = plane + row * stride;
      std::memset(line + from, line[from - 1], stride - from);
    }
  }
  // Comes after the widening, so the copied row already has its padding on the right.
  const uint8_t* last = plane + (rows - 1) * stride;
  for (size_t row = rows; row < toRows; ++row) std::memcpy(plane + row * stride, last, stride);
}

}  // namespace

// The size of three planes packed without gaps, each side rounded up first. For 6x5 the frame
// becomes 8x8: 64 bytes of luma and twice 4 * 4 of chroma, 96 in all.
size_t cameraI420Size(size_t width, size_t height) {
  const size_t w = roundUpTo4(width);
  const size_t h = roundUpTo4(height);
  return w * h + 2 * ((w / 2) * (h / 2));
}

// Returns the bytes written, or 0 if the input is refused, in which case out is untouched. A 6x5
// picture has 3x3 chroma samples; luma is padded to 8x8 and each chroma plane to 4x4, with cb at
// offset 64 and cr at 80.
size_t convertNv12ToI420(const uint8_t* luma, size_t lumaStride, const uint8_t* chroma, size_t chromaStride,
                         size_t width, size_t height, uint8_t* out, size_t capacity) {
  if (!luma || !chroma || !out || width == 0 || height == 0) return 0;
  // Also keeps the sizes inside libyuv's int arguments.
  if (width > pv::PixelBuffer::kMaxDimension || height > pv::PixelBuffer::kMaxDimension) return 0;
  const size_t length = cameraI420Size(width, height);
  if (length > capacity) return 0;
  const size_t w = roundUpTo4(width);
  const size_t h = roundUpTo4(height);
  // Rounded up, because an odd last column or row still has its own chroma sample.
  const size_t chromaWidth = (width + 1) / 2;
  const size_t chromaHeight = (height + 1) / 2;
  uint8_t* y = out;
  uint8_t* cb = out + w * h;
  uint8_t* cr = cb + (w / 2) * (h / 2);
  // Copies only the real width into rows of the padded stride; the gap at the end of each row is
  // left for padPlane.
  libyuv::CopyPlane(luma, static_cast<int>(lumaStride), y, static_cast<int>(w), static_cast<int>(width),
                    static_cast<int>(height));
  libyuv::SplitUVPlane(chroma, static_cast<int>(chromaStride), cb, static_cast<int>(w / 2), cr,
                       static_cast<int>(w / 2), static_cast<int>(chromaWidth), static_cast<int>(chromaHeight));
  // One test covers the chroma planes too: if both sides are already multiples of 4, the halves
  // are exact and nothing needs padding.
  if (w != width || h != height) {
    padPlane(y, w, width, height, h);
    padPlane(cb, w / 2, chromaWidth, chromaHeight, h / 2);
    padPlane(cr, w / 2, chromaWidth, chromaHeight, h / 2);
  }
  return length;
}

MacCameraSource::MacCameraSource() {
  MERVO_LOG_INFO("[Mac] MacCameraSource::MacCameraSource()");
  // Must exist before the block is set, because a picture may arrive as soon as it is.
  buffer_.reset(new uint8_t[kConversionBufferSize]);
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  camera->setPreset(NqMacCameraSize{1280, 720});
  // Held across both steps, so the block and g_owner change together and a destructor on another
  // thread cannot see one without the other.
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  camera->setSampleBufferBlock([this](pv::PixelBuffer* pixelBuffer) { OnPixelBuffer(pixelBuffer); });
  g_owner = this;
}

// The source kept by the registry does not get here; this serves sources that are created
// directly.
MacCameraSource::~MacCameraSource() {
  MERVO_LOG_INFO("[Mac] MacCameraSource::~MacCameraSource");
  const std::shared_ptr<NqMacCamera> camera = NqMacCamera::sharedInstance();
  camera->stopRunning();
  // Replacing the block waits for a delivery that is calling it, so no frame
  // reaches this source once the block is gone.
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  // OnPixelBuffer does not itself take g_owner_mutex, so waiting for a running delivery with the
  // lock held can end.
  if (g_owner == this) {
    camera->setSampleBufferBlock(nullptr);
    g_owner = nullptr;
  }
}

// changeState decides whether starting is allowed. If it refuses, an already started source still
// counts as success and any other state is an error.
Status MacCameraSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacCameraSource::Start");
  if (changeState(MediaState::Starting)) {
    const int result = NqMacCamera::sharedInstance()->startRunning();
    // Set before the result is looked at, so a camera error is reported without leaving the source
    // in the passing state Starting.
    changeState(MediaState::Started);
    if (result != 0) {
      MERVO_LOG_ERROR("[Mac] MacCameraSource start error code:%d", result);
      return Status(kCameraDeviceError, "MacCameraSource start error");
    }
    return Status();
  }
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("Camera Video Source has started, ignore this operation");
    return Status();
  }
  return Status(kCameraStateError, "Mac Video Source Start error");
}

// Follows the same pattern as Start: pass through Pausing, call the camera, settle, then report.
// Pausing a paused source succeeds without touching the camera.
Status MacCameraSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacCameraSource :: Pause");
  if (changeState(MediaState::Pausing)) {
    const int result = NqMacCamera::sharedInstance()->pause();
    changeState(MediaState::Pased);
    if (result != 0) {
      MERVO_LOG_ERROR("[Mac] MacCameraSource Pause error code:%d", result);
      return Status(kCameraDeviceError, "MacCameraSource Pause error");
    }
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("Camera Video Source has paused, ignore this operation");
    return Status();
  }
  return Status(kCameraStateError, "Camera Video Source Pause error");
}

Status MacCameraSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacCameraSource::Resume");
  // Stricter than the other control calls: a refused transition is an error here even when the
  // source is already started.
  if (!changeState(MediaState::Resuming)) return Status(kCameraStateError, "MacCameraSource::Resume error");
  const int result = NqMacCamera::sharedInstance()->resume();
  changeState(MediaState::Started);
  if (result != 0) return Status(kCameraDeviceError, "MacCameraSource resume error");
  return Status();
}

// Also called by RemovePushMediaDataCb, so stopping a source that has already stopped has to be
// harmless.
Status MacCameraSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacCameraSource::Stop");
  if (changeState(MediaState::Stopping)) {
    const int result = NqMacCamera::sharedInstance()->stopRunning();
    changeState(MediaState::Stopped);
    if (result != 0) {
      MERVO_LOG_ERROR("[Mac] MacCameraSource Stop error code:%d", result);
      return Status(kCameraDeviceError, "MacCameraSource Stop error");
    }
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("Camera Video Source has stopped, ignore this operation");
    return Status();
  }
  return Status(kCameraStateError, "Camera Video Source stop error");
}

Status MacCameraSource::SetResolution(int32_t width, int32_t height) {
  MERVO_LOG_INFO("[Mac] MacCameraSource::SetResolution");
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // The camera is only given a new preset when the size differs from the stored one, so repeating
  // a call costs nothing.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    NqMacCamera::sharedInstance()->setPreset(NqMacCameraSize{static_cast<double>(width), static_cast<double>(height)});
  }
  return Status();
}

// Unlike SetResolution it passes the value to the camera each time, even if it has not changed.
Status MacCameraSource::SetFrameRate(int32_t frame_rate) {
  MERVO_LOG_INFO("[Mac] MacCameraSource::SetFrameRate: %d", frame_rate);
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  frame_rate_ = frame_rate;
  NqMacCamera::sharedInstance()->setFrame(frame_rate);
  return Status();
}

void MacCameraSource::SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) {
  MERVO_LOG_INFO("[Mac] MacCameraSource::SetPushMediaDataCb: %d", flag ? 1 : 0);
  // The same mutex that delivery holds, so a callback is not replaced from another thread while a
  // frame is being handed out.
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  callback_count_.fetch_add(1);
  push_cbs_[id] = std::move(callback);
}

void MacCameraSource::RemovePushMediaDataCb(const std::string& id) {
  MERVO_LOG_INFO("[Mac] MacCameraSource::RemovePushMediaDataCb");
  // With nothing registered it returns at once and does not reach the Stop below.
  if (callback_count_.load() == 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    const auto it = push_cbs_.find(id);
    if (it != push_cbs_.end() && it->second) {
      callback_count_.fetch_sub(1);
      // The entry stays in the map with an empty callback, which is why delivery tests each one
      // before calling it. Removing the same id twice therefore does not lower the count again.
      it->second = nullptr;
    }
  }
  // Outside the braces on purpose: this method has released push_cb_mutex_ before Stop takes
  // state_mutex_ and waits on the camera.
  if (callback_count_.load() == 0) (void)Stop();
}

Status MacCameraSource::SetCurrentDevice(const std::string& device_id) {
  // An empty id keeps the current device and still returns success.
  if (!device_id.empty()) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    NqMacCamera::setCaptureDeviceWithUniqueID(device_id);
  }
  MERVO_LOG_INFO("[Mac] MacCameraSource::SetCurrentDevice %s", device_id.c_str());
  return Status();
}

Status MacCameraSource::SetCurrentDevice(const char* device_id) {
  // Null becomes an empty string and so also leaves the device unchanged.
  return SetCurrentDevice(device_id == nullptr ? std::string() : std::string(device_id));
}

std::string MacCameraSource::GetCurrentDeviceId() {
  const std::string id = NqMacCamera::getCaptureDeviceUniqueID();
  MERVO_LOG_INFO("[Mac] MacCameraSource::GetCurrentDeviceId %s", id.c_str());
  return id;
}

// Called by the camera's block. The conversion buffer and the set of dropped sizes are used
// without a lock, so deliveries must come one at a time.
void MacCameraSource::OnPixelBuffer(pv::PixelBuffer* pixelBuffer) {
  if (!pixelBuffer) return;
  const auto* luma = static_cast<const uint8_t*>(pixelBuffer->baseAddressOfPlane(0));
  const auto* chroma = static_cast<const uint8_t*>(pixelBuffer->baseAddressOfPlane(1));
  // Only full-range bi-planar 4:2:0 fits the conversion; other formats and missing planes are
  // skipped without a log line.
  if (pixelBuffer->pixelFormatType() != pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange || !luma || !chroma) return;
  const size_t width = pixelBuffer->width();
  const size_t height = pixelBuffer->height();
  // Each plane at its own stride: the layer may pad them differently.
  const size_t length = convertNv12ToI420(luma, pixelBuffer->bytesPerRowOfPlane(0), chroma,
                                          pixelBuffer->bytesPerRowOfPlane(1), width, height, buffer_.get(),
                                          kConversionBufferSize);
  if (length == 0) {
    // The insert succeeds once for each size, so a steady stream of frames that cannot be
    // converted logs one line instead of one per frame.
    if (dropped_sizes_.insert({width, height}).second) {
      MERVO_LOG_ERROR("[Mac] MacCameraSource drop frame %zux%zu: %zu bytes of I420 exceed the buffer of %zu", width,
                      height, cameraI420Size(width, height), kConversionBufferSize);
    }
    return;
  }

  VideoFrame frame;
  frame.format_ = kVideoFormatI420;
  frame.buffer_type_ = kBufferTypeUnset;
  // Points into the shared buffer, which the next picture overwrites; a callback has to copy what
  // it wants to keep.
  frame.data_ = buffer_.get();
  frame.texture_id_ = -1;
  frame.length_ = static_cast<int32_t>(length);
  // The padded size, matching the layout and length_: a picture 1366 wide is announced as 1368.
  frame.width_ = static_cast<int32_t>(roundUpTo4(width));
  frame.height_ = static_cast<int32_t>(roundUpTo4(height));
  frame.timestamp_ = 0;
  frame.rotation_ = 0;
  frame.frame_rate_ = kFrameRateField;
  frame.user_frame_rate_ = kFrameRateField;
  frame.opaque_ = 0;
  frame.extra_ = 0;

  // Held for the whole round, so removal on another thread waits for it and the removed callback
  // is not called by a later frame. A slow callback delays the others, and they all receive the
  // same frame object.
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  for (const auto& entry : push_cbs_) {
    if (entry.second) entry.second(&frame);
  }
}

}  // namespace mervo
