// Statistics of one video receive stream, gathered from every part of the
// receive path: the coding module (receive rates, discarded packets, frame
// counts, decoder timing, payload type, decoder name), the RTP/RTCP side
// (receive statistics, CNAME, RTP counters, RTCP feedback counters), the
// decoder output and the renderer. Everything is kept under one lock; when
// the stream ends the figures go to the engine's "WebRTC.Video." histograms.
#ifndef VESMO_BRANCH_VIDEO_RECEIVE_STATISTICS_PROXY_H_
#define VESMO_BRANCH_VIDEO_RECEIVE_STATISTICS_PROXY_H_

#include <cstdint>
#include <deque>
#include <string>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

class Clock;

class ReceiveStatisticsProxy : public VCMReceiveStatisticsCallback,
                               public VCMDecoderTimingCallback,
                               public RtcpStatisticsCallback,
                               public StreamDataCountersCallback,
                               public RtcpPacketTypeCounterObserver {
 public:
  // A histogram of per-frame (or per-packet) figures is reported only with
  // this many samples behind it.
  static constexpr int kMinRequiredSamples = 200;
  // Frame rates are reported only over a stream of at least this length.
  static constexpr int64_t kMinRunTimeInSeconds = 10;
  // The decode and render frame rates of GetStats count this window.
  static constexpr int64_t kRateWindowMs = 1000;

  struct Stats {
    uint32_t ssrc = 0;
    std::string c_name;
    // From the coding module.
    int network_frame_rate = 0;
    int total_bitrate_bps = 0;
    int discarded_packets = 0;
    FrameCounts frame_counts;
    int decode_ms = 0;
    int max_decode_ms = 0;
    int current_delay_ms = 0;
    int target_delay_ms = 0;
    int jitter_buffer_ms = 0;
    int min_playout_delay_ms = 0;
    int render_delay_ms = 0;
    int current_payload_type = -1;
    std::string decoder_implementation_name;
    // Decoder output and renderer, over the last kRateWindowMs.
    int decode_frame_rate = 0;
    int render_frame_rate = 0;
    int width = 0;
    int height = 0;
    // From the RTP/RTCP side, for the stream's own SSRC only.
    RtcpStatistics rtcp_stats;
    StreamDataCounters rtp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
  };

  ReceiveStatisticsProxy(uint32_t remote_ssrc, Clock* clock);
  // Reports the histograms that have enough samples.
  ~ReceiveStatisticsProxy() override;
  ReceiveStatisticsProxy(const ReceiveStatisticsProxy&) = delete;
  ReceiveStatisticsProxy& operator=(const ReceiveStatisticsProxy&) = delete;

  Stats GetStats() const;

  // --- decoder output and renderer ---
  void OnDecodedFrame();
  // ntp_time_ms: the frame's capture time on the sender's NTP clock, 0 or
  // less when unknown (no sender report yet).
  void OnRenderedFrame(int width, int height, int64_t ntp_time_ms = 0);
  void OnIncomingPayloadType(int payload_type);
  void OnDecoderImplementationName(const char* implementation_name);
  // The jitter buffer's incoming rates.
  void OnIncomingRate(unsigned int framerate, unsigned int bitrate_bps);

  // --- coding module ---
  void OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) override;
  void OnDiscardedPacketsUpdated(int discarded_packets) override;
  void OnFrameCountsUpdated(const FrameCounts& frame_counts) override;
  void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms, int target_delay_ms,
                       int jitter_buffer_ms, int min_playout_delay_ms, int render_delay_ms) override;

  // --- RTP/RTCP ---
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) override;

 private:
  // Averages of per-frame figures.
  class SampleCounter {
   public:
    void Add(int sample) {
      sum_ += sample;
      ++count_;
    }
    // -1 below min_required samples.
    int Avg(int min_required) const;

   private:
    int64_t sum_ = 0;
    int64_t count_ = 0;
  };

  void UpdateHistograms();
  static void PruneWindow(std::deque<int64_t>& times, int64_t now_ms);

  Clock* const clock_;
  const int64_t start_ms_;
  CriticalSection crit_;
  Stats stats_;
  mutable std::deque<int64_t> decode_times_;
  mutable std::deque<int64_t> render_times_;
  int64_t decoded_frames_ = 0;
  int64_t rendered_frames_ = 0;
  SampleCounter render_width_;
  SampleCounter render_height_;
  SampleCounter jitter_buffer_delay_;
  SampleCounter target_delay_;
  SampleCounter current_delay_;
  SampleCounter oneway_delay_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_RECEIVE_STATISTICS_PROXY_H_
