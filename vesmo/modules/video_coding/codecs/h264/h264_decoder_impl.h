// The software H.264 decoder over OpenH264: an IDR first, every picture
// copied into a pooled I420 frame.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_

#include <cstdint>

#include "vesmo/branch/common_video/include/i420_buffer_pool.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"

class ISVCDecoder;

namespace vesmo {

// How the decoder makes and ends its OpenH264 instance; tests put in fakes.
struct OpenH264DecoderApi {
  long (*create)(ISVCDecoder** decoder);
  void (*destroy)(ISVCDecoder* decoder);
};
OpenH264DecoderApi DefaultOpenH264DecoderApi();

class H264DecoderImpl : public VideoDecoder {
 public:
  explicit H264DecoderImpl(Clock* clock = Clock::GetRealTimeClock(),
                           OpenH264DecoderApi api = DefaultOpenH264DecoderApi());
  ~H264DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  bool PrefersLateDecoding() const override { return true; }
  const char* ImplementationName() const override { return "unknown"; }

  // Copies a picture into three packed planes of width and (width + 1) / 2
  // bytes per row. The required size is width x height plus two chroma
  // planes of (width + 1) / 2 x (height + 1) / 2; returns it, or -1 (nothing
  // written) when the lengths do not add up to it.
  static int WriteYUV(uint8_t* y, int y_len, uint8_t* u, int u_len, uint8_t* v, int v_len, const uint8_t* src_y,
                      const uint8_t* src_u, const uint8_t* src_v, int stride_y, int stride_uv, int width,
                      int height);

 private:
  const OpenH264DecoderApi api_;
  VideoFrame decoded_frame_;
  DecodedImageCallback* callback_ = nullptr;
  bool initialized_ = false;
  VideoCodec codec_settings_;
  ISVCDecoder* decoder_ = nullptr;
  bool need_idr_ = true;

  uint32_t mTotalRecvCnt = 0;
  uint32_t mDiscardCnt = 0;
  uint32_t mDecodeCnt = 0;
  uint32_t mIDRCnt = 0;
  uint32_t mDecodedCnt = 0;

  I420BufferPool pool_;
  Clock* const clock_;
  const int64_t start_time_ms_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
