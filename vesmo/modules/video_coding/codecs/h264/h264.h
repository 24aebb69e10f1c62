// Factories of the engine's H.264 coders.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_H_

#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

// The software encoder over OpenH264; the caller owns it.
VideoEncoder* createH264EncoderImpl();

// 0: the software decoder over OpenH264; anything else: the decoder over
// the platform's decompression session. The caller owns it.
VideoDecoder* createH264Decoder(int codec_selected);

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_H_
