// The H.264 receive path of a channel that hands the received pictures on
// encoded (the relay to RTMP): each access unit goes to the callback as it
// came, Annex B with its parameter sets, as a frame of raw video type 94
// sized from the last SPS. Nothing is decoded.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_PASS_THROUGH_DECODER_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_PASS_THROUGH_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

// The picture size an SPS (its NAL unit without start code, header byte
// first) declares, cropping applied. False for a unit that is no SPS or
// ends before the size.
bool H264SpsPictureSize(const uint8_t* sps, size_t size, int* width, int* height);

class H264PassThroughDecoder : public VideoDecoder {
 public:
  // The raw video type of the frames handed on: the engine's kind for
  // pictures that stay encoded.
  static constexpr int32_t kEncodedVideoType = 94;

  H264PassThroughDecoder();
  ~H264PassThroughDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  bool PrefersLateDecoding() const override { return true; }
  const char* ImplementationName() const override { return "PassThrough"; }

 private:
  std::mutex lock_;
  DecodedImageCallback* callback_ = nullptr;
  // From the last SPS; 0 until one came.
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_PASS_THROUGH_DECODER_H_
