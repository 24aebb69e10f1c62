// Pulls one media URL (RTMP, RTSP, FLV over HTTP, a file) and hands its
// content to a callback: H.264/H.265 access units in Annex B, AAC frames
// behind ADTS headers, decoded pictures and decoded 48 kHz stereo PCM. It
// reports the conditions after which the caller should reconnect and never
// reconnects by itself.
#pragma once

#include <cstdint>

#include "brisko/base/av_frame_data.h"

namespace brisko {

class AVStreamSourceCallback {
 public:
  // Codes of OnStreamEvent: the read loop has ended.
  static constexpr int32_t kReadError = 2;
  static constexpr int32_t kEndOfStream = 3;
  static constexpr int32_t kRestartNeeded = 4;

  virtual ~AVStreamSourceCallback() = default;
  // From the thread calling Start.
  virtual void OnVideoStreamReady() = 0;
  virtual void OnAudioStreamReady() = 0;
  // From the read thread, under the source's decoder lock: the handler must
  // not call back into the source. Records are valid during the call only.
  virtual void OnVideoEncodedFrame(const AVVideoFrameData* frame) = 0;
  virtual void OnAudioEncodedFrame(const AVAudioFrameData* frame) = 0;
  // From the video and the audio decoder thread.
  virtual void OnVideoFrameAfterDecode(const AVVideoFrameData* frame) = 0;
  virtual void OnAudioFrameAfterDecode(const AVAudioFrameData* frame) = 0;
  // From the read thread, once, as it ends.
  virtual void OnStreamEvent(int32_t code) = 0;
};

struct AVStreamSourceConfig {
  const char* url = nullptr;  // required; may end with "#mervoExt=" and key:value pairs
  bool enable_video_decode = false;
  bool enable_audio_decode = false;
  const char* name = nullptr;               // kept, not used
  AVStreamSourceCallback* callback = nullptr;  // not owned; null delivers nothing
};

class AVStreamSource {
 public:
  virtual ~AVStreamSource() = default;
  // 0 started, 1 not started.
  virtual int32_t Start(const AVStreamSourceConfig& config) = 0;
  // 0 stopped, 1 was not started. Stop a source before destroying it.
  virtual int32_t Stop() = 0;
  virtual int32_t EnableVideoDecode(bool enable) = 0;
  // 1 when audio decoding cannot be enabled (the audio is not AAC).
  virtual int32_t EnableAudioDecode(bool enable) = 0;
};

AVStreamSource* CreateAVStreamSource();
// Null is ignored.
void DestroyAVStreamSource(AVStreamSource* source);

}  // namespace brisko
