/*
 * Takes the video frames of one stream, converts their pixels with libyuv when the application
 * asked for another layout, and calls the application back. OnFrame is the path: lock-free early
 * tests, a converter chosen by the input format, translation to the public frame, then the rate
 * limit and the call under callbackMutex_. A converter leaves its picture in output_, passes the
 * frame on as it came, or marks it dropped. The converters share output_, so each checks its size
 * before writing. Start and Stop open and close the path through running_, which is read again
 * just before delivery.
 */
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"

#include "mervo/common/foundation/log/xlog.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <limits>

namespace mervo {

namespace {

// Shared by every sink: the line about unaligned RGB24 is throttled over the
// whole process.
std::atomic<int64_t> gUnalignedRgb24Frames{0};

// Bytes of one chroma plane, each side halved and rounded up: 33x17 gives 17 x 9 = 153.
int64_t ChromaBytes(int64_t w, int64_t h) { return ((w + 1) / 2) * ((h + 1) / 2); }

// A tightly packed I420 picture; chroma planes of odd sizes are rounded up,
// as the rest of the video path lays them out.
int64_t I420Bytes(int64_t w, int64_t h) { return w * h + 2 * ChromaBytes(w, h); }

struct I420Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int stride_y;
  int stride_uv;
};

// Y, U and V follow one another without padding: 5x3 puts U at byte 15 and V at byte 21, with
// strides 5 and 3. Nothing is checked here, so the caller must already know that data holds
// I420Bytes(w, h).
I420Planes PlanesOf(uint8_t* data, int32_t w, int32_t h) {
  const int64_t luma = static_cast<int64_t>(w) * h;
  const int64_t chroma = ChromaBytes(w, h);
  return I420Planes{data, data + luma, data + luma + chroma, w, (w + 1) / 2};
}

// Two core codes share each layout. These tests pick the libyuv call, while the exact code stays
// in the frame until PublicPixelFormat folds the pair into one.
bool IsArgbTarget(int32_t f) { return f == kVideoFormatPacked3 || f == kVideoFormatARGB; }
bool IsAbgrTarget(int32_t f) { return f == kVideoFormatABGR || f == kVideoFormatABGR2; }
bool IsBgraTarget(int32_t f) { return f == kVideoFormatPacked10 || f == kVideoFormatBGRA; }

// libyuv names four-byte formats by the little-endian word, the public names follow the bytes in
// memory: its ARGB is stored B, G, R, A and is reported as BGRA32. Codes not listed, such as 12,
// become UNKNOWN.
int32_t PublicPixelFormat(int32_t core) {
  switch (core) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 9:
    case 99: case 100: case 101: case 102:
      return core;
    case 3: case 13:
      return MERVOVideoPixelFormat_BGRA32;
    case 8: case 14:
      return MERVOVideoPixelFormat_RGBA32;
    case 10: case 11:
      return MERVOVideoPixelFormat_ARGB32;
    default:
      return MERVOVideoPixelFormat_UNKNOWN;
  }
}

int32_t PublicBufferType(int32_t core) {
  if (core == 1) return MERVOVideoBufferType_MEMORY;
  if (core == 2) return MERVOVideoBufferType_HANDLE;
  return MERVOVideoBufferType_NONE;
}

// Copies fields and pointers, not pixels, so data is good only as long as output_ or the
// producer's frame is left alone.
MERVOVideoFrame PublicFrame(const VideoFrame& f) {
  MERVOVideoFrame out;
  out.pixelFormat = PublicPixelFormat(f.format_);
  out.bufferType = PublicBufferType(f.buffer_type_);
  out.data = f.data_;
  out.handle = f.texture_id_;
  out.length = f.length_;
  out.width = f.width_;
  out.height = f.height_;
  out.timestamp = f.timestamp_;
  out.rotation = (f.rotation_ >= 0 && f.rotation_ <= 3) ? f.rotation_ : 0;
  out.frameRate = f.frame_rate_;
  out.userFrameRate = f.user_frame_rate_;
  return out;
}

// Re-allocated only when the size changes, so steady streams reuse the
// buffer and a smaller stream gives the memory back.
void SizeBuffer(std::vector<uint8_t>& buffer, int64_t size) {
  // Swapping in a new vector releases the old capacity, which resize would keep. It also moves the
  // data, so a pointer taken before a size change must not be used after it.
  if (static_cast<int64_t>(buffer.size()) != size) std::vector<uint8_t>(static_cast<size_t>(size), 0).swap(buffer);
}

}  // namespace

// running_ starts at 1, so frames are delivered from construction on, before any Start.
NqRTCVideoRenderCallbackSink::NqRTCVideoRenderCallbackSink(const std::string& name, int32_t streamType,
                                                           NqRTCVideoRenderCallback* callback, int32_t pixelFormat,
                                                           int32_t bufferType, const Clock& clock)
    : name_(name),
      streamType_(streamType),
      renderCallback_(callback),
      pixelFormat_(pixelFormat),
      bufferType_(bufferType),
      clock_(clock) {
  MERVO_LOG_INFO("NqRTCVideoRenderCallbackSink ctor: %p", static_cast<void*>(this));
}

// The order matters: Stop closes a started sink, taking callbackMutex_ then waits for a delivery
// in progress, and only after that are the buffers it may be reading released.
NqRTCVideoRenderCallbackSink::~NqRTCVideoRenderCallbackSink() {
  MERVO_LOG_INFO("NqRTCVideoRenderCallbackSink dtor: %p", static_cast<void*>(this));
  Stop();
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    renderCallback_.store(nullptr, std::memory_order_release);
  }
  std::vector<uint8_t>().swap(intermediate_);
  std::vector<uint8_t>().swap(output_);
  MERVO_LOG_DEBUG("mervo_sdk: Destroy NqRTCVideoRenderCallbackSink Instance");
}

// running_ is raised before the state becomes Started, so a sink that reports Started already
// accepts frames. Repeating Start succeeds and changes nothing.
Status NqRTCVideoRenderCallbackSink::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Starting)) {
    running_.store(1, std::memory_order_release);
    changeState(MediaState::Started);
    return Status();
  }
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("NqRTCVideoRenderCallbackSink has started, ignore this operation");
    return Status();
  }
  return Status(kStateErrorCode, "NqRTCVideoRenderCallbackSink::Start error");
}

Status NqRTCVideoRenderCallbackSink::Pause() {
  return Status(kNotSupportedCode, "NqRTCVideoRenderCallbackSink not support Pause");
}

Status NqRTCVideoRenderCallbackSink::Resume() {
  return Status(kNotSupportedCode, "NqRTCVideoRenderCallbackSink not support Resume");
}

// A sink never started refuses the move to Stopping, so the call returns kStateErrorCode and
// running_ stays 1. Only state_mutex_ is taken, not callbackMutex_, which is why Stop can return
// while a callback is still running.
Status NqRTCVideoRenderCallbackSink::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (changeState(MediaState::Stopping)) {
    running_.store(0, std::memory_order_release);
    changeState(MediaState::Stopped);
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("NqRTCVideoRenderCallbackSink has stopped, ignore this operation");
    return Status();
  }
  return Status(kStateErrorCode, "NqRTCVideoRenderCallbackSink::Stop error");
}

void NqRTCVideoRenderCallbackSink::setRenderCallback(NqRTCVideoRenderCallback* callback) {
  // Has to come before the lock, which is not recursive. Other threads pass this test and wait at
  // the lock instead.
  if (calledFromOwnCallback()) {
    MERVO_LOG_ERROR("NqRTCVideoRenderCallbackSink %p: setRenderCallback called from inside onRenderVideoFrame, refused",
                    static_cast<void*>(this));
    return;
  }
  std::lock_guard<std::mutex> lock(callbackMutex_);
  renderCallback_.store(callback, std::memory_order_release);
}

// Waits for a conversion in progress, which holds the same mutex. Zero sides match no frame that
// holdsPicture accepts, so the next conversion enters its sizing branch; the memory is still kept
// if the byte count is the same, as between two four-byte formats.
void NqRTCVideoRenderCallbackSink::setPixelFormat(int32_t pixelFormat) {
  std::lock_guard<std::mutex> lock(pixelFormatMutex_);
  pixelFormat_ = pixelFormat;
  i420Width_ = 0;
  i420Height_ = 0;
  packedWidth_ = 0;
  packedHeight_ = 0;
}

void NqRTCVideoRenderCallbackSink::setBufferType(int32_t bufferType) {
  std::lock_guard<std::mutex> lock(bufferTypeMutex_);
  bufferType_ = bufferType;
}

int64_t NqRTCVideoRenderCallbackSink::unalignedRgb24Frames() {
  return gUnalignedRgb24Frames.load(std::memory_order_acquire);
}

void NqRTCVideoRenderCallbackSink::OnFrame(const VideoFrame* frame) {
  if (frame == nullptr || running_.load(std::memory_order_acquire) == 0 ||
      renderCallback_.load(std::memory_order_acquire) == nullptr) {
    return;
  }
  // A frame pushed from inside the callback would overwrite the picture the
  // application is reading and then wait on the lock its own thread holds.
  if (calledFromOwnCallback()) {
    MERVO_LOG_ERROR("NqRTCVideoRenderCallbackSink %p: onFrame called from inside onRenderVideoFrame, refused",
                    static_cast<void*>(this));
    return;
  }
  // Starts with all of the input's fields, so timestamp, rotation and the like survive a
  // conversion, and a frame left unconverted still points at the producer's bytes.
  VideoFrame out = *frame;
  bool dropped = false;
  switch (frame->format_) {
    case kVideoFormatPacked10:
      convertBgraFrame(*frame, out, dropped);
      break;
    case kVideoFormatPacked3:
      convertArgbFrame(*frame, out, dropped);
      break;
    case kVideoFormatI420:
      convertI420Frame(*frame, out, dropped);
      break;
    default:
      break;
  }
  if (dropped) return;
  MERVOVideoFrame delivered = PublicFrame(out);

  // Held from the clock reading to the end of the callback; it also guards lastDeliveryMs_.
  std::lock_guard<std::mutex> lock(callbackMutex_);
  const int64_t now = clock_.nowMs();
  const int32_t fps = fps_.load(std::memory_order_relaxed);
  // (1000 / fps) x 0.9 ms, compared in tenths of a millisecond to stay exact.
  const int64_t intervalTenths = fps >= 1 ? static_cast<int64_t>(1000 / fps) * 9 : 0;
  NqRTCVideoRenderCallback* callback = renderCallback_.load(std::memory_order_acquire);
  // Read again: a Stop since the early test drops the frame it converted.
  if (callback == nullptr || running_.load(std::memory_order_acquire) == 0 ||
      (now - lastDeliveryMs_) * 10 < intervalTenths) {
    return;
  }
  // Declared after the lock, so it is destroyed first: the id is back to the empty value, equal to
  // no running thread, before another delivery can begin. The destructor clears it even if the
  // callback throws.
  struct DeliveringMark {
    std::atomic<std::thread::id>& id;
    explicit DeliveringMark(std::atomic<std::thread::id>& owner) : id(owner) {
      id.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ~DeliveringMark() { id.store(std::thread::id(), std::memory_order_release); }
  } mark(deliveringThread_);
  callback->onRenderVideoFrame(name_.c_str(), streamType_.load(std::memory_order_relaxed), &delivered);
  // Uses the time read before the callback, so time spent inside it counts towards the next
  // interval.
  lastDeliveryMs_ = now;
}

// The sides are tested on their own because a zero or negative one can make needed zero or
// negative, which a length would then satisfy. count excludes the present frame, hence the + 1 in
// the message.
bool NqRTCVideoRenderCallbackSink::holdsPicture(const VideoFrame& in, int64_t needed) {
  if (in.width_ > 0 && in.height_ > 0 && in.data_ != nullptr && in.length_ >= needed) return true;
  const int64_t count = shortFrames_.fetch_add(1, std::memory_order_acq_rel);
  if (count % kLogEveryFrames == 0) {
    MERVO_LOG_WARN("NqRTCVideoRenderCallbackSink %p: frame %dx%d format %d has %d bytes, needs %lld; "
                   "dropped %lld such frames",
                   static_cast<void*>(this), in.width_, in.height_, in.format_, in.length_,
                   static_cast<long long>(needed), static_cast<long long>(count + 1));
  }
  return false;
}

bool NqRTCVideoRenderCallbackSink::preparePackedOutput(const VideoFrame& in, int64_t outputSize) {
  const int64_t w = in.width_;
  const int64_t h = in.height_;
  // The limit is tested at four bytes per pixel, the largest output made here, so row strides and
  // the 32-bit length_ fit for the smaller ones too.
  if (!holdsPicture(in, w * h * 4) || w * h * 4 > std::numeric_limits<int32_t>::max()) return false;
  if (w != packedWidth_ || h != packedHeight_ || static_cast<int64_t>(output_.size()) != outputSize) {
    SizeBuffer(output_, outputSize);
    packedWidth_ = static_cast<int32_t>(w);
    packedHeight_ = static_cast<int32_t>(h);
  }
  return true;
}

void NqRTCVideoRenderCallbackSink::takeConvertedOutput(VideoFrame& out, int32_t target, int64_t outputSize) {
  out.data_ = output_.data();
  out.length_ = static_cast<int32_t>(outputSize);
  out.format_ = target;
  out.buffer_type_ = bufferType_;
}

void NqRTCVideoRenderCallbackSink::convertI420Frame(const VideoFrame& in, VideoFrame& out, bool& dropped) {
  // The three converters take these two mutexes in the same order. The first also guards output_,
  // intermediate_ and the remembered sides.
  std::lock_guard<std::mutex> formatLock(pixelFormatMutex_);
  std::lock_guard<std::mutex> bufferTypeLock(bufferTypeMutex_);
  const int32_t target = pixelFormat_;
  // A target with no conversion, I420 itself included, leaves out and dropped untouched, so the
  // frame is delivered as it came.
  if (!IsArgbTarget(target) && !IsAbgrTarget(target) && !IsBgraTarget(target) && target != kVideoFormatRGB24) return;
  const int32_t w = in.width_;
  const int32_t h = in.height_;
  if (!holdsPicture(in, I420Bytes(w, h))) {
    dropped = true;
    return;
  }
  const int64_t outputSize = static_cast<int64_t>(w) * h * (target == kVideoFormatRGB24 ? 3 : 4);
  // The output can outgrow the input: 32768x16384 takes 805306368 bytes as I420 but 2147483648 as
  // ARGB, one more than length_ can state.
  if (outputSize > std::numeric_limits<int32_t>::max()) {
    dropped = true;
    return;
  }
  // Tested after the length, so a short frame is dropped and not counted here. 1276 & 31 is 28, so
  // that width goes out as I420; 1280 & 31 is 0 and is converted.
  if (target == kVideoFormatRGB24 && (w & 31) != 0) {
    // One read-and-increment, so sinks on other threads neither repeat nor
    // skip a logged value while this one writes its line.
    const int64_t count = gUnalignedRgb24Frames.fetch_add(1, std::memory_order_acq_rel);
    if (count % kLogEveryFrames == 0) {
      MERVO_LOG_ERROR("Video Frame width not aligned to 32 bytes, skip %lld frames!!!", static_cast<long long>(count));
    }
    return;
  }
  // A packed frame in between may have resized output_ without touching the I420 sides, so the
  // byte count is compared as well.
  if (w != i420Width_ || h != i420Height_ || static_cast<int64_t>(output_.size()) != outputSize) {
    SizeBuffer(output_, outputSize);
    i420Width_ = w;
    i420Height_ = h;
  }
  // The producer's frame lives for this call: converted from its planes, no copy.
  const I420Planes s = PlanesOf(in.data_, w, h);
  uint8_t* dst = output_.data();
  int rc = -1;
  if (IsArgbTarget(target)) {
    rc = libyuv::I420ToARGB(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, dst, w * 4, w, h);
  } else if (IsAbgrTarget(target)) {
    rc = libyuv::I420ToABGR(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, dst, w * 4, w, h);
  } else if (target == kVideoFormatRGB24) {
    rc = libyuv::I420ToRGB24(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, dst, w * 3, w, h);
  } else {
    rc = libyuv::I420ToBGRA(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, dst, w * 4, w, h);
  }
  // On failure out still describes the input, so the frame is delivered unconverted rather than
  // dropped.
  if (rc != 0) return;
  takeConvertedOutput(out, target, outputSize);
}

void NqRTCVideoRenderCallbackSink::convertBgraFrame(const VideoFrame& in, VideoFrame& out, bool& dropped) {
  std::lock_guard<std::mutex> formatLock(pixelFormatMutex_);
  std::lock_guard<std::mutex> bufferTypeLock(bufferTypeMutex_);
  const int32_t target = pixelFormat_;
  const int64_t w = in.width_;
  const int64_t h = in.height_;
  int64_t outputSize = 0;
  // ABGR and RGB24 take two steps: BGRA to ARGB in intermediate_, then from there into output_.
  bool twoStep = false;
  if (target == kVideoFormatI420) {
    outputSize = I420Bytes(w, h);
  } else if (IsArgbTarget(target)) {
    outputSize = w * h * 4;
  } else if (IsAbgrTarget(target)) {
    outputSize = w * h * 4;
    twoStep = true;
  } else if (target == kVideoFormatRGB24) {
    outputSize = w * h * 3;
    twoStep = true;
  } else {
    // Reached for the BGRA codes, whose layout the input already has, and for codes without a
    // conversion; both pass through.
    return;
  }
  if (!preparePackedOutput(in, outputSize)) {
    dropped = true;
    return;
  }
  if (twoStep) SizeBuffer(intermediate_, w * h * 4);
  const int wi = static_cast<int>(w);
  const int hi = static_cast<int>(h);
  const uint8_t* src = in.data_;
  const int srcStride = wi * 4;
  uint8_t* dst = output_.data();
  int rc = -1;
  if (target == kVideoFormatI420) {
    const I420Planes d = PlanesOf(dst, wi, hi);
    rc = libyuv::BGRAToI420(src, srcStride, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, wi, hi);
  } else if (IsArgbTarget(target)) {
    rc = libyuv::BGRAToARGB(src, srcStride, dst, wi * 4, wi, hi);
  } else {
    rc = libyuv::BGRAToARGB(src, srcStride, intermediate_.data(), wi * 4, wi, hi);
    if (rc == 0 && IsAbgrTarget(target)) {
      rc = libyuv::ARGBToABGR(intermediate_.data(), wi * 4, dst, wi * 4, wi, hi);
    } else if (rc == 0) {
      rc = libyuv::ARGBToRGB24(intermediate_.data(), wi * 4, dst, wi * 3, wi, hi);
    }
  }
  if (rc != 0) return;
  takeConvertedOutput(out, target, outputSize);
}

void NqRTCVideoRenderCallbackSink::convertArgbFrame(const VideoFrame& in, VideoFrame& out, bool& dropped) {
  std::lock_guard<std::mutex> formatLock(pixelFormatMutex_);
  std::lock_guard<std::mutex> bufferTypeLock(bufferTypeMutex_);
  const int32_t target = pixelFormat_;
  const int64_t w = in.width_;
  const int64_t h = in.height_;
  int64_t outputSize = 0;
  // Every target here is one libyuv call away from ARGB, so intermediate_ is not used.
  if (target == kVideoFormatI420) {
    outputSize = I420Bytes(w, h);
  } else if (IsAbgrTarget(target) || IsBgraTarget(target)) {
    outputSize = w * h * 4;
  } else if (target == kVideoFormatRGB24) {
    outputSize = w * h * 3;
  } else {
    return;
  }
  if (!preparePackedOutput(in, outputSize)) {
    dropped = true;
    return;
  }
  const int wi = static_cast<int>(w);
  const int hi = static_cast<int>(h);
  const uint8_t* src = in.data_;
  const int srcStride = wi * 4;
  uint8_t* dst = output_.data();
  int rc = -1;
  if (target == kVideoFormatI420) {
    const I420Planes d = PlanesOf(dst, wi, hi);
    rc = libyuv::ARGBToI420(src, srcStride, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, wi, hi);
  } else if (IsAbgrTarget(target)) {
    rc = libyuv::ARGBToABGR(src, srcStride, dst, wi * 4, wi, hi);
  } else if (target == kVideoFormatRGB24) {
    rc = libyuv::ARGBToRGB24(src, srcStride, dst, wi * 3, wi, hi);
  } else {
    rc = libyuv::ARGBToBGRA(src, srcStride, dst, wi * 4, wi, hi);
  }
  if (rc != 0) return;
  takeConvertedOutput(out, target, outputSize);
}

}  // namespace mervo
