// The video codec record every video send and receive path carries, with the
// fields this system adds: content mode, decoder selection, alpha channel,
// screen-content detection and the H.264 profile and level.
#ifndef VESMO_MODULES_INCLUDE_VIDEO_CODEC_H_
#define VESMO_MODULES_INCLUDE_VIDEO_CODEC_H_

#include <cstddef>
#include <cstdint>

namespace vesmo {

// The numbers are stored and compared as they are (32-bit).
enum VideoCodecType : int32_t {
  kVideoCodecVP8 = 0,
  kVideoCodecVP9 = 1,
  kVideoCodecH264 = 2,
  kVideoCodecH265 = 3,
  kVideoCodecI420 = 4,
  kVideoCodecRED = 5,
  kVideoCodecULPFEC = 6,
  kVideoCodecGeneric = 7,
  kVideoCodecUnknown = 8,
};

enum VideoCodecMode : int32_t {
  kRealtimeVideo = 0,
  kScreensharing = 1,
};

// RFC 6184 packetization modes.
enum H264PacketizationMode : int32_t {
  kH264SingleNalUnit = 0,
  kH264NonInterleaved = 1,
};

constexpr size_t kPayloadNameSize = 32;
constexpr int kMaxSimulcastStreams = 4;

struct VideoCodecH264 {
  bool frameDroppingOn;
  int keyFrameInterval;  // frames
  // Out-of-band parameter sets, not owned.
  const uint8_t* spsData;
  size_t spsLen;
  const uint8_t* ppsData;
  size_t ppsLen;
};

struct VideoCodecVP8 {
  int complexity;
  int resilience;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecVP9 {
  int complexity;
  int resilience;
  uint8_t numberOfTemporalLayers;
  uint8_t numberOfSpatialLayers;
  bool denoisingOn;
  bool frameDroppingOn;
  int keyFrameInterval;
  bool adaptiveQpMode;
  bool automaticResizeOn;
  bool flexibleMode;
};

// The largest member comes first, so a value-initialised union is all zero.
union VideoCodecUnion {
  VideoCodecH264 h264;
  VideoCodecVP8 vp8;
  VideoCodecVP9 vp9;
};
static_assert(sizeof(VideoCodecUnion) == sizeof(VideoCodecH264));

struct SimulcastStream {
  uint16_t width;
  uint16_t height;
  uint8_t numberOfTemporalLayers;
  uint32_t maxBitrate;     // kbit/s
  uint32_t targetBitrate;  // kbit/s
  uint32_t minBitrate;     // kbit/s
  uint32_t qpMax;
};

// Copied by value; a default-constructed record is all zero, as the codec
// database expects before it fills one.
struct VideoCodec {
  VideoCodecType codecType = kVideoCodecVP8;
  char payloadName[kPayloadNameSize] = {};  // zero-terminated
  uint8_t payloadType = 0;

  uint16_t width = 0;
  uint16_t height = 0;

  uint32_t startBitrate = 0;   // kbit/s
  uint32_t maxBitrate = 0;     // kbit/s
  uint32_t minBitrate = 0;     // kbit/s
  uint32_t targetBitrate = 0;  // kbit/s

  uint8_t maxFramerate = 0;

  VideoCodecUnion codecSpecific{};

  uint32_t qpMax = 0;
  uint8_t numberOfSimulcastStreams = 0;
  SimulcastStream simulcastStream[kMaxSimulcastStreams] = {};

  VideoCodecMode mode = kRealtimeVideo;

  // Implementation choice: for H.264 0 the software decoder, 1 to 3 the
  // platform one; 4 to 6 are the H.265 values.
  int32_t codecSelected = 0;
  uint8_t hasAlphaChannel = 0;
  uint8_t enableTextMovieDetect = 0;

  // From the send codec's format parameters: Main profile (77) rather than
  // Baseline, and the level byte of the profile-level-id.
  bool mainProfile = false;
  uint8_t h264Level = 0;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_INCLUDE_VIDEO_CODEC_H_
