// The numbers of the shared enumerations travel in records, logs and the
// SDK's values; the frame tag stays behind every other field of the encoded
// image. Nothing here runs; a broken row fails the build.
#include <cstddef>

#include "vesmo/branch/modules/include/codec_frame_info.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_codec.h"

namespace vesmo {
namespace {

static_assert(sizeof(VideoCodecType) == 4);
static_assert(kVideoCodecVP8 == 0 && kVideoCodecVP9 == 1 && kVideoCodecH264 == 2 && kVideoCodecH265 == 3 &&
              kVideoCodecI420 == 4 && kVideoCodecRED == 5 && kVideoCodecULPFEC == 6 && kVideoCodecGeneric == 7 &&
              kVideoCodecUnknown == 8);
static_assert(kEmptyFrame == 0 && kAudioFrameSpeech == 1 && kAudioFrameCN == 2 && kVideoFrameKey == 3 &&
              kVideoFrameDelta == 4);
static_assert(sizeof(VideoCodecMode) == 4 && kRealtimeVideo == 0 && kScreensharing == 1);
static_assert(kPayloadNameSize == 32 && sizeof(VideoCodec::payloadName) == kPayloadNameSize);
static_assert(sizeof(VideoCodec::codecSelected) == 4 && sizeof(VideoCodec::hasAlphaChannel) == 1 &&
              sizeof(VideoCodec::enableTextMovieDetect) == 1);

static_assert(sizeof(EncodedImage::frameTag) == 8);
static_assert(offsetof(EncodedImage, frameTag) + sizeof(EncodedImage::frameTag) == sizeof(EncodedImage),
              "the frame tag follows every other field");

}  // namespace
}  // namespace vesmo
