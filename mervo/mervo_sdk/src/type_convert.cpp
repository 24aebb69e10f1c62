/*
 * Translates between the public API's records and numbers and those of the core modules. Each
 * function writes through a reference. The pixel format, buffer type and network quality
 * conversions map unknown values to 0, while the encoder conversions check fields one by one, log
 * the first value out of range and return there with the later fields of the output unchanged.
 * convertStatistics copies no figures and only points into the core's record.
 */
#include "mervo/mervo_sdk/src/type_convert.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/video_publisher_config.h"

#include <algorithm>
#include <array>
#include <string>

namespace mervo {
namespace TypeConvert {

namespace {

// The accepted values have gaps, so a range check would not do: 7 and 50 are valid, 8 and 51 are
// not.
constexpr std::array<int32_t, 20> kResolutions = {1,  3,  5,  7,  50,  52,  54,  56,  58,  60,
                                                  62, 64, 100, 102, 104, 106, 108, 110, 112, 114};

constexpr int32_t kMaxResMode = 1;
constexpr int32_t kMaxCodecMainType = 3;
constexpr int32_t kMaxCodecSubType = 6;
constexpr int32_t kDefaultCodecSubType = 98;
constexpr int32_t kMaxAudioCodecType = 4;
constexpr uint32_t kMinQuality = 1;
constexpr uint32_t kMaxQuality = 6;

// Formats handed on as they are in either direction.
bool isPassThroughFormat(int32_t format) {
  switch (format) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 9: case 11: case 12:
    case 99: case 100: case 101: case 102:
      return true;
    default:
      return false;
  }
}

// Accepts 0 to 6 and also 98, the value a parameter record starts with; without that exception an
// untouched record would be refused.
bool isValidSubType(int32_t subType) {
  return (subType >= 0 && subType <= kMaxCodecSubType) || subType == kDefaultCodecSubType;
}

// The public records carry raw texts, where null stands for the empty one.
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

template <typename Entry>
uint32_t countOf(const std::vector<Entry>& list) {
  return static_cast<uint32_t>(list.size());
}

}  // namespace

bool isValidResolution(int32_t resolution) {
  return std::find(kResolutions.begin(), kResolutions.end(), resolution) != kResolutions.end();
}

// Formats 3, 8 and 10 are the ones that depend on keepPixelFormat: they stay as they are when it
// is set and otherwise become 13, 14 and 11. Everything outside these and the pass-through list
// becomes 0.
void convertVideoPixelFormat(int32_t format, int32_t& out, bool keepPixelFormat) {
  if (isPassThroughFormat(format)) {
    out = format;
    return;
  }
  switch (format) {
    case 3:
      out = keepPixelFormat ? 3 : 13;
      return;
    case 8:
      out = keepPixelFormat ? 8 : 14;
      return;
    case 10:
      out = keepPixelFormat ? 10 : 11;
      return;
    default:
      out = 0;
      return;
  }
}

// Undoes the replacements for 13 and 14, which return to 3 and 8. The change from 10 to 11 cannot
// be undone, because 11 is also a format of its own: 10 goes out as 11 and comes back as 11.
void convertVideoPixelFormatBack(int32_t format, int32_t& out) {
  switch (format) {
    case 3: case 13:
      out = 3;
      return;
    case 8: case 14:
      out = 8;
      return;
    case 10:
      out = 10;
      return;
    default:
      out = isPassThroughFormat(format) ? format : 0;
      return;
  }
}

// The two sides number the types differently: 3 here is 2 in the core. An incoming 2 is unknown
// and becomes 0.
void convertVideoBufferType(int32_t type, int32_t& out) {
  switch (type) {
    case 1:
      out = 1;
      return;
    case 3:
      out = 2;
      return;
    default:
      out = 0;
      return;
  }
}

// Here 2 becomes 3, so a type that was converted forwards to a value other than 0 returns to its
// original number.
void convertVideoBufferTypeBack(int32_t type, int32_t& out) {
  switch (type) {
    case 1:
      out = 1;
      return;
    case 2:
      out = 3;
      return;
    default:
      out = 0;
      return;
  }
}

void convertNetworkQuality(uint32_t quality, int32_t& out) {
  // The range is checked before the cast, so a large unsigned value becomes 0 and never a negative
  // number. For example 6 stays 6 and 7 becomes 0.
  out = quality >= kMinQuality && quality <= kMaxQuality ? static_cast<int32_t>(quality) : 0;
}

// The order of the assignments matters, because each failed check returns at once and keeps what
// was written before it. A resMode of 2 leaves only minBitrate set; a bad resolution still lets
// the frame rate, bitrates and GOP size through, but not the codec types. The caller's earlier
// values remain in the fields not reached, and nothing but the log tells that this happened.
void convertVideoEncParam(const MERVOVideoEncParamExt& param, VideoEncodeParam& out) {
  out.minBitrate = param.minBitrate;
  if (param.resMode < 0 || param.resMode > kMaxResMode) {
    MERVO_LOG_WARN("invalid resMode %d", param.resMode);
    return;
  }
  out.resolutionMode = param.resMode;
  out.frameRate = param.fps;
  out.bitrate = param.maxBitrate;
  out.alpha = param.keepPixelFormat;
  out.gopSize = param.gopSize;
  out.fmtp = textOf(param.fmtp);
  if (!isValidResolution(param.resolution)) {
    MERVO_LOG_WARN("invalid resolution %d", param.resolution);
    return;
  }
  out.resolution = param.resolution;
  MERVO_LOG_INFO("Codec mainType: %d, subType: %d, gopSize: %d, fmtp: %s", param.mainType, param.subType,
                 param.gopSize, textOf(param.fmtp).c_str());
  if (param.mainType < 0 || param.mainType > kMaxCodecMainType) {
    MERVO_LOG_WARN("invalid VideoCodecMainType %d", param.mainType);
    return;
  }
  out.mainType = param.mainType;
  if (!isValidSubType(param.subType)) {
    MERVO_LOG_WARN("invalid VideoCodecSubType %d", param.subType);
    return;
  }
  out.subType = param.subType;
}

// The codec text and bitrate are written before the check, so an unknown codec type costs only
// codecKind, which keeps its previous value.
void convertAudioCodecType(const MERVOAudioEncParamExt& param, AudioEncParam& out) {
  out.fmtp = textOf(param.codecParam);
  out.encodeRate = param.bitrate;
  if (param.codecType < 0 || param.codecType > kMaxAudioCodecType) {
    MERVO_LOG_WARN("invalid AudioCodecType %d", param.codecType);
    return;
  }
  out.codecKind = param.codecType;
}

// The result is a view: it holds addresses inside statistics, which must therefore outlive it and
// whose lists must not grow meanwhile, as that could move their elements.
void convertStatistics(const CoreStatistics& statistics, MERVOStreamStatistics& out) {
  out.localMicAudio = &statistics.localMicAudio;
  out.localScreenAudio = &statistics.localScreenAudio;
  out.localCameraVideo = &statistics.localCameraVideo;
  out.localCameraSecondVideo = &statistics.localCameraSecondVideo;
  out.localCameraThirdVideo = &statistics.localCameraThirdVideo;
  out.localScreenVideo = &statistics.localScreenVideo;
  // For an empty list data() may be null or not, so readers have to go by the count and not by the
  // pointer.
  out.remoteMicAudio = statistics.remoteMicAudio.data();
  out.remoteMicAudioCount = countOf(statistics.remoteMicAudio);
  out.remoteScreenAudio = statistics.remoteScreenAudio.data();
  out.remoteScreenAudioCount = countOf(statistics.remoteScreenAudio);
  out.remoteCameraVideo = statistics.remoteCameraVideo.data();
  out.remoteCameraVideoCount = countOf(statistics.remoteCameraVideo);
  out.remoteScreenVideo = statistics.remoteScreenVideo.data();
  out.remoteScreenVideoCount = countOf(statistics.remoteScreenVideo);
}

}  // namespace TypeConvert
}  // namespace mervo
