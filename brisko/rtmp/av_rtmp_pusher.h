// Publishes one stream as FLV over RTMP: H.264 access units the caller has
// already encoded, and 16-bit PCM that the pusher encodes to AAC. One writer
// thread takes both out of their buffers and writes them; the pusher never
// reconnects by itself.
#pragma once

#include <cstdint>
#include <string>

#include "brisko/base/av_frame_data.h"

namespace brisko {

class AVRtmpPusherCallback {
 public:
  // The only code sent: a write to the server failed.
  static constexpr int32_t kDisconnected = 2;

  virtual ~AVRtmpPusherCallback() = default;
  // Called once, on the pusher's writer thread, which ends right after: the
  // handler must not stop or destroy the pusher on that thread.
  virtual void OnError(int32_t code) = 0;
};

// The protocols an output may open by default: a URL of any other scheme
// (a file, a pipe) is refused.
inline constexpr char kRtmpProtocolWhitelist[] = "rtmp,rtmps,tcp,tls";

struct AVRtmpPusherConfig {
  std::string url;  // must not be empty
  bool video_enable = true;
  int32_t width = 1280;
  int32_t height = 720;
  int32_t frametype = kAVFrameH264;  // the only video type taken
  int32_t fps = 30;
  bool audio_enable = true;
  int32_t sample_rate = 48000;  // of the pushed PCM
  int32_t channel_cnt = 2;      // 1 or 2
  int32_t reserved = 0;
  AVRtmpPusherCallback* callback = nullptr;  // not owned; may be null
  // FFmpeg's protocol whitelist for the URL (empty: the default).
  std::string protocol_whitelist = kRtmpProtocolWhitelist;
};

class AVRtmpPusher {
 public:
  virtual ~AVRtmpPusher() = default;
  // Opens the output and starts the writer: 0, or -1 (nothing left open;
  // also for a pusher that runs already).
  virtual int32_t Start(const AVRtmpPusherConfig& config) = 0;
  // Ends the writer and closes the output; returns 0. Never blocks on a
  // server that stopped reading.
  virtual int32_t Stop() = 0;
  // One H.264 access unit with 4-byte start codes; only data and size are
  // read. Returns the number of units queued, or -1 when not taken.
  virtual int32_t PushVideoFrame(const AVVideoFrameData* frame) = 0;
  // PCM at the configured rate and channel count; only data and size are
  // read. Returns the bytes taken, or -1.
  virtual int32_t PushAudioFrame(const AVAudioFrameData* frame) = 0;
};

// Calling order: create, Start, pushes from any threads, Stop, destroy.
// Each connection attempt uses a new pusher.
AVRtmpPusher* CreateAVRtmpPusher();
// Null is ignored.
void DestroyAVRtmpPusher(AVRtmpPusher* pusher);

}  // namespace brisko
