// The send side's encoder wrapper and the callback that hands each encoded
// picture to packetisation.
#ifndef VESMO_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
#define VESMO_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

namespace media_optimization {
class MediaOptimization;
}  // namespace media_optimization

// The network and rate state the sender gives the encoder.
struct EncoderParameters {
  uint32_t target_bitrate = 0;  // bit/s
  uint8_t loss_rate = 0;        // fraction lost, in 1/256
  int64_t rtt = 0;              // ms
  uint32_t input_frame_rate = 0;
};

// Called on the encoder's thread, under the video sender's lock; it has no
// lock of its own.
class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  explicit VCMEncodedFrameCallback(EncodedImageCallback* post_encode_callback = nullptr);
  ~VCMEncodedFrameCallback() override;
  VCMEncodedFrameCallback(const VCMEncodedFrameCallback&) = delete;
  VCMEncodedFrameCallback& operator=(const VCMEncodedFrameCallback&) = delete;

  // -7 without a transport callback, a negative transport result as it is,
  // else 0.
  int32_t Encoded(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader* fragmentation) override;
  // Passed on to the post-encode callback when one is set.
  void SetExternalBitrate(uint32_t bitrate_bps) override;
  void ForceExternalIntra() override;

  int32_t SetTransportCallback(VCMPacketizationCallback* transport);
  void SetMediaOpt(media_optimization::MediaOptimization* media_opt);
  void SetPayloadType(uint8_t payload_type) { payload_type_ = payload_type; }
  uint8_t PayloadType() const { return payload_type_; }
  void SetPostEncodeCallback(EncodedImageCallback* post_encode_callback);
  void SignalLastEncoderImplementationUsed(const char* implementation_name);

 private:
  VCMPacketizationCallback* send_callback_ = nullptr;
  media_optimization::MediaOptimization* media_opt_ = nullptr;
  uint8_t payload_type_ = 0;
  EncodedImageCallback* post_encode_callback_;
};

class VCMGenericEncoder {
  friend class VCMCodecDataBase;

 public:
  // None of the three is owned.
  VCMGenericEncoder(VideoEncoder* encoder, VideoEncoderRateObserver* rate_observer,
                    VCMEncodedFrameCallback* encoded_frame_callback);
  ~VCMGenericEncoder();
  VCMGenericEncoder(const VCMGenericEncoder&) = delete;
  VCMGenericEncoder& operator=(const VCMGenericEncoder&) = delete;

  int32_t Release();
  // 0, or -1 when the encoder does not start.
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, size_t max_payload_size);
  // The frame types must not be empty. In screen sharing a frame that
  // overshot the target is encoded once more.
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific,
                 const std::vector<FrameType>& frame_types);

  // Tells the encoder only what changed.
  void SetEncoderParameters(const EncoderParameters& params);
  EncoderParameters GetEncoderParameters() const;

  int32_t SetPeriodicKeyFrames(bool enable);
  void OnDroppedFrame();
  bool SupportsNativeHandle() const;
  // The encoder's result.
  int32_t SetClearMode(bool enable);
  const char* ImplementationName() const;

 private:
  VideoEncoder* const encoder_;
  VideoEncoderRateObserver* const rate_observer_;
  VCMEncodedFrameCallback* const vcm_encoded_frame_callback_;
  CriticalSection params_lock_;
  EncoderParameters encoder_params_;  // guarded by params_lock_
  bool is_screenshare_ = false;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
