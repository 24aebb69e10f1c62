// The video coding module a video channel owns: a video sender and a video
// receiver behind the module interface, each call forwarded to one of them.
#ifndef VESMO_MODULES_VIDEO_CODING_VIDEO_CODING_IMPL_H_
#define VESMO_MODULES_VIDEO_CODING_VIDEO_CODING_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

namespace vcm {
// Forward declarations keep the two large headers out of this one. They are enough for the
// unique_ptr members as long as the module's constructor and destructor are defined where both
// types are complete.
class VideoReceiver;
class VideoSender;
}  // namespace vcm

// Relays the encoder's output and hooks to an observer that can be replaced
// while frames are being encoded.
class EncodedImageCallbackWrapper : public EncodedImageCallback {
 public:
  EncodedImageCallbackWrapper() = default;
  // The sender holds the address of one particular relay. A copy would be a second relay that the
  // sender knows nothing of, so registering an observer on it would have no effect.
  EncodedImageCallbackWrapper(const EncodedImageCallbackWrapper&) = delete;
  EncodedImageCallbackWrapper& operator=(const EncodedImageCallbackWrapper&) = delete;

  // Null removes the current observer. The observer is not owned and has to live until it is
  // replaced or removed.
  void Register(EncodedImageCallback* callback);

  // 0 without an observer.
  int32_t Encoded(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader* fragmentation) override;
  // Does nothing without an observer, and the value is not kept for a later one.
  void SetExternalBitrate(uint32_t bitrate_bps) override;
  void ForceExternalIntra() override;

 private:
  // Guards callback_ and is held during the observer's calls as well, not just while the pointer
  // is read.
  CriticalSection cs_;
  // Not owned; null means that no observer is registered.
  EncodedImageCallback* callback_ = nullptr;
};

// The module adds no locking of its own around the sender and the receiver; the one lock here
// belongs to the relay. Whatever may be called from several threads at once depends on what the
// two halves allow.
class VideoCodingModuleImpl : public VideoCodingModule {
 public:
  // With owns_event_factory the module deletes the factory when it goes.
  VideoCodingModuleImpl(Clock* clock, EventFactory* event_factory, bool owns_event_factory,
                        VideoEncoderRateObserver* encoder_rate_observer,
                        VCMQMSettingsCallback* qm_settings_callback, NackSender* nack_sender,
                        KeyFrameRequestSender* keyframe_request_sender,
                        EncodedImageCallback* pre_decode_image_callback);
  // Defined in the .cpp file because deleting the sender and the receiver needs their complete
  // types. Defaulting it here would not compile for files that include this header alone.
  ~VideoCodingModuleImpl() override;
  VideoCodingModuleImpl(const VideoCodingModuleImpl&) = delete;
  VideoCodingModuleImpl& operator=(const VideoCodingModuleImpl&) = delete;

  // The smaller of the sender's and the receiver's.
  int64_t TimeUntilNextProcess() override;
  // The sender's processing, then the receiver's.
  void Process() override;

  int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores, uint32_t maxPayloadSize) override;
  int32_t RegisterExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                  bool internalSource = false) override;
  int Bitrate(unsigned int* bitrate) const override;
  int FrameRate(unsigned int* framerate) const override;
  // Concerns the sending direction; the receiver's round-trip time is set separately below.
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t lossRate, int64_t rtt) override;

  int32_t SetReceiveChannelParameters(int64_t rtt) override;

  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) override;
  int32_t RegisterProtectionCallback(VCMProtectionCallback* protection) override;
  int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable) override;

  int32_t AddVideoFrame(const VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics = nullptr,
                        const CodecSpecificInfo* codecSpecificInfo = nullptr) override;
  int32_t IntraFrameRequest(int stream_index) override;
  int32_t EnableFrameDropper(bool enable) override;

  int32_t RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                               bool requireKeyFrame = false) override;
  int32_t RegisterExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) override;
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats) override;
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) override;
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) override;
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override;
  // Default arguments of a virtual method come from the static type of the call. The 200 here
  // applies to calls through this class, and calls through VideoCodingModule use the default
  // declared there, so keep the two equal.
  int32_t Decode(uint16_t maxWaitTimeMs = 200) override;
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) override;
  int32_t ReceiveCodec(VideoCodec* currentReceiveCodec) const override;
  // Reports kVideoCodecUnknown before a receive codec is in use, where the overload above returns
  // an error code.
  VideoCodecType ReceiveCodec() const override;
  int32_t IncomingPacket(const uint8_t* incomingPayload, size_t payloadLength,
                         const WebRtcRTPHeader& rtpInfo) override;
  int32_t OnReceivedSequenceNumber(uint16_t seq_num) override;
  float NackRatio() override;
  int SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) override;
  int32_t SetRenderDelay(uint32_t timeMS) override;
  int32_t Delay() const override;
  uint32_t DiscardedPackets() const override;
  int SetReceiverRobustnessMode(ReceiverRobustness robustnessMode, VCMDecodeErrorMode errorMode) override;
  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) override;
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms) override;
  int SetMinReceiverDelay(int desired_delay_ms) override;

  void SuspendBelowMinBitrate() override;
  bool VideoSuspended() const override;
  // The observer can be changed while frames are being encoded, as the relay's lock orders the
  // swap against a running call.
  void RegisterPostEncodeImageCallback(EncodedImageCallback* post_encode_callback) override;

  void TriggerDecoderShutdown() override;
  int32_t EnableDecoding() override;
  int32_t DisableDecoding() override;

  int32_t SetClearMode(bool enable, int reserved1 = 0, int reserved2 = 0, int reserved3 = 0,
                       int reserved4 = 0) override;

 private:
  // Has to be declared before sender_: members are built in this order, and the sender's
  // constructor is handed this object's address. On destruction the relay likewise goes after the
  // sender.
  EncodedImageCallbackWrapper post_encode_callback_;
  std::unique_ptr<vcm::VideoSender> sender_;
  std::unique_ptr<vcm::VideoReceiver> receiver_;
  // Set when the module was created as owner of the factory, otherwise null. The receiver uses the
  // factory through its own pointer, so a null here does not mean that there is none.
  std::unique_ptr<EventFactory> own_event_factory_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_VIDEO_CODING_IMPL_H_
