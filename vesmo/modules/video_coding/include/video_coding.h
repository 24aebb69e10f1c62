// The video coding module a video channel owns: the send side (codec
// registration, frame dropping, encoding) and the receive side (jitter
// buffer, decoding, NACK and key-frame requests) behind one interface. The
// order of the virtual operations is fixed.
#ifndef VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_H_
#define VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/jitter_buffer_common.h"

namespace vesmo {

class VideoCodingModule : public Module {
 public:
  // Protection kinds of SetVideoProtection.
  enum VCMVideoProtection : int {
    kProtectionNone = 0,
    kProtectionNack = 1,
    kProtectionFEC = 2,
    kProtectionNackFEC = 3,
  };

  // Receiver robustness modes of SetReceiverRobustnessMode.
  enum ReceiverRobustness : int {
    kNone = 0,
    kHardNack = 1,
    kSoftNack = 2,
    kReferenceSelection = 3,
  };

  // The encoder side: its own event factory.
  static VideoCodingModule* Create(Clock* clock, VideoEncoderRateObserver* encoder_rate_observer,
                                   VCMQMSettingsCallback* qm_settings_callback);
  // A receive channel: its own event factory; NACK batches and key-frame
  // requests leave through the two senders, every frame passes the
  // pre-decode callback.
  static VideoCodingModule* Create(Clock* clock, VideoEncoderRateObserver* encoder_rate_observer,
                                   VCMQMSettingsCallback* qm_settings_callback, NackSender* nack_sender,
                                   KeyFrameRequestSender* keyframe_request_sender,
                                   EncodedImageCallback* pre_decode_image_callback);
  // With the caller's event factory (tests drive the waits with it).
  static VideoCodingModule* Create(Clock* clock, EventFactory* event_factory);
  static VideoCodingModule* Create(Clock* clock, EventFactory* event_factory, NackSender* nack_sender,
                                   KeyFrameRequestSender* keyframe_request_sender);

  // Defaults of a codec type; the record is zeroed first.
  static void Codec(VideoCodecType codecType, VideoCodec* codec);

  ~VideoCodingModule() override = default;

  // --- send side ---
  virtual int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                    uint32_t maxPayloadSize) = 0;
  // A null encoder deregisters the one of that payload type.
  virtual int32_t RegisterExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                          bool internalSource = false) = 0;
  virtual int Bitrate(unsigned int* bitrate) const = 0;
  virtual int FrameRate(unsigned int* framerate) const = 0;
  virtual int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t lossRate, int64_t rtt) = 0;

  virtual int32_t SetReceiveChannelParameters(int64_t rtt) = 0;

  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) = 0;
  virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* protection) = 0;
  virtual int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable) = 0;

  virtual int32_t AddVideoFrame(const VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics = nullptr,
                                const CodecSpecificInfo* codecSpecificInfo = nullptr) = 0;
  virtual int32_t IntraFrameRequest(int stream_index) = 0;
  virtual int32_t EnableFrameDropper(bool enable) = 0;

  // --- receive side ---
  virtual int32_t RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                       bool requireKeyFrame = false) = 0;
  // A null decoder deregisters the one of that payload type.
  virtual int32_t RegisterExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) = 0;
  virtual int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats) = 0;
  virtual int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) = 0;
  virtual int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) = 0;
  // Waits at most maxWaitTimeMs for a frame and decodes it.
  virtual int32_t Decode(uint16_t maxWaitTimeMs = 200) = 0;
  virtual int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) = 0;
  virtual int32_t ReceiveCodec(VideoCodec* currentReceiveCodec) const = 0;
  virtual VideoCodecType ReceiveCodec() const = 0;
  virtual int32_t IncomingPacket(const uint8_t* incomingPayload, size_t payloadLength,
                                 const WebRtcRTPHeader& rtpInfo) = 0;
  // Sequence numbers the RTP path saw without a media payload (FEC).
  virtual int32_t OnReceivedSequenceNumber(uint16_t seq_num) = 0;
  // -1 without a NACK module.
  virtual float NackRatio() = 0;
  virtual int SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) = 0;
  virtual int32_t SetRenderDelay(uint32_t timeMS) = 0;
  virtual int32_t Delay() const = 0;
  virtual uint32_t DiscardedPackets() const = 0;
  virtual int SetReceiverRobustnessMode(ReceiverRobustness robustnessMode, VCMDecodeErrorMode errorMode) = 0;
  virtual void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) = 0;
  virtual void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms) = 0;
  virtual int SetMinReceiverDelay(int desired_delay_ms) = 0;

  // --- send side ---
  virtual void SuspendBelowMinBitrate() = 0;
  virtual bool VideoSuspended() const = 0;
  virtual void RegisterPostEncodeImageCallback(EncodedImageCallback* post_encode_callback) = 0;

  // --- receive side ---
  // Makes a waiting Decode return at once; before the decoding thread stops.
  virtual void TriggerDecoderShutdown() = 0;
  virtual int32_t EnableDecoding() = 0;
  virtual int32_t DisableDecoding() = 0;

  // --- send side ---
  // Only the flag is read; -7 without an encoder.
  virtual int32_t SetClearMode(bool enable, int reserved1 = 0, int reserved2 = 0, int reserved3 = 0,
                               int reserved4 = 0) = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_H_
