/*
 * Maps a codec type to an encoder kind and builds the encoder of a kind; kinds other than H.264
 * give null.
 */
#include "vesmo/video/video_encoder.h"

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264.h"

namespace vesmo {

VideoEncoderFactory::EncoderType VideoEncoderFactory::CodecToEncoderType(VideoCodecType codec_type) {
  switch (codec_type) {
    case kVideoCodecVP8:
      return kVp8;
    case kVideoCodecVP9:
      return kVp9;
    case kVideoCodecH264:
      return kH264;
    default:
      return kUnsupportedCodec;
  }
}

VideoEncoder* VideoEncoderFactory::Create(EncoderType kind) {
  switch (kind) {
    case kH264:
      RTC_LOG(LS_INFO) << "Create H264 Software Encode.";
      return createH264EncoderImpl();
    // Silent, unlike the default branch: CodecToEncoderType answers this kind for codec types it
    // does not map.
    case kUnsupportedCodec:
      return nullptr;
    default:
      RTC_LOG(LS_WARNING) << "No internal encode of this type exists.";
      return nullptr;
  }
}

}  // namespace vesmo
