// 16-bit interleaved PCM encoded with FFmpeg's own AAC encoder.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "brisko/record/record_codec.h"

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwrContext;
}

namespace brisko {

class AACAudioCodec : public AVRecordCodec {
 public:
  // The step of the frame counter: one AAC frame.
  static constexpr int64_t kFrameSamples = 1024;
  // The encoder's frame size when it takes any.
  static constexpr int kVariableFrameSamples = 10000;
  static constexpr int kADTSHeaderBytes = 7;

  AACAudioCodec() = default;
  ~AACAudioCodec() override;

  int32_t InitAudio(const AVRecordAudioConfig& config) override;
  // Releases what Close releases, without draining, and opens again.
  int32_t Reinit(const AVRecordAudioConfig& config);
  int32_t Close() override;
  // Encodes one encoder frame (1024 samples per channel) from the start of
  // pcm; -1 while the encoder still holds its first frame back.
  int32_t EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* packet) override;
  int32_t Drain(AVPacket* packet) override;

  // The 7-byte ADTS header (no CRC) for a raw AAC payload of length bytes.
  static void AddADTSHeader(const AVCodecContext* context, uint8_t* header, int32_t length);

  AACAudioCodec(const AACAudioCodec&) = delete;
  AACAudioCodec& operator=(const AACAudioCodec&) = delete;

 private:
  // These run with mutex_ held.
  int32_t Open(const AVRecordAudioConfig& config);
  void Release(bool drain);
  void CloseLocked();

  const AVCodec* encoder_ = nullptr;
  AVCodecContext* encoder_ctx_ = nullptr;
  AVFrame* encoder_avframe_ = nullptr;
  AVFrame* input_frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  // Guards the encoder and the stored configuration: Init and Close may
  // come from another thread than the samples.
  std::mutex mutex_;
  // The stored configuration, under the encoder's name.
  std::optional<std::pair<std::string, AVRecordAudioConfig>> config_;
  int64_t samples_ = 0;
  bool draining_ = false;
};

}  // namespace brisko
