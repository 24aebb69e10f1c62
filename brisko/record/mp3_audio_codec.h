// 48 kHz stereo 16-bit PCM encoded with LAME, for audio-only recordings.
#pragma once

#include <cstdint>
#include <mutex>

#include "brisko/record/record_codec.h"

struct lame_global_struct;

namespace brisko {

class MP3AudioCodec : public AVRecordCodec {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kBitrateKbps = 64;
  static constexpr int kChannels = 2;
  static constexpr int kQuality = 2;
  static constexpr int kSamplesPerCall = 1024;
  // LAME's bound for one call: 1.25 x samples + 7200.
  static constexpr int kOutputBytes = kSamplesPerCall * 5 / 4 + 7200;

  MP3AudioCodec() = default;
  ~MP3AudioCodec() override;

  // Always the same encoder: the configuration is not used.
  int32_t InitAudio(const AVRecordAudioConfig& config) override;
  int32_t Close() override;
  // Encodes 1024 stereo samples (4096 bytes); the packet owns its buffer,
  // empty while LAME is still filling its first frame.
  int32_t EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* packet) override;
  // LAME's flush: the frames it still holds, in one packet.
  int32_t Drain(AVPacket* packet) override;

  MP3AudioCodec(const MP3AudioCodec&) = delete;
  MP3AudioCodec& operator=(const MP3AudioCodec&) = delete;

 private:
  void CloseLocked();

  // Init and Close may come from another thread than the samples.
  std::mutex mutex_;
  lame_global_struct* lame_ = nullptr;
  bool flushed_ = false;
};

}  // namespace brisko
