// Render smoothing of one receive stream: decoded frames wait in a small
// buffer and "IncomingVideoStreamThread" hands each one on at its render
// time minus the expected delay. With smoothing off every frame goes on at
// once on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

class Clock;
class PlatformThread;

class VideoSinkInterface {
 public:
  virtual void OnFrame(const VideoFrame& frame) = 0;

 protected:
  virtual ~VideoSinkInterface() = default;
};

// The buffer: frames in arrival order with their render times.
class VideoRenderFrames {
 public:
  static constexpr size_t kMaxNumberOfFrames = 10;
  // Frames whose render time lies this far in the past or future on arrival
  // are dropped.
  static constexpr int64_t kOldRenderTimestampMs = 500;
  static constexpr int64_t kFutureRenderTimestampMs = 10000;
  static constexpr uint32_t kEventMaxWaitTimeMs = 200;
  static constexpr uint32_t kMaxRenderDelayMs = 500;

  explicit VideoRenderFrames(Clock* clock) : clock_(clock) {}

  // Number of buffered frames, -1 when the frame was dropped.
  int32_t AddFrame(const VideoFrame& frame);
  // The newest frame that is due; the older due frames are dropped.
  std::optional<VideoFrame> FrameToRender();
  // Ms until the oldest frame is due (0 when it is), kEventMaxWaitTimeMs
  // when nothing is buffered.
  uint32_t TimeToNextFrameRelease() const;
  int32_t SetRenderDelay(uint32_t render_delay_ms);
  size_t size() const { return frames_.size(); }
  uint32_t dropped() const { return dropped_; }

 private:
  Clock* const clock_;
  std::list<VideoFrame> frames_;
  uint32_t render_delay_ms_ = 10;
  uint32_t dropped_ = 0;
};

class IncomingVideoStream : public VideoSinkInterface {
 public:
  static constexpr char kThreadName[] = "IncomingVideoStreamThread";

  // event_factory: null for the real events.
  IncomingVideoStream(Clock* clock, uint32_t stream_id, bool disable_prerenderer_smoothing,
                      EventFactory* event_factory = nullptr);
  ~IncomingVideoStream() override;
  IncomingVideoStream(const IncomingVideoStream&) = delete;
  IncomingVideoStream& operator=(const IncomingVideoStream&) = delete;

  // A decoded frame, from the decoding thread.
  void OnFrame(const VideoFrame& frame) override;

  void SetRenderCallback(VideoSinkInterface* render_callback);
  // 0 to 500 ms; -1 outside.
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  // Only while stopped; -1 while running.
  int32_t SetDisablePrerendererSmoothing(bool disable);
  bool prerenderer_smoothing_disabled() const;

  // Starts the render thread unless smoothing is off.
  int32_t Start();
  int32_t Stop();
  bool IsRunning() const;
  bool HasRenderThread() const;
  uint32_t StreamId() const { return stream_id_; }

  // One pass of the render thread: waits for the next due frame (or a new
  // one), hands on what is due. True to be called again.
  bool IncomingVideoStreamProcess();

 private:
  Clock* const clock_;
  const uint32_t stream_id_;
  std::unique_ptr<EventWrapper> deliver_buffer_event_;

  CriticalSection stream_critsect_;  // start, stop, configuration
  CriticalSection thread_critsect_;
  CriticalSection buffer_critsect_;
  bool disable_prerenderer_smoothing_;
  bool running_ = false;
  std::unique_ptr<PlatformThread> incoming_render_thread_;
  VideoSinkInterface* render_callback_ = nullptr;
  VideoRenderFrames render_buffers_;
  uint32_t wait_time_ms_ = VideoRenderFrames::kEventMaxWaitTimeMs;
};

}  // namespace vesmo
