#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_consumer/sample_buffer.h"
#include "mervo/modules/media_source/media_source.h"

namespace ime {
class IAudioResampler;
}

namespace mervo {

// Turns the audio of one source, at any rate it lists and with one or two
// channels, into 10 ms frames of 48 kHz stereo 16-bit PCM (1920 bytes), on
// the source's delivery thread. Always owned by a shared pointer.
class MERVOAudioConsumer : public AudioConsumer, public std::enable_shared_from_this<MERVOAudioConsumer> {
 public:
  static constexpr uint32_t kInputBufferSize = 1000000;
  static constexpr int32_t kOutputSampleRate = kAudioUnitSampleRate;
  static constexpr int32_t kOutputChannels = kAudioUnitChannels;
  static constexpr int32_t kOutputLength = kAudioUnitLength;
  // Samples per channel of one output frame.
  static constexpr int32_t kOutputFrameSamples = kOutputSampleRate / 100;

  explicit MERVOAudioConsumer(const std::shared_ptr<AudioSource>& source);
  ~MERVOAudioConsumer() override;

  // Waits for a running output call: once it returns, the old callback is
  // never called again.
  void SetCallback(AudioFrameCallback callback) override;
  void OnAudioFrame(const AudioFrame* frame) override;
  void SetMute(bool mute) override;
  bool IsMute() override;
  // Needs the consumer to be owned by a shared pointer already.
  void ConnectSource() override;

  const std::string& id() const { return id_; }

 private:
  // Hands on the 10 ms in output_buffer_ (upmixed first for mono input).
  void Emit(const AudioFrame* input, int32_t channels);

  std::atomic<bool> mute_{false};
  const std::string id_;
  std::weak_ptr<AudioSource> source_;
  AudioFrameCallback callback_;
  // 10 ms of the input rate, as stereo; sized in bytes.
  std::unique_ptr<int16_t[]> chunk_buffer_;
  int32_t chunk_buffer_size_ = 0;
  std::mutex callback_mutex_;
  int16_t output_buffer_[kOutputLength / 2];
  int16_t upmix_buffer_[kOutputLength / 2];
  int32_t last_sample_rate_ = 0;
  int32_t last_channels_ = 0;
  SampleBuffer input_buffer_;
  ime::IAudioResampler* resampler_ = nullptr;
};

}  // namespace mervo
