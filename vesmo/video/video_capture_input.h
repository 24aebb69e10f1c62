// Between the capturing thread and the encoder thread: stamps each captured
// frame (render time, NTP and RTP time), drops frames whose capture time
// does not move on, and keeps the one frame that waits for the encoder,
// waking the encoder thread through its event.
#ifndef VESMO_VIDEO_VIDEO_CAPTURE_INPUT_H_
#define VESMO_VIDEO_VIDEO_CAPTURE_INPUT_H_

#include <cstdint>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

class Clock;
class EventWrapper;
class OveruseFrameDetector;
class SendStatisticsProxy;

// Shows the local picture; called on the capturing thread.
class VideoRenderer {
 public:
  virtual void RenderFrame(const VideoFrame& video_frame, int time_to_render_ms) = 0;

 protected:
  virtual ~VideoRenderer() = default;
};

class VideoCaptureInput {
 public:
  // Every pointer but the event may be null and must outlive this object;
  // the NTP offset of the clock is measured here, once.
  VideoCaptureInput(EventWrapper* capture_event, VideoRenderer* local_renderer,
                    SendStatisticsProxy* send_stats_proxy, OveruseFrameDetector* overuse_detector, Clock* clock);
  ~VideoCaptureInput();
  VideoCaptureInput(const VideoCaptureInput&) = delete;
  VideoCaptureInput& operator=(const VideoCaptureInput&) = delete;

  // On the capturing thread.
  void IncomingCapturedFrame(const VideoFrame& video_frame);

  // On the encoder thread: the waiting frame, which leaves the slot; false
  // when none waits.
  bool GetVideoFrame(VideoFrame* video_frame);

  // Input frames of this width or height are not reported to the statistics.
  static constexpr int kUnreportedWidth = 1280;
  static constexpr int kUnreportedHeight = 720;
  static constexpr int kMsToRtpTimestamp = 90;

 private:
  Clock* const clock_;
  EventWrapper* const capture_event_;
  VideoRenderer* const local_renderer_;
  SendStatisticsProxy* const stats_proxy_;
  OveruseFrameDetector* const overuse_detector_;
  // The clock's NTP time minus its local time.
  const int64_t delta_ntp_internal_ms_;

  CriticalSection crit_;
  std::unique_ptr<VideoFrame> captured_frame_;  // crit_
  int64_t last_captured_timestamp_ = 0;          // crit_
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_VIDEO_CAPTURE_INPUT_H_
