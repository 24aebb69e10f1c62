// The recorder's encoder interface: one audio and at most one video encoder
// per recording, each filling FFmpeg packets for the file writer.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/error.h>
struct AVPacket;
}

namespace brisko {

class I420Picture;

struct AVRecordAudioConfig {
  int32_t bitrate = 0;  // kbit/s
  int32_t sample_rate = 0;
  int32_t channels = 0;
};

struct AVRecordVideoConfig {
  int32_t bitrate = 0;  // kbit/s
  int32_t width = 0;
  int32_t height = 0;
  int32_t gop = 0;  // frames between key frames
  int32_t fps = 0;
  int32_t encode_type = 0;  // 0 quality, 1 constant bit rate
};

// Milliseconds the video encoder stamps its pictures with.
using AVRecordClock = std::function<int64_t()>;

// Results are 0 when a packet was produced (or, for Init and Close, on
// success) and negative for a failure or when no packet is ready yet.
class AVRecordCodec {
 public:
  // What Drain returns once the encoder holds nothing more.
  static constexpr int32_t kDrained = AVERROR_EOF;

  virtual ~AVRecordCodec() = default;

  virtual int32_t InitVideo(const AVRecordVideoConfig& /*config*/, AVRecordClock /*clock*/) { return 0; }
  virtual int32_t InitAudio(const AVRecordAudioConfig& /*config*/) { return 0; }
  // Releases the encoder; whatever it still holds is discarded, so a
  // recording that keeps its end calls Drain until kDrained first.
  virtual int32_t Close() = 0;
  // pcm: size bytes of 16-bit interleaved samples, at least one encoder
  // frame's worth.
  virtual int32_t EncodeAudio(const uint8_t* /*pcm*/, int32_t /*size*/, AVPacket* /*packet*/) { return 0; }
  virtual int32_t EncodeVideo(const I420Picture& /*picture*/, AVPacket* /*packet*/, bool /*key_frame*/) { return 0; }
  // Ends the stream: each call hands out one of the packets the encoder
  // still holds (0), then kDrained on every call until it is initialised
  // again; another negative value is a failure. Encoding after the drain
  // fails.
  virtual int32_t Drain(AVPacket* /*packet*/) { return kDrained; }
};

}  // namespace brisko
