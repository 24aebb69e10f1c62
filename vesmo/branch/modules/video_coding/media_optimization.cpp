/*
 * Three flows meet here: bandwidth updates set the video target, incoming frames are counted and
 * either dropped or let through, and encoded images are recorded as sent. All three feed the same
 * frame dropper, which gets its rates from the first, leaks on the second and fills on the third.
 * The public calls take crit_ and the private helpers expect it to be held already. Suspension is
 * decided when a new target arrives and takes effect on the next incoming frame.
 */
#include "vesmo/branch/modules/video_coding/media_optimization.h"

#include <algorithm>

namespace vesmo {
namespace media_optimization {

// The clock is borrowed and must outlive this object. Reset is needed even on a new object,
// because the frame history starts as zeros and a zero would count as a real arrival time.
MediaOptimization::MediaOptimization(Clock* clock) : clock_(clock) { Reset(); }

MediaOptimization::~MediaOptimization() = default;

// The suspension settings, the suspended flag and enable_qm_ keep their values through a reset.
void MediaOptimization::Reset() {
  CritScope lock(&crit_);
  SetEncodingDataInternal(0, 0, 0);
  // A negative time marks an unused slot, where the rate calculation stops.
  incoming_frame_times_.fill(-1);
  incoming_frame_rate_ = 0.0f;
  frame_dropper_.Reset();
  frame_dropper_.SetRates(0, 0);
  protection_method_ = kNone;
  video_target_bitrate_ = 0;
  encoded_frame_samples_.clear();
}

void MediaOptimization::SetEncodingData(VideoCodecType /*send_codec_type*/, int32_t max_bit_rate,
                                        uint32_t target_bitrate, uint16_t /*width*/, uint16_t /*height*/,
                                        uint32_t frame_rate, int /*num_temporal_layers*/, int32_t /*mtu*/) {
  CritScope lock(&crit_);
  SetEncodingDataInternal(max_bit_rate, target_bitrate, frame_rate);
}

// Kept apart from the public call because Reset needs it while already holding crit_. The target
// goes to the dropper only; video_target_bitrate_ changes with the next SetTargetRates.
void MediaOptimization::SetEncodingDataInternal(int32_t max_bit_rate, uint32_t target_bitrate,
                                                uint32_t frame_rate) {
  max_bit_rate_ = max_bit_rate;
  // A new codec starts with an empty bucket at its start rate.
  frame_dropper_.Reset();
  // The dropper works in kbit/s, so 500000 bit/s is passed as 500.
  frame_dropper_.SetRates(static_cast<float>(target_bitrate) / 1000.0f, static_cast<float>(frame_rate));
}

uint32_t MediaOptimization::SetTargetRates(uint32_t target_bitrate, uint8_t /*fraction_lost*/,
                                           int64_t /*round_trip_time_ms*/, VCMProtectionCallback* protection_callback,
                                           VCMQMSettingsCallback* /*qmsettings_callback*/) {
  CritScope lock(&crit_);

  // Protection costs what it was measured to cost over the last second,
  // relative to what was sent. There are no FEC tables, so FEC is never
  // asked for and the cost is in practice the retransmissions.
  double protection_overhead = 0.0;
  if (protection_method_ != kNone && protection_callback != nullptr) {
    FecProtectionParams delta_params;
    FecProtectionParams key_params;
    delta_params.max_fec_frames = 1;
    key_params.max_fec_frames = 1;
    uint32_t sent_video_rate_bps = 0;
    uint32_t sent_nack_rate_bps = 0;
    uint32_t sent_fec_rate_bps = 0;
    protection_callback->ProtectionRequest(&delta_params, &key_params, &sent_video_rate_bps, &sent_nack_rate_bps,
                                           &sent_fec_rate_bps);
    // Summed in 64 bits, since three 32-bit rates can exceed 32 bits.
    const uint64_t sent_total = static_cast<uint64_t>(sent_video_rate_bps) + sent_nack_rate_bps + sent_fec_rate_bps;
    // With nothing sent yet there is no share to compute; the overhead stays 0 and a division by
    // zero is avoided. For 800000 video and 200000 retransmitted the share is 0.2.
    if (sent_total > 0) {
      protection_overhead =
          static_cast<double>(static_cast<uint64_t>(sent_nack_rate_bps) + sent_fec_rate_bps) / sent_total;
    }
    protection_overhead = std::min(protection_overhead, static_cast<double>(kMaxProtectionOverhead));
  }

  // Adding 0.5 rounds to the nearest bit/s, so a product a hair under 800000 does not become
  // 799999.
  uint64_t video_target =
      static_cast<uint64_t>(static_cast<double>(target_bitrate) * (1.0 - protection_overhead) + 0.5);
  // The cap applies to what is left after protection, not to the whole target.
  if (max_bit_rate_ > 0 && video_target > static_cast<uint64_t>(max_bit_rate_)) video_target = max_bit_rate_;
  video_target_bitrate_ = static_cast<uint32_t>(video_target);

  frame_dropper_.SetRates(static_cast<float>(video_target_bitrate_) / 1000.0f, incoming_frame_rate_);
  // Must follow the store to video_target_bitrate_, which this check reads.
  CheckSuspendConditions();
  return video_target_bitrate_;
}

void MediaOptimization::SetProtectionMethod(VCMProtectionMethodEnum method) {
  CritScope lock(&crit_);
  protection_method_ = method;
}

void MediaOptimization::EnableQM(bool enable) {
  CritScope lock(&crit_);
  enable_qm_ = enable;
}

void MediaOptimization::EnableFrameDropper(bool enable) {
  CritScope lock(&crit_);
  frame_dropper_.Enable(enable);
}

// Starts out as not suspended, whatever the current target is; the next SetTargetRates makes the
// first decision.
void MediaOptimization::SuspendBelowMinBitrate(int threshold_bps, int window_bps) {
  CritScope lock(&crit_);
  suspension_threshold_bps_ = threshold_bps;
  suspension_window_bps_ = window_bps;
  suspension_enabled_ = true;
  video_suspended_ = false;
}

bool MediaOptimization::IsVideoSuspended() const {
  CritScope lock(&crit_);
  return video_suspended_;
}

// Between the threshold and threshold plus window the present state is kept, so a target hovering
// around the threshold does not switch the video on and off. The sums are done in 64 bits so that
// threshold plus window cannot overflow an int.
void MediaOptimization::CheckSuspendConditions() {
  if (!suspension_enabled_) return;
  const int64_t target = video_target_bitrate_;
  if (!video_suspended_) {
    if (target < suspension_threshold_bps_) video_suspended_ = true;
  } else if (target > static_cast<int64_t>(suspension_threshold_bps_) + suspension_window_bps_) {
    video_suspended_ = false;
  }
}

bool MediaOptimization::DropFrame() {
  CritScope lock(&crit_);
  // The arrival is counted first, so the leak below uses a rate that includes this frame.
  UpdateIncomingFrameRate(clock_->TimeInMilliseconds());
  frame_dropper_.Leak(InputFrameRateInternal());
  // Checked only after counting and leaking, so that the input rate and the bucket stay current
  // while the video is suspended.
  if (video_suspended_) return true;
  return frame_dropper_.DropFrame();
}

void MediaOptimization::UpdateContentData(const VideoContentMetrics* content_metrics) {
  CritScope lock(&crit_);
  // Quality-mode selection only runs on content metrics; without them it is
  // off. With them it stays idle: nothing here resizes or slows the source.
  if (content_metrics == nullptr) enable_qm_ = false;
}

int32_t MediaOptimization::UpdateWithEncodedData(const EncodedImage& encoded_image) {
  CritScope lock(&crit_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Only the newest sample is compared below, so the images of one frame must arrive one after
  // another to be merged.
  PurgeOldFrameSamples(now_ms);
  // Images of one input frame (simulcast, layers) count as one frame.
  if (!encoded_frame_samples_.empty() && encoded_frame_samples_.back().timestamp == encoded_image.timestamp) {
    encoded_frame_samples_.back().size_bytes += encoded_image.length;
    // Moving the time forward keeps the samples in time order, which purging from the front relies
    // on.
    encoded_frame_samples_.back().time_complete_ms = now_ms;
  } else {
    encoded_frame_samples_.push_back({encoded_image.length, encoded_image.timestamp, now_ms});
  }
  // An empty image still counts as a frame but adds nothing to the bucket.
  if (encoded_image.length > 0) {
    frame_dropper_.Fill(encoded_image.length, encoded_image.frameType != kVideoFrameKey);
  }
  return VCM_OK;
}

void MediaOptimization::UpdateIncomingFrameRate(int64_t now_ms) {
  // Copies from the old end towards the new one, so each time is moved before its slot is
  // overwritten. The oldest of the 90 falls off.
  for (int i = kFrameCountHistorySize - 1; i > 0; --i) incoming_frame_times_[i] = incoming_frame_times_[i - 1];
  incoming_frame_times_[0] = now_ms;
  ProcessIncomingFrameRate(now_ms);
}

void MediaOptimization::ProcessIncomingFrameRate(int64_t now_ms) {
  // Frames of the last two seconds, the newest one excluded, over the time
  // from the oldest of them to the newest.
  int num = 1;
  // Times are stored newest first, so the first unused or too old slot ends the search.
  for (; num < kFrameCountHistorySize; ++num) {
    if (incoming_frame_times_[num] < 0 || now_ms - incoming_frame_times_[num] > kFrameHistoryWindowMs) break;
  }
  if (num > 1) {
    // Frames are counted as intervals: 31 frames spanning 2000 ms are 30 intervals, or 15
    // frames/s. A single frame has no interval and leaves the stored rate alone; a zero span gives
    // 0 instead of a division by zero.
    const int64_t diff = incoming_frame_times_[0] - incoming_frame_times_[num - 1];
    incoming_frame_rate_ = diff > 0 ? static_cast<float>(num - 1) * 1000.0f / static_cast<float>(diff) : 0.0f;
  }
}

uint32_t MediaOptimization::InputFrameRateInternal() {
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

uint32_t MediaOptimization::InputFrameRate() {
  CritScope lock(&crit_);
  return InputFrameRateInternal();
}

void MediaOptimization::PurgeOldFrameSamples(int64_t now_ms) {
  // A sample exactly one second old is already out of the window.
  while (!encoded_frame_samples_.empty() &&
         now_ms - encoded_frame_samples_.front().time_complete_ms >= kBitrateAverageWindowMs) {
    encoded_frame_samples_.pop_front();
  }
}

uint32_t MediaOptimization::SentBitRate() {
  CritScope lock(&crit_);
  PurgeOldFrameSamples(clock_->TimeInMilliseconds());
  uint64_t bytes = 0;
  for (const EncodedFrameSample& sample : encoded_frame_samples_) bytes += sample.size_bytes;
  // The window is one second, so its bits are the rate.
  return static_cast<uint32_t>(bytes * 8 * 1000 / kBitrateAverageWindowMs);
}

uint32_t MediaOptimization::SentFrameRate() {
  CritScope lock(&crit_);
  PurgeOldFrameSamples(clock_->TimeInMilliseconds());
  // Counts samples, so several images merged into one frame add one.
  return static_cast<uint32_t>(encoded_frame_samples_.size() * 1000 / kBitrateAverageWindowMs);
}

}  // namespace media_optimization
}  // namespace vesmo
