/*
 * Passes decoded frames to a sink, either directly from OnFrame or through a small buffer that a
 * render thread empties. In the buffered case OnFrame stores the frame and may set an event, and
 * each pass of the thread waits on that event, takes the newest due frame and works out its next
 * wait. The stream lock is taken before the thread or buffer lock, and those two are not held
 * together. The render pass does not take the stream lock.
 */
#include "vesmo/branch/video/incoming_video_stream.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

int32_t VideoRenderFrames::AddFrame(const VideoFrame& frame) {
  const int64_t time_now = clock_->TimeInMilliseconds();
  // Drop frames that are far too late or far too early to be shown.
  if (frame.render_time_ms() + kOldRenderTimestampMs < time_now) {
    RTC_LOG(LS_WARNING) << "Too old frame, timestamp=" << frame.timestamp();
    ++dropped_;
    return -1;
  }
  if (frame.render_time_ms() > time_now + kFutureRenderTimestampMs) {
    RTC_LOG(LS_WARNING) << "Frame too long into the future, timestamp=" << frame.timestamp();
    ++dropped_;
    return -1;
  }
  // A full buffer refuses the new frame and keeps the ones it has.
  if (frames_.size() >= kMaxNumberOfFrames) {
    ++dropped_;
    return -1;
  }
  frames_.push_back(frame);
  return static_cast<int32_t>(frames_.size());
}

std::optional<VideoFrame> VideoRenderFrames::FrameToRender() {
  std::optional<VideoFrame> render_frame;
  const int64_t now = clock_->TimeInMilliseconds();
  // Only the front is tested, so a frame waits behind an earlier arrival that is not due yet, even
  // if its own time has come.
  while (!frames_.empty() && frames_.front().render_time_ms() - render_delay_ms_ <= now) {
    if (render_frame) ++dropped_;  // a later frame is due as well
    render_frame = std::move(frames_.front());
    frames_.pop_front();
  }
  return render_frame;
}

uint32_t VideoRenderFrames::TimeToNextFrameRelease() const {
  if (frames_.empty()) return kEventMaxWaitTimeMs;
  const int64_t time_to_release =
      frames_.front().render_time_ms() - render_delay_ms_ - clock_->TimeInMilliseconds();
  // An overdue frame gives a negative value, which would turn into a huge wait if cast to
  // unsigned.
  return time_to_release < 0 ? 0u : static_cast<uint32_t>(time_to_release);
}

int32_t VideoRenderFrames::SetRenderDelay(uint32_t render_delay_ms) {
  if (render_delay_ms > kMaxRenderDelayMs) return -1;
  render_delay_ms_ = render_delay_ms;
  return 0;
}

IncomingVideoStream::IncomingVideoStream(Clock* clock, uint32_t stream_id, bool disable_prerenderer_smoothing,
                                         EventFactory* event_factory)
    : clock_(clock),
      stream_id_(stream_id),
      deliver_buffer_event_(event_factory != nullptr ? event_factory->CreateEvent() : EventWrapper::Create()),
      disable_prerenderer_smoothing_(disable_prerenderer_smoothing),
      render_buffers_(clock) {}

// The render thread runs a method of this object, so it must be joined before the members go away.
IncomingVideoStream::~IncomingVideoStream() { Stop(); }

void IncomingVideoStream::OnFrame(const VideoFrame& frame) {
  // Held for the whole call, so neither Stop nor a change of the smoothing mode can come in
  // halfway through a frame.
  CritScope csS(&stream_critsect_);
  if (!running_) return;
  if (disable_prerenderer_smoothing_) {
    CritScope cs(&thread_critsect_);
    if (render_callback_ != nullptr) render_callback_->OnFrame(frame);
    return;
  }
  CritScope csB(&buffer_critsect_);
  // A result of 1 means the buffer was empty and the thread may be in its longest wait. With more
  // frames it already has a wait time based on the front frame, so no wake-up is needed.
  if (render_buffers_.AddFrame(frame) == 1) deliver_buffer_event_->Set();
}

void IncomingVideoStream::SetRenderCallback(VideoSinkInterface* render_callback) {
  // The sink is called under this same lock, so once this returns on another thread, no call to
  // the previous sink is still running.
  CritScope cs(&thread_critsect_);
  render_callback_ = render_callback;
}

int32_t IncomingVideoStream::SetExpectedRenderDelay(int32_t delay_ms) {
  if (delay_ms < 0) return -1;
  CritScope csS(&stream_critsect_);
  CritScope cs(&buffer_critsect_);
  return render_buffers_.SetRenderDelay(static_cast<uint32_t>(delay_ms));
}

int32_t IncomingVideoStream::SetDisablePrerendererSmoothing(bool disable) {
  CritScope csS(&stream_critsect_);
  if (running_) return -1;
  disable_prerenderer_smoothing_ = disable;
  return 0;
}

bool IncomingVideoStream::prerenderer_smoothing_disabled() const {
  CritScope csS(&stream_critsect_);
  return disable_prerenderer_smoothing_;
}

int32_t IncomingVideoStream::Start() {
  CritScope csS(&stream_critsect_);
  if (running_) return 0;
  if (!disable_prerenderer_smoothing_) {
    CritScope csT(&thread_critsect_);
    incoming_render_thread_ =
        std::make_unique<PlatformThread>([this] { return IncomingVideoStreamProcess(); }, kThreadName);
    incoming_render_thread_->Start();
    // Best effort: a refusal is logged by the thread and changes nothing else.
    incoming_render_thread_->SetPriority(kRealtimePriority);
  }
  running_ = true;
  return 0;
}

int32_t IncomingVideoStream::Stop() {
  std::unique_ptr<PlatformThread> thread;
  {
    CritScope csS(&stream_critsect_);
    if (!running_) return 0;
    // Cleared first, so OnFrame adds nothing more while the thread is being joined.
    running_ = false;
    CritScope csT(&thread_critsect_);
    thread = std::move(incoming_render_thread_);
  }
  if (thread) {
    // Joined outside the locks, which the render pass takes; the event wakes
    // a pass that waits for the next frame.
    deliver_buffer_event_->Set();
    thread->Stop();
  }
  {
    CritScope cs(&buffer_critsect_);
    while (render_buffers_.FrameToRender()) {
    }
  }
  return 0;
}

bool IncomingVideoStream::IsRunning() const {
  CritScope csS(&stream_critsect_);
  return running_;
}

bool IncomingVideoStream::HasRenderThread() const {
  CritScope csT(&thread_critsect_);
  return incoming_render_thread_ != nullptr;
}

bool IncomingVideoStream::IncomingVideoStreamProcess() {
  // The wait time comes from the previous pass, and 200 ms applies to the first. A timeout is a
  // normal result and goes on to look for due frames.
  if (deliver_buffer_event_->Wait(wait_time_ms_) == kEventError) return false;
  std::optional<VideoFrame> frame;
  {
    CritScope cs(&buffer_critsect_);
    frame = render_buffers_.FrameToRender();
    // Capped at 200 ms: with a frame due in 5000 ms the thread still looks again every 200 ms, and
    // so picks up a changed render delay.
    wait_time_ms_ = std::min(render_buffers_.TimeToNextFrameRelease(), VideoRenderFrames::kEventMaxWaitTimeMs);
  }
  if (frame) {
    // The buffer lock is already released here, so a slow sink does not keep OnFrame from
    // buffering new frames.
    CritScope cs(&thread_critsect_);
    if (render_callback_ != nullptr) render_callback_->OnFrame(*frame);
  }
  return true;
}

}  // namespace vesmo
