// The interface header on its own (built without the precompiled headers):
// it must compile with nothing before it, and every record that crosses the
// interface keeps the field order, offsets, widths and kinds the SDK is built
// against. Nothing here runs; a broken row fails the build.
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace {

template <typename T>
constexpr bool kSigned = static_cast<T>(-1) < static_cast<T>(0);
template <typename T>
constexpr bool kUnsigned = static_cast<T>(-1) > static_cast<T>(0) && static_cast<T>(2) != static_cast<T>(1);
template <typename T>
constexpr bool kBool = static_cast<T>(2) == static_cast<T>(1);
template <typename T>
constexpr bool kReal = static_cast<T>(0.5) > static_cast<T>(0);
template <typename T>
constexpr bool kPointer = static_cast<T>(nullptr) == nullptr;

// Element kinds of array fields.
template <typename T, decltype(sizeof(0)) N>
constexpr bool kSignedArray(T (*)[N]) { return kSigned<T>; }
template <typename T, decltype(sizeof(0)) N>
constexpr bool kUnsignedArray(T (*)[N]) { return kUnsigned<T>; }

}  // namespace

// One row per field: record, field, offset, size in bytes, kind.
#define FIELD(Record, field, offset, bytes, kind)                                                   \
  static_assert(offsetof(ime::Record, field) == (offset), #Record "." #field " offset");           \
  static_assert(sizeof(ime::Record::field) == (bytes), #Record "." #field " width");               \
  static_assert(kind<decltype(ime::Record::field)>, #Record "." #field " kind")
#define ARRAY(Record, field, offset, bytes, kind)                                                   \
  static_assert(offsetof(ime::Record, field) == (offset), #Record "." #field " offset");           \
  static_assert(sizeof(ime::Record::field) == (bytes), #Record "." #field " width");               \
  static_assert(kind(static_cast<decltype(ime::Record::field)*>(nullptr)), #Record "." #field " kind")
#define SIZE(Record, bytes) static_assert(sizeof(ime::Record) == (bytes), #Record " size")

FIELD(AudioProcessConfig, ans_enable, 0, 1, kBool);
FIELD(AudioProcessConfig, agc_enable, 1, 1, kBool);
FIELD(AudioProcessConfig, aec_enable, 2, 1, kBool);
FIELD(AudioProcessConfig, ains_enable, 3, 1, kBool);
FIELD(AudioProcessConfig, aiaec_enable, 4, 1, kBool);
FIELD(AudioProcessConfig, mode1_path, 8, 8, kPointer);
FIELD(AudioProcessConfig, mode2_path, 16, 8, kPointer);
SIZE(AudioProcessConfig, 24);

FIELD(AudioCodecConfig, codecKind, 0, 4, kSigned);
FIELD(AudioCodecConfig, payloadFreq, 4, 4, kSigned);
FIELD(AudioCodecConfig, payloadChannels, 8, 8, kUnsigned);
FIELD(AudioCodecConfig, encodeRate, 16, 4, kSigned);
FIELD(AudioCodecConfig, pactime, 20, 4, kSigned);
FIELD(AudioCodecConfig, payloadType, 24, 1, kSigned);
FIELD(AudioCodecConfig, payloadName, 32, 8, kPointer);
FIELD(AudioCodecConfig, extraFlag, 40, 1, kBool);
FIELD(AudioCodecConfig, enableOpusFec, 41, 1, kBool);
FIELD(AudioCodecConfig, extraValue, 42, 2, kSigned);
SIZE(AudioCodecConfig, 48);

FIELD(SendTransport, sendRtp, 0, 8, kPointer);
FIELD(SendTransport, rtpUserData, 8, 8, kPointer);
FIELD(SendTransport, sendRtcp, 16, 8, kPointer);
FIELD(SendTransport, rtcpUserData, 24, 8, kPointer);
SIZE(SendTransport, 32);

FIELD(AudioCaptureFrame, data, 0, 8, kPointer);
FIELD(AudioCaptureFrame, byteLength, 8, 4, kUnsigned);
FIELD(AudioCaptureFrame, samplesPerChannel, 12, 4, kSigned);
FIELD(AudioCaptureFrame, sampleRate, 16, 4, kSigned);
FIELD(AudioCaptureFrame, channels, 20, 4, kSigned);
FIELD(AudioCaptureFrame, totalDelayMs, 24, 2, kUnsigned);
FIELD(AudioCaptureFrame, clockDrift, 28, 4, kSigned);
FIELD(AudioCaptureFrame, micLevel, 32, 4, kSigned);
FIELD(AudioCaptureFrame, spare, 36, 4, kSigned);
FIELD(AudioCaptureFrame, inputKind, 40, 4, kSigned);
SIZE(AudioCaptureFrame, 48);

FIELD(AudioRenderFrame, data, 0, 8, kPointer);
FIELD(AudioRenderFrame, length, 8, 4, kSigned);
FIELD(AudioRenderFrame, samplesPerChannel, 12, 4, kSigned);
FIELD(AudioRenderFrame, sampleRate, 16, 4, kSigned);
FIELD(AudioRenderFrame, channels, 20, 4, kSigned);
ARRAY(AudioRenderFrame, reserved, 24, 12, kSignedArray);
FIELD(AudioRenderFrame, rtpTimestamp, 36, 4, kUnsigned);
SIZE(AudioRenderFrame, 40);

FIELD(AudioQOSStatistics, firstRate, 0, 4, kSigned);
FIELD(AudioQOSStatistics, inputBitrate, 4, 4, kSigned);
FIELD(AudioQOSStatistics, secondRate, 8, 4, kSigned);
FIELD(AudioQOSStatistics, outputBitrate, 12, 4, kSigned);
FIELD(AudioQOSStatistics, rtt, 16, 4, kSigned);
FIELD(AudioQOSStatistics, loss, 20, 4, kReal);
FIELD(AudioQOSStatistics, quality, 24, 4, kSigned);
FIELD(AudioQOSStatistics, reserved, 28, 4, kSigned);
ARRAY(AudioQOSStatistics, levels, 32, 16, kSignedArray);
SIZE(AudioQOSStatistics, 48);

FIELD(VideoCodecConfig, codecType, 0, 4, kSigned);
FIELD(VideoCodecConfig, width, 4, 2, kUnsigned);
FIELD(VideoCodecConfig, height, 6, 2, kUnsigned);
FIELD(VideoCodecConfig, startBitrate, 8, 4, kUnsigned);
FIELD(VideoCodecConfig, maxBitrate, 12, 4, kUnsigned);
FIELD(VideoCodecConfig, minBitrate, 16, 4, kUnsigned);
FIELD(VideoCodecConfig, maxFramerate, 20, 1, kUnsigned);
FIELD(VideoCodecConfig, extraByte, 21, 1, kUnsigned);
FIELD(VideoCodecConfig, codecSelected, 24, 4, kSigned);
FIELD(VideoCodecConfig, fmtp, 32, 8, kPointer);
FIELD(VideoCodecConfig, hasAlphaChannel, 40, 1, kUnsigned);
FIELD(VideoCodecConfig, enableTextMovieDetect, 41, 1, kUnsigned);
FIELD(VideoCodecConfig, payloadType, 42, 1, kUnsigned);
FIELD(VideoCodecConfig, payloadName, 48, 8, kPointer);
FIELD(VideoCodecConfig, enableNack, 56, 1, kUnsigned);
FIELD(VideoCodecConfig, enableFec, 57, 1, kUnsigned);
FIELD(VideoCodecConfig, payloadTypeFec, 58, 1, kUnsigned);
FIELD(VideoCodecConfig, payloadTypeRed, 59, 1, kUnsigned);
FIELD(VideoCodecConfig, preference, 60, 4, kSigned);
SIZE(VideoCodecConfig, 64);

FIELD(VideoCaptureFrame, data, 0, 8, kPointer);
FIELD(VideoCaptureFrame, length, 8, 4, kSigned);
FIELD(VideoCaptureFrame, width, 12, 4, kSigned);
FIELD(VideoCaptureFrame, height, 16, 4, kSigned);
FIELD(VideoCaptureFrame, rawVideoType, 20, 4, kSigned);
FIELD(VideoCaptureFrame, timestamp, 24, 4, kUnsigned);
FIELD(VideoCaptureFrame, renderTimeMs, 32, 8, kSigned);
FIELD(VideoCaptureFrame, rotation, 40, 4, kSigned);
FIELD(VideoCaptureFrame, reserved, 44, 4, kSigned);
FIELD(VideoCaptureFrame, frameAttribute, 48, 8, kReal);
SIZE(VideoCaptureFrame, 56);

FIELD(VideoRenderFrame, data, 0, 8, kPointer);
FIELD(VideoRenderFrame, length, 8, 4, kSigned);
FIELD(VideoRenderFrame, width, 12, 4, kSigned);
FIELD(VideoRenderFrame, height, 16, 4, kSigned);
FIELD(VideoRenderFrame, type, 20, 4, kSigned);
FIELD(VideoRenderFrame, renderTime, 24, 4, kSigned);
ARRAY(VideoRenderFrame, reserved, 32, 24, kSignedArray);
SIZE(VideoRenderFrame, 56);

FIELD(VideoQOSStatistics, infps, 0, 4, kUnsigned);
FIELD(VideoQOSStatistics, inkbps, 4, 4, kUnsigned);
FIELD(VideoQOSStatistics, outfps, 8, 4, kUnsigned);
FIELD(VideoQOSStatistics, outkbps, 12, 4, kUnsigned);
FIELD(VideoQOSStatistics, rtt, 16, 4, kUnsigned);
FIELD(VideoQOSStatistics, loss, 20, 4, kReal);
FIELD(VideoQOSStatistics, qualityLevel, 24, 4, kUnsigned);
FIELD(VideoQOSStatistics, reserved1, 28, 4, kUnsigned);
FIELD(VideoQOSStatistics, reserved2, 32, 4, kUnsigned);
ARRAY(VideoQOSStatistics, reserved3, 36, 12, kUnsignedArray);
FIELD(VideoQOSStatistics, width, 48, 4, kUnsigned);
FIELD(VideoQOSStatistics, height, 52, 4, kUnsigned);
FIELD(VideoQOSStatistics, reserved4, 56, 4, kUnsigned);
FIELD(VideoQOSStatistics, videoFreezeRate, 60, 4, kUnsigned);
SIZE(VideoQOSStatistics, 64);

FIELD(RenderFrameCallback, render, 0, 8, kPointer);
FIELD(RenderFrameCallback, userData, 8, 8, kPointer);
SIZE(RenderFrameCallback, 16);

FIELD(ExternalEncoderCallback, setBitrate, 0, 8, kPointer);
FIELD(ExternalEncoderCallback, forceIntra, 8, 8, kPointer);
FIELD(ExternalEncoderCallback, userData, 16, 8, kPointer);
SIZE(ExternalEncoderCallback, 24);

// Callback forms: calling each with the documented arguments must compile
// and yield the documented result.
static_assert(sizeof(static_cast<ime::SendPacketFunction>(nullptr)(nullptr, nullptr, size_t{0})) == 4,
              "send functions return int32");
static_assert(kSigned<decltype(static_cast<ime::SendPacketFunction>(nullptr)(nullptr, nullptr, size_t{0}))>,
              "send functions return a signed result");
static_assert(sizeof(static_cast<ime::SetBitrateFunction>(nullptr)(nullptr, uint32_t{0}), 0) == sizeof(int),
              "set-bitrate takes (user pointer, kbps)");
static_assert(sizeof(static_cast<ime::LogCallback>(nullptr)(int32_t{0}, "", int32_t{0}), 0) == sizeof(int),
              "log callback takes (severity, text, length)");
