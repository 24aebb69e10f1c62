/*
 * Gathers the send path's callbacks into two sinks: a live snapshot that GetStats returns, and a
 * sample container whose averages and rates go to histograms when it is destroyed. The callbacks
 * that touch shared state take crit_ first, and those that name an SSRC go through GetStatsEntry,
 * which drops SSRCs the current configuration lacks. The container exists from construction or
 * SetConfig until ClearConfig. A content type change swaps it for one with another prefix. While
 * none is open the snapshot can still change, but nothing is sampled for histograms.
 */
#include "vesmo/branch/video/send_statistics_proxy.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {

namespace {

// Averages of per-frame figures.
class SampleCounter {
 public:
  // The sum is 64-bit, so long runs of int samples do not overflow it.
  void Add(int sample) {
    sum_ += sample;
    ++count_;
  }
  // -1 below min_required samples.
  int Avg(int min_required) const {
    // The separate zero test keeps the division below defined even if a caller passes a minimum of
    // 0.
    if (count_ < min_required || count_ == 0) return -1;
    // Adding half the count rounds to the nearest integer instead of truncating: samples 3 and 4
    // give (7 + 1) / 2 = 4.
    return static_cast<int>((sum_ + count_ / 2) / count_);
  }

 private:
  int64_t sum_ = 0;
  int64_t count_ = 0;
};

}  // namespace

// The figures of one configuration (or content type), reported to the
// histograms of its prefix when it closes.
class SendStatisticsProxy::UmaSamplesContainer {
 public:
  UmaSamplesContainer(const char* prefix, Clock* clock)
      : prefix_(prefix), clock_(clock), start_ms_(clock->TimeInMilliseconds()) {}
  // Destruction is the one trigger for reporting, so whoever resets the owning pointer decides
  // when the figures are published, and each container reports once.
  ~UmaSamplesContainer() { UpdateHistograms(); }

  void OnIncomingFrame(int width, int height) {
    ++input_frames_;
    input_width_.Add(width);
    input_height_.Add(height);
  }
  void OnSentFrame(int width, int height) {
    ++sent_frames_;
    sent_width_.Add(width);
    sent_height_.Add(height);
  }
  // Samples of 1000 and 0 make the plain average a permille: one key frame in 200 images gives
  // 1000 / 200 = 5.
  void OnEncodedImage(bool key_frame) { key_frames_permille_.Add(key_frame ? 1000 : 0); }
  void OnSendSideDelay(int avg_delay_ms, int max_delay_ms) {
    delay_.Add(avg_delay_ms);
    max_delay_.Add(max_delay_ms);
  }
  // The newest counter replaces the earlier one for that SSRC. The values are treated as running
  // totals, so adding successive updates together would count the same packets repeatedly.
  void OnRtcpPacketTypeCounter(uint32_t ssrc, const RtcpPacketTypeCounter& counter) {
    rtcp_counters_[ssrc] = counter;
  }

 private:
  void UpdateHistograms() {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    const auto name = [this](const char* figure) { return prefix_ + figure; };

    const int input_width = input_width_.Avg(kMinRequiredSamples);
    const int input_height = input_height_.Avg(kMinRequiredSamples);
    // Width and height are sampled in pairs, so their counts match and testing the width average
    // covers the height too.
    if (input_width != -1) {
      RTC_HISTOGRAM_COUNTS_10000(name("InputWidthInPixels"), input_width);
      RTC_HISTOGRAM_COUNTS_10000(name("InputHeightInPixels"), input_height);
    }
    const int sent_width = sent_width_.Avg(kMinRequiredSamples);
    const int sent_height = sent_height_.Avg(kMinRequiredSamples);
    if (sent_width != -1) {
      RTC_HISTOGRAM_COUNTS_10000(name("SentWidthInPixels"), sent_width);
      RTC_HISTOGRAM_COUNTS_10000(name("SentHeightInPixels"), sent_height);
    }
    // Whole seconds, truncated: 9999 ms counts as 9 and stays below the 10 second minimum. That
    // minimum also keeps the divisor below from being zero.
    const int64_t elapsed_sec = (now_ms - start_ms_) / 1000;
    if (elapsed_sec >= kMinRunTimeInSeconds) {
      // Rounded to nearest: 305 frames in 10 s give (305 + 5) / 10 = 31. Frame rates depend on
      // elapsed time alone, so a group with few or no frames still reports them, possibly as 0.
      RTC_HISTOGRAM_COUNTS_100(name("InputFramesPerSecond"),
                               static_cast<int>((input_frames_ + elapsed_sec / 2) / elapsed_sec));
      RTC_HISTOGRAM_COUNTS_100(name("SentFramesPerSecond"),
                               static_cast<int>((sent_frames_ + elapsed_sec / 2) / elapsed_sec));
    }
    const int key_frames_permille = key_frames_permille_.Avg(kMinRequiredSamples);
    if (key_frames_permille != -1) {
      RTC_HISTOGRAM_COUNTS_1000(name("KeyFramesSentInPermille"), key_frames_permille);
    }
    const int delay_ms = delay_.Avg(kMinRequiredSamples);
    // Both delay counters are fed by the same call, so this test also vouches for the maximum's
    // average.
    if (delay_ms != -1) {
      RTC_HISTOGRAM_COUNTS_100000(name("SendSideDelayInMs"), delay_ms);
      RTC_HISTOGRAM_COUNTS_100000(name("SendSideDelayMaxInMs"), max_delay_.Avg(kMinRequiredSamples));
    }

    // RTCP feedback received, over the time since the first such packet.
    RtcpPacketTypeCounter total;
    // -1 stands for no packet seen, both here and in the counters. The loop sums over all SSRCs
    // and keeps the earliest real time: with -1, 500 and 200 the result is 200.
    int64_t first_packet_ms = -1;
    for (const auto& [ssrc, counter] : rtcp_counters_) {
      total.nack_packets += counter.nack_packets;
      total.fir_packets += counter.fir_packets;
      total.pli_packets += counter.pli_packets;
      total.nack_requests += counter.nack_requests;
      total.unique_nack_requests += counter.unique_nack_requests;
      if (counter.first_packet_time_ms != -1 &&
          (first_packet_ms == -1 || counter.first_packet_time_ms < first_packet_ms)) {
        first_packet_ms = counter.first_packet_time_ms;
      }
    }
    if (first_packet_ms != -1) {
      // The period starts at the first feedback packet, not at the opening of the group. Feedback
      // that began less than 10 s before the close is therefore left out, however long the group
      // ran.
      const int64_t feedback_sec = (now_ms - first_packet_ms) / 1000;
      if (feedback_sec >= kMinRunTimeInSeconds) {
        // Scaled to a minute and truncated: 20 packets in 30 s give 20 * 60 / 30 = 40.
        RTC_HISTOGRAM_COUNTS_10000(name("NackPacketsReceivedPerMinute"),
                                   static_cast<int>(total.nack_packets * 60 / feedback_sec));
        RTC_HISTOGRAM_COUNTS_10000(name("FirPacketsReceivedPerMinute"),
                                   static_cast<int>(total.fir_packets * 60 / feedback_sec));
        RTC_HISTOGRAM_COUNTS_10000(name("PliPacketsReceivedPerMinute"),
                                   static_cast<int>(total.pli_packets * 60 / feedback_sec));
        // Without any request the percentage has no meaning and the division would be by zero, so
        // no sample is added.
        if (total.nack_requests > 0) {
          RTC_HISTOGRAM_PERCENTAGE(name("UniqueNackRequestsReceivedInPercent"),
                                   static_cast<int>(total.unique_nack_requests * 100 / total.nack_requests));
        }
      }
    }
  }

  const std::string prefix_;
  Clock* const clock_;
  const int64_t start_ms_;
  int64_t input_frames_ = 0;
  int64_t sent_frames_ = 0;
  SampleCounter input_width_;
  SampleCounter input_height_;
  SampleCounter sent_width_;
  SampleCounter sent_height_;
  SampleCounter key_frames_permille_;
  SampleCounter delay_;
  SampleCounter max_delay_;
  // Latest counter for each SSRC; summed only when the group is reported.
  std::map<uint32_t, RtcpPacketTypeCounter> rtcp_counters_;
};

// No lock is taken, as no other thread can hold the object yet. The container is built from the
// parameters, so it does not depend on the members initialised before it.
SendStatisticsProxy::SendStatisticsProxy(Clock* clock, const VideoSendStreamConfig& config,
                                         VideoCodecMode content_type)
    : clock_(clock),
      config_(config),
      content_type_(content_type),
      uma_container_(std::make_unique<UmaSamplesContainer>(UmaPrefix(content_type), clock)) {
  RecordCodecType(config_.encoder_settings.payload_name);
}

// Defined here because the unique_ptr needs the complete container type to delete it, and the
// header only declares that type. Destroying the member reports a group that is still open.
SendStatisticsProxy::~SendStatisticsProxy() = default;

const char* SendStatisticsProxy::UmaPrefix(VideoCodecMode content_type) {
  return content_type == kScreensharing ? kScreensharePrefix : kRealtimePrefix;
}

// The comparison is exact and case-sensitive: "H264" maps to kVideoH264, while "h264" falls
// through to kVideoUnknown.
int SendStatisticsProxy::PayloadNameToHistogramCodecType(const std::string& payload_name) {
  if (payload_name == "VP8") return kVideoVp8;
  if (payload_name == "VP9") return kVideoVp9;
  if (payload_name == "H264") return kVideoH264;
  return kVideoUnknown;
}

void SendStatisticsProxy::RecordCodecType(const std::string& payload_name) {
  RTC_HISTOGRAM_ENUMERATION(kCodecTypeHistogram, PayloadNameToHistogramCodecType(payload_name), kVideoMax);
}

void SendStatisticsProxy::SetConfig(const VideoSendStreamConfig& config) {
  CritScope lock(&crit_);
  config_ = config;
  // A group that is already open carries on with its samples and start time, so reconfiguring does
  // not split the figures. The codec type below is recorded on every call regardless.
  if (!uma_container_) uma_container_ = std::make_unique<UmaSamplesContainer>(UmaPrefix(content_type_), clock_);
  RecordCodecType(config_.encoder_settings.payload_name);
}

void SendStatisticsProxy::ClearConfig() {
  CritScope lock(&crit_);
  // Resetting runs the container's destructor and so its report, here while crit_ is held. With no
  // open group this does nothing.
  uma_container_.reset();
  // The default configuration replaces the SSRC lists, which decides what later per-SSRC callbacks
  // may still update.
  config_ = VideoSendStreamConfig();
}

VideoSendStreamConfig SendStatisticsProxy::config() const {
  CritScope lock(&crit_);
  return config_;
}

void SendStatisticsProxy::SetContentType(VideoCodecMode content_type) {
  CritScope lock(&crit_);
  // Setting the same type again must not close the group, or its samples would be cut into two
  // short runs.
  if (content_type == content_type_) return;
  content_type_ = content_type;
  if (uma_container_) {
    // The explicit reset reports the old group before the new one is built; assignment alone would
    // construct the new container first. If no group is open, only the type is stored, for the
    // next SetConfig to use.
    uma_container_.reset();
    uma_container_ = std::make_unique<UmaSamplesContainer>(UmaPrefix(content_type_), clock_);
  }
}

SendStatisticsProxy::Stats SendStatisticsProxy::GetStats() {
  CritScope lock(&crit_);
  // Stale values and old frame times are removed first, so that the copy returned below reflects
  // the time of this call. The zeroing changes the stored stats, not just the copy.
  PurgeOldStats();
  PruneInputFrameTimes(clock_->TimeInMilliseconds());
  stats_.input_frame_rate = static_cast<int>(input_frame_times_.size() * 1000 / kRateWindowMs);
  return stats_;
}

void SendStatisticsProxy::PruneInputFrameTimes(int64_t now_ms) {
  // Times are appended in clock order, so the oldest is at the front and the loop can stop at the
  // first one still inside the window. A frame exactly kRateWindowMs old is dropped.
  while (!input_frame_times_.empty() && input_frame_times_.front() <= now_ms - kRateWindowMs) {
    input_frame_times_.pop_front();
  }
}

void SendStatisticsProxy::PurgeOldStats() {
  // Resolution and bitrates age separately, each by its own update time. Values are zeroed while
  // the entry stays, so its packet counts, report data and delays survive.
  const int64_t old_stats_ms = clock_->TimeInMilliseconds() - kStatsTimeoutMs;
  for (auto& [ssrc, substream] : stats_.substreams) {
    const StatsUpdateTimes& times = update_times_[ssrc];
    if (times.resolution_update_ms <= old_stats_ms) {
      substream.width = 0;
      substream.height = 0;
    }
    if (times.bitrate_update_ms <= old_stats_ms) {
      substream.total_bitrate_bps = 0;
      substream.retransmit_bitrate_bps = 0;
    }
  }
}

// The first call for a configured SSRC creates its entry. The pointer refers into stats_, so it
// must not be used after crit_ is released.
SendStatisticsProxy::SubstreamStats* SendStatisticsProxy::GetStatsEntry(uint32_t ssrc) {
  const auto& media = config_.rtp.ssrcs;
  const auto& rtx = config_.rtp.rtx.ssrcs;
  if (std::find(media.begin(), media.end(), ssrc) == media.end() &&
      std::find(rtx.begin(), rtx.end(), ssrc) == rtx.end()) {
    return nullptr;
  }
  return &stats_.substreams[ssrc];
}

void SendStatisticsProxy::OnIncomingFrame(int width, int height) {
  CritScope lock(&crit_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Pruning on each frame keeps the queue to about one window's length even if GetStats is never
  // called.
  PruneInputFrameTimes(now_ms);
  input_frame_times_.push_back(now_ms);
  if (uma_container_) uma_container_->OnIncomingFrame(width, height);
}

void SendStatisticsProxy::OnSendEncodedImage(const EncodedImage& encoded_image,
                                             const RTPVideoHeader* rtp_video_header) {
  // Without a header the image is attributed to the first media SSRC.
  const size_t simulcast_idx = rtp_video_header != nullptr ? rtp_video_header->simulcastIdx : 0;
  CritScope lock(&crit_);
  // Must precede the indexing below; with an empty SSRC list even index 0 is rejected.
  if (simulcast_idx >= config_.rtp.ssrcs.size()) return;
  const uint32_t ssrc = config_.rtp.ssrcs[simulcast_idx];
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->width = static_cast<int>(encoded_image.encodedWidth);
  stats->height = static_cast<int>(encoded_image.encodedHeight);
  update_times_[ssrc].resolution_update_ms = clock_->TimeInMilliseconds();
  if (!uma_container_) return;
  // Counts every encoded layer, whereas the sent frame below counts once per picture.
  uma_container_->OnEncodedImage(encoded_image.frameType == kVideoFrameKey);
  // Layers of one picture share its timestamp and count as one sent frame.
  if (encoded_image.timestamp != last_sent_frame_timestamp_ || !sent_frame_seen_) {
    uma_container_->OnSentFrame(stats->width, stats->height);
    last_sent_frame_timestamp_ = encoded_image.timestamp;
    sent_frame_seen_ = true;
  }
}

void SendStatisticsProxy::OnSuspendChange(bool is_suspended) {
  CritScope lock(&crit_);
  stats_.suspended = is_suspended;
}

// Clears rates and size at once instead of waiting for the timeout. Delays and counters keep their
// last values.
void SendStatisticsProxy::OnInactiveSsrc(uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->total_bitrate_bps = 0;
  stats->retransmit_bitrate_bps = 0;
  stats->width = 0;
  stats->height = 0;
}

void SendStatisticsProxy::OnEncoderImplementationName(const char* implementation_name) {
  CritScope lock(&crit_);
  // Assigning a null pointer to a std::string is undefined, so null is stored as an empty name.
  stats_.encoder_implementation_name = implementation_name != nullptr ? implementation_name : "";
}

void SendStatisticsProxy::OnSetRates(uint32_t bitrate_bps, int /*framerate*/) {
  CritScope lock(&crit_);
  // Clamped before the cast: 3000000000 becomes 2147483647 rather than a negative number.
  stats_.target_media_bitrate_bps = static_cast<int>(std::min<uint32_t>(bitrate_bps, std::numeric_limits<int>::max()));
}

int32_t SendStatisticsProxy::SendStatistics(const uint32_t bitRate, const uint32_t frameRate) {
  CritScope lock(&crit_);
  stats_.media_bitrate_bps = static_cast<int>(std::min<uint32_t>(bitRate, std::numeric_limits<int>::max()));
  stats_.encode_frame_rate = static_cast<int>(std::min<uint32_t>(frameRate, std::numeric_limits<int>::max()));
  return 0;
}

void SendStatisticsProxy::StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats != nullptr) stats->rtcp_stats = statistics;
}

// The interface requires this callback; the name is not kept.
void SendStatisticsProxy::CNameChanged(const char* /*cname*/, uint32_t /*ssrc*/) {}

// Each call overwrites the SSRC's previous counters.
void SendStatisticsProxy::DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats != nullptr) stats->rtp_stats = counters;
}

void SendStatisticsProxy::RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->rtcp_packet_type_counts = counter;
  if (uma_container_) uma_container_->OnRtcpPacketTypeCounter(ssrc, counter);
}

void SendStatisticsProxy::Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->total_bitrate_bps = static_cast<int>(std::min<uint32_t>(total_bitrate_bps, std::numeric_limits<int>::max()));
  stats->retransmit_bitrate_bps =
      static_cast<int>(std::min<uint32_t>(retransmit_bitrate_bps, std::numeric_limits<int>::max()));
  // Restarts the timeout for both bitrates, even when the values reported are unchanged or zero.
  update_times_[ssrc].bitrate_update_ms = clock_->TimeInMilliseconds();
}

void SendStatisticsProxy::FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats != nullptr) stats->frame_counts = frame_counts;
}

void SendStatisticsProxy::SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) {
  CritScope lock(&crit_);
  SubstreamStats* stats = GetStatsEntry(ssrc);
  if (stats == nullptr) return;
  stats->avg_delay_ms = avg_delay_ms;
  stats->max_delay_ms = max_delay_ms;
  // The snapshot keeps the last delays per SSRC, while the group averages the updates of all
  // configured SSRCs together.
  if (uma_container_) uma_container_->OnSendSideDelay(avg_delay_ms, max_delay_ms);
}

}  // namespace vesmo
