/*
 * Computes when frames are to be decoded and rendered. Arrivals feed the timestamp extrapolator
 * and finished decodes feed the decode-time filter; the target delay is derived from the filter
 * and the configured delays, and the current delay is moved towards it frame by frame.
 * RenderTimeMs adds the current delay to the extrapolated arrival, and MaxWaitingTime works back
 * from a render time to the latest start of decoding. Decode counts gathered along the way are
 * reported as histograms on destruction.
 */
#include "vesmo/modules/video_coding/timing.h"

#include <algorithm>
#include <cmath>

#include "vesmo/branch/modules/video_coding/codec_timer.h"
#include "vesmo/branch/modules/video_coding/timestamp_extrapolator.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {
namespace {

// The RTP clock rate of video.
constexpr int64_t kRtpTicksPerSecond = 90000;

}  // namespace

// The initializers depend on the order in which the members are declared: master_ first, then the
// owned extrapolator, then the pointer to it. A timing with a master copies the master's pointer,
// so arrivals reported to either one serve both.
VCMTiming::VCMTiming(Clock* clock, VCMTiming* master_timing)
    : clock_(clock),
      master_(master_timing == nullptr),
      owned_extrapolator_(master_ ? std::make_unique<TimestampExtrapolator>() : nullptr),
      ts_extrapolator_(master_ ? owned_extrapolator_.get() : master_timing->ts_extrapolator_),
      codec_timer_(std::make_unique<VCMCodecTimer>()) {}

// Reads the clock once frames have been decoded, so the clock must outlive this object.
VCMTiming::~VCMTiming() { UpdateHistograms(); }

void VCMTiming::UpdateHistograms() const {
  CritScope cs(&crit_sect_);
  if (num_decoded_frames_ == 0) return;
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - first_decoded_frame_ms_;
  // Also keeps the division below sound, since elapsed_sec is at least 10 from here on.
  if (elapsed_ms < kMinStatsRunTimeMs) return;
  const int64_t elapsed_sec = elapsed_ms / 1000;
  // The seconds are whole but the quotient is not: 255 frames in 10200 ms give 255 / 10 = 25.5,
  // reported as 26.
  RTC_HISTOGRAM_COUNTS_100(
      "WebRTC.Video.DecodedFramesPerSecond",
      static_cast<int>(std::lround(static_cast<double>(num_decoded_frames_) / static_cast<double>(elapsed_sec))));
  RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DelayedFramesToRenderer",
                           static_cast<int>(num_delayed_decoded_frames_ * 100 / num_decoded_frames_));
  // Without a late frame there is no average to form, so no sample is added.
  if (num_delayed_decoded_frames_ > 0) {
    RTC_HISTOGRAM_COUNTS_1000("WebRTC.Video.DelayedFramesToRenderer_AvgDelayInMs",
                              static_cast<int>(sum_missed_render_deadline_ms_ / num_delayed_decoded_frames_));
  }
}

// The decode statistics and the last decode time are kept, so the histograms cover the time before
// a reset too. With a master, the extrapolator emptied here is the shared one.
void VCMTiming::Reset() {
  CritScope cs(&crit_sect_);
  ts_extrapolator_->Reset();
  codec_timer_ = std::make_unique<VCMCodecTimer>();
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_playout_delay_ms_ = 0;
  jitter_delay_ms_ = 0;
  cur_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
}

void VCMTiming::ResetDecodeTime() {
  CritScope cs(&crit_sect_);
  codec_timer_ = std::make_unique<VCMCodecTimer>();
}

void VCMTiming::set_render_delay(int render_delay_ms) {
  CritScope cs(&crit_sect_);
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(int min_playout_delay_ms) {
  CritScope cs(&crit_sect_);
  min_playout_delay_ms_ = min_playout_delay_ms;
}

void VCMTiming::SetJitterDelay(int jitter_delay_ms) {
  CritScope cs(&crit_sect_);
  // An unchanged value returns before the start-up rule below is reached.
  if (jitter_delay_ms == jitter_delay_ms_) return;
  jitter_delay_ms_ = jitter_delay_ms;
  // Before the first update the delay starts at the jitter delay at once.
  if (cur_delay_ms_ == 0) cur_delay_ms_ = jitter_delay_ms_;
}

// The allowed step grows with the RTP time since the last accepted frame. With a current delay of
// 30, a target of 340 and 90000 ticks passed, the step is 100 ms and the delay becomes 130.
void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
  CritScope cs(&crit_sect_);
  const int target_delay_ms = TargetDelayInternal();
  if (cur_delay_ms_ == 0) {
    cur_delay_ms_ = target_delay_ms;
  } else if (target_delay_ms != cur_delay_ms_) {
    // Modulo 2^32: after a pause the wrap may lie anywhere between the two
    // timestamps, and a previous one left "ahead" would hold the delay for
    // hours. Before any update the count runs forwards from 0.
    const int64_t rtp_ticks = prev_frame_timestamp_ == 0
                                  ? static_cast<int64_t>(frame_timestamp)
                                  : static_cast<int64_t>(static_cast<int32_t>(frame_timestamp - prev_frame_timestamp_));
    // Integer division: 800 ticks allow 0 ms. The return below leaves the previous timestamp
    // alone, so the ticks add up, and at 1000 the delay moves by 1 ms.
    const int64_t max_change_ms = kDelayMaxChangeMsPerS * rtp_ticks / kRtpTicksPerSecond;
    // Under 1 ms of change waits for a later frame; a negative one is
    // reordering.
    if (max_change_ms <= 0) return;
    // The clamp needs a positive limit, which the return above ensures.
    const int64_t delay_diff_ms =
        std::clamp<int64_t>(static_cast<int64_t>(target_delay_ms) - cur_delay_ms_, -max_change_ms, max_change_ms);
    cur_delay_ms_ += static_cast<int>(delay_diff_ms);
  }
  // Also stored when the delay is already at its target, so time spent there doesn't allow a
  // larger step later.
  prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  CritScope cs(&crit_sect_);
  const int target_delay_ms = TargetDelayInternal();
  // Positive when decoding began after the latest start that still met the render time. For render
  // time 1000, render delay 10 and no decode time that start is 990, so beginning at 995 is 5 ms
  // late.
  const int64_t delayed_ms = actual_decode_time_ms - (render_time_ms - RequiredDecodeTimeMs() - render_delay_ms_);
  if (delayed_ms < 0) return;
  if (cur_delay_ms_ + delayed_ms <= target_delay_ms) {
    cur_delay_ms_ += static_cast<int>(delayed_ms);
  } else {
    // Also taken when the current delay is above the target, so a frame exactly on time can bring
    // the delay down.
    cur_delay_ms_ = target_delay_ms;
  }
}

void VCMTiming::StopDecodeTimer(uint32_t /*time_stamp*/, int32_t decode_time_ms, int64_t now_ms,
                                int64_t render_time_ms) {
  CritScope cs(&crit_sect_);
  codec_timer_->AddTiming(decode_time_ms, now_ms);
  last_decode_ms_ = decode_time_ms;
  ++num_decoded_frames_;
  if (num_decoded_frames_ == 1) first_decoded_frame_ms_ = now_ms;
  // What remains until the frame must reach the renderer; exactly 0 still counts as on time.
  const int64_t time_until_rendering_ms = render_time_ms - render_delay_ms_ - now_ms;
  if (time_until_rendering_ms < 0) {
    sum_missed_render_deadline_ms_ += -time_until_rendering_ms;
    ++num_delayed_decoded_frames_;
  }
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  CritScope cs(&crit_sect_);
  ts_extrapolator_->Update(now_ms, time_stamp);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  CritScope cs(&crit_sect_);
  int64_t estimated_complete_time_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  // -1 means there is no estimate yet, so the frame is treated as having arrived now.
  if (estimated_complete_time_ms == -1) estimated_complete_time_ms = now_ms;
  return estimated_complete_time_ms + std::max(cur_delay_ms_, min_playout_delay_ms_);
}

uint32_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  CritScope cs(&crit_sect_);
  const int64_t max_wait_time_ms = render_time_ms - now_ms - RequiredDecodeTimeMs() - render_delay_ms_;
  // A negative wait cast to unsigned would turn into a wait of weeks, hence the 0.
  return max_wait_time_ms < 0 ? 0 : static_cast<uint32_t>(max_wait_time_ms);
}

uint32_t VCMTiming::TargetVideoDelay() const {
  CritScope cs(&crit_sect_);
  return static_cast<uint32_t>(TargetDelayInternal());
}

// One lock covers all seven values, so they belong to the same moment. None of the pointers may be
// null.
void VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                           int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const {
  CritScope cs(&crit_sect_);
  *decode_ms = last_decode_ms_;
  *max_decode_ms = RequiredDecodeTimeMs();
  *current_delay_ms = cur_delay_ms_;
  *target_delay_ms = TargetDelayInternal();
  *jitter_buffer_ms = jitter_delay_ms_;
  *min_playout_delay_ms = min_playout_delay_ms_;
  *render_delay_ms = render_delay_ms_;
}

// Called with the lock held, as is TargetDelayInternal.
int VCMTiming::RequiredDecodeTimeMs() const { return codec_timer_->RequiredDecodeTimeMs(); }

int VCMTiming::TargetDelayInternal() const {
  // A jitter delay of 50, decode time of 20 and render delay of 10 make 80; a minimum playout
  // delay of 200 would replace that sum, not add to it.
  return std::max(min_playout_delay_ms_, jitter_delay_ms_ + RequiredDecodeTimeMs() + render_delay_ms_);
}

}  // namespace vesmo
