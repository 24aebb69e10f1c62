/*
 * Takes video frames from a source or from another consumer, thins them to the wanted rate and
 * delivers them to the named callbacks. OnVideoFrame is the path: some formats go on untouched,
 * the rest become I420 of even size in ToI420 and then pass through RunFilters and the optional
 * Mirror. A working frame travels along these steps, and its data pointer moves between the input
 * and the consumer's reusable buffers. Those buffers and the rate counters belong to the delivery
 * path, so frames must not be handled in parallel.
 */
#include "mervo/modules/media_consumer/mervo_video_consumer.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"

namespace mervo {

namespace {

// These formats skip KeepFrame as well as the conversion, so mute, rate thinning and the received
// count do not touch them.
bool IsEngineKind(int32_t format) {
  return format == kVideoFormatEngine99 || format == kVideoFormatEngine100 || format == kVideoFormatEngine101 ||
         format == kVideoFormatEngine102;
}

// Delivered as they come: no conversion, filter or mirror. The two packed formats among them still
// go through KeepFrame.
bool IsPassedOn(int32_t format) {
  return format == kVideoFormatPacked3 || format == kVideoFormatPacked10 || IsEngineKind(format);
}

// The planes of a packed I420 picture of even size.
struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t stride_y;
  int32_t stride_uv;
};

// Chroma sizes are rounded up, so this also fits an odd source. For 5 x 3 the luma takes 15 bytes
// and each chroma plane 3 * 2 = 6, which puts u at 15 and v at 21.
Planes PlanesOf(uint8_t* data, int32_t w, int32_t h) {
  const int64_t luma = static_cast<int64_t>(w) * h;
  const int32_t cw = (w + 1) / 2;
  const int64_t chroma = static_cast<int64_t>(cw) * ((h + 1) / 2);
  return Planes{data, data + luma, data + luma + chroma, w, cw};
}

// Strides and plane offsets come from the real source size, while the size converted is the even
// one. Mixing them up would skew the picture of an odd-sized frame. Returns 0 on success, as
// libyuv does.
int ConvertPacked(int32_t format, const uint8_t* src, int32_t w, int32_t h, int32_t evenW, int32_t evenH,
                  const Planes& d) {
  switch (format) {
    case kVideoFormatNV12:
    case kVideoFormatNV21: {
      const uint8_t* uv = src + static_cast<int64_t>(w) * h;
      // Chroma comes in pairs of bytes, one pair per two columns: a width of 5 needs 6 bytes a
      // row.
      const int32_t uvStride = 2 * ((w + 1) / 2);
      auto convert = format == kVideoFormatNV12 ? libyuv::NV12ToI420 : libyuv::NV21ToI420;
      return convert(src, w, uv, uvStride, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    }
    case kVideoFormatYUY2:
      // Two pixels share 4 bytes, so an odd width still fills its last group: a width of 5 takes
      // 12 bytes a row.
      return libyuv::YUY2ToI420(src, ((w + 1) / 2) * 4, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW,
                                evenH);
    case kVideoFormatABGR:
    case kVideoFormatABGR2:
      return libyuv::ABGRToI420(src, w * 4, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    case kVideoFormatRGB24:
      return libyuv::RGB24ToI420(src, w * 3, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    case kVideoFormatBGRA:
      return libyuv::BGRAToI420(src, w * 4, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    case kVideoFormatRAW:
      return libyuv::RAWToI420(src, w * 3, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    case kVideoFormatARGB:
      return libyuv::ARGBToI420(src, w * 4, d.y, d.stride_y, d.u, d.stride_uv, d.v, d.stride_uv, evenW, evenH);
    default:
      // Not 0, so ToI420 refuses the frame and it is dropped.
      return -1;
  }
}

}  // namespace

MERVOVideoConsumer::MERVOVideoConsumer(const std::weak_ptr<VideoSource>& source, bool pass_through,
                                       const Clock& clock)
    : pass_through_(pass_through), id_(createUniqueString()), source_(source), clock_(clock) {}

MERVOVideoConsumer::MERVOVideoConsumer(const std::weak_ptr<VideoConsumer>& upstream, const Clock& clock)
    : pass_through_(false), id_(createUniqueString()), upstream_(upstream), clock_(clock) {
  MERVO_LOG_INFO("MERVOVideoConsumer ctor: %p", static_cast<void*>(this));
}

MERVOVideoConsumer::~MERVOVideoConsumer() {
  MERVO_LOG_INFO("MERVOVideoConsumer dtor: %p", static_cast<void*>(this));
  // A consumer has a source or an upstream depending on its constructor; the unused weak pointer
  // is empty and its line does nothing.
  if (std::shared_ptr<VideoSource> source = source_.lock()) source->RemovePushMediaDataCb(id_);
  if (std::shared_ptr<VideoConsumer> upstream = upstream_.lock()) upstream->RemoveCallback(id_);
  {
    std::lock_guard<std::mutex> lock(filters_mutex_);
    filters_.clear();
    copy_buffer_.reset();
  }
  conversion_buffer_.reset();
  mirror_buffer_.reset();
  MERVO_LOG_INFO("MERVOVideoConsumer recive %d frame", received_.load());
}

void MERVOVideoConsumer::AddCallback(VideoFrameCallback callback, const std::string& name) {
  if (callback) {
    callbacks_.Install(name, std::move(callback));
  } else {
    // An empty callback means removal, so no entry without a function is stored.
    callbacks_.RemoveAndWait(name);
  }
}

void MERVOVideoConsumer::RemoveCallback(const std::string& name) { callbacks_.RemoveAndWait(name); }

void MERVOVideoConsumer::SetMute(bool mute) { mute_.store(mute); }

bool MERVOVideoConsumer::IsMute() { return mute_.load(); }

void MERVOVideoConsumer::SetMirror(bool mirror) { mirror_.store(mirror); }

void MERVOVideoConsumer::AddFilter(const std::shared_ptr<VideoFilter>& filter) {
  std::lock_guard<std::mutex> lock(filters_mutex_);
  // Filters are compared by pointer and kept once, in the order added, which is the order they run
  // in.
  if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return;
  filters_.push_back(filter);
}

void MERVOVideoConsumer::RemoveFilter(const std::shared_ptr<VideoFilter>& filter) {
  // RunFilters holds this mutex while filters run, so removal waits for a running pass and the
  // filter is not used by this consumer afterwards. A filter must not add or remove filters on its
  // own consumer from inside Process.
  std::lock_guard<std::mutex> lock(filters_mutex_);
  auto found = std::find(filters_.begin(), filters_.end(), filter);
  if (found != filters_.end()) filters_.erase(found);
}

void MERVOVideoConsumer::ConnectSource() {
  std::shared_ptr<VideoSource> source = source_.lock();
  if (!source) return;
  // Throws std::bad_weak_ptr when no shared pointer owns this consumer.
  std::shared_ptr<MERVOVideoConsumer> self = shared_from_this();
  // Weak, so the source does not keep this consumer alive. id_ is the key the destructor removes
  // it by.
  source->SetPushMediaDataCb(VideoFrameCallback(makeWeakCallback(self, &MERVOVideoConsumer::OnVideoFrame)), id_,
                             pass_through_);
}

void MERVOVideoConsumer::ConnectUpstream() {
  std::shared_ptr<VideoConsumer> upstream = upstream_.lock();
  if (!upstream) return;
  std::shared_ptr<MERVOVideoConsumer> self = shared_from_this();
  // Chains this consumer behind another, which then sees it as one more named callback.
  upstream->AddCallback(VideoFrameCallback(makeWeakCallback(self, &MERVOVideoConsumer::OnVideoFrame)), id_);
}

// Allocated on first use at the full fixed size and kept for later frames. Code that writes to
// these buffers must therefore check the picture against kBufferSize.
uint8_t* MERVOVideoConsumer::Ensure(std::unique_ptr<uint8_t[]>* buffer) {
  if (!*buffer) buffer->reset(new uint8_t[kBufferSize]);
  return buffer->get();
}

// Decides whether a frame survives mute and rate thinning. With 15 wanted out of 30, k runs 0, 1,
// 1, 2, 2, 3 for frames 1 to 6: frames 1, 2, 4 and 6 are kept, so after the first two every second
// frame passes.
bool MERVOVideoConsumer::KeepFrame(const VideoFrame* frame) {
  received_.fetch_add(1, std::memory_order_relaxed);
  if (mute_.load()) return false;
  ++rate_counter_;
  const uint32_t wanted = static_cast<uint32_t>(frame->user_frame_rate_);
  const uint32_t rate = static_cast<uint32_t>(frame->frame_rate_);
  // A change of either rate restarts the count at this frame, because k and kept_ only compare
  // under one ratio.
  if (wanted != last_wanted_rate_) {
    last_wanted_rate_ = wanted;
    rate_counter_ = 1;
    kept_ = 0;
  }
  if (rate != last_frame_rate_) {
    last_frame_rate_ = rate;
    rate_counter_ = 1;
    kept_ = 0;
  }
  if (wanted == rate) return true;
  if (wanted > rate) {
    rate_counter_ = 1;
    kept_ = 0;
    return true;
  }
  // Only reached with wanted below rate, so rate is at least 1 and the division is sound.
  const int32_t k = static_cast<int32_t>(static_cast<float>(rate_counter_) *
                                         (static_cast<float>(wanted) / static_cast<float>(rate)));
  if (k != kept_) return false;
  // The next frame to pass is the one whose k reaches this value; frames that repeat the current k
  // are dropped.
  kept_ = k + 1;
  return true;
}

bool MERVOVideoConsumer::ToI420(const VideoFrame* frame, VideoFrame* working, bool* borrowed) {
  const int32_t w = frame->width_;
  const int32_t h = frame->height_;
  if (frame->data_ == nullptr || w <= 0 || h <= 0) return false;
  const int64_t need = VideoFrameBytes(frame->format_, w, h);
  // Formats without a layout, and frames short of their picture (formats
  // without a conversion are refused below).
  if (need == 0 || frame->length_ < need) return false;
  // Odd sizes lose their last column or row here, so every picture after
  // this point has chroma planes of exactly half its size.
  const int32_t evenW = w & ~1;
  const int32_t evenH = h & ~1;
  // In 64 bits, so that large dimensions cannot overflow before the check. 640 x 480 gives 460800
  // bytes. A width or height of 1 rounds down to 0 and is refused.
  const int64_t outBytes = static_cast<int64_t>(evenW) * evenH * 3 / 2;
  if (evenW == 0 || evenH == 0 || outBytes > kBufferSize) return false;

  working->format_ = kVideoFormatI420;
  working->buffer_type_ = kBufferTypeBytes;
  working->width_ = evenW;
  working->height_ = evenH;
  working->rotation_ = frame->rotation_;
  working->length_ = static_cast<int32_t>(outBytes);
  *borrowed = false;

  if (frame->format_ == kVideoFormatI420) {
    // The common case costs no copy: the working frame points at the caller's pixels, and borrowed
    // tells RunFilters not to write there.
    if (evenW == w && evenH == h) {
      // Copied only if a filter is to run over it.
      working->data_ = frame->data_;
      *borrowed = true;
      return true;
    }
    uint8_t* copy = Ensure(&copy_buffer_);
    // Source planes follow the odd size and target planes the even one, so the copy also packs the
    // rows anew.
    const Planes s = PlanesOf(frame->data_, w, h);
    const Planes d = PlanesOf(copy, evenW, evenH);
    libyuv::I420Copy(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, d.y, d.stride_y, d.u, d.stride_uv, d.v,
                     d.stride_uv, evenW, evenH);
    working->data_ = copy;
    return true;
  }

  uint8_t* out = Ensure(&conversion_buffer_);
  if (ConvertPacked(frame->format_, frame->data_, w, h, evenW, evenH, PlanesOf(out, evenW, evenH)) != 0) return false;
  working->data_ = out;
  return true;
}

// Runs the enabled filters in order, each on the result of the last one that succeeded.
void MERVOVideoConsumer::RunFilters(const VideoFrame* frame, VideoFrame* working, bool borrowed) {
  std::lock_guard<std::mutex> lock(filters_mutex_);
  // Without filters a borrowed picture stays borrowed and is delivered without a copy.
  if (filters_.empty()) return;
  if (borrowed) {
    // Filters write their picture over the working one: never into the input.
    uint8_t* copy = Ensure(&copy_buffer_);
    std::memcpy(copy, frame->data_, static_cast<size_t>(working->length_));
    working->data_ = copy;
  }
  // input describes the last good picture. The list holds its address, so updating it below is
  // enough for the next filter to see the new one.
  VideoFrame input = *working;
  std::vector<VideoFrame*> inputs{&input};
  for (const std::shared_ptr<VideoFilter>& filter : filters_) {
    if (!filter->IsEnable()) continue;
    if (filter->Process(&inputs, working) == 0) {
      // On success the result becomes the next input; otherwise the frame's fields go back to
      // those of the last good picture, undoing a changed pointer or size.
      input = *working;
    } else {
      *working = input;
    }
  }
}

bool MERVOVideoConsumer::Mirror(VideoFrame* working) {
  const int32_t w = working->width_;
  const int32_t h = working->height_;
  // A filter may have changed the picture: it must still fit the buffer.
  if (working->data_ == nullptr || w <= 0 || h <= 0 || VideoFrameBytes(kVideoFormatI420, w, h) > kBufferSize) {
    return false;
  }
  // A buffer of its own, since the source picture may be the caller's or lie in either of the
  // other buffers. Failure makes OnVideoFrame drop the frame.
  uint8_t* out = Ensure(&mirror_buffer_);
  const Planes s = PlanesOf(working->data_, w, h);
  const Planes d = PlanesOf(out, w, h);
  if (libyuv::I420Mirror(s.y, s.stride_y, s.u, s.stride_uv, s.v, s.stride_uv, d.y, d.stride_y, d.u, d.stride_uv, d.v,
                         d.stride_uv, w, h) != 0) {
    return false;
  }
  working->data_ = out;
  return true;
}

void MERVOVideoConsumer::ReportRate(const VideoFrame* frame) {
  ++frames_since_report_;
  now_ms_ = clock_.nowMs();
  // 0 means that no interval has started; the first frame starts it and logs nothing.
  if (last_report_ms_ == 0) {
    last_report_ms_ = now_ms_;
  } else if (now_ms_ - last_report_ms_ >= kRateReportIntervalMs) {
    last_report_ms_ = now_ms_;
    MERVO_LOG_DEBUG("Video Consumer Object: %p, Video Consumer Get Frame Fps: %ld, frame->user_frame_rate_: %d",
                    static_cast<void*>(this), static_cast<long>(frames_since_report_), frame->user_frame_rate_);
    frames_since_report_ = 0;
  }
}

void MERVOVideoConsumer::OnVideoFrame(const VideoFrame* frame) {
  // Without callbacks a frame is not even counted, and the conversion is saved.
  if (frame == nullptr || callbacks_.empty()) return;
  const bool engineKind = IsEngineKind(frame->format_);
  if (!engineKind && !KeepFrame(frame)) return;
  if (IsPassedOn(frame->format_)) {
    callbacks_.Deliver(frame);
    return;
  }

  VideoFrame working;
  bool borrowed = false;
  if (!ToI420(frame, &working, &borrowed)) return;
  // The frame is labelled with the rate it was thinned to. A consumer chained behind this one then
  // finds both rates equal and does not thin again.
  working.frame_rate_ = frame->user_frame_rate_;
  working.user_frame_rate_ = frame->user_frame_rate_;
  working.opaque_ = frame->opaque_;
  working.extra_ = frame->extra_;

  RunFilters(frame, &working, borrowed);
  // Mirroring comes after the filters, so they see the picture unmirrored.
  if (mirror_.load() && !Mirror(&working)) return;
  ReportRate(frame);
  // The frame is a local and its pixels are borrowed or in a reused buffer, so a callback must
  // copy what it wants to keep.
  callbacks_.Deliver(&working);
}

}  // namespace mervo
