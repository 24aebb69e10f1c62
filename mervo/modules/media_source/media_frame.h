#pragma once

#include <cstdint>
#include <functional>

namespace mervo {

// One block of interleaved 16-bit PCM; the bytes belong to whoever built the
// frame and are valid only during the call that carries it.
struct AudioFrame {
  int32_t format_ = 0;  // 1: 16-bit signed PCM; 0: not stated
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;  // bytes
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int64_t timestamp_ = 0;
  int32_t extra_ = 0;
  // Volume feedback, carried with the frame.
  std::function<void(uint32_t)> callback_;
};

// One picture; the bytes are valid only during the call that carries it.
struct VideoFrame {
  int32_t format_ = 0;       // pixel format code, kVideoFormat*
  int32_t buffer_type_ = 0;  // 0 not stated, 1 bytes in data_
  uint8_t* data_ = nullptr;
  int32_t texture_id_ = -1;
  int32_t length_ = 0;
  int32_t width_ = 640;
  int32_t height_ = 360;
  int64_t timestamp_ = 0;
  int32_t rotation_ = 0;  // quarter turns
  int32_t frame_rate_ = 20;
  int32_t user_frame_rate_ = 20;
  int64_t opaque_ = 0;
  int32_t extra_ = 0;
};

// Pixel format codes of VideoFrame::format_.
inline constexpr int32_t kVideoFormatUnset = 0;
inline constexpr int32_t kVideoFormatI420 = 1;
inline constexpr int32_t kVideoFormatPacked3 = 3;
inline constexpr int32_t kVideoFormatNV12 = 4;
inline constexpr int32_t kVideoFormatYUY2 = 6;
inline constexpr int32_t kVideoFormatNV21 = 7;
inline constexpr int32_t kVideoFormatABGR = 8;
inline constexpr int32_t kVideoFormatRGB24 = 9;
inline constexpr int32_t kVideoFormatPacked10 = 10;
inline constexpr int32_t kVideoFormatBGRA = 11;
inline constexpr int32_t kVideoFormatRAW = 12;
inline constexpr int32_t kVideoFormatARGB = 13;
inline constexpr int32_t kVideoFormatABGR2 = 14;
inline constexpr int32_t kVideoFormatEngine99 = 99;
inline constexpr int32_t kVideoFormatEngine100 = 100;
inline constexpr int32_t kVideoFormatEngine101 = 101;
inline constexpr int32_t kVideoFormatEngine102 = 102;

// Bytes a picture of this format and size takes in its standard layout
// (chroma of odd sizes rounded up); 0 for a format without one here.
inline constexpr int64_t VideoFrameBytes(int32_t format, int64_t w, int64_t h) {
  const int64_t chroma = ((w + 1) / 2) * ((h + 1) / 2);
  switch (format) {
    case kVideoFormatI420:
    case kVideoFormatNV12:
    case kVideoFormatNV21:
      return w * h + 2 * chroma;
    case kVideoFormatYUY2:
      return ((w + 1) / 2) * 4 * h;
    case kVideoFormatRGB24:
    case kVideoFormatRAW:
      return w * 3 * h;
    case kVideoFormatPacked3:
    case kVideoFormatABGR:
    case kVideoFormatPacked10:
    case kVideoFormatBGRA:
    case kVideoFormatARGB:
    case kVideoFormatABGR2:
      return w * 4 * h;
    default:
      return 0;
  }
}

inline constexpr int32_t kBufferTypeUnset = 0;
inline constexpr int32_t kBufferTypeBytes = 1;

// The unit of the whole audio path: 10 ms of 48 kHz stereo 16-bit PCM.
inline constexpr int32_t kAudioUnitSampleRate = 48000;
inline constexpr int32_t kAudioUnitChannels = 2;
inline constexpr int32_t kAudioUnitLength = 1920;
inline constexpr int32_t kAudioFormatPcm16 = 1;

using AudioFrameCallback = std::function<void(const AudioFrame*)>;
using AudioPullCallback = std::function<void(AudioFrame*)>;
using VideoFrameCallback = std::function<void(const VideoFrame*)>;

}  // namespace mervo
