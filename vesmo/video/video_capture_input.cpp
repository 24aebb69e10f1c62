/*
 * A captured frame is first shown and counted as it came, then stamped on a copy, and last
 * compared with the newest accepted capture time and stored under the lock. The encoder thread
 * empties the slot through GetVideoFrame after the event wakes it.
 */
#include "vesmo/video/video_capture_input.h"

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/video/overuse_frame_detector.h"
#include "vesmo/branch/video/send_statistics_proxy.h"

namespace vesmo {

VideoCaptureInput::VideoCaptureInput(EventWrapper* capture_event, VideoRenderer* local_renderer,
                                     SendStatisticsProxy* send_stats_proxy, OveruseFrameDetector* overuse_detector,
                                     Clock* clock)
    : clock_(clock),
      capture_event_(capture_event),
      local_renderer_(local_renderer),
      stats_proxy_(send_stats_proxy),
      overuse_detector_(overuse_detector),
      delta_ntp_internal_ms_(clock->CurrentNtpInMilliseconds() - clock->TimeInMilliseconds()) {}

VideoCaptureInput::~VideoCaptureInput() = default;

void VideoCaptureInput::IncomingCapturedFrame(const VideoFrame& video_frame) {
  // Runs ahead of the capture time check, so a frame dropped below is still shown.
  if (local_renderer_) local_renderer_->RenderFrame(video_frame, 0);

  // One matching side is enough: 1280x480 and 640x720 both go unreported.
  if (stats_proxy_ && video_frame.width() != kUnreportedWidth && video_frame.height() != kUnreportedHeight) {
    stats_proxy_->OnIncomingFrame(video_frame.width(), video_frame.height());
  }

  // A copy shares the picture and the encoded bytes and keeps the
  // pre-encoded marker and the capturer's attribute.
  VideoFrame incoming_frame = video_frame;
  const int64_t current_time = clock_->TimeInMilliseconds();
  incoming_frame.set_render_time_ms(current_time);

  if (video_frame.is_pre_encoded() && video_frame.timestamp() != 0) {
    // The encoded bytes were stamped by their producer.
    incoming_frame.set_ntp_time_ms(current_time + delta_ntp_internal_ms_);
  } else {
    int64_t capture_ntp_time_ms;
    if (video_frame.ntp_time_ms() != 0) {
      capture_ntp_time_ms = video_frame.ntp_time_ms();
    } else if (video_frame.render_time_ms() != 0) {
      // The render time is on the local clock; the offset moves it to NTP time.
      capture_ntp_time_ms = video_frame.render_time_ms() + delta_ntp_internal_ms_;
    } else {
      capture_ntp_time_ms = current_time + delta_ntp_internal_ms_;
    }
    incoming_frame.set_ntp_time_ms(capture_ntp_time_ms);
    // Unsigned arithmetic wraps modulo 2^32, as RTP timestamps do. An NTP time of 5000 ms gives
    // 450000, and 33 ms more adds 2970.
    incoming_frame.set_timestamp(kMsToRtpTimestamp * static_cast<uint32_t>(capture_ntp_time_ms));
  }

  CritScope lock(&crit_);
  if (incoming_frame.ntp_time_ms() <= last_captured_timestamp_) {
    // Two frames of one capture time cannot both be sent.
    RTC_LOG(LS_WARNING) << "Same/old NTP timestamp (" << incoming_frame.ntp_time_ms()
                        << " <= " << last_captured_timestamp_ << ") for incoming frame. Dropping.";
    return;
  }
  // Replaces a frame the encoder has not fetched yet.
  captured_frame_ = std::make_unique<VideoFrame>(incoming_frame);
  last_captured_timestamp_ = incoming_frame.ntp_time_ms();

  if (overuse_detector_) overuse_detector_->FrameCaptured(*captured_frame_);

  capture_event_->Set();
}

bool VideoCaptureInput::GetVideoFrame(VideoFrame* video_frame) {
  CritScope lock(&crit_);
  if (!captured_frame_) return false;
  *video_frame = *captured_frame_;
  // Emptying the slot hands each frame out once.
  captured_frame_.reset();
  return true;
}

}  // namespace vesmo
