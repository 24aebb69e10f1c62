// Statistics of one video send stream, gathered from every part of the send
// path: capture input (input sizes), encoder (rates, encoded images,
// suspension, implementation name) and the RTP/RTCP module (bitrates,
// frame counts, send-side delay, RTCP feedback counters, report blocks,
// RTP counters). Everything is kept under one lock; at the end of a
// configuration the figures go to the engine's histograms under the group
// of the content type ("WebRTC.Video." or "WebRTC.Video.Screenshare.").
#ifndef VESMO_BRANCH_VIDEO_SEND_STATISTICS_PROXY_H_
#define VESMO_BRANCH_VIDEO_SEND_STATISTICS_PROXY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/video/video_send_stream_config.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

class Clock;

class SendStatisticsProxy : public RtcpStatisticsCallback,
                            public StreamDataCountersCallback,
                            public RtcpPacketTypeCounterObserver,
                            public BitrateStatisticsObserver,
                            public FrameCountObserver,
                            public SendSideDelayObserver,
                            public VCMSendStatisticsCallback,
                            public VideoEncoderRateObserver {
 public:
  // Figures of one SSRC (media or RTX) older than this are dropped from
  // GetStats.
  static constexpr int64_t kStatsTimeoutMs = 5000;
  // A histogram of per-frame figures is reported only with this many
  // samples behind it.
  static constexpr int kMinRequiredSamples = 200;
  // Rates are reported only over a configuration of at least this length.
  static constexpr int64_t kMinRunTimeInSeconds = 10;
  // The input frame rate of GetStats counts the frames of this window.
  static constexpr int64_t kRateWindowMs = 1000;

  static constexpr char kRealtimePrefix[] = "WebRTC.Video.";
  static constexpr char kScreensharePrefix[] = "WebRTC.Video.Screenshare.";
  static constexpr char kCodecTypeHistogram[] = "WebRTC.Video.Encoder.CodecType";

  // Values of the codec type histogram.
  enum HistogramCodecType {
    kVideoUnknown = 0,
    kVideoVp8 = 1,
    kVideoVp9 = 2,
    kVideoH264 = 3,
    kVideoMax = 64,
  };

  struct SubstreamStats {
    int width = 0;
    int height = 0;
    int total_bitrate_bps = 0;
    int retransmit_bitrate_bps = 0;
    int avg_delay_ms = 0;
    int max_delay_ms = 0;
    StreamDataCounters rtp_stats;
    RtcpStatistics rtcp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    FrameCounts frame_counts;
  };

  struct Stats {
    int input_frame_rate = 0;
    int encode_frame_rate = 0;
    int media_bitrate_bps = 0;
    int target_media_bitrate_bps = 0;
    bool suspended = false;
    std::string encoder_implementation_name;
    // Keyed by SSRC, media and RTX alike.
    std::map<uint32_t, SubstreamStats> substreams;
  };

  // The histogram group of content_type is opened at once and the codec
  // type of the configuration recorded.
  SendStatisticsProxy(Clock* clock, const VideoSendStreamConfig& config, VideoCodecMode content_type);
  // Reports the open histogram group.
  ~SendStatisticsProxy() override;
  SendStatisticsProxy(const SendStatisticsProxy&) = delete;
  SendStatisticsProxy& operator=(const SendStatisticsProxy&) = delete;

  // A send channel's configuration: kept as a copy; opens the histogram
  // group of the current content type when none is open; records the codec
  // type of the configuration's payload name.
  void SetConfig(const VideoSendStreamConfig& config);
  // The end of a send channel: reports and closes the histogram group, and
  // the kept configuration becomes the default one.
  void ClearConfig();
  VideoSendStreamConfig config() const;

  // A change of content type reports the open group and opens one under the
  // new type's prefix.
  void SetContentType(VideoCodecMode content_type);

  Stats GetStats();

  // --- capture input ---
  void OnIncomingFrame(int width, int height);

  // --- encoder ---
  void OnSendEncodedImage(const EncodedImage& encoded_image, const RTPVideoHeader* rtp_video_header);
  void OnSuspendChange(bool is_suspended);
  void OnInactiveSsrc(uint32_t ssrc);
  void OnEncoderImplementationName(const char* implementation_name);
  // The encoder's target rate (VideoEncoderRateObserver).
  void OnSetRates(uint32_t bitrate_bps, int framerate) override;
  // Measured encoder output (VCMSendStatisticsCallback); 0.
  int32_t SendStatistics(const uint32_t bitRate, const uint32_t frameRate) override;

  // --- RTP/RTCP module ---
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) override;
  void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) override;
  void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) override;
  void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) override;

 private:
  class UmaSamplesContainer;
  struct StatsUpdateTimes {
    int64_t resolution_update_ms = 0;
    int64_t bitrate_update_ms = 0;
  };

  static const char* UmaPrefix(VideoCodecMode content_type);
  static int PayloadNameToHistogramCodecType(const std::string& payload_name);
  // Under crit_: the SSRC's entry when it belongs to the configuration
  // (media or RTX), else null.
  SubstreamStats* GetStatsEntry(uint32_t ssrc);
  void PurgeOldStats();
  void PruneInputFrameTimes(int64_t now_ms);
  void RecordCodecType(const std::string& payload_name);

  Clock* const clock_;
  CriticalSection crit_;
  VideoSendStreamConfig config_;
  VideoCodecMode content_type_;
  Stats stats_;
  std::map<uint32_t, StatsUpdateTimes> update_times_;
  std::deque<int64_t> input_frame_times_;
  uint32_t last_sent_frame_timestamp_ = 0;
  bool sent_frame_seen_ = false;
  std::unique_ptr<UmaSamplesContainer> uma_container_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_VIDEO_SEND_STATISTICS_PROXY_H_
