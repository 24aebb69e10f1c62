// The coder interfaces of the video coding module: what an encoder or a
// decoder offers it, and the callbacks through which their output comes
// back. Encoders and decoders registered from outside the engine implement
// the same classes, so the order of the virtual operations is fixed.
#ifndef VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
#define VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/include/codec_frame_info.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {

// Results of the coders.
constexpr int32_t WEBRTC_VIDEO_CODEC_REQUEST_SLI = 2;
constexpr int32_t WEBRTC_VIDEO_CODEC_NO_OUTPUT = 1;
constexpr int32_t WEBRTC_VIDEO_CODEC_OK = 0;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERROR = -1;
constexpr int32_t WEBRTC_VIDEO_CODEC_MEMORY = -3;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_SIZE = -5;
constexpr int32_t WEBRTC_VIDEO_CODEC_TIMEOUT = -6;
constexpr int32_t WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_REQUEST_SLI = -12;
constexpr int32_t WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE = -13;
constexpr int32_t WEBRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT = -14;

// Where an encoder delivers each encoded picture.
class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;

  // The image's buffer belongs to the encoder and is valid during the call.
  virtual int32_t Encoded(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation) = 0;
  // Hooks for an encoder that works outside the engine.
  virtual void SetExternalBitrate(uint32_t /*bitrate_bps*/) {}
  virtual void ForceExternalIntra() {}
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // 0 on success.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             size_t max_payload_size) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // -14 when the target bitrate was overshot and the encoder state reset.
  virtual int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<FrameType>* frame_types) = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) = 0;
  virtual int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) = 0;

  // Clear mode: sharper pictures at a lower quantiser ceiling.
  virtual int32_t SetClearMode(bool /*enable*/) { return 0; }
  // Kept free for an encoder that needs it; encoders that do not answer -1.
  virtual int32_t ReservedOperation() { return -1; }

  virtual void OnDroppedFrame() {}
  // 0 when accepted.
  virtual int32_t SetPeriodicKeyFrames(bool /*enable*/) { return -1; }
  virtual bool SupportsNativeHandle() const { return false; }
  virtual const char* ImplementationName() const { return "unknown"; }
};

// Where a decoder delivers each decoded picture, possibly from a thread of
// its own; the picture carries the RTP timestamp of its encoded image.
class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;

  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
  // With the time the decoder took; -1 lets the receiver measure it.
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t /*decode_time_ms*/) { return Decoded(decoded_image); }
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return -1; }
  virtual int32_t ReceivedDecodedFrame(uint64_t /*picture_id*/) { return -1; }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // Negative on failure.
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  // 0 decoded, 1 no output, 2 a slice-loss indication is wanted, -12 a
  // failure that wants one, other negative values failures.
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual bool PrefersLateDecoding() const { return true; }
  virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
