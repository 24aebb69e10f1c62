// The handle of an audio stream's send channel: owns the channel, keeps the
// stream's send SSRC and forwards every operation unchanged except capture,
// which always carries the fixed device delay.
#ifndef VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNELAPI_H_
#define VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNELAPI_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/engine/voice_engine/WebRTCAudioSendChannel.h"

namespace ime {

class WebRTCAudioStream;

class WebRTCAudioSendChannelAPI {
 public:
  // The delay every push hands to capture processing, whatever the stream says.
  static constexpr int32_t kCaptureDelayMs = 50;

  // stream is only kept (may be null in tests). Reads the module's SSRC and
  // sets it again, then makes the channel.
  WebRTCAudioSendChannelAPI(WebRTCAudioStream* stream, int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                            vesmo::AudioProcessing* main_apm, vesmo::AudioProcessing* auxiliary_apm,
                            vesmo::Clock* clock, int32_t input_mode);
  ~WebRTCAudioSendChannelAPI();
  WebRTCAudioSendChannelAPI(const WebRTCAudioSendChannelAPI&) = delete;
  WebRTCAudioSendChannelAPI& operator=(const WebRTCAudioSendChannelAPI&) = delete;

  int32_t GetChannelId() const { return channel_id_; }
  uint32_t SSRC() const { return ssrc_; }
  WebRTCAudioStream* stream() const { return stream_; }
  WebRTCAudioSendChannel* channel() const { return channel_.get(); }

  int32_t StartSend();
  int32_t StopSend();
  int32_t SetSendCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec);
  int32_t SetOpusFEC(bool enable);
  int32_t SetSendBitRate(int32_t bitrate_bps);
  int32_t SetSendHowlingSuppressionConfig(bool enable);

  // delay_ms is replaced by kCaptureDelayMs.
  int32_t PushCaptureData(const int16_t* samples, size_t samples_per_channel, int32_t sample_rate_hz,
                          size_t num_channels, int32_t delay_ms, int32_t clock_drift, int32_t* mic_level,
                          bool key_pressed, int32_t input_type);

  int32_t SetMute(bool mute);
  int32_t SetChannelInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryMixVolumeRatio(float ratio);
  int32_t GetChannelInputVolumeScaling(float* scaling) const;
  int32_t GetChannelAuxiliaryInputVolumeScaling(float* scaling) const;
  int32_t GetChannelAuxiliaryMixVolumeRatio(float* ratio) const;
  int32_t GetSpeechInputLevel(int32_t* level) const;
  int32_t GetSpeechInputLevel(int32_t* recent, int32_t* loudest, int32_t* quietest, int32_t* average) const;
  void SetLocalRecordStatus(bool enable);
  int32_t GetLocalRecordData(int16_t* dst, int32_t sample_rate_hz, int32_t num_channels, uint32_t* bytes,
                             int32_t* more_data);
  void OnIncomingFractionLoss(uint8_t fraction_lost);

 private:
  WebRTCAudioStream* const stream_;
  const int32_t channel_id_;
  uint32_t ssrc_ = 0;
  vesmo::Clock* const clock_;
  std::unique_ptr<WebRTCAudioSendChannel> channel_;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIOSENDCHANNELAPI_H_
