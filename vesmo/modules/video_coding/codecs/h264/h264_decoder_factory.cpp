/*
 * Chooses the H.264 decoder from an integer: 0 gives the OpenH264 one, while other values,
 * negatives included, give the platform one. The caller must delete the result.
 */
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_video_toolbox_decoder.h"

namespace vesmo {

VideoDecoder* createH264Decoder(int codec_selected) {
  if (codec_selected == 0) {
    RTC_LOG(LS_INFO) << "Creating OpenH264DecoderImpl";
    return new H264DecoderImpl();
  }
  RTC_LOG(LS_INFO) << "Creating H264VideoToolboxDecoder.";
  return new H264VideoToolboxDecoder();
}

}  // namespace vesmo
