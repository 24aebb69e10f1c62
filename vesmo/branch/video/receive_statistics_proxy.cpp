/*
 * Collects the figures of one receive stream under crit_. The callbacks overwrite the latest
 * values in stats_, while frame totals, sample sums and recent frame times are kept beside it.
 * GetStats copies stats_ and adds the frame rates of the last second; the destructor turns totals
 * and averages into histograms. Callbacks that carry an SSRC are dropped unless it is the one
 * given to the constructor.
 */
#include "vesmo/branch/video/receive_statistics_proxy.h"

#include <algorithm>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {

// Adding half the count before dividing rounds a non-negative mean to the nearest integer: samples
// 1 and 2 give (3 + 1) / 2 = 2. The zero check protects the division when min_required is 0.
int ReceiveStatisticsProxy::SampleCounter::Avg(int min_required) const {
  if (count_ < min_required || count_ == 0) return -1;
  return static_cast<int>((sum_ + count_ / 2) / count_);
}

ReceiveStatisticsProxy::ReceiveStatisticsProxy(uint32_t remote_ssrc, Clock* clock)
    : clock_(clock), start_ms_(clock->TimeInMilliseconds()) {
  stats_.ssrc = remote_ssrc;
}

// The clock is read once more here, so it must outlive the proxy.
ReceiveStatisticsProxy::~ReceiveStatisticsProxy() { UpdateHistograms(); }

void ReceiveStatisticsProxy::UpdateHistograms() {
  CritScope lock(&crit_);
  const int width = render_width_.Avg(kMinRequiredSamples);
  const int height = render_height_.Avg(kMinRequiredSamples);
  // Width and height are added together for each rendered frame, so their sample counts match and
  // one check covers both.
  if (width != -1) {
    RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.ReceivedWidthInPixels", width);
    RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.ReceivedHeightInPixels", height);
  }

  // Time runs from construction, not from the first frame, so a late start lowers the reported
  // rates.
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - start_ms_;
  // The minimum also keeps the divisor above zero. 200 frames over 10000 ms give (200000 + 5000) /
  // 10000 = 20.
  if (elapsed_ms >= kMinRunTimeInSeconds * 1000) {
    if (rendered_frames_ >= kMinRequiredSamples) {
      RTC_HISTOGRAM_COUNTS_100("WebRTC.Video.RenderFramesPerSecond",
                               static_cast<int>((rendered_frames_ * 1000 + elapsed_ms / 2) / elapsed_ms));
    }
    if (decoded_frames_ >= kMinRequiredSamples) {
      RTC_HISTOGRAM_COUNTS_100("WebRTC.Video.DecodedFramesPerSecond",
                               static_cast<int>((decoded_frames_ * 1000 + elapsed_ms / 2) / elapsed_ms));
    }
  }

  // Discarded packets were received first, so they are among the counted.
  const int64_t packets = stats_.rtp_stats.transmitted.packets;
  if (packets >= kMinRequiredSamples) {
    // The two figures arrive through separate callbacks, so the packet counters can lag behind;
    // the cap keeps the share within 100 percent. 30 of 1000 packets give (3000 + 500) / 1000 = 3.
    const int64_t discarded = std::min<int64_t>(stats_.discarded_packets, packets);
    RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DiscardedPacketsInPercent",
                             static_cast<int>((discarded * 100 + packets / 2) / packets));
  }

  // The cast makes the sum 64 bits wide. 10 key and 190 delta frames give (10000 + 100) / 200 = 50
  // permille.
  const int64_t frames = static_cast<int64_t>(stats_.frame_counts.key_frames) + stats_.frame_counts.delta_frames;
  if (frames >= kMinRequiredSamples) {
    RTC_HISTOGRAM_COUNTS_1000("WebRTC.Video.KeyFramesReceivedInPermille",
                              static_cast<int>((stats_.frame_counts.key_frames * 1000 + frames / 2) / frames));
  }

  const int jitter_ms = jitter_buffer_delay_.Avg(kMinRequiredSamples);
  // The three delays are sampled together in OnDecoderTiming, so one check is enough here too.
  if (jitter_ms != -1) {
    RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.JitterBufferDelayInMs", jitter_ms);
    RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.TargetDelayInMs", target_delay_.Avg(kMinRequiredSamples));
    RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.CurrentDelayInMs", current_delay_.Avg(kMinRequiredSamples));
  }
  const int oneway_ms = oneway_delay_.Avg(kMinRequiredSamples);
  if (oneway_ms != -1) RTC_HISTOGRAM_COUNTS_10000("WebRTC.Video.OnewayDelayInMs", oneway_ms);
}

// Times are appended in clock order, so the oldest are in front. A time exactly kRateWindowMs old
// is dropped: at 5000, 4000 goes and 4001 stays.
void ReceiveStatisticsProxy::PruneWindow(std::deque<int64_t>& times, int64_t now_ms) {
  while (!times.empty() && times.front() <= now_ms - kRateWindowMs) times.pop_front();
}

ReceiveStatisticsProxy::Stats ReceiveStatisticsProxy::GetStats() const {
  CritScope lock(&crit_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Pruning on reading as well lets the rates fall to zero once frames stop coming; the deques are
  // mutable for this.
  PruneWindow(decode_times_, now_ms);
  PruneWindow(render_times_, now_ms);
  Stats stats = stats_;
  stats.decode_frame_rate = static_cast<int>(decode_times_.size() * 1000 / kRateWindowMs);
  stats.render_frame_rate = static_cast<int>(render_times_.size() * 1000 / kRateWindowMs);
  return stats;
}

void ReceiveStatisticsProxy::OnDecodedFrame() {
  CritScope lock(&crit_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  ++decoded_frames_;
  decode_times_.push_back(now_ms);
  // Pruning with each frame bounds the deque even when nobody calls GetStats.
  PruneWindow(decode_times_, now_ms);
}

void ReceiveStatisticsProxy::OnRenderedFrame(int width, int height, int64_t ntp_time_ms) {
  CritScope lock(&crit_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  ++rendered_frames_;
  render_times_.push_back(now_ms);
  PruneWindow(render_times_, now_ms);
  stats_.width = width;
  stats_.height = height;
  render_width_.Add(width);
  render_height_.Add(height);
  if (ntp_time_ms > 0) {
    const int64_t delay_ms = clock_->CurrentNtpInMilliseconds() - ntp_time_ms;
    // A negative delay means the clocks disagree; it says nothing.
    if (delay_ms >= 0) oneway_delay_.Add(static_cast<int>(delay_ms));
  }
}

void ReceiveStatisticsProxy::OnIncomingPayloadType(int payload_type) {
  CritScope lock(&crit_);
  stats_.current_payload_type = payload_type;
}

void ReceiveStatisticsProxy::OnDecoderImplementationName(const char* implementation_name) {
  CritScope lock(&crit_);
  // A std::string must not be assigned a null pointer, hence the substitute.
  stats_.decoder_implementation_name = implementation_name != nullptr ? implementation_name : "";
}

void ReceiveStatisticsProxy::OnIncomingRate(unsigned int framerate, unsigned int bitrate_bps) {
  CritScope lock(&crit_);
  stats_.network_frame_rate = static_cast<int>(framerate);
  stats_.total_bitrate_bps = static_cast<int>(bitrate_bps);
}

void ReceiveStatisticsProxy::OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) {
  // The callback passes the bitrate first, OnIncomingRate takes the frame rate first. The lock is
  // taken there.
  OnIncomingRate(frameRate, bitRate);
}

void ReceiveStatisticsProxy::OnDiscardedPacketsUpdated(int discarded_packets) {
  CritScope lock(&crit_);
  // Replaces the stored value instead of adding to it, and the discard histogram uses the last one
  // reported.
  stats_.discarded_packets = discarded_packets;
}

void ReceiveStatisticsProxy::OnFrameCountsUpdated(const FrameCounts& frame_counts) {
  CritScope lock(&crit_);
  stats_.frame_counts = frame_counts;
}

void ReceiveStatisticsProxy::OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms,
                                             int target_delay_ms, int jitter_buffer_ms, int min_playout_delay_ms,
                                             int render_delay_ms) {
  CritScope lock(&crit_);
  stats_.decode_ms = decode_ms;
  stats_.max_decode_ms = max_decode_ms;
  stats_.current_delay_ms = current_delay_ms;
  stats_.target_delay_ms = target_delay_ms;
  stats_.jitter_buffer_ms = jitter_buffer_ms;
  stats_.min_playout_delay_ms = min_playout_delay_ms;
  stats_.render_delay_ms = render_delay_ms;
  // Only these three are also averaged over the stream; the other timings keep just their last
  // value.
  jitter_buffer_delay_.Add(jitter_buffer_ms);
  target_delay_.Add(target_delay_ms);
  current_delay_.Add(current_delay_ms);
}

void ReceiveStatisticsProxy::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  CritScope lock(&crit_);
  // The RTP side also reports the RTX stream; only the media SSRC counts.
  if (ssrc != stats_.ssrc) return;
  stats_.rtcp_stats = statistics;
}

void ReceiveStatisticsProxy::CNameChanged(const char* cname, uint32_t ssrc) {
  CritScope lock(&crit_);
  if (ssrc != stats_.ssrc) return;
  stats_.c_name = cname != nullptr ? cname : "";
}

void ReceiveStatisticsProxy::DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  CritScope lock(&crit_);
  if (ssrc != stats_.ssrc) return;
  // The whole record is replaced; the discard histogram takes its packet total from the last one
  // accepted.
  stats_.rtp_stats = counters;
}

void ReceiveStatisticsProxy::RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) {
  CritScope lock(&crit_);
  if (ssrc != stats_.ssrc) return;
  stats_.rtcp_packet_type_counts = counter;
}

}  // namespace vesmo
