/*
 * Sender reports tie a stream's RTP timestamps to NTP time, so the capture times of the latest
 * audio and video packets can be compared on one scale and set against their arrival times.
 * ComputeRelativeDelay turns this into a gap in milliseconds, which ComputeDelays takes together
 * with the current playout delays. ComputeDelays smooths the total difference and, once it is
 * large enough, moves the extra delay of one side by a limited step. The average, the extra delays
 * and the last targets persist between calls, so one object serves one pair of streams.
 */
#include "vesmo/branch/video/stream_synchronization.h"

#include <algorithm>
#include <cstdlib>

namespace vesmo {

StreamSynchronization::StreamSynchronization(uint32_t video_primary_ssrc, int audio_channel_id)
    : video_primary_ssrc_(video_primary_ssrc), audio_channel_id_(audio_channel_id) {
  (void)video_primary_ssrc_;
  (void)audio_channel_id_;
}

bool StreamSynchronization::UpdateMeasurements(Measurements* stream, int64_t ntp_ms, uint32_t rtp_timestamp) {
  if (!stream->rtcp.empty() && stream->rtcp.front().ntp_ms == ntp_ms) return false;
  stream->rtcp.push_front({ntp_ms, rtp_timestamp});
  if (stream->rtcp.size() > 2) stream->rtcp.pop_back();
  return true;
}

bool StreamSynchronization::RtpToNtpMs(const std::deque<RtcpMeasurement>& rtcp, uint32_t rtp_timestamp,
                                       int64_t* ntp_ms) {
  // Two reports are needed to derive a tick rate, so a stream has no result until its second
  // distinct one.
  if (rtcp.size() != 2) return false;
  const RtcpMeasurement& newer = rtcp[0];
  const RtcpMeasurement& older = rtcp[1];
  const int64_t ntp_diff = newer.ntp_ms - older.ntp_ms;
  // Unsigned subtraction read as signed survives a timestamp wrap: 84 after 4294967290 gives 90.
  const int64_t rtp_diff = static_cast<int32_t>(newer.rtp_timestamp - older.rtp_timestamp);
  if (ntp_diff <= 0 || rtp_diff <= 0) return false;
  // Reports at 1000 ms / tick 90000 and 2000 ms / tick 180000 give 90 ticks per ms; timestamp
  // 184500 lies 94500 ticks past the older one, so it maps to 2050 ms.
  const double ticks_per_ms = static_cast<double>(rtp_diff) / static_cast<double>(ntp_diff);
  const int64_t offset = static_cast<int32_t>(rtp_timestamp - older.rtp_timestamp);
  *ntp_ms = older.ntp_ms + static_cast<int64_t>(offset / ticks_per_ms + 0.5);
  return true;
}

bool StreamSynchronization::ComputeRelativeDelay(const Measurements& audio_measurement,
                                                 const Measurements& video_measurement, int* relative_delay_ms) {
  int64_t audio_capture_ms = 0;
  int64_t video_capture_ms = 0;
  if (!RtpToNtpMs(audio_measurement.rtcp, audio_measurement.latest_timestamp, &audio_capture_ms)) return false;
  if (!RtpToNtpMs(video_measurement.rtcp, video_measurement.latest_timestamp, &video_capture_ms)) return false;
  // Video in at 1000 ms, audio in at 900 ms and video captured 30 ms later than audio give 100 -
  // 30 = 70.
  const int64_t relative = video_measurement.latest_receive_time_ms - audio_measurement.latest_receive_time_ms -
                           (video_capture_ms - audio_capture_ms);
  if (relative > kMaxDeltaDelayMs || relative < -kMaxDeltaDelayMs) return false;
  *relative_delay_ms = static_cast<int>(relative);
  return true;
}

bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* extra_audio_delay_ms, int* total_video_delay_target_ms) {
  const int current_video_delay_ms = *total_video_delay_target_ms;
  // Positive: video would play later than audio.
  const int current_diff_ms = current_video_delay_ms - current_audio_delay_ms + relative_delay_ms;
  // The old average weighs three to one: from 0, a difference of 200 gives 50, while 119 gives 29
  // and stays within the margin.
  avg_diff_ms_ = ((kFilterLength - 1) * avg_diff_ms_ + current_diff_ms) / kFilterLength;
  if (std::abs(avg_diff_ms_) < kMinDeltaMs) return false;

  // Half the average is corrected, so 50 asks for a step of 25.
  int diff_ms = std::clamp(avg_diff_ms_ / 2, -kMaxChangeMs, kMaxChangeMs);
  // The delays are about to change, so differences measured under the old ones must not count
  // again.
  avg_diff_ms_ = 0;
  // Only one side changes per step.
  if (diff_ms > 0) {
    // Delay added earlier to the late side is taken back before any is added to the other, which
    // keeps the total latency down.
    if (extra_video_delay_ms_ > base_target_delay_ms_) {
      extra_video_delay_ms_ -= diff_ms;
      extra_audio_delay_ms_ = base_target_delay_ms_;
    } else {
      extra_audio_delay_ms_ += diff_ms;
      extra_video_delay_ms_ = base_target_delay_ms_;
    }
  } else {
    if (extra_audio_delay_ms_ > base_target_delay_ms_) {
      extra_audio_delay_ms_ += diff_ms;
      extra_video_delay_ms_ = base_target_delay_ms_;
    } else {
      extra_video_delay_ms_ -= diff_ms;
      extra_audio_delay_ms_ = base_target_delay_ms_;
    }
  }
  extra_video_delay_ms_ = std::max(extra_video_delay_ms_, base_target_delay_ms_);

  // A side without extra delay above the base keeps its last target.
  int new_video_delay_ms =
      extra_video_delay_ms_ > base_target_delay_ms_ ? extra_video_delay_ms_ : last_video_delay_ms_;
  new_video_delay_ms = std::clamp(new_video_delay_ms, base_target_delay_ms_, base_target_delay_ms_ + kMaxDeltaDelayMs);
  int new_audio_delay_ms =
      extra_audio_delay_ms_ > base_target_delay_ms_ ? extra_audio_delay_ms_ : last_audio_delay_ms_;
  new_audio_delay_ms = std::clamp(new_audio_delay_ms, base_target_delay_ms_, base_target_delay_ms_ + kMaxDeltaDelayMs);

  last_video_delay_ms_ = new_video_delay_ms;
  last_audio_delay_ms_ = new_audio_delay_ms;
  *total_video_delay_target_ms = new_video_delay_ms;
  *extra_audio_delay_ms = new_audio_delay_ms;
  return true;
}

void StreamSynchronization::SetTargetBufferingDelay(int target_delay_ms) {
  // Both sides start from the new base.
  extra_audio_delay_ms_ += target_delay_ms - base_target_delay_ms_;
  last_audio_delay_ms_ += target_delay_ms - base_target_delay_ms_;
  extra_video_delay_ms_ += target_delay_ms - base_target_delay_ms_;
  last_video_delay_ms_ += target_delay_ms - base_target_delay_ms_;
  // Updated last, because the shifts above need the old base.
  base_target_delay_ms_ = target_delay_ms;
}

}  // namespace vesmo
