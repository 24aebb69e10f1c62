// The encoder factory: which encoder kind serves a codec type, and the
// encoder of a kind. H.264 in software is the only encoder this system has.
#ifndef VESMO_VIDEO_VIDEO_ENCODER_H_
#define VESMO_VIDEO_VIDEO_ENCODER_H_

#include <cstdint>

#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

class VideoEncoderFactory {
 public:
  // Kind 1 has no name and no encoder.
  enum EncoderType : int32_t {
    kH264 = 0,
    kVp8 = 2,
    kVp9 = 3,
    kUnsupportedCodec = 4,
  };

  static EncoderType CodecToEncoderType(VideoCodecType codec_type);
  // A new encoder the caller owns; null for a kind without one.
  static VideoEncoder* Create(EncoderType kind);
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_VIDEO_ENCODER_H_
