// The sending half of an engine audio stream: every 10 ms of capture is
// processed, mixed with auxiliary (screen or system) audio and music,
// metered, cached for the SDK's processed-frame reads and encoded; the coding
// module's payloads go to the stream's RTP/RTCP module. Loss reports adapt
// the encoder's loss rate and bitrate.
#ifndef VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNEL_H_
#define VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/common_audio/rms_level.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/ring_buffer.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

namespace vesmo {
class AudioProcessing;
class Clock;
class CodecManager;
class RentACodec;
class RtpRtcp;
class TransmitMixer;
}  // namespace vesmo

namespace ime {

class PacketLossFractionSmoother;

class WebRTCAudioSendChannel : public vesmo::AudioPacketizationCallback, public vesmo::ACMVADCallback {
 public:
  // Input types of PushCaptureData.
  static constexpr int kInputMicrophone = 0;
  static constexpr int kInputAuxiliary = 1;
  static constexpr int kInputMusic = 2;
  // Input modes: a microphone channel with auxiliary and music inputs, or
  // the screen-audio stream's auxiliary-only channel.
  static constexpr int kInputModeMicrophone = 0;
  static constexpr int kInputModeAuxiliaryOnly = 1;

  // Send states.
  static constexpr int kSendStateCreated = 0;
  static constexpr int kSendStateSending = 3;
  static constexpr int kSendStateStopped = 4;

  static constexpr int kInitialBitrateBps = 64000;
  // Auxiliary and music frames wait until more than this many are queued,
  // unless a microphone frame takes them.
  static constexpr size_t kQueueThreshold = 3;
  // The microphone gives way to auxiliary audio this long after its last push.
  static constexpr int64_t kAuxiliaryActiveMs = 499;
  static constexpr size_t kLevelHistorySize = 201;
  static constexpr size_t kMaxMixContributors = 5;
  // Scaling is skipped inside this band.
  static constexpr float kMinScaling = 0.99f;
  static constexpr float kMaxScaling = 1.01f;
  static constexpr size_t kLocalAudioCacheSamples = 131072;
  // The figure the cache's set-up line names beside the real size.
  static constexpr size_t kLocalAudioCacheNominalSamples = 96000;
  // "has not push frame" is logged on the first empty read and every
  // this many after it.
  static constexpr int kEmptyCacheLogInterval = 500;
  static constexpr int kSilentLevel = 127;

  // Every pointer must outlive the channel; rtp_rtcp and either processing
  // module may be null (a channel without a module of that kind).
  WebRTCAudioSendChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp, vesmo::AudioProcessing* main_apm,
                         vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock, int32_t input_mode);
  // The same with the coding module given (tests observe it); null makes
  // the channel's own.
  WebRTCAudioSendChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp, vesmo::AudioProcessing* main_apm,
                         vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock, int32_t input_mode,
                         std::unique_ptr<vesmo::AudioCodingModule> audio_coding);
  ~WebRTCAudioSendChannel() override;
  WebRTCAudioSendChannel(const WebRTCAudioSendChannel&) = delete;
  WebRTCAudioSendChannel& operator=(const WebRTCAudioSendChannel&) = delete;

  int32_t GetChannelId() const { return channel_id_; }

  int32_t StartSend();
  int32_t StopSend();
  int32_t SendState() const;

  // Codec setup: the record goes to the codec manager, the encoder is built
  // into the coding module, the payload is registered with the RTP module
  // (once more after a deregistration when refused) and the transmit mixers
  // learn the codec's rate and channel count.
  int32_t SetSendCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec);
  int32_t SetOpusFEC(bool enable);
  int32_t SetSendBitRate(int32_t bitrate_bps);
  int32_t SetSendHowlingSuppressionConfig(bool enable);

  // input_type: kInputMicrophone, kInputAuxiliary or kInputMusic. samples
  // may be null (a muted frame). For a microphone push the level gain
  // control recommends is written back into *mic_level. Always 0.
  int32_t PushCaptureData(const int16_t* samples, size_t samples_per_channel, int32_t sample_rate_hz,
                          size_t num_channels, int32_t delay_ms, int32_t clock_drift, int32_t* mic_level,
                          bool key_pressed, int32_t input_type);

  int32_t SetMute(bool mute);
  bool Mute() const { return mute_.load(); }

  int32_t SetChannelInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryMixVolumeRatio(float ratio);
  int32_t GetChannelInputVolumeScaling(float* scaling) const;
  int32_t GetChannelAuxiliaryInputVolumeScaling(float* scaling) const;
  int32_t GetChannelAuxiliaryMixVolumeRatio(float* ratio) const;

  // Recent speech level, 0..10.
  int32_t GetSpeechInputLevel(int32_t* level) const;
  // Recent, loudest, quietest and average speech level, 0..10 each.
  int32_t GetSpeechInputLevel(int32_t* recent, int32_t* loudest, int32_t* quietest, int32_t* average) const;

  void SetLocalRecordStatus(bool enable);
  // Reads *bytes bytes of processed audio at sample_rate_hz and num_channels
  // into dst; *bytes becomes the bytes delivered, *more_data whether as much
  // again is waiting. 0, or -1 (cache off, nothing cached yet, a format the
  // resampler refuses).
  int32_t GetLocalRecordData(int16_t* dst, int32_t sample_rate_hz, int32_t num_channels, uint32_t* bytes,
                             int32_t* more_data);

  // fraction_lost in RTCP units (0..255).
  void OnIncomingFractionLoss(uint8_t fraction_lost);

  // vesmo::AudioPacketizationCallback
  int32_t SendData(vesmo::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload_data, size_t payload_len_bytes,
                   const vesmo::RTPFragmentationHeader* fragmentation) override;
  // vesmo::ACMVADCallback
  int32_t InFrameType(vesmo::FrameType frame_type) override;

  // Inspection for tests and statistics.
  int32_t CurrentBitrate() const { return current_bitrate_bps_; }
  int32_t ConfiguredBitrate() const { return configured_bitrate_bps_; }
  uint32_t RtpTimestampCounter() const { return rtp_timestamp_; }
  size_t AuxiliaryQueueSize() const { return auxiliary_queue_.size(); }
  size_t MusicQueueSize() const { return music_queue_.size(); }
  size_t LevelHistorySize() const { return level_count_; }
  vesmo::AudioCodingModule* coding_module() const { return audio_coding_.get(); }

  // Maps a level in -dBov (0 loudest, 127 silence) to 0..10.
  static int32_t LevelToSpeechLevel(double level_dbov);

 private:
  // Where a frame of the mix list came from: each kind has its own
  // resampler, so a conversion keeps its filter state across pushes.
  enum class MixSource { kMicrophone, kAuxiliary, kMusic };
  struct MixEntry {
    vesmo::AudioFrame* frame;
    MixSource source;
  };
  struct MixList {
    static constexpr size_t kCapacity = 3;
    MixEntry entries[kCapacity];
    size_t size = 0;
    void Add(vesmo::AudioFrame* frame, MixSource source) {
      if (size < kCapacity) entries[size++] = {frame, source};
    }
  };
  // FIFO of frames from the pool; never holds more than a few.
  class FrameQueue {
   public:
    static constexpr size_t kCapacity = 8;
    size_t size() const { return size_; }
    bool full() const { return size_ == kCapacity; }
    void Push(vesmo::AudioFrame* frame) {
      slots_[(head_ + size_) % kCapacity] = frame;
      ++size_;
    }
    vesmo::AudioFrame* Pop() {
      vesmo::AudioFrame* frame = slots_[head_];
      head_ = (head_ + 1) % kCapacity;
      --size_;
      return frame;
    }

   private:
    vesmo::AudioFrame* slots_[kCapacity] = {};
    size_t head_ = 0;
    size_t size_ = 0;
  };
  // Both queues at their most between pushes, one frame being added and one
  // spare.
  static constexpr size_t kFramePoolSize = 2 * (kQueueThreshold + 1) + 2;

  void Init(int32_t channel_id);
  void PushMicrophone(const int16_t* samples, size_t samples_per_channel, int32_t sample_rate_hz,
                      size_t num_channels, int32_t delay_ms, int32_t clock_drift, int32_t* mic_level,
                      bool key_pressed);
  void PushAuxiliaryOnly(const int16_t* samples, size_t samples_per_channel, int32_t sample_rate_hz,
                         size_t num_channels, int32_t delay_ms, int32_t clock_drift, int32_t mic_level,
                         bool key_pressed);
  void Enqueue(FrameQueue* queue, const int16_t* samples, size_t samples_per_channel, int32_t sample_rate_hz,
               size_t num_channels, float factor);
  // Takes queued frames past the threshold into the mix list, mixes and runs
  // the tail step.
  void MixAndSend(MixList* mix_list, size_t threshold, int32_t delay_ms, int32_t clock_drift, int32_t mic_level,
                  bool key_pressed);
  void MixFrames(const MixList& mix_list, vesmo::AudioFrame* target);
  void TailStep();
  float AuxiliaryFactor() const;
  vesmo::AudioFrame* AcquireFrame();
  void ReleaseFrame(vesmo::AudioFrame* frame);
  void AppendLevel(uint8_t level);
  double MeanOfLastLevels(size_t count) const;

  const int32_t channel_id_;
  vesmo::RtpRtcp* const rtp_rtcp_;
  vesmo::AudioProcessing* const main_apm_;
  vesmo::AudioProcessing* const auxiliary_apm_;
  vesmo::Clock* const clock_;
  const int32_t input_mode_;

  vesmo::CriticalSection send_state_lock_;
  int32_t send_state_ = kSendStateCreated;
  uint32_t rtp_timestamp_ = 0;
  std::atomic<bool> mute_{false};

  // Destroyed last: the encoder stack may call back while it goes.
  std::unique_ptr<vesmo::AudioCodingModule> audio_coding_;
  std::unique_ptr<vesmo::CodecManager> codec_manager_;
  std::unique_ptr<vesmo::RentACodec> codec_allocator_;
  std::unique_ptr<vesmo::TransmitMixer> main_transmit_mixer_;
  std::unique_ptr<vesmo::TransmitMixer> auxiliary_transmit_mixer_;
  std::unique_ptr<PacketLossFractionSmoother> loss_smoother_;

  vesmo::AudioFrame channel_frame_;

  vesmo::CriticalSection scaling_lock_;
  float input_scaling_ = 1.0f;
  float auxiliary_input_scaling_ = 1.0f;
  float auxiliary_mix_ratio_ = 0.5f;

  FrameQueue auxiliary_queue_;
  FrameQueue music_queue_;
  std::vector<std::unique_ptr<vesmo::AudioFrame>> frame_storage_;
  std::vector<vesmo::AudioFrame*> free_frames_;
  // Frames taken out of a queue during a push, back to the pool at its end.
  vesmo::AudioFrame* taken_frames_[2] = {};
  size_t taken_count_ = 0;

  int32_t current_bitrate_bps_ = kInitialBitrateBps;
  int32_t configured_bitrate_bps_ = 0;

  vesmo::RmsLevel level_meter_;
  // Ring of the last kLevelHistorySize levels.
  uint8_t level_history_[kLevelHistorySize] = {};
  size_t level_head_ = 0;
  size_t level_count_ = 0;

  int64_t last_auxiliary_time_ms_ = 0;
  vesmo::PushResampler<int16_t> music_resampler_;
  // Contributors brought to the first entry's format before mixing.
  vesmo::PushResampler<int16_t> auxiliary_mix_resampler_;
  vesmo::PushResampler<int16_t> music_mix_resampler_;
  vesmo::AudioFrame mix_frame_;
  vesmo::AudioFrame music_frame_;
  vesmo::AudioFrame plain_frame_;
  vesmo::AudioFrame converted_frames_[MixList::kCapacity];

  vesmo::RingBuffer local_cache_;
  bool local_cache_ok_ = false;
  std::atomic<bool> local_cache_enabled_{false};
  std::atomic<int64_t> cached_sample_rate_hz_{0};
  std::atomic<int32_t> cached_num_channels_{0};
  vesmo::PushResampler<int16_t> cache_resampler_{vesmo::PushResampler<int16_t>::kLocalCacheQuality};
  std::vector<int16_t> cache_read_buffer_;
  int32_t empty_cache_reads_ = 0;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNEL_H_
