// The receive half of a video coding module: owns the stream's jitter buffer,
// inserts packets into it, picks the next frame to decode and gives it its
// render time, and resets buffer and timing when a frame falls outside the
// delay bounds.
#ifndef VESMO_MODULES_VIDEO_CODING_RECEIVER_H_
#define VESMO_MODULES_VIDEO_CODING_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"

namespace vesmo {

class Clock;
class VCMEncodedFrame;
class VCMPacket;
class VCMTiming;

// FrameForDecoding, ReleaseFrame and RenderBufferSizeMs run on the decoding
// thread; InsertPacket and OnReceivedSequenceNumber on the thread that
// delivers RTP; NackList, Process, TimeUntilNextProcess and the statistics on
// the module process thread. The receiver's own lock guards only Reset, the
// NACK mode, SetMinReceiverDelay and GetNackRatio; everything else relies on
// the jitter buffer's and the timing's locks.
class VCMReceiver {
 public:
  // Frames further than kMaxVideoDelayMs from their render time reset the
  // stream; a minimum receiver delay up to this widens the bound.
  static constexpr int kMaxReceiverDelayMs = 10000;

  // Both events (the render wait and the jitter buffer's frame event) come
  // from the factory; without one they are the engine's plain events.
  VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory, NackSender* nack_sender = nullptr,
              KeyFrameRequestSender* keyframe_request_sender = nullptr);
  VCMReceiver(VCMTiming* timing, Clock* clock, std::unique_ptr<EventWrapper> receiver_event,
              std::unique_ptr<EventWrapper> jitter_buffer_event, NackSender* nack_sender = nullptr,
              KeyFrameRequestSender* keyframe_request_sender = nullptr);
  ~VCMReceiver();
  VCMReceiver(const VCMReceiver&) = delete;
  VCMReceiver& operator=(const VCMReceiver&) = delete;

  // Flushes a running jitter buffer, starts a stopped one.
  void Reset();
  void UpdateRtt(int64_t rtt_ms);
  // VCM_OK (old packets included), VCM_FLUSH_INDICATOR or
  // VCM_JITTER_BUFFER_ERROR. The frame size is not used.
  int32_t InsertPacket(const VCMPacket& packet, uint16_t frame_width, uint16_t frame_height);
  // The next frame to decode with its render time set, waiting at most
  // max_wait_time_ms for a complete one; null when there is none or its
  // timing is off (which resets buffer and timing).
  VCMEncodedFrame* FrameForDecoding(uint16_t max_wait_time_ms, int64_t* next_render_time_ms,
                                    bool prefer_late_decoding);
  void ReleaseFrame(VCMEncodedFrame* frame);
  void ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate);
  uint32_t DiscardedPackets() const;

  void SetNackMode(VCMNackMode nack_mode, int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  VCMNackMode NackMode() const;
  std::vector<uint16_t> NackList(bool* request_key_frame);

  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  VCMDecodeErrorMode DecodeErrorMode() const;

  // 0 to kMaxReceiverDelayMs: the timing's minimum playout delay, and the
  // delay bound widened by as much; -1 otherwise (nothing changes).
  int SetMinReceiverDelay(int desired_delay_ms);

  // Render time of the newest decodable frame minus that of the oldest.
  int RenderBufferSizeMs();

  void RegisterStatsCallback(VCMReceiveStatisticsCallback* callback);

  // Stops the jitter buffer and wakes a decoding thread waiting for a frame.
  void TriggerDecoderShutdown();

  // Forwards to the jitter buffer's NACK module.
  void OnReceivedSequenceNumber(uint16_t seq_num);
  int64_t TimeUntilNextProcess();
  void Process();
  float GetNackRatio();

 private:
  CriticalSection crit_sect_;
  Clock* const clock_;
  VCMJitterBuffer jitter_buffer_;
  VCMTiming* const timing_;
  std::unique_ptr<EventWrapper> render_wait_event_;
  int max_video_delay_ms_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_RECEIVER_H_
