// The receive half of the video coding module: puts received payloads into
// the receiver and its jitter buffer, takes frames out on the decoding thread
// and decodes them through the codec database, and asks the sending side for
// key frames, retransmissions and slice-loss indications.
#ifndef VESMO_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_
#define VESMO_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/video_coding/process_timer.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"

namespace vesmo {

class VCMCodecDataBase;
class VCMDecodedFrameCallback;
class VCMEncodedFrame;
class VCMGenericDecoder;
class VCMReceiver;
class VCMTiming;

namespace vcm {

// IncomingPacket runs on the thread that delivers RTP, Decode on the decoding
// thread, Process and TimeUntilNextProcess on the module process thread,
// registrations on the threads that configure the stream. The process lock
// guards the callbacks, the two flags, the NACK list size and the key-request
// bookkeeping; the receive lock guards the codec database and decoding. When
// both are held the receive lock is taken first.
class VideoReceiver {
 public:
  // Key-frame requests are throttled by how many were sent: the first three
  // at most every kKeyRequestIntervalFirstMs, the next two every
  // kKeyRequestIntervalNextMs, from then on every kKeyRequestIntervalLastMs.
  static constexpr int64_t kKeyRequestIntervalFirstMs = 300;
  static constexpr int64_t kKeyRequestIntervalNextMs = 500;
  static constexpr int64_t kKeyRequestIntervalLastMs = 3000;
  static constexpr uint16_t kMaxKeyRequestCount = 5;
  // A request scheduled by decoding waits this long after the previous one.
  static constexpr int64_t kScheduledKeyRequestMinMs = 3000;
  static constexpr int64_t kReceiveStatsPeriodMs = 1000;
  static constexpr int64_t kRetransmissionPeriodMs = 10;
  static constexpr int64_t kKeyRequestPeriodMs = 500;
  // The flush indication is logged once per this many in a row.
  static constexpr uint32_t kFlushLogInterval = 200;
  // Low round-trip threshold of NACK with FEC.
  static constexpr int64_t kLowRttNackMs = 20;

  VideoReceiver(Clock* clock, EventFactory* event_factory, EncodedImageCallback* pre_decode_image_callback,
                NackSender* nack_sender = nullptr, KeyFrameRequestSender* keyframe_request_sender = nullptr);
  ~VideoReceiver();
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  // -4 without a record; 0 or -1 as the codec database answers.
  int32_t RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores, bool requireKeyFrame);
  // A null decoder forgets the decoder in use and deregisters the payload
  // type's external decoder.
  int32_t RegisterExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType);
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback);
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats);
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming);
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback);
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback);
  int RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback);

  // Waits at most maxWaitTimeMs for a frame and decodes it: 3 when none was
  // ready (or a delta frame was dropped while waiting for a key frame), else
  // the decode result.
  int32_t Decode(uint16_t maxWaitTimeMs);

  int32_t ReceiveCodec(VideoCodec* currentReceiveCodec) const;
  VideoCodecType ReceiveCodec() const;

  int32_t IncomingPacket(const uint8_t* incomingPayload, size_t payloadLength, const WebRtcRTPHeader& rtpInfo);
  int32_t OnReceivedSequenceNumber(uint16_t seq_num);
  float NackRatio();

  int SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs);
  int32_t SetRenderDelay(uint32_t timeMS);
  int32_t Delay() const;
  uint32_t DiscardedPackets() const;

  int SetReceiverRobustnessMode(VideoCodingModule::ReceiverRobustness robustnessMode,
                                VCMDecodeErrorMode errorMode);
  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  int SetMinReceiverDelay(int desired_delay_ms);

  int32_t SetReceiveChannelParameters(int64_t rtt);
  int32_t SetVideoProtection(VideoCodingModule::VCMVideoProtection videoProtection, bool enable);

  void TriggerDecoderShutdown();
  int32_t EnableDecoding();
  int32_t DisableDecoding();

  int64_t TimeUntilNextProcess();
  void Process();

 protected:
  int32_t Decode(const VCMEncodedFrame& frame);
  // Throttled; 1 without a frame-type callback, a negative answer of the
  // callback unchanged, else 0.
  int32_t RequestKeyFrame();
  int32_t RequestSliceLossIndication(uint64_t pictureID) const;

 private:
  Clock* const clock_;
  CriticalSection process_crit_sect_;
  CriticalSection receive_crit_sect_;
  std::unique_ptr<VCMTiming> timing_;
  std::unique_ptr<VCMReceiver> receiver_;
  std::unique_ptr<VCMDecodedFrameCallback> decoded_frame_callback_;
  VCMFrameTypeCallback* frame_type_callback_ = nullptr;
  VCMReceiveStatisticsCallback* receive_stats_callback_ = nullptr;
  VCMDecoderTimingCallback* decoder_timing_callback_ = nullptr;
  VCMPacketRequestCallback* packet_request_callback_ = nullptr;
  VCMRenderBufferSizeCallback* render_buffer_callback_ = nullptr;
  VCMGenericDecoder* decoder_ = nullptr;
  bool schedule_key_request_ = false;
  bool drop_frames_until_keyframe_ = false;
  size_t max_nack_list_size_ = 0;
  std::unique_ptr<VCMCodecDataBase> codec_data_base_;
  EncodedImageCallback* const pre_decode_image_callback_;
  VCMProcessTimer receive_stats_timer_;
  VCMProcessTimer retransmission_timer_;
  VCMProcessTimer key_request_timer_;
  bool first_frame_logged_ = false;
  uint32_t discard_cnt_ = 0;
  uint32_t get_null_frame_cnt_ = 0;
  uint32_t incoming_packet_cnt_ = 0;
  uint32_t not_decode_cnt_ = 0;
  int64_t last_keyframe_request_ms_ = 0;
  std::atomic<bool> decoding_enabled_{true};
  uint32_t flush_indicator_cnt_ = 0;
  uint16_t keyframe_request_cnt_ = 0;
};

}  // namespace vcm
}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_VIDEO_RECEIVER_H_
