/*
 * Takes decoded I420 frames to a window. MacRenderSink keeps the media state and passes each
 * operation to MacRenderTransfer, which rotates, mirrors and, in fill mode, crops and scales the
 * frame on the CPU before its typer displays it. The window size and the render parameters sit in
 * a WindowState with its own mutex, shared with queued blocks and the size callback so that these
 * can outlive the transfer. The conversion buffers have no lock of their own; the sink's
 * state_mutex_, held in OnFrame, keeps frames from using them at the same time.
 */
#include "mervo/modules/sink/mac/mac_render_sink.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "platform/dispatch/main_queue.h"

#include <QPointer>
#include <QWidget>

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <new>

namespace mervo {

namespace {
constexpr int32_t kStateError = -120002;
constexpr int32_t kStopError = -120052;
// Returned when there is no typer; the sink treats every result other than 0 as a failure.
constexpr int32_t kNoHost = -1;
constexpr int32_t kFitMode = 1;
constexpr int32_t kMirrorOn = 1;

// Counts clockwise quarter turns; a value outside 1 to 3 shows the frame unrotated.
libyuv::RotationMode rotationMode(int32_t rotation) {
  switch (rotation) {
    case 1:
      return libyuv::kRotate90;
    case 2:
      return libyuv::kRotate180;
    case 3:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}
}  // namespace

// ---- MacRenderTransfer -----------------------------------------------------

MacRenderTransfer::MacRenderTransfer() : state_(std::make_shared<WindowState>()) {
  MERVO_LOG_INFO("[Mac] RenderTransfer::MacRenderTransfer %p", static_cast<void*>(this));
  typer_ = std::make_shared<NqMacRenderTyper>();
  allocateBuffers();
}

// A null typer is accepted: start, stop, pause and resume then return kNoHost, and frames are
// dropped.
MacRenderTransfer::MacRenderTransfer(std::shared_ptr<NqMacRenderTyper> typer)
    : state_(std::make_shared<WindowState>()) {
  MERVO_LOG_INFO("[Mac] RenderTransfer::MacRenderTransfer %p", static_cast<void*>(this));
  typer_ = std::move(typer);
  allocateBuffers();
}

MacRenderTransfer::~MacRenderTransfer() {
  MERVO_LOG_INFO("[Mac] RenderTransfer::~MacRenderTransfer in");
  rotate_buffer_.reset();
  mirror_buffer_.reset();
  scale_buffer_.reset();
  if (typer_) {
    // The callback is cleared under the typer's lock, since the typer is shared and may live on
    // after this reference is dropped.
    typer_->lock();
    typer_->setCallBack(nullptr);
    typer_->unlock();
    typer_.reset();
  }
  MERVO_LOG_INFO("[Mac] RenderTransfer::~MacRenderTransfer out");
}

// Allocates up front so that frames within kBufferBytes need no allocation later. A failure here
// is not fatal, because reserve is called again when a frame needs the buffer.
void MacRenderTransfer::allocateBuffers() {
  reserve(rotate_buffer_, rotate_capacity_, kBufferBytes);
  reserve(mirror_buffer_, mirror_capacity_, kBufferBytes);
  reserve(scale_buffer_, scale_capacity_, kBufferBytes);
}

// Grows a buffer but never shrinks it, and does not keep the old contents. If the allocation
// fails, the old buffer is gone as well and the capacity is 0, so the caller drops its frame and
// the next one tries again.
bool MacRenderTransfer::reserve(std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, size_t bytes) {
  if (buffer && capacity >= bytes) return true;
  buffer.reset(new (std::nothrow) uint8_t[bytes]);
  capacity = buffer ? bytes : 0;
  return buffer != nullptr;
}

int32_t MacRenderTransfer::render_Start() {
  MERVO_LOG_INFO("[Mac] MacRenderTransfer::render_Start");
  return typer_ ? typer_->start() : kNoHost;
}

int32_t MacRenderTransfer::render_Stop() {
  MERVO_LOG_INFO("[Mac] RenderTransfer::render_Stop %p", static_cast<void*>(this));
  return typer_ ? typer_->stop() : kNoHost;
}

int32_t MacRenderTransfer::render_Pause() {
  MERVO_LOG_INFO("[Mac] RenderTransfer::render_Pause");
  return typer_ ? typer_->pause() : kNoHost;
}

int32_t MacRenderTransfer::render_Resume() {
  MERVO_LOG_INFO("[Mac] RenderTransfer::render_Resume");
  return typer_ ? typer_->resume() : kNoHost;
}

// Static, so a queued call needs only the shared state and not a live transfer. Fractions are cut
// off, and sizes below 2 become 1: a null window's 0x0 is stored as 1x1.
void MacRenderTransfer::applyWindowSize(WindowState& state, uint64_t binding, double width, double height) {
  const auto vwidth = static_cast<int32_t>(width);
  const auto vheight = static_cast<int32_t>(height);
  std::lock_guard<std::mutex> guard(state.mutex);
  // A later binding has already set its own size.
  if (binding != state.binding_) return;
  MERVO_LOG_INFO("[Mac] render_SetRenderWindow vwidth = %d, vheight = %d", vwidth, vheight);
  state.win_width_ = vwidth < 2 ? 1 : vwidth;
  state.win_height_ = vheight < 2 ? 1 : vheight;
  MERVO_LOG_INFO("[Mac] render_SetRenderWindow win_width_ = %d, win_height_ = %d", state.win_width_,
                 state.win_height_);
}

void MacRenderTransfer::render_SetRenderWindow(void* view) {
  auto* widget = static_cast<QWidget*>(view);
  const QPointer<QWidget> held(widget);
  uint64_t binding = 0;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Numbers each call so that a late size read can be told from a current one. If call 1 queues
    // its read and call 2 then binds another window, the queued block arrives with 1, finds 2 and
    // leaves the size alone.
    binding = ++state_->binding_;
  }
  // The widget's size is read on the GUI thread; from another thread the
  // read is queued and the frames meanwhile keep the previous size.
  if (!widget) {
    applyWindowSize(*state_, binding, 0, 0);
  } else if (platform::dispatch::isMainThread()) {
    applyWindowSize(*state_, binding, widget->width(), widget->height());
  } else {
    // The block holds the state by shared pointer and the widget by QPointer, because either the
    // transfer or the widget may be gone when it runs. A destroyed widget counts as 0x0.
    platform::dispatch::performOnMain([state = state_, held, binding] {
      applyWindowSize(*state, binding, held ? held->width() : 0, held ? held->height() : 0);
    });
  }
  // The size has been refreshed by now, so passing the same window again still updates it; only
  // the rebinding is skipped. The same address is bound again if boundView_ has become null.
  if (view == view_ && (!view || boundView_)) return;
  view_ = view;
  boundView_ = widget;
  if (!typer_) return;
  typer_->setSinkView(widget);
  installSizeCallback();
}

void MacRenderTransfer::installSizeCallback() {
  typer_->lock();
  // Captures the shared state instead of this, so a late call cannot reach a destroyed transfer.
  // Sizes are stored here without the lower limit of 1, so a view shrunk to 0 makes render_Frame
  // drop frames until it grows.
  typer_->setCallBack([state = state_](double width, double height) {
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    std::lock_guard<std::mutex> guard(state->mutex);
    if (w != state->win_width_ || h != state->win_height_) {
      state->win_width_ = w;
      state->win_height_ = h;
    }
  });
  typer_->unlock();
}

void MacRenderTransfer::render_SetRenderParams(const MERVORenderParams& params) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->params_ = params;
  }
  // The colour space goes straight to the typer, outside the lock; rotation, mirroring and fill
  // mode are picked up by the next frame from the state.
  if (typer_) typer_->setColorSpace(params.colorSpace);
}

MERVORenderParams MacRenderTransfer::params() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->params_;
}

int32_t MacRenderTransfer::winWidth() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->win_width_;
}

int32_t MacRenderTransfer::winHeight() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->win_height_;
}

void MacRenderTransfer::render_Frame(const VideoFrame* frame) {
  if (!typer_ || !frame) return;
  // Only I420 is shown; nothing else is read as I420.
  if (frame->format_ != kVideoFormatI420) return;
  const int32_t W = frame->width_;
  const int32_t H = frame->height_;
  if (!frame->data_ || W <= 0 || H <= 0) return;
  // The standard layout, odd sizes included: chroma (W+1)/2 x (H+1)/2.
  const int32_t srcChromaStride = (W + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(W) * static_cast<size_t>(H);
  const size_t chromaBytes = static_cast<size_t>(srcChromaStride) * static_cast<size_t>((H + 1) / 2);
  // The sign is tested first, because a negative length cast to size_t would look huge. A 5x3
  // frame needs 15 luma bytes and two chroma planes of 3x2, 27 bytes in all.
  if (frame->length_ < 0 || static_cast<size_t>(frame->length_) < lumaBytes + 2 * chromaBytes) return;
  // Odd sizes are cropped to even ones here, so every chroma stride below
  // is exactly half the width.
  const int32_t evenW = W & ~1;
  const int32_t evenH = H & ~1;
  // 5x3 has become 4x2 by now, but a frame one pixel wide or high is cut to 0 and cannot be shown.
  if (evenW == 0 || evenH == 0) return;

  MERVORenderParams params;
  int32_t winWidth = 0;
  int32_t winHeight = 0;
  {
    // Copies everything under one lock, so the frame sees a consistent set and the pixel work
    // below does not block the setters.
    std::lock_guard<std::mutex> guard(state_->mutex);
    params = state_->params_;
    winWidth = state_->win_width_;
    winHeight = state_->win_height_;
  }
  if (winWidth < 1 || winHeight < 1) return;

  const libyuv::RotationMode mode = rotationMode(params.rotation);
  const bool quarterTurn = mode == libyuv::kRotate90 || mode == libyuv::kRotate270;
  // A quarter turn swaps the sides: 1280x720 turned by 90 degrees comes out as 720x1280.
  const int32_t outW = quarterTurn ? evenH : evenW;
  const int32_t outH = quarterTurn ? evenW : evenH;
  // Both sides are even, so the divisions by 2 and 4 below are exact: 1280x720 has 921,600 luma
  // bytes, 230,400 in each chroma plane and 1,382,400 together.
  const size_t outLuma = static_cast<size_t>(outW) * static_cast<size_t>(outH);
  const size_t outBytes = outLuma * 3 / 2;

  const uint8_t* y = frame->data_;
  // The plane offsets use the uncropped sizes, since they describe the incoming buffer.
  const uint8_t* u = y + lumaBytes;
  const uint8_t* v = u + chromaBytes;
  int32_t yStride = W;
  int32_t cStride = srcChromaStride;
  bool copied = false;

  // Odd sizes take this path even without a rotation. I420Rotate then acts as a copy that reads
  // with the source's strides but only evenW x evenH pixels, which leaves out the last column or
  // row.
  if (mode != libyuv::kRotate0 || evenW != W || evenH != H) {
    if (!reserve(rotate_buffer_, rotate_capacity_, outBytes)) return;
    uint8_t* dy = rotate_buffer_.get();
    uint8_t* du = dy + outLuma;
    uint8_t* dv = du + outLuma / 4;
    libyuv::I420Rotate(y, yStride, u, cStride, v, cStride, dy, outW, du, outW / 2, dv, outW / 2, evenW, evenH, mode);
    y = dy;
    u = du;
    v = dv;
    yStride = outW;
    cStride = outW / 2;
    copied = true;
  }

  // Runs after the rotation, so left and right are swapped as seen on screen. The input may
  // already be rotate_buffer_, which is why the mirror has a buffer of its own.
  if (params.mirrorType == kMirrorOn) {
    if (!reserve(mirror_buffer_, mirror_capacity_, outBytes)) return;
    uint8_t* dy = mirror_buffer_.get();
    uint8_t* du = dy + outLuma;
    uint8_t* dv = du + outLuma / 4;
    libyuv::I420Mirror(y, yStride, u, cStride, v, cStride, dy, outW, du, outW / 2, dv, outW / 2, outW, outH);
    y = dy;
    u = du;
    v = dv;
    yStride = outW;
    cStride = outW / 2;
    copied = true;
  }

  if (params.fillMode != kFitMode) {
    // Rounds up to a multiple of 4 that is 1 to 4 larger than the window: both 640 and 642 give
    // 644. The chroma strides and the quarter-size planes are then whole numbers.
    const int32_t dstW = (winWidth & ~3) + 4;
    const int32_t dstH = (winHeight & ~3) + 4;
    // Finds the largest part of the picture with the target's shape, in 64 bits so the products
    // cannot overflow. For 1280x720 in a 640x480 window the target is 644x484: the width is 644 *
    // 720 / 484 = 958, and the height would be 961 but is limited to 720.
    const auto cropW = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(dstW) * outH / dstH, static_cast<int64_t>(outW)));
    const auto cropH = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(dstH) * outW / dstW, static_cast<int64_t>(outH)));
    // Extreme shapes can round to nothing: a picture 2 high in a window 1 wide and 480 high gives
    // 4 * 2 / 484 = 0.
    if (cropW < 1 || cropH < 1) return;
    // The crop is centred and its offset made even, so that half of it is a whole chroma sample.
    // With 1280 and 958 the offset 161 becomes 160, and chroma starts at 80.
    const int32_t cropX = ((outW - cropW) / 2) & ~1;
    const int32_t cropY = ((outH - cropH) / 2) & ~1;
    const size_t dstLuma = static_cast<size_t>(dstW) * static_cast<size_t>(dstH);
    const size_t dstBytes = dstLuma * 3 / 2;
    if (!reserve(scale_buffer_, scale_capacity_, dstBytes)) return;
    uint8_t* dy = scale_buffer_.get();
    uint8_t* du = dy + dstLuma;
    uint8_t* dv = du + dstLuma / 4;
    libyuv::I420Scale(y + static_cast<size_t>(cropY) * yStride + cropX, yStride,
                      u + static_cast<size_t>(cropY / 2) * cStride + cropX / 2, cStride,
                      v + static_cast<size_t>(cropY / 2) * cStride + cropX / 2, cStride, cropW, cropH, dy, dstW, du,
                      dstW / 2, dv, dstW / 2, dstW, dstH, libyuv::kFilterBilinear);
    typer_->displayI420(dy, dstW, dstH, static_cast<int32_t>(dstBytes));
    return;
  }

  // Fit: the view letterboxes. Untouched frames go on without a copy.
  if (!copied) {
    typer_->displayI420(frame->data_, W, H, frame->length_);
    return;
  }
  // y is the start of the last buffer written, where the three planes lie back to back, so one
  // pointer and the total size describe the whole picture.
  typer_->displayI420(y, outW, outH, static_cast<int32_t>(outBytes));
}

// ---- MacRenderSink ---------------------------------------------------------

MacRenderSink::MacRenderSink() {
  MERVO_LOG_INFO("[Mac] RenderSink::MacRenderSink %p", static_cast<void*>(this));
  transfer_ = std::make_unique<MacRenderTransfer>();
}

// The transfer must not be null, since the operations use it without a check.
MacRenderSink::MacRenderSink(std::unique_ptr<MacRenderTransfer> transfer) {
  MERVO_LOG_INFO("[Mac] RenderSink::MacRenderSink %p", static_cast<void*>(this));
  transfer_ = std::move(transfer);
}

MacRenderSink::~MacRenderSink() {
  MERVO_LOG_INFO("[Mac] RenderSink::~MacRenderSink in %p", static_cast<void*>(this));
  transfer_.reset();
  MERVO_LOG_INFO("[Mac] RenderSink::~MacRenderSink out %p", static_cast<void*>(this));
}

// The lock is held from the first state change to the last, so no frame is drawn in between. If
// changeState refuses, a sink that is already started reports success and any other state is an
// error.
Status MacRenderSink::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] RenderSink::Start %p", static_cast<void*>(this));
  if (!changeState(MediaState::Starting)) {
    if (getState() == MediaState::Started) {
      MERVO_LOG_INFO("MacRenderSink has started, ignore this operation");
      return Status::OK();
    }
    return Status(kStateError, "MacRenderSink::Start error");
  }
  if (transfer_->render_Start() != 0) {
    MERVO_LOG_INFO("[Mac] RenderSink::Start failed %p", static_cast<void*>(this));
    changeState(MediaState::Started);
    return Status(kStateError, "MacRenderSink Start error");
  }
  MERVO_LOG_INFO("[Mac] RenderSink::Start success %p", static_cast<void*>(this));
  changeState(MediaState::Started);
  return Status::OK();
}

Status MacRenderSink::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] RenderSink::Stop %p", static_cast<void*>(this));
  if (!changeState(MediaState::Stopping)) {
    if (getState() == MediaState::Stopped) {
      MERVO_LOG_INFO("MacRenderSink has stopped, ignore this operation");
      return Status::OK();
    }
    return Status(kStateError, "MacRenderSink::Stop error");
  }
  if (transfer_->render_Stop() != 0) {
    MERVO_LOG_INFO("[Mac] RenderSink::Stop fail %p", static_cast<void*>(this));
    changeState(MediaState::Stopped);
    // A failed stop has a code of its own, while a refused state change returns kStateError.
    return Status(kStopError, "MacRenderSink stoped error");
  }
  MERVO_LOG_INFO("[Mac] RenderSink::Stop success %p", static_cast<void*>(this));
  changeState(MediaState::Stopped);
  return Status::OK();
}

Status MacRenderSink::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] RenderSink::Pause %p", static_cast<void*>(this));
  if (!changeState(MediaState::Pausing)) {
    if (getState() == MediaState::Pased) {
      MERVO_LOG_INFO("MacRenderSink has paused, ignore this operation");
      return Status::OK();
    }
    return Status(kStateError, "MacRenderSink Pause error");
  }
  if (transfer_->render_Pause() != 0) {
    MERVO_LOG_INFO("[Mac] RenderSink::Pause fail %p", static_cast<void*>(this));
    changeState(MediaState::Pased);
    return Status(kStateError, "MacRenderSink pause error");
  }
  MERVO_LOG_INFO("[Mac] RenderSink::Pause success  %p", static_cast<void*>(this));
  changeState(MediaState::Pased);
  return Status::OK();
}

Status MacRenderSink::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] RenderSink::Resume %p", static_cast<void*>(this));
  // Unlike the other operations, Resume has no shortcut for a sink that is already running: a
  // refused change is an error in every state.
  if (!changeState(MediaState::Resuming)) return Status(kStateError, "MacRenderSink::Resume error");
  if (transfer_->render_Resume() != 0) {
    MERVO_LOG_INFO("[Mac] RenderSink::Resume fail %p", static_cast<void*>(this));
    changeState(MediaState::Started);
    return Status(kStateError, "MacRenderSink resume error");
  }
  MERVO_LOG_INFO("[Mac] RenderSink::Resume success %p", static_cast<void*>(this));
  changeState(MediaState::Started);
  return Status::OK();
}

void MacRenderSink::OnFrame(const VideoFrame* frame) {
  // Shares the lock with Start, Stop, Pause and Resume, so a frame waits for them and they wait
  // for a frame being converted. The state itself is not consulted here.
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  transfer_->render_Frame(frame);
}

void MacRenderSink::SetRenderWindow(void* view) {
  MERVO_LOG_INFO("[Mac] RenderSink::SetRenderWindow %p", view);
  // A mutex apart from state_mutex_, so binding a window does not have to wait for the lock that
  // OnFrame holds during a conversion.
  std::lock_guard<std::mutex> lock(window_mutex_);
  transfer_->render_SetRenderWindow(view);
}

void MacRenderSink::SetRenderParams(const MERVORenderParams& params) {
  MERVO_LOG_INFO("[Mac] RenderSink::SetRenderParams rotation:%d fillMode:%d", params.rotation, params.fillMode);
  // Takes neither of the sink's locks; the transfer guards the parameters itself, and a frame that
  // has already copied them finishes with the old ones.
  transfer_->render_SetRenderParams(params);
}

}  // namespace mervo
