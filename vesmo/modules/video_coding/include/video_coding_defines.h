// Result codes and callbacks the video coding parts share.
#ifndef VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
#define VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_

#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

// Results of the video coding module and its receive side.
constexpr int32_t VCM_FLUSH_INDICATOR = 4;
constexpr int32_t VCM_NO_FRAME_DECODED = 3;
constexpr int32_t VCM_REQUEST_SLI = 2;
constexpr int32_t VCM_MISSING_CALLBACK = 1;
constexpr int32_t VCM_OK = 0;
constexpr int32_t VCM_GENERAL_ERROR = -1;
constexpr int32_t VCM_PARAMETER_ERROR = -4;
constexpr int32_t VCM_CODEC_ERROR = -6;
constexpr int32_t VCM_UNINITIALIZED = -7;
constexpr int32_t VCM_NO_CODEC_REGISTERED = -8;
constexpr int32_t VCM_JITTER_BUFFER_ERROR = -9;
constexpr int32_t VCM_ERROR_REQUEST_SLI = -12;
constexpr int32_t VCM_NOT_IMPLEMENTED = -20;

// Where the receive side's NACK batches go (the receive channel).
class NackSender {
 public:
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers) = 0;

 protected:
  virtual ~NackSender() = default;
};

// Where the receive side's key-frame requests go (the receive channel).
class KeyFrameRequestSender {
 public:
  virtual void RequestKeyFrame() = 0;

 protected:
  virtual ~KeyFrameRequestSender() = default;
};

// Asks the sender for the listed packets again.
class VCMPacketRequestCallback {
 public:
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;

 protected:
  virtual ~VCMPacketRequestCallback() = default;
};

// Receive statistics of one stream, from the jitter buffer and the video
// receiver.
class VCMReceiveStatisticsCallback {
 public:
  virtual void OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) = 0;
  virtual void OnDiscardedPacketsUpdated(int discarded_packets) = 0;
  virtual void OnFrameCountsUpdated(const FrameCounts& frame_counts) = 0;

 protected:
  virtual ~VCMReceiveStatisticsCallback() = default;
};

// Decoded pictures and what the decoder side reports about them.
class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(VideoFrame& videoFrame) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(const uint64_t /*pictureId*/) { return -1; }
  // The payload type whose decoder is now in use.
  virtual void OnIncomingPayloadType(int /*payload_type*/) {}
  virtual void OnDecoderImplementationName(const char* /*implementation_name*/) {}

 protected:
  virtual ~VCMReceiveCallback() = default;
};

// Key-frame and slice-loss requests towards the sending side.
class VCMFrameTypeCallback {
 public:
  virtual int32_t RequestKeyFrame() = 0;
  virtual int32_t SliceLossIndicationRequest(const uint64_t /*pictureId*/) { return -1; }

 protected:
  virtual ~VCMFrameTypeCallback() = default;
};

// The receive timing's figures, once a second (ms).
class VCMDecoderTimingCallback {
 public:
  virtual void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms, int target_delay_ms,
                               int jitter_buffer_ms, int min_playout_delay_ms, int render_delay_ms) = 0;

 protected:
  virtual ~VCMDecoderTimingCallback() = default;
};

// How much video the receiver holds for rendering (ms).
class VCMRenderBufferSizeCallback {
 public:
  virtual void RenderBufferSizeMs(int buffer_size_ms) = 0;

 protected:
  virtual ~VCMRenderBufferSizeCallback() = default;
};

// What the quality-mode selection asks of the frame source.
class VCMQMSettingsCallback {
 public:
  virtual int32_t SetVideoQMSettings(const uint32_t frameRate, const uint32_t width, const uint32_t height) = 0;
  virtual void SetTargetFramerate(int frame_rate) = 0;

 protected:
  virtual ~VCMQMSettingsCallback() = default;
};

// The sent rates, once a second.
class VCMSendStatisticsCallback {
 public:
  virtual int32_t SendStatistics(const uint32_t bitRate, const uint32_t frameRate) = 0;

 protected:
  virtual ~VCMSendStatisticsCallback() = default;
};

// FEC parameters out, the rates actually sent back (bit/s).
class VCMProtectionCallback {
 public:
  virtual int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                uint32_t* sent_fec_rate_bps) = 0;

 protected:
  virtual ~VCMProtectionCallback() = default;
};

// Encoded pictures on their way to packetisation.
class VCMPacketizationCallback {
 public:
  virtual int32_t SendData(uint8_t payloadType, const EncodedImage& encoded_image,
                           const RTPFragmentationHeader& fragmentationHeader, const RTPVideoHeader* rtpVideoHdr) = 0;
  virtual void OnEncoderImplementationName(const char* /*implementation_name*/) {}

 protected:
  virtual ~VCMPacketizationCallback() = default;
};

// Told each rate the encoder is given.
class VideoEncoderRateObserver {
 public:
  virtual void OnSetRates(uint32_t bitrate_bps, int framerate) = 0;

 protected:
  virtual ~VideoEncoderRateObserver() = default;
};

// Content figures of the frame source (the quality-mode selection's input).
struct VideoContentMetrics {
  float motion_magnitude = 0.0f;
  float spatial_pred_err = 0.0f;
  float spatial_pred_err_h = 0.0f;
  float spatial_pred_err_v = 0.0f;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
