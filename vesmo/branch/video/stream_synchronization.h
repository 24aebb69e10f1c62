// Audio-video synchronisation arithmetic: the relative delay of two streams
// from their sender reports, and the extra delays that close the gap in
// steps.
#pragma once

#include <cstdint>
#include <deque>

namespace vesmo {

class StreamSynchronization {
 public:
  static constexpr int kMaxChangeMs = 80;
  static constexpr int kMaxDeltaDelayMs = 10000;
  static constexpr int kFilterLength = 4;
  static constexpr int kMinDeltaMs = 30;

  struct RtcpMeasurement {
    int64_t ntp_ms = 0;
    uint32_t rtp_timestamp = 0;
  };
  struct Measurements {
    std::deque<RtcpMeasurement> rtcp;  // newest first, at most two
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_timestamp = 0;
  };

  StreamSynchronization(uint32_t video_primary_ssrc, int audio_channel_id);

  // False while the difference is within the margin (no change).
  bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms, int* extra_audio_delay_ms,
                     int* total_video_delay_target_ms);

  // Video arrival minus audio arrival, less the difference of their capture
  // times; false without two sender reports per stream or beyond 10 s.
  static bool ComputeRelativeDelay(const Measurements& audio_measurement, const Measurements& video_measurement,
                                   int* relative_delay_ms);
  // Adds a sender report; false when it repeats the newest one.
  static bool UpdateMeasurements(Measurements* stream, int64_t ntp_ms, uint32_t rtp_timestamp);

  void SetTargetBufferingDelay(int target_delay_ms);

 private:
  static bool RtpToNtpMs(const std::deque<RtcpMeasurement>& rtcp, uint32_t rtp_timestamp, int64_t* ntp_ms);

  const uint32_t video_primary_ssrc_;
  const int audio_channel_id_;
  int extra_audio_delay_ms_ = 0;
  int last_video_delay_ms_ = 0;
  int last_audio_delay_ms_ = 0;
  int extra_video_delay_ms_ = 0;
  int avg_diff_ms_ = 0;
  int base_target_delay_ms_ = 0;
};

}  // namespace vesmo
